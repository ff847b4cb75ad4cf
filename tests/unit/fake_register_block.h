// A register block that records every access and serves scripted read
// values, for checking drivers' exact register sequences.
//
// A register reads as the next value scripted for it, else as its current
// value (set by set() or by the last write). Runs of identical accesses are
// recorded as one entry with a repeat count, so that bounded waits of
// millions of reads stay cheap to check.
#pragma once

#include <stdint.h>

#include <deque>
#include <ostream>
#include <vector>

#include "register_block.h"

struct Access
{
  char op; // 'r' or 'w'
  uint64_t reg;
  unsigned width; // in bits
  uint32_t value;
  uint64_t times;

  bool operator==(Access const &o) const
  {
    return op == o.op && reg == o.reg && width == o.width && value == o.value && times == o.times;
  }
};

inline std::ostream &operator<<(std::ostream &os, Access const &a)
{
  os << (a.op == 'r' ? "read" : "write") << a.width << "(0x" << std::hex << a.reg << ") = 0x"
     << a.value << std::dec;
  if (a.times != 1)
    os << " x" << a.times;
  return os;
}

// Expected accesses, for brevity in the tests.
inline Access R(uint64_t reg, unsigned width, uint32_t value, uint64_t times = 1)
{
  return Access{ 'r', reg, width, value, times };
}
inline Access W(uint64_t reg, unsigned width, uint32_t value)
{
  return Access{ 'w', reg, width, value, 1 };
}

class Fake_register_block : public Register_block
{
public:
  static constexpr size_t LOG_LIMIT = 10000;
  static constexpr uint64_t BASE = 0x1000;
  static constexpr uint64_t REGS = 0x100; // register numbers below this

  // Reads of reg return these values first, in order.
  void script(uint64_t reg, std::initializer_list<uint32_t> values)
  {
    for (uint32_t v : values)
      scripted.at(reg).push_back(v);
  }
  void set(uint64_t reg, uint32_t value) { current.at(reg) = value; }

  uint64_t reads(uint64_t reg) const { return read_count.at(reg); }
  uint64_t writes(uint64_t reg) const { return write_count.at(reg); }
  // The log, unless it overflowed (then it is cut at LOG_LIMIT entries).
  std::vector<Access> const &log() const { return entries; }
  bool log_complete() const { return !overflow; }
  void clear_log()
  {
    entries.clear();
    overflow = false;
  }

  uint32_t read8(uint64_t reg) const override { return read(reg, 8); }
  uint32_t read16(uint64_t reg) const override { return read(reg, 16); }
  uint32_t read32(uint64_t reg) const override { return read(reg, 32); }
  void write8(uint64_t reg, uint32_t v) const override { write(reg, 8, v & 0xff); }
  void write16(uint64_t reg, uint32_t v) const override { write(reg, 16, v & 0xffff); }
  void write32(uint64_t reg, uint32_t v) const override { write(reg, 32, v); }
  uint64_t address_of(uint64_t reg) const override { return BASE + reg; }

private:
  uint32_t read(uint64_t reg, unsigned width) const
  {
    uint32_t v = current.at(reg);
    auto &q = scripted[reg];
    if (!q.empty())
      {
        v = q.front();
        q.pop_front();
      }
    ++read_count[reg];
    record(Access{ 'r', reg, width, v, 1 });
    return v;
  }

  void write(uint64_t reg, unsigned width, uint32_t v) const
  {
    current.at(reg) = v;
    ++write_count[reg];
    record(Access{ 'w', reg, width, v, 1 });
  }

  void record(Access const &a) const
  {
    if (overflow)
      return;
    if (!entries.empty())
      {
        Access &last = entries.back();
        if (last.op == a.op && last.reg == a.reg && last.width == a.width && last.value == a.value)
          {
            ++last.times;
            return;
          }
      }
    if (entries.size() < LOG_LIMIT)
      entries.push_back(a);
    else
      overflow = true;
  }

  mutable std::vector<std::deque<uint32_t>> scripted = std::vector<std::deque<uint32_t>>(REGS);
  mutable std::vector<uint32_t> current = std::vector<uint32_t>(REGS);
  mutable std::vector<uint64_t> read_count = std::vector<uint64_t>(REGS),
                                write_count = std::vector<uint64_t>(REGS);
  mutable std::vector<Access> entries;
  mutable bool overflow = false;
};
