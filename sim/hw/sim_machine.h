// The simulated machine under the portable loader code: RAM at physical
// addresses, system register values, devices at register level, and the
// ways a run ends. The simulator and the tests both use it.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "ARCH-arm64/arch.h"

namespace Sim {

// How a run ends; these are also kernstart-sim's exit statuses.
enum Outcome : int
{
  Kernel_entered = 0,
  Usage = 2,
  Reboot = 3,
  Hung = 4,
  Fault = 5,
};

// Ends the run: flushes standard output and exits with the outcome, unless
// a handler was set (tests use one that jumps back into the test).
[[noreturn]] void end_run(Outcome o, char const *why = nullptr);
void set_end_handler(void (*handler)(Outcome o));
// Reports to make when the run ends, called once each in the order given,
// before the end handler (at most eight).
void at_end_of_run(void (*report)(Outcome o));

// RAM of the machine. Any physical address below SIMULATED_TOP (1 TiB) may
// be RAM; only ranges added here may be touched: every other host page of
// the simulated address space (and a guard area of up to 63 TiB behind it)
// is inaccessible, so that an access there faults in the host.
constexpr uint64_t SIMULATED_TOP = uint64_t(1) << 40;
// Whether [addr, addr + size) lies inside the simulated address space.
constexpr bool simulatable(uint64_t addr, uint64_t size)
{
  return addr < SIMULATED_TOP && size <= SIMULATED_TOP - addr;
}
void add_ram(uint64_t base, uint64_t size);
void clear_ram();
bool is_ram(uint64_t addr, uint64_t size);
// The RAM of the host pages [addr, addr + size) (page-aligned, RAM) holds
// the file's bytes from offset on: a private mapping, so that the file is
// never written and nothing is read before it is touched; past the file's
// end the last page reads as zeros. False when the host cannot map it.
bool map_file_into_ram(uint64_t addr, uint64_t size, int fd, uint64_t offset);
// The RAM of the host pages [addr, addr + size) (page-aligned, RAM) as
// fresh zeroed pages, without touching them.
void zero_ram(uint64_t addr, uint64_t size);
// Whether the host address p lies in the simulated address space or its
// guard area, and if so the physical address it stands for.
bool in_window(void const *p, uint64_t *addr);

// A device on the bus, reached through the arch layer's register accesses.
class Device
{
public:
  virtual ~Device() {}
  virtual bool claims(uint64_t addr) const = 0;
  virtual uint64_t read(uint64_t addr, unsigned width) = 0;
  virtual void write(uint64_t addr, unsigned width, uint64_t value) = 0;
};
void add_device(Device *d);
void clear_devices();

// System register values the loader reads; set by the board model.
void set_sysreg(Arch::Sysreg r, uint64_t value);

// What the PSCI firmware should do with an SMC call; null answers "not
// supported" (-1).
void set_smc_handler(uint64_t (*h)(uint64_t fn, uint64_t a1, uint64_t a2, uint64_t a3));

// Cache maintenance the loader asked for, in order (the simulated machine
// has no caches; tests check that the right ranges were named).
struct Cache_op
{
  enum Kind
  {
    Clean,
    Clean_inval,
    Inval,
    Inval_icache,
  } kind;
  uint64_t addr, size;
};
extern Cache_op cache_ops[64];
extern unsigned cache_op_count;

// The entry address the loader called, once it did.
extern uint64_t kernel_entry;

// What the loader sent to its console, the last bytes of it: the console
// models note every byte they send out.
void note_console(char const *s, unsigned long n);
// The noted bytes, oldest first (at most the last 8 KiB).
void console_tail(char const **s, unsigned long *n);

// Resets the machine to an empty one (no RAM, no devices, default registers).
void reset();

} // namespace Sim

namespace Sim {
// Points the host's standard output at the loader's console_write, line
// buffered with 256 bytes as on the board. Host output of the simulator and
// the tests themselves goes to host_out.
void install_console_stdio();
extern FILE *host_out;
} // namespace Sim
