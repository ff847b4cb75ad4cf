// Stores that stream past the caches, for copies and fills far larger than
// them: a store through the caches first fetches the line it lands in (read
// for ownership), which doubles the memory traffic of a fill and adds half
// to a copy, and evicts everything else for data nobody reads soon.
// General registers only (the board is built without vector registers);
// inline, since they are the body of the routines' hot loops.
//
// On the board this is STNP, a store pair with the hint not to allocate.
// With the MMU off, where all data is Device-nGnRnE, the hint is ignored and
// STNP is a plain pair of stores: a pair's alignment is checked per element,
// so two X registers at an 8-byte aligned address never fault there. The
// host build streams where its CPU can (MOVNTI on x86-64, SSE2 being part of
// every x86-64) and stores plainly elsewhere.
#pragma once

#include <stdint.h>

#if defined(KERNSTART_HOST) && defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace Arch {

// Stores a to the 8 bytes at p and b to the 8 after them; p is 8-byte
// aligned.
inline void stream_store_pair(void *p, uint64_t a, uint64_t b)
{
  typedef uint64_t __attribute__((may_alias)) Word;
  Word *const w = static_cast<Word *>(p);
#if !defined(KERNSTART_HOST)
  // Ump: an address a pair instruction can take (base and scaled offset);
  // the second operand only tells the compiler that w[1] is written too.
  asm volatile("stnp %x2, %x3, %0" : "=Ump"(w[0]), "=m"(w[1]) : "r"(a), "r"(b));
#elif defined(__x86_64__)
  typedef long long __attribute__((may_alias)) Host_word;
  _mm_stream_si64(reinterpret_cast<Host_word *>(w), static_cast<long long>(a));
  _mm_stream_si64(reinterpret_cast<Host_word *>(w + 1), static_cast<long long>(b));
#else
  w[0] = a;
  w[1] = b;
#endif
}

// Ends a run of streamed stores: after it they are ordered as plain stores
// are, before every later access of this CPU as other observers see them.
// x86-64 orders plain stores (TSO) but not streamed ones, hence SFENCE. On
// the board nothing is to be done: STNP is ordered exactly as STR is (the
// Arm memory model relaxes ordering only for LDNP after an address
// dependency), so a later load of this CPU returns the stored data and other
// observers see no less order than after plain stores, which are not
// ordered for them either; whoever hands the data on (cache maintenance
// before the kernel entry) has its own DSB.
inline void stream_fence()
{
#if defined(KERNSTART_HOST) && defined(__x86_64__)
  _mm_sfence();
#else
  asm volatile("" ::: "memory");
#endif
}

} // namespace Arch
