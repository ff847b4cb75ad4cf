/*
 * Times the board's copy, move and fill routines against the host library's memcpy, memmove and
 * memset. A table holds one function per case, and its board flag picks the side, so both sides
 * work on the same buffers, offsets and sizes. Each case goes through compare as two closures, and
 * the results return in table order.
 */
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>

#include <vector>

#include "benchmarks.h"
#include "memory_routines.h"

namespace Bench {

namespace {

// Large enough to stream past the caches, as the loader's module moves do.
constexpr size_t SIZE = size_t(256) << 20;
// The loader moves modules up by less than their size: overlapping.
constexpr size_t SHIFT = size_t(1) << 20;

uint8_t *touched(size_t size)
{
  // Anonymous pages get memory of their own only when first written, so the memset below takes the
  // page faults here, outside the timed calls.
  void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED)
    fail("no memory for the memory routines' buffers");
  memset(p, 0x5a, size);
  return static_cast<uint8_t *>(p);
}

// The host library's routines, called through a pointer so that the
// compiler neither inlines nor drops them.
void *(*volatile host_memcpy)(void *, void const *, size_t) = memcpy;
void *(*volatile host_memmove)(void *, void const *, size_t) = memmove;
void *(*volatile host_memset)(void *, int, size_t) = memset;

template <typename F> double timed(F f)
{
  double const t = now();
  f();
  return now() - t;
}

} // namespace

std::vector<Comparison> memory_routines_benchmark(unsigned rounds)
{
  // The move writes up to SHIFT + SIZE, 257 MiB into this buffer, so it must be longer than the
  // other by SHIFT.
  uint8_t *const a = touched(SIZE + SHIFT + 64);
  uint8_t *const b = touched(SIZE + 64);
  struct Case
  {
    char const *name, *baseline;
    double (*run)(uint8_t *, uint8_t *, bool board);
  };
  // The lambdas capture nothing, which lets them convert to the plain function pointer run;
  // buffers therefore come in as arguments.
  static Case const cases[] = {
    { "Memory_routines::copy of 256 MiB, both ends aligned", "the host library's memcpy",
      [](uint8_t *x, uint8_t *y, bool board) {
        return timed([&] { (board ? Memory_routines::copy : host_memcpy)(y, x, SIZE); });
      } },
    { "Memory_routines::copy of 256 MiB, the source 3 bytes off a word",
      "the host library's memcpy",
      [](uint8_t *x, uint8_t *y, bool board) {
        return timed([&] { (board ? Memory_routines::copy : host_memcpy)(y, x + 3, SIZE); });
      } },
    { "Memory_routines::move of 256 MiB 1 MiB up over itself (as a module moves)",
      "the host library's memmove",
      [](uint8_t *x, uint8_t *, bool board) {
        // Source and destination share 255 MiB: a plain ascending copy would overwrite source
        // bytes before reading them.
        return timed([&] { (board ? Memory_routines::move : host_memmove)(x + SHIFT, x, SIZE); });
      } },
    { "Memory_routines::fill of 256 MiB (zero-fill, presetting)", "the host library's memset",
      [](uint8_t *, uint8_t *y, bool board) {
        return timed([&] { (board ? Memory_routines::fill : host_memset)(y, 0xcc, SIZE); });
      } },
  };
  std::vector<Comparison> out;
  for (Case const &k : cases)
    {
      Comparison c;
      c.name = std::string(k.name) + ", touched pages";
      c.baseline = k.baseline;
      c.bytes = SIZE;
      c.goal = 1.10;
      compare(
          c, [&] { return k.run(a, b, true); }, [&] { return k.run(a, b, false); }, rounds);
      out.push_back(c);
    }
  // The lengths must match those given to touched above.
  munmap(a, SIZE + SHIFT + 64);
  munmap(b, SIZE + 64);
  return out;
}

} // namespace Bench
