#include "fuzz_machine.h"

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include "ARCH-arm64/platform.h"
#include "boot_modules_image_mode.h"
#include "console.h"
#include "phys.h"
#include "region.h"
#include "sim_machine.h"
#include "uart.h"

namespace {

// Console UART that drops output and answers every key wait with Enter,
// so that a panic goes straight to the reboot.
class Null_uart : public Uart
{
public:
  bool startup(Register_block const *) override { return true; }
  void shutdown() override {}
  bool change_mode(uint32_t, uint32_t) override { return true; }
  int get_char(bool = true) const override { return '\r'; }
  int char_avail() const override { return 1; }
  int write(char const *, uint64_t count, bool = true) const override { return int(count); }
  bool enable_rx_irq(bool) override { return false; }
};

class Fuzz_platform : public Platform_arm, public Boot_modules_image_mode
{
public:
  void init() override { set_console_uart(&uart); }
  void setup_memory_map() override {}
  Boot_modules *modules() override { return this; }
  bool probe() override { return true; }
  void reboot() override { Sim::end_run(Sim::Reboot); }

  Null_uart uart;
};

Fuzz_platform the_platform;
Platform_arm *const table[] = { &the_platform };

jmp_buf *ending;
uint8_t *window; // the host address of simulated physical address 0

[[noreturn]] void on_end(Sim::Outcome o)
{
  if (o == Sim::Fault || !ending)
    {
      fprintf(stderr, "fuzz: the simulated machine faulted (outcome %d)\n", int(o));
      abort();
    }
  longjmp(*ending, 1);
}

struct Guard
{
  void *page = nullptr;
};
Guard guards[4];
unsigned guard_count;

void drop_guards()
{
  for (unsigned i = 0; i < guard_count; ++i)
    mprotect(guards[i].page, 4096, PROT_READ | PROT_WRITE);
  guard_count = 0;
}

} // namespace

Platform_arm *const *platform_table_begin() { return table; }
Platform_arm *const *platform_table_end() { return table + 1; }

namespace Fuzz {

bool run(std::function<void()> const &fn)
{
  static bool once;
  if (!once)
    {
      once = true;
      Sim::install_console_stdio();
      Sim::set_end_handler(on_end);
      Sim::add_ram(0, 1);
      window = static_cast<uint8_t *>(phys_map(0, 1));
      Sim::clear_ram();
    }
  drop_guards();
  Sim::reset();
  plat = nullptr;
  probe_platforms();
  init_memory_lists();

  jmp_buf here;
  ending = &here;
  bool returned = false;
  if (setjmp(here) == 0)
    {
      fn();
      fflush(stdout);
      returned = true;
    }
  ending = nullptr;
  return returned;
}

uint64_t place_input(uint64_t end_page, uint8_t const *data, size_t size)
{
  uint64_t const start = end_page - size;
  Sim::add_ram(start, size);
  uint8_t *at = window + start;
  memcpy(at, data, size);
  if (guard_count < 4)
    {
      guards[guard_count].page = at + size;
      if (mprotect(at + size, 4096, PROT_NONE) == 0)
        ++guard_count;
    }
  return start;
}

void add_free_ram(uint64_t base, uint64_t size)
{
  Sim::add_ram(base, size);
  list_ram(base, size);
}

void list_ram(uint64_t base, uint64_t size)
{
  ram_list.add(Region::start_size(base, size, ".ram", Region::Ram, 0, false));
}

} // namespace Fuzz
