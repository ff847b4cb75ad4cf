#include "fuzz_machine.h"

#include <sanitizer/asan_interface.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "caught_run.h"
#include "console.h"
#include "host_console_uart.h"
#include "host_platform.h"
#include "phys.h"
#include "platform/platform_table.h"
#include "region.h"
#include "sim_machine.h"

namespace {

// A console that drops what the loader prints and answers every key wait
// with Enter, so that a panic goes straight to the reboot.
Host_console_uart console(Host_console_uart::Drop, Host_console_uart::Enter);
Host_platform the_platform(&console);
Platform_arm *const table[] = { &the_platform };

uint8_t *window; // the host address of simulated physical address 0

// Where the fault happened, so that the report shows its stack.
void at_stop(Sim::Outcome o)
{
  if (o == Sim::Fault)
    {
      fprintf(stderr, "fuzz: the simulated machine faulted (outcome %d)\n", int(o));
      abort();
    }
}

// The bytes behind an input up to the end of its host page are made
// unreadable for AddressSanitizer, so that a read past an input that ends
// inside a page is a finding too.
struct Poisoned
{
  uint8_t *at;
  size_t size;
};
Poisoned poisoned[32];
unsigned poisoned_count;

void unpoison_all()
{
  for (unsigned i = 0; i < poisoned_count; ++i)
    ASAN_UNPOISON_MEMORY_REGION(poisoned[i].at, poisoned[i].size);
  poisoned_count = 0;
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
      Sim::add_ram(0, 1);
      window = static_cast<uint8_t *>(phys_map(0, 1));
      Sim::clear_ram();
    }
  unpoison_all();
  Sim::reset();
  the_platform.first = 0;
  the_platform.nodes = 1;
  plat = nullptr;
  probe_platforms();
  init_memory_lists();

  return Sim::run_caught(
             [&] {
               fn();
               fflush(stdout);
             },
             at_stop)
      .returned;
}

uint64_t place_input(uint64_t end_page, uint8_t const *data, size_t size)
{
  return place_at(end_page - size, data, size);
}

uint64_t place_at(uint64_t start, uint8_t const *data, size_t size)
{
  Sim::add_ram(start, size);
  memcpy(window + start, data, size);
  uint64_t const tail = (start + size) & 4095 ? 4096 - ((start + size) & 4095) : 0;
  if (tail && poisoned_count < 32)
    {
      poisoned[poisoned_count] = Poisoned{ window + start + size, size_t(tail) };
      ASAN_POISON_MEMORY_REGION(window + start + size, tail);
      ++poisoned_count;
    }
  return start;
}

void set_nodes(uint32_t first, uint32_t count)
{
  the_platform.first = first;
  the_platform.nodes = count;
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
