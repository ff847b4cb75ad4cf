// Running a helper program (sbsign, sbverify) and keeping what it said, so
// that a failure can be reported with its reason.
#pragma once

#include <string>
#include <vector>

namespace Image_tool {

struct Program_result
{
  int status = -1;       // exit status; -1 when it did not end normally
  std::string output;    // its standard output and standard error, together
  std::string not_found; // why it could not be started, or ""
};

Program_result run_program(std::vector<std::string> const &args);

// The last non-empty line of a program's output (its reason, as a rule).
std::string last_line(std::string const &output);

} // namespace Image_tool
