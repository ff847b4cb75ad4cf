// The plain start: the loader entered directly (Raspberry Pi firmware's
// kernel start), without firmware services. Until the MMU is on nothing may
// access memory unaligned.
#include <string.h>

#include "ARCH-arm64/arch.h"
#include "libc/runtime.h"
#include "plain/plain_caches.h"
#include "plain/plain_entry.h"

extern "C" {
extern char _bss[] __attribute__((visibility("hidden")));
extern char _bss_end[] __attribute__((visibility("hidden")));

[[noreturn]] void plain_start(uint64_t x0, uint64_t x1, uint64_t x2, uint64_t x3)
{
  Arch::mask_exceptions();
  // The image file may not carry its zero-initialised data; the boot
  // arguments are kept there, so only afterwards.
  memset(_bss, 0, size_t(_bss_end - _bss));
  // The tables live in the zero-initialised data, cleared just now.
  plain_caches_on(x0);
  setup_thread_pointer();
  run_static_constructors();
  uint64_t const args[4] = { x0, x1, x2, x3 };
  plain_entry(args);
  Arch::halt();
}
}
