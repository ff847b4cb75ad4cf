// An output file that appears complete or not at all: the bytes go to a
// temporary file beside the target (named as temp_name.h says), which
// replaces the target only once it is complete and on the disk. A run that
// fails, or a signal of those temp_file_guard.h names, leaves an existing
// target as it was and no temporary file; opening also removes the
// temporary files of the same target that killed runs left behind.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <string>

#include "host/io_error.h"
#include "host/temp_file_guard.h"

namespace Host_io {

class Output_file
{
public:
  Output_file() = default;
  // A file never committed is removed.
  ~Output_file() { discard(); }
  Output_file(Output_file const &) = delete;
  Output_file &operator=(Output_file const &) = delete;

  // Creates the temporary file of path; once in place the file has mode
  // less the umask. Create on failure.
  Io_error open(std::string const &path, mode_t mode = 0666);
  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  std::string const &path() const { return path_; }
  // Where the file is written until commit.
  std::string const &temp_path() const { return tmp_; }

  // Writes at pos; from several threads at once if need be. Write on
  // failure (the file stays open: only the thread that commits closes).
  Io_error write_at(uint64_t pos, uint8_t const *data, size_t len);

  // Another program wrote the temporary file by its path: commit takes the
  // file that is there now.
  Io_error reopen();

  // Gives the file its mode, waits until it is on the disk and renames it
  // over the target; on failure (Mode, Sync, Write, Rename) the temporary
  // file is removed. Nothing to do when not open.
  Io_error commit();
  // Removes the temporary file.
  void discard();

private:
  Io_error fail(Io_error e);

  Temp_file_guard guard_;
  std::string path_, tmp_;
  mode_t mode_ = 0666;
  int fd_ = -1;
};

// Writes len bytes through an Output_file.
Io_error write_file(std::string const &path, void const *data, size_t len, mode_t mode = 0666);

} // namespace Host_io
