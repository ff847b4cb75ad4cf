/*
 * Builds an error from its step, message and errno, and words it with the system's error text.
 */
#include "host/io_error.h"

#include <string.h>

namespace Host_io {

std::string Io_error::text() const { return err ? message + ": " + strerror(err) : message; }

Io_error io_error(Io_error::Step step, std::string what, int err)
{
  Io_error e;
  e.step = step;
  e.message = std::move(what);
  e.err = err;
  return e;
}

} // namespace Host_io
