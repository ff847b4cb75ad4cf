// A report file that a run writes at its end (--json, --core, --map): the
// bytes go to a temporary file beside it, which replaces the file only once
// it is complete, so that a run that fails before or while writing leaves
// an existing file as it was.
#pragma once

#include <stdio.h>

#include <string>

class Output_file
{
public:
  // A file never committed is removed when the program exits normally.
  ~Output_file() { discard(); }

  // Creates the temporary file beside path; null, or why it cannot.
  char const *open(char const *path);
  bool is_open() const { return _fd >= 0; }
  int fd() const { return _fd; }
  char const *path() const { return _path.c_str(); }
  // Moves the complete file into place; false (with errno set, the
  // temporary file removed) when it could not be completed.
  bool commit();
  // Removes the temporary file.
  void discard();

private:
  std::string _path, _temp;
  int _fd = -1;
};
