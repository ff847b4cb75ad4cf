#include "sim_machine.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "phys.h"

namespace Sim {

uint64_t kernel_entry;
Cache_op cache_ops[64];
unsigned cache_op_count;

namespace {
void note_cache_op(Cache_op::Kind k, uint64_t addr, uint64_t size)
{
  if (cache_op_count < 64)
    cache_ops[cache_op_count++] = Cache_op{ k, addr, size };
}
} // namespace

namespace {
// Simulated physical addresses below SIMULATED_TOP may be RAM. The host
// reserves more than that behind it, all inaccessible except the RAM the
// machine has, so that a stray access through a pointer from phys_map
// faults in the host even when it jumps terabytes past the RAM.
constexpr uint64_t HOST_PAGE = 4096;
uint8_t *window;
uint64_t reserved;

struct Range
{
  uint64_t base, size;
};
Range ram[1024];
unsigned ram_count;

Device *devices[32];
unsigned device_count;

uint64_t sysregs[unsigned(Arch::Sysreg::count_)];
void (*end_handler)(Outcome);
void (*end_reports[8])(Outcome);
unsigned end_reports_added, end_reports_done;
uint64_t (*smc_handler)(uint64_t, uint64_t, uint64_t, uint64_t);

constexpr unsigned long TAIL = 8192;
char tail[2 * TAIL];
unsigned long tail_len;

uint8_t *base()
{
  if (!window)
    {
      // As much as the host gives, from 64 TiB down to the window itself.
      for (uint64_t size = uint64_t(1) << 46; size >= SIMULATED_TOP && !window; size >>= 1)
        {
          void *p
              = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
          if (p != MAP_FAILED)
            {
              window = static_cast<uint8_t *>(p);
              reserved = size;
            }
        }
      if (!window)
        {
          perror("kernstart-sim: cannot reserve the simulated physical address space");
          exit(Fault);
        }
    }
  return window;
}

// The host pages that hold [b, b + size), made accessible or not.
void protect(uint64_t b, uint64_t size, int prot)
{
  uint64_t const first = b & ~(HOST_PAGE - 1);
  uint64_t const last = (b + size - 1) | (HOST_PAGE - 1);
  if (mprotect(base() + first, last - first + 1, prot) != 0)
    {
      perror("kernstart-sim: cannot map simulated RAM");
      exit(Fault);
    }
}

Device *device_at(uint64_t addr)
{
  for (unsigned i = 0; i < device_count; ++i)
    if (devices[i]->claims(addr))
      return devices[i];
  fflush(stdout);
  fprintf(stderr, "kernstart-sim: access to %#llx: no device there\n", (unsigned long long)addr);
  end_run(Fault);
}
} // namespace

void end_run(Outcome o, char const *why)
{
  fflush(stdout);
  if (why)
    fprintf(stderr, "kernstart-sim: %s\n", why);
  // Each only once: a fault inside a report ends the run again.
  while (end_reports_done < end_reports_added)
    end_reports[end_reports_done++](o);
  if (end_handler)
    end_handler(o);
  _exit(o);
}

void set_end_handler(void (*handler)(Outcome)) { end_handler = handler; }

void at_end_of_run(void (*report)(Outcome))
{
  if (end_reports_added < 8)
    end_reports[end_reports_added++] = report;
}

void add_ram(uint64_t b, uint64_t size)
{
  if (ram_count < sizeof ram / sizeof *ram && size && simulatable(b, size))
    {
      ram[ram_count++] = Range{ b, size };
      protect(b, size, PROT_READ | PROT_WRITE);
    }
}

void clear_ram()
{
  // Give the pages back so that each run starts from zeroed RAM, and make
  // them inaccessible again. A new mapping, not a madvise: pages mapped
  // from a file would come back with the file's bytes.
  for (unsigned i = 0; i < ram_count; ++i)
    {
      uint64_t const first = ram[i].base & ~(HOST_PAGE - 1);
      uint64_t const size = ((ram[i].base + ram[i].size - 1) | (HOST_PAGE - 1)) - first + 1;
      if (mmap(base() + first, size, PROT_NONE,
               MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0)
          == MAP_FAILED)
        {
          perror("kernstart-sim: cannot give back simulated RAM");
          exit(Fault);
        }
    }
  ram_count = 0;
}

bool map_file_into_ram(uint64_t addr, uint64_t size, int fd, uint64_t offset)
{
  if (addr % HOST_PAGE || offset % HOST_PAGE || !size || !is_ram(addr, size))
    return false;
  return mmap(base() + addr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, fd,
              off_t(offset))
         != MAP_FAILED;
}

void zero_ram(uint64_t addr, uint64_t size)
{
  if (size
      && mmap(base() + addr, size, PROT_READ | PROT_WRITE,
              MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0)
             == MAP_FAILED)
    {
      perror("kernstart-sim: cannot map simulated RAM");
      exit(Fault);
    }
}

bool in_window(void const *p, uint64_t *addr)
{
  uint8_t const *b = static_cast<uint8_t const *>(p);
  if (!window || b < window || b >= window + reserved)
    return false;
  *addr = uint64_t(b - window);
  return true;
}

bool is_ram(uint64_t addr, uint64_t size)
{
  for (unsigned i = 0; i < ram_count; ++i)
    if (addr >= ram[i].base && size <= ram[i].size && addr - ram[i].base <= ram[i].size - size)
      return true;
  return false;
}

void add_device(Device *d)
{
  if (device_count < 32)
    devices[device_count++] = d;
}
void clear_devices() { device_count = 0; }

void note_console(char const *s, unsigned long n)
{
  if (n >= TAIL)
    {
      s += n - TAIL;
      n = TAIL;
    }
  if (tail_len + n > sizeof tail)
    {
      // Keep the last TAIL bytes, then append.
      unsigned long const keep = tail_len < TAIL ? tail_len : TAIL;
      memmove(tail, tail + tail_len - keep, keep);
      tail_len = keep;
    }
  memcpy(tail + tail_len, s, n);
  tail_len += n;
}

void console_tail(char const **s, unsigned long *n)
{
  unsigned long const keep = tail_len < TAIL ? tail_len : TAIL;
  *s = tail + tail_len - keep;
  *n = keep;
}

void set_sysreg(Arch::Sysreg r, uint64_t v) { sysregs[unsigned(r)] = v; }
void set_smc_handler(uint64_t (*h)(uint64_t, uint64_t, uint64_t, uint64_t)) { smc_handler = h; }

void reset()
{
  clear_ram();
  clear_devices();
  for (auto &r : sysregs)
    r = 0;
  // A Cortex-A53 at EL2, as the Pi 3's firmware leaves it.
  set_sysreg(Arch::Sysreg::midr, 0x410FD034);
  set_sysreg(Arch::Sysreg::current_el, 2 << 2);
  smc_handler = nullptr;
  kernel_entry = 0;
  cache_op_count = 0;
  tail_len = 0;
}

} // namespace Sim

