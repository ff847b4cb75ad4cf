// Console output, key input and the fatal exit path.
//
// Messages go through the C library's standard output (line-buffered, 256
// bytes) whose write routine is console_write; standard error is unbuffered.
// Both end in the current console UART, or are dropped when there is none.
#pragma once

#include <stdio.h>

#include "types.h"

class Uart;

void set_console_uart(Uart *uart);
Uart *console_uart();

// The write routine under descriptors 1 and 2: every "\n" goes out as "\r\n".
extern "C" long console_write(int fd, const void *bytes, size_t count);

// Writes text and one "\n"; returns the characters written or -1.
int put_line(const char *text);

// The next key from the console, or -1 when there is no console UART.
int wait_for_key();

// The exit path's last step, which resets the machine: the platform probe
// installs reboot_platform (a pointer, so that the console does not depend
// on the platform layer above it; not a porting hook). Without one, or
// should it return, the exit path halts.
void set_reboot(void (*reboot)());

[[noreturn]] void panic(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The C library's stream glue calls these two, so they have C linkage.
extern "C" [[noreturn]] void exit_path(int status);
[[noreturn]] void assert_fail(const char *expr, const char *file, unsigned line,
                              const char *function);
