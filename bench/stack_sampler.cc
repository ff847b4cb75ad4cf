/*
 * Records call stacks from a timer signal and later counts them by the names of the functions on
 * them. The constructor allocates the buffers, installs the SIGPROF handler and creates the timer;
 * start() arms it, and each signal makes on_signal() fill the next slot. samples_in() then
 * resolves the stored addresses through the symbol table of the running program. Buffers, count
 * and timer are shared by the whole process, so only one Stack_sampler may exist at a time. Call
 * stop() before samples_in() or clear(), so that the handler does not change the count meanwhile.
 */
#include "stack_sampler.h"

#include <cxxabi.h>
#include <elf.h>
#include <errno.h>
#include <execinfo.h>
#include <link.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>

#include "benchmarks.h"

namespace Bench {

namespace {
// Frames kept per stack, innermost first: the outer callers of a deeper stack are cut off and
// cannot be matched.
constexpr int DEPTH = 48;

// Written by the signal handler only.
void **frames;
// The number of valid frames in each slot; the stack of sample i starts at frames[i * DEPTH], that
// of sample 2 at entry 96.
int *depths;
size_t capacity;
// Changes behind the back of the interrupted code, so each read has to load it anew.
volatile size_t taken;
timer_t timer;

void on_signal(int, siginfo_t *, void *)
{
  size_t const i = taken;
  // Once the buffer is full, further stacks are dropped and samples() stays at the capacity.
  if (i >= capacity)
    return;
  // The signal can arrive between a failed call and the interrupted code's look at errno.
  int const saved = errno;
  depths[i] = backtrace(frames + i * DEPTH, DEPTH);
  // Raised only after the slot is filled, so every slot below taken holds a complete stack.
  taken = i + 1;
  errno = saved;
}

struct Function
{
  // end is the first address behind the function.
  uintptr_t begin, end;
  std::string name;
};

int find_base(dl_phdr_info *info, size_t, void *out)
{
  // The first object is the program itself.
  *static_cast<uintptr_t *>(out) = info->dlpi_addr;
  // A non-zero result ends the walk, so that no library's address overwrites the base.
  return 1;
}

// The program's functions from its own symbol table, sorted by address,
// at their run-time addresses.
std::vector<Function> program_functions()
{
  std::ifstream f("/proc/self/exe", std::ios::binary);
  std::vector<char> elf((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (elf.size() < sizeof(Elf64_Ehdr))
    fail("cannot read the benchmark's own program");
  Elf64_Ehdr eh;
  memcpy(&eh, elf.data(), sizeof eh);
  uintptr_t base = 0;
  // The symbol values of a position-independent program are relative to its load address; for one
  // linked to a fixed address the base is 0.
  dl_iterate_phdr(find_base, &base);
  std::vector<Function> out;
  for (unsigned i = 0; i < eh.e_shnum; ++i)
    {
      Elf64_Shdr sh;
      memcpy(&sh, elf.data() + eh.e_shoff + i * sizeof sh, sizeof sh);
      if (sh.sh_type != SHT_SYMTAB)
        continue;
      Elf64_Shdr strtab;
      memcpy(&strtab, elf.data() + eh.e_shoff + sh.sh_link * sizeof strtab, sizeof strtab);
      for (uint64_t off = 0; off + sizeof(Elf64_Sym) <= sh.sh_size; off += sizeof(Elf64_Sym))
        {
          Elf64_Sym sym;
          memcpy(&sym, elf.data() + sh.sh_offset + off, sizeof sym);
          // Undefined symbols have the value 0, and a symbol without a size covers no address.
          if (ELF64_ST_TYPE(sym.st_info) != STT_FUNC || !sym.st_value || !sym.st_size)
            continue;
          char const *raw = elf.data() + strtab.sh_offset + sym.st_name;
          int status = -1;
          char *d = abi::__cxa_demangle(raw, nullptr, nullptr, &status);
          // Demangling fails for plain names such as main, which are then kept as they are.
          out.push_back(Function{ base + sym.st_value, base + sym.st_value + sym.st_size,
                                  status == 0 && d ? d : raw });
          free(d);
        }
    }
  if (out.empty())
    fail("the benchmark's program has no symbol table");
  std::sort(out.begin(), out.end(),
            [](Function const &a, Function const &b) { return a.begin < b.begin; });
  return out;
}

Function const *function_at(std::vector<Function> const &fns, uintptr_t pc)
{
  // Finds the first function that begins behind pc; the candidate is the one before it. With
  // functions at 0x100–0x140 and 0x180–0x1c0, a pc of 0x150 selects the first, fails its end check
  // and yields null.
  auto it = std::upper_bound(fns.begin(), fns.end(), pc,
                             [](uintptr_t p, Function const &f) { return p < f.begin; });
  if (it == fns.begin())
    return nullptr;
  --it;
  return pc < it->end ? &*it : nullptr;
}
} // namespace

Stack_sampler::Stack_sampler(size_t max_samples)
{
  // Touched now: the handler must not fault pages in.
  frames = static_cast<void **>(calloc(max_samples * DEPTH, sizeof(void *)));
  depths = static_cast<int *>(calloc(max_samples, sizeof(int)));
  memset(frames, 0, max_samples * DEPTH * sizeof(void *));
  capacity = max_samples;
  taken = 0;
  // The first backtrace loads the unwinder: not in the handler.
  void *warm[4];
  backtrace(warm, 4);
  struct sigaction sa = {};
  sa.sa_sigaction = on_signal;
  // SA_RESTART lets system calls that support it resume after a sample instead of failing with
  // EINTR in the measured code.
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGPROF, &sa, nullptr);
  sigevent ev = {};
  ev.sigev_notify = SIGEV_SIGNAL;
  ev.sigev_signo = SIGPROF;
  if (timer_create(CLOCK_MONOTONIC, &ev, &timer) != 0)
    fail("cannot create the sampling timer");
}

Stack_sampler::~Stack_sampler()
{
  // The timer has to go first: a late signal would meet freed buffers, or the default action of
  // SIGPROF, which ends the process.
  stop();
  timer_delete(timer);
  signal(SIGPROF, SIG_DFL);
  free(frames);
  free(depths);
  capacity = 0;
}

void Stack_sampler::start(double interval)
{
  itimerspec its = {};
  its.it_interval.tv_sec = time_t(interval);
  // An interval of 1.25 becomes 1 s and 250000000 ns.
  its.it_interval.tv_nsec = long((interval - double(its.it_interval.tv_sec)) * 1e9);
  // An it_value of zero would disarm the timer; this way the first sample comes after one
  // interval.
  its.it_value = its.it_interval;
  timer_settime(timer, 0, &its, nullptr);
}

void Stack_sampler::stop()
{
  itimerspec its = {};
  timer_settime(timer, 0, &its, nullptr);
}

size_t Stack_sampler::samples() const { return taken; }

void Stack_sampler::clear() { taken = 0; }

size_t Stack_sampler::samples_in(std::vector<std::string> const &prefixes,
                                 std::vector<std::string> const &excluded) const
{
  // The symbol table is read and demangled once, at the first call.
  static std::vector<Function> const fns = program_functions();
  // Per function: 1 in, -1 excluded, 0 neither.
  std::map<Function const *, int> kinds;
  auto kind = [&](Function const *f) {
    auto it = kinds.find(f);
    if (it != kinds.end())
      return it->second;
    auto any = [&](std::vector<std::string> const &ps) {
      for (std::string const &p : ps)
        if (f->name.compare(0, p.size(), p) == 0)
          return true;
      return false;
    };
    // Exclusion is tested first, so a function that matches both lists counts as excluded.
    return kinds[f] = any(excluded) ? -1 : any(prefixes) ? 1 : 0;
  };
  size_t n = 0;
  for (size_t i = 0; i < taken; ++i)
    {
      bool in = false, out = false;
      for (int d = 0; d < depths[i] && !out; ++d)
        {
          // Return addresses point behind their call.
          uintptr_t const pc = uintptr_t(frames[i * DEPTH + d]) - (d ? 1 : 0);
          // An address outside the program's own functions, such as one in a shared library, does
          // not affect the sample.
          if (Function const *f = function_at(fns, pc))
            {
              int const k = kind(f);
              in = in || k > 0;
              out = k < 0;
            }
        }
      // Adds at most 1 per stack, however many frames match; an excluded frame further out still
      // cancels a match found before it.
      n += in && !out;
    }
  return n;
}

} // namespace Bench
