// The VideoCore property mailbox at register level: a message posted on
// mailbox 1 (address | channel) is read from RAM, answered in place, and
// the posted value comes back on mailbox 0. Property tags answered: ARM
// memory (0x00010005) and board revision (0x00010002), from settable
// values. Accesses to other registers of the block end the run as a fault.
#pragma once

#include <stdint.h>

#include <vector>

#include "sim_machine.h"

namespace Sim {

class Vc_mailbox : public Device
{
public:
  static constexpr uint64_t PERIPH_OFFSET = 0xB880;
  static constexpr uint64_t READ = 0x00, STATUS = 0x18, WRITE = 0x20, WRITE_STATUS = 0x38;
  static constexpr uint32_t EMPTY = 1u << 30, FULL = 1u << 31;

  // periph_base: the SoC's peripheral window.
  explicit Vc_mailbox(uint64_t periph_base);

  bool claims(uint64_t addr) const override { return addr - base < 0x40; }
  uint64_t read(uint64_t addr, unsigned width) override;
  void write(uint64_t addr, unsigned width, uint64_t value) override;

  // What the firmware answers.
  uint32_t arm_memory_base = 0, arm_memory_size = 0x3C000000;
  uint32_t board_revision = 0;
  // A tag the firmware fails (answer code 0x80000001, its values left as
  // they were), 0 for none.
  uint32_t failing_tag = 0;

  // Every value written to mailbox 1, in order.
  std::vector<uint32_t> writes;

private:
  [[noreturn]] void bad_access(char const *what, uint64_t addr);
  void answer(uint64_t msg);

  uint64_t base;
  std::vector<uint32_t> pending; // mailbox 0, oldest first
};

} // namespace Sim
