#include "interrupt_cleanup.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "tool_error.h"

namespace Image_tool {

namespace {

// The handler may only touch what is async-signal-safe: fixed buffers, a
// flag per slot, unlink and raise.
constexpr int SLOTS = 4;
constexpr size_t PATH_BYTES = 4096;
char paths[SLOTS][PATH_BYTES];
volatile sig_atomic_t in_use[SLOTS];
bool slot_taken[SLOTS];
bool handlers_installed = false;
// SIGPIPE too: standard output may be a pipe that closes early.
constexpr int SIGNALS[] = { SIGINT, SIGTERM, SIGHUP, SIGPIPE };

void on_signal(int sig)
{
  for (int i = 0; i < SLOTS; ++i)
    if (in_use[i])
      ::unlink(paths[i]);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void install_handlers()
{
  if (handlers_installed)
    return;
  handlers_installed = true;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof(sa));
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  for (int sig : SIGNALS)
    {
      struct sigaction old;
      // A signal ignored by whoever started us stays ignored.
      if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
        continue;
      ::sigaction(sig, &sa, nullptr);
    }
}

} // namespace

Temp_file_guard::Temp_file_guard() : slot_(-1)
{
  install_handlers();
  for (int i = 0; i < SLOTS; ++i)
    if (!slot_taken[i])
      {
        slot_taken[i] = true;
        slot_ = i;
        return;
      }
  throw Tool_error("too many temporary files at once");
}

Temp_file_guard::~Temp_file_guard()
{
  in_use[slot_] = 0;
  slot_taken[slot_] = false;
}

int Temp_file_guard::create(std::vector<char> &tmpl)
{
  if (std::strlen(tmpl.data()) >= PATH_BYTES)
    {
      errno = ENAMETOOLONG;
      return -1;
    }
  sigset_t block, old;
  sigemptyset(&block);
  for (int sig : SIGNALS)
    sigaddset(&block, sig);
  ::sigprocmask(SIG_BLOCK, &block, &old);
  int fd = ::mkstemp(tmpl.data());
  int err = errno;
  if (fd >= 0)
    {
      std::memcpy(paths[slot_], tmpl.data(), std::strlen(tmpl.data()) + 1);
      in_use[slot_] = 1;
    }
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
  errno = err;
  return fd;
}

} // namespace Image_tool
