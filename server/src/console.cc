/*
 * Routes the C library's output to one UART and ends a failed boot. Text from printf reaches
 * console_write through the library's streams and goes out byte by byte. assert_fail prints its
 * message and calls panic, which ends in exit_path; that waits for a key, then reboots or halts.
 */
#include "console.h"

#include <errno.h>
#include <stdarg.h>

#include "ARCH-arm64/arch.h"
#include "handover_notes.h"
#include "uart.h"

namespace {
Uart *_console_uart;
void (*_reboot)();
} // namespace

void set_reboot(void (*reboot)()) { _reboot = reboot; }

void set_console_uart(Uart *uart) { _console_uart = uart; }
Uart *console_uart() { return _console_uart; }

long console_write(int fd, const void *bytes, size_t count)
{
  // Reports full success without a UART, so that the stream sees no write error.
  if (!_console_uart)
    return long(count);
  if (fd != 1 && fd != 2)
    {
      errno = EBADF;
      return -1;
    }
  char const *s = static_cast<char const *>(bytes);
  for (size_t i = 0; i < count; ++i)
    {
      if (s[i] == '\n')
        _console_uart->write("\r", 1, true);
      _console_uart->write(s + i, 1, true);
    }
  // Counts the caller's bytes only: "a\n" sends three characters but returns 2.
  return long(count);
}

int put_line(const char *text)
{
  int n = printf("%s\n", text);
  return n < 0 ? -1 : n;
}

int wait_for_key()
{
  if (!_console_uart)
    return -1;
  int c;
  while ((c = _console_uart->get_char(false)) == -1)
    ;
  return c;
}

void panic(const char *fmt, ...)
{
  va_list args;
  va_start(args, fmt);
#ifdef KERNSTART_HOST
  {
    // The simulator's reports name the message that stopped the boot.
    char text[512];
    // vsnprintf uses up the list it is given, and vprintf below still needs args.
    va_list copy;
    va_copy(copy, args);
    vsnprintf(text, sizeof text, fmt, copy);
    va_end(copy);
    note_stop_message(text);
  }
#endif
  vprintf(fmt, args);
  va_end(args);
  printf("\n");
  exit_path(1);
}

void exit_path(int status)
{
  note_exit_status(status);
  put_line("\n\e[1mKey press reboots...\e[m");
  wait_for_key();
  put_line("Rebooting.\n");
  // Text still in the stream's buffer would be lost with the reset.
  fflush(stdout);
  if (_reboot)
    _reboot();
  Arch::halt();
}

void assert_fail(const char *expr, const char *file, unsigned line, const char *function)
{
  printf("%s:%d: %s: Assertion `%s' failed.\n", file, int(line), function ? function : "?function?",
         expr);
#ifdef KERNSTART_HOST
  char text[512];
  snprintf(text, sizeof text, "%s:%d: %s: Assertion `%s' failed.", file, int(line),
           function ? function : "?function?", expr);
  note_stop_message(text);
#endif
  panic("Assertion");
}
