/*
 * Splits a path at its last slash as plain text, without asking the file system: "a/b/" gives
 * "a/b" and an empty name.
 */
#include "host/path_name.h"

namespace Host_io {

std::string dir_name(std::string const &path)
{
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos)
    return ".";
  if (slash == 0)
    return "/";
  return path.substr(0, slash);
}

std::string base_name(std::string const &path)
{
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace Host_io
