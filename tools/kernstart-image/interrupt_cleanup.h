// Temporary files that SIGINT, SIGTERM, SIGHUP or SIGPIPE must not leave behind:
// while a Temp_file_guard lives, such a signal removes its file and then
// ends the program as the signal would have. The output the temporary file
// was meant to replace stays as it was.
#pragma once

#include <vector>

namespace Image_tool {

class Temp_file_guard
{
public:
  Temp_file_guard();
  ~Temp_file_guard();
  Temp_file_guard(Temp_file_guard const &) = delete;
  Temp_file_guard &operator=(Temp_file_guard const &) = delete;

  // mkstemp on tmpl (a NUL-terminated "...XXXXXX"), with the signals held
  // back until the file is registered, so that none falls in between.
  // Returns the descriptor, or -1 with errno set.
  int create(std::vector<char> &tmpl);

private:
  int slot_;
};

} // namespace Image_tool
