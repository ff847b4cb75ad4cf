#include "sim_platform.h"

#include "console.h"
#include "sim_machine.h"
#include "sim_uart.h"

namespace {
Sim_console_uart console;
}

void Sim_platform::init() { set_console_uart(&console); }

void Sim_platform::reboot() { Sim::end_run(Sim::Reboot); }
