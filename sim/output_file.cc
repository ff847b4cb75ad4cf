/*
 * Writes go to a uniquely named temporary file in the target's own directory, so the final rename
 * stays within one file system and replaces the name atomically. A descriptor of -1 means nothing
 * is pending, so commit and discard can be repeated.
 */
#include "output_file.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

char const *Output_file::open(char const *path)
{
  discard();
  _path = path;
  std::vector<char> t(_path.begin(), _path.end());
  for (char c : std::string(".XXXXXX"))
    t.push_back(c);
  t.push_back('\0');
  _fd = mkstemp(t.data());
  if (_fd < 0)
    return "cannot create a file beside ";
  // mkstemp makes it private; a report is an ordinary file.
  fchmod(
      _fd, 0644 & ~[] {
        // The umask can only be read by setting it.
        mode_t const m = umask(0);
        umask(m);
        return m;
      }());
  _temp = t.data();
  return nullptr;
}

bool Output_file::commit()
{
  if (_fd < 0)
    return true;
  int why = 0;
  if (fsync(_fd) != 0 && errno != EINVAL)
    why = errno;
  if (close(_fd) != 0 && !why)
    why = errno;
  _fd = -1;
  if (!why && rename(_temp.c_str(), _path.c_str()) == 0)
    return true;
  if (!why)
    why = errno;
  // unlink may overwrite errno, hence the saved copy.
  unlink(_temp.c_str());
  errno = why;
  return false;
}

void Output_file::discard()
{
  if (_fd < 0)
    return;
  close(_fd);
  _fd = -1;
  unlink(_temp.c_str());
}
