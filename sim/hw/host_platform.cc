/*
 * Passes the platform's hooks on to its owner's callbacks, testing each first because calling an
 * empty std::function throws.
 */
#include "host_platform.h"

#include "console.h"
#include "sim_machine.h"

void Host_platform::init() { set_console_uart(console); }

void Host_platform::setup_memory_map()
{
  if (memory_map)
    memory_map();
}

void Host_platform::post_memory_hook()
{
  if (after_memory)
    after_memory();
}

void Host_platform::reboot() { Sim::end_run(Sim::Reboot); }
