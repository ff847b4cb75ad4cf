/* The kernel's console: the UART the loader describes in the kernel options
   page, already set up by the loader; we only send bytes. */
#ifndef SAMPLE_KERNEL_CONSOLE_H
#define SAMPLE_KERNEL_CONSOLE_H

#include "sample.h"

/* A 16550-like UART with registers 2^shift bytes apart (the Pi 3/4 mini
   UART), or a PL011 (Pi 5). */
void console_use(uint64_t base, unsigned shift, int pl011);
/* Writes line and "\r\n". */
void console_puts(const char *line);

#endif
