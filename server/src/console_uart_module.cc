/*
 * Keeps the kind and register width of the console UART and writes them out as a small module.
 * describe() must come before add_to(), which leaves the list alone while the kind is None.
 * range() later fills the block and sets the entry's bounds.
 */
#include "console_uart_module.h"

#include <string.h>

#include "bytes.h"
#include "console.h"
#include "kernel_options.h"
#include "module_info_record.h"
#include "phys.h"
#include "platform/kernel_uart_record.h"
#include "root_block.h"

Console_uart_module console_uart_module;

void Console_uart_module::describe(Kind kind, uint8_t width)
{
  _kind = kind;
  _width = width;
}

void Console_uart_module::add_to(Internal_module_list &list)
{
  if (_kind == None)
    return;
  list.prepend(this);
}

void Console_uart_module::range(uint64_t entry) const
{
  // Taken here, with the record: every program and module is in place, so
  // the block keeps clear of them.
  uint64_t const block = take_root_block(BLOCK, ".console-uart");
  if (!block)
    panic("fatal: no room for the .console-uart module: %lu bytes\n", (unsigned long)BLOCK);

  uint8_t *const p = phys_ptr<uint8_t>(block, BLOCK);
  // Bytes 9 to 15 are not written below and stay zero.
  memset(p, 0, BLOCK);
  put_le32(p + MAGIC, MAGIC_VALUE);
  put_le16(p + VERSION, VERSION_VALUE);
  p[KIND] = _kind;
  p[WIDTH] = _width;
  // Read only now, so kernel_uart must be filled in before.
  p[SHIFT] = kernel_uart[Kernel_uart::REG_SHIFT];

  Mbi_module *e = phys_ptr<Mbi_module>(entry);
  e->mod_start = block;
  e->mod_end = block + SIZE;
}
