#include "host/temp_file_guard.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace Host_io {

namespace {

// The handler may only touch what is async-signal-safe: fixed buffers, a
// flag per slot, unlink and raise.
constexpr int SLOTS = 8;
constexpr size_t PATH_BYTES = 4096;
char paths[SLOTS][PATH_BYTES];
volatile sig_atomic_t in_use[SLOTS];
bool handlers_installed = false;
// SIGPIPE too: standard output may be a pipe that closes early.
constexpr int SIGNALS[] = { SIGINT, SIGTERM, SIGHUP, SIGPIPE };

void on_signal(int sig)
{
  for (int i = 0; i < SLOTS; ++i)
    if (in_use[i])
      unlink(paths[i]);
  signal(sig, SIG_DFL);
  raise(sig);
}

void install_handlers()
{
  if (handlers_installed)
    return;
  handlers_installed = true;
  struct sigaction sa;
  memset(&sa, 0, sizeof(sa));
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  for (int sig : SIGNALS)
    {
      struct sigaction old;
      // A signal ignored by whoever started us stays ignored.
      if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
        continue;
      sigaction(sig, &sa, nullptr);
    }
}

} // namespace

int Temp_file_guard::create(std::vector<char> &tmpl)
{
  release();
  install_handlers();
  if (strlen(tmpl.data()) >= PATH_BYTES)
    {
      errno = ENAMETOOLONG;
      return -1;
    }
  sigset_t block, old;
  sigemptyset(&block);
  for (int sig : SIGNALS)
    sigaddset(&block, sig);
  sigprocmask(SIG_BLOCK, &block, &old);
  int slot = 0;
  while (slot < SLOTS && in_use[slot])
    ++slot;
  int fd = -1, err = EMFILE;
  if (slot < SLOTS)
    {
      fd = mkostemp(tmpl.data(), O_CLOEXEC);
      err = errno;
    }
  if (fd >= 0)
    {
      memcpy(paths[slot], tmpl.data(), strlen(tmpl.data()) + 1);
      in_use[slot] = 1;
      slot_ = slot;
    }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  errno = err;
  return fd;
}

void Temp_file_guard::release()
{
  if (slot_ < 0)
    return;
  in_use[slot_] = 0;
  slot_ = -1;
}

} // namespace Host_io
