/* The sample root pager: linked at a fixed address, loaded in place. The
   sample kernel calls it once; it greets and returns. */
#include "sample.h"

static unsigned calls; /* in the zero-filled part of the data segment */

__attribute__((section(".text.start"))) long _start(uint64_t kip, sample_puts_fn out)
{
  char platform[16];
  memcpy(platform, (const void *)(uintptr_t)(kip + KS_KIP_PLATFORM_OFF), sizeof platform);
  platform[15] = 0;
  say(out, "PAGER0: running at %lx for node %u on %s, call %u", (uint64_t)(uintptr_t)&_start,
      get_u8(kip + KS_KIP_NODE_OFF), platform, ++calls);
  return 0;
}
