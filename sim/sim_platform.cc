/*
 * Registers the console and turns the configured RAM ranges, or the single default, into regions
 * of the memory manager; a reboot ends the run.
 */
#include "sim_platform.h"

#include "console.h"
#include "region.h"
#include "sim_machine.h"
#include "sim_uart.h"

namespace {
Sim_console_uart console;
}

bool Sim_platform::add_ram(uint64_t base, uint64_t size)
{
  // The array is fixed, so a seventeenth range is refused.
  if (_count == MAX_RAM)
    return false;
  _ram[_count++] = Range{ base, size };
  return true;
}

void Sim_platform::init() { set_console_uart(&console); }

void Sim_platform::setup_memory_map()
{
  for (unsigned i = 0; i < ram_count(); ++i)
    mem_manager.ram->add(Region::start_size(ram_base(i), ram_size(i), ".ram", Region::Ram, 0),
                         false);
}

void Sim_platform::reboot() { Sim::end_run(Sim::Reboot); }
