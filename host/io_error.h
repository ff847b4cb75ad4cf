// What went wrong with a file of the host: the step that failed, a message
// that names the file and the step ("boot.efi: cannot open"), and the errno
// of the call that failed (0 where none did, as for a file of the wrong
// type). Each program words it for its user: the image tool prints text(),
// the simulator its own sentence around err.
#pragma once

#include <string>

namespace Host_io {

struct Io_error
{
  enum Step
  {
    None, // nothing went wrong
    Open,
    Not_regular, // a file of a type the reader refuses
    Read,
    Too_large, // more bytes than the reader takes
    Create,    // the temporary file of an output
    Write,
    Mode,
    Sync,
    Rename,
  };

  Step step = None;
  std::string message;
  int err = 0;

  bool failed() const { return step != None; }
  // The message, then ": " and strerror(err) when there is an errno.
  std::string text() const;
};

// An error of step about what ("PATH: cannot open"), with the errno err.
Io_error io_error(Io_error::Step step, std::string what, int err);

} // namespace Host_io
