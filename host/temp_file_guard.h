// Temporary files that SIGINT, SIGTERM, SIGHUP or SIGPIPE must not leave
// behind: while a Temp_file_guard holds a file, such a signal removes it and
// then ends the program as the signal would have. The output the temporary
// file was meant to replace stays as it was.
#pragma once

#include <vector>

namespace Host_io {

class Temp_file_guard
{
public:
  Temp_file_guard() = default;
  ~Temp_file_guard() { release(); }
  Temp_file_guard(Temp_file_guard const &) = delete;
  Temp_file_guard &operator=(Temp_file_guard const &) = delete;

  // mkostemp (close-on-exec) on tmpl (a NUL-terminated "...XXXXXX"), with the signals held
  // back until the file is registered, so that none falls in between.
  // Returns the descriptor, or -1 with errno set (EMFILE when too many
  // files are held at once).
  int create(std::vector<char> &tmpl);
  // From now on a signal leaves the file alone (it was renamed or removed).
  void release();

private:
  int slot_ = -1;
};

} // namespace Host_io
