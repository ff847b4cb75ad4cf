/*
 * Compares an existing output file with each input, by resolved path and by device and inode, and
 * throws on the first match. It has to run before the output is opened for writing.
 */
#include "output_path_check.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>

#include "tool_error.h"

namespace Image_tool {

static std::string real_path(std::string const &path)
{
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

void check_output_not_input(std::string const &out,
                            std::vector<std::pair<std::string, std::string>> const &inputs)
{
  struct stat so;
  if (::stat(out.c_str(), &so) != 0)
    return; // a file that does not exist yet is no input
  std::string ro = real_path(out);
  for (auto const &in : inputs)
    {
      struct stat si;
      // An input that cannot be examined is passed over here, not reported.
      if (::stat(in.first.c_str(), &si) != 0)
        continue;
      // An unresolved path is empty, and two of those must not count as equal. The device and
      // inode also catch hard links, whose resolved paths differ.
      if ((!ro.empty() && ro == real_path(in.first))
          || (si.st_dev == so.st_dev && si.st_ino == so.st_ino))
        throw Tool_error(out + ": the output is an input, " + in.second + " (" + in.first
                         + "); writing it would replace what the build reads");
    }
}

} // namespace Image_tool
