// The plain start: the loader entered directly (Raspberry Pi firmware's
// kernel start), without firmware services. Until the MMU is on nothing may
// access memory unaligned.
#include <string.h>

#include "../ARCH-arm64/arch.h"
#include "../ARCH-arm64/platform.h"
#include "../entry_hooks.h"
#include "../module_infos.h"
#include "../preset_free_ram.h"
#include "../startup.h"
#include "plain_caches.h"
#include "plain_preset_filter.h"
#include "platform_table.h"
#include "runtime.h"

extern "C" {
extern char _bss[] __attribute__((visibility("hidden")));
extern char _bss_end[] __attribute__((visibility("hidden")));

[[noreturn]] void plain_start(uint64_t x0, uint64_t x1, uint64_t x2, uint64_t x3)
{
  Arch::mask_exceptions();
  // The image file may not carry its zero-initialised data; the boot
  // arguments live there, so they are stored only afterwards.
  memset(_bss, 0, size_t(_bss_end - _bss));
  boot_args[0] = x0;
  boot_args[1] = x1;
  boot_args[2] = x2;
  boot_args[3] = x3;
  // The tables live in the zero-initialised data, cleared just now.
  plain_caches_on(x0);
  ram_known_hook = plain_caches_follow_ram;
  kernel_entry_hook = plain_caches_off;
  setup_thread_pointer();
  run_static_constructors();
  preset_filter = plain_preset_filter;
  probe_platforms();
  init_modules_infos();
  startup(loader_cmdline());
  Arch::halt();
}
}
