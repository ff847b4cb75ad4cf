// Stores that stream past the caches, for copies and fills far larger than
// them: a store through the caches first fetches the line it lands in (read
// for ownership), which doubles the memory traffic of a fill and adds half
// to a copy, and evicts everything else for data nobody reads soon.
// The board's come from general registers (it is built without vector
// registers); inline, since they are the body of the routines' hot loops.
//
// On the board this is STNP, a store pair with the hint not to allocate.
// With the MMU off, where all data is Device-nGnRnE, the hint is ignored and
// STNP is a plain pair of stores: a pair's alignment is checked per element,
// so two X registers at an 8-byte aligned address never fault there. The
// host build streams where its CPU can (on x86-64 MOVNTDQ for a pair aligned
// to 16 bytes, else MOVNTI for each word, SSE2 being part of every x86-64)
// and stores plainly elsewhere.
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
  // As on the board, a pair aligned to its size is one store (MOVNTDQ);
  // a run's pairs all share their alignment, so the branch is predicted.
  if ((reinterpret_cast<uintptr_t>(p) & 15) == 0)
    {
      _mm_stream_si128(static_cast<__m128i *>(p),
                       _mm_set_epi64x(static_cast<long long>(b), static_cast<long long>(a)));
      return;
    }
  typedef long long __attribute__((may_alias)) Host_word;
  _mm_stream_si64(reinterpret_cast<Host_word *>(w), static_cast<long long>(a));
  _mm_stream_si64(reinterpret_cast<Host_word *>(w + 1), static_cast<long long>(b));
#else
  w[0] = a;
  w[1] = b;
#endif
}

// Ends a run of streamed stores: from here on they are ordered as plain
// stores would be. This CPU's own later loads see them in any case; the
// order concerns other observers. x86-64 keeps plain stores in order for
// them (TSO) but not streamed ones, hence SFENCE. The board needs no
// barrier: the Arm memory model orders STNP exactly as STR (it relaxes
// ordering only for LDNP after an address dependency), and plain stores
// promise other observers no order there either; whoever hands the data on
// (the cache maintenance before the kernel entry) has its own DSB. The
// compiler moves no access across it.
inline void stream_fence()
{
#if defined(KERNSTART_HOST) && defined(__x86_64__)
  _mm_sfence();
#else
  asm volatile("" ::: "memory");
#endif
}

} // namespace Arch
