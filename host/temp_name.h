// The names of an output's temporary files: hidden beside the target and
// recognisable as this library's, with the process that made them, so that
// one which a killed run left behind (SIGKILL leaves no time to remove it)
// can be told from one that a run still writes:
//   .TARGET.part-NS-PID-XXXXXX
// NS is the process ID name space of its maker, PID its process ID there.
#pragma once

#include <stdint.h>

#include <string>

namespace Host_io {

// The mkstemp template of a temporary file of target, made by this process.
std::string temp_template(std::string const &target);

struct Temp_maker
{
  uint64_t name_space = 0;
  long pid = 0;
};

// Whether name (without folder) is the name of a temporary file of the
// target named base, and if so who made it.
bool parse_temp_name(std::string const &name, std::string const &base, Temp_maker *maker);

// Removes the temporary files of target that a process of this name space
// made which is gone; those of a live process, of another name space (it
// cannot be asked) and every other file stay.
void remove_stale_temporaries(std::string const &target);

} // namespace Host_io