void *phys_map(uint64_t addr, uint64_t size)
{
  if (!Sim::is_ram(addr, size ? size : 1))
    {
      fflush(stdout);
      fprintf(stderr, "kernstart-sim: access to [%#llx, +%#llx) outside simulated RAM\n",
              (unsigned long long)addr, (unsigned long long)size);
      Sim::end_run(Sim::Fault);
    }
  return Sim::base() + addr;
}

uint64_t phys_of(const void *p)
{
  uint8_t const *b = static_cast<uint8_t const *>(p);
  if (b < Sim::base() || b >= Sim::base() + Sim::SIMULATED_TOP)
    {
      fflush(stdout);
      fprintf(stderr, "kernstart-sim: %p is not simulated memory\n", p);
      Sim::end_run(Sim::Fault);
    }
  return uint64_t(b - Sim::base());
}

namespace Arch {

uint64_t read_sysreg(Sysreg r) { return Sim::sysregs[unsigned(r)]; }
uint8_t mmio_read8(uint64_t a) { return uint8_t(Sim::device_at(a)->read(a, 1)); }
uint16_t mmio_read16(uint64_t a) { return uint16_t(Sim::device_at(a)->read(a, 2)); }
uint32_t mmio_read32(uint64_t a) { return uint32_t(Sim::device_at(a)->read(a, 4)); }
void mmio_write8(uint64_t a, uint8_t v) { Sim::device_at(a)->write(a, 1, v); }
void mmio_write16(uint64_t a, uint16_t v) { Sim::device_at(a)->write(a, 2, v); }
void mmio_write32(uint64_t a, uint32_t v) { Sim::device_at(a)->write(a, 4, v); }
void mask_exceptions() {}
void dsb() {}
void clean_dcache_range(uint64_t a, uint64_t n) { Sim::note_cache_op(Sim::Cache_op::Clean, a, n); }
void clean_inval_dcache_range(uint64_t a, uint64_t n)
{
  Sim::note_cache_op(Sim::Cache_op::Clean_inval, a, n);
}
void inval_dcache_range(uint64_t a, uint64_t n) { Sim::note_cache_op(Sim::Cache_op::Inval, a, n); }
void inval_icache_all() { Sim::note_cache_op(Sim::Cache_op::Inval_icache, 0, 0); }
void disable_caches_and_mmu() {}

uint64_t smc(uint64_t fn, uint64_t a1, uint64_t a2, uint64_t a3)
{
  return Sim::smc_handler ? Sim::smc_handler(fn, a1, a2, a3) : ~uint64_t(0);
}

// The simulated firmware answers calls through either conduit.
uint64_t hvc(uint64_t fn, uint64_t a1, uint64_t a2, uint64_t a3) { return smc(fn, a1, a2, a3); }

void halt() { Sim::end_run(Sim::Hung); }

void call(uint64_t entry)
{
  Sim::kernel_entry = entry;
  Sim::end_run(Sim::Kernel_entered);
}

} // namespace Arch
