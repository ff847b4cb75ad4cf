#include "console.h"

static uint64_t uart_base;
static unsigned reg_shift;
static int is_pl011;

void console_use(uint64_t base, unsigned shift, int pl011)
{
  uart_base = base;
  reg_shift = shift;
  is_pl011 = pl011;
}

static volatile uint32_t *reg(unsigned offset)
{
  return (volatile uint32_t *)(uintptr_t)(uart_base + offset);
}

static void put_char(char c)
{
  if (!uart_base)
    return;
  /* Bounded wait: a dead UART must not keep the kernel from ending the run. */
  for (unsigned tries = 0; tries < 1000000; tries++)
    {
      if (is_pl011 ? !(*reg(0x18) & 0x20)            /* FR.TXFF clear */
                   : (*reg(5u << reg_shift) & 0x20)) /* LSR.THRE set */
        break;
    }
  *reg(0) = (uint8_t)c;
}

void console_puts(const char *line)
{
  for (; *line; line++)
    {
      if (*line == '\n')
        put_char('\r');
      put_char(*line);
    }
  put_char('\r');
  put_char('\n');
}
