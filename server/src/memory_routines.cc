#include "memory_routines.h"

#include <stdint.h>

#include "ARCH-arm64/stream_store.h"

// The board images' memcpy, memmove and memset are these: the compiler must
// not turn their loops back into calls of them.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-tree-loop-distribute-patterns")
#endif

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the word merging assumes little-endian");

namespace {
typedef uint64_t __attribute__((may_alias)) Word;
constexpr uintptr_t W = sizeof(Word);

// Runs of this many bytes and more store past the caches.
bool streamed(size_t n) { return n >= Memory_routines::STREAMING_FROM; }

bool aligned(void const *p) { return (uintptr_t(p) & (W - 1)) == 0; }

Word load(uint8_t const *p) { return *reinterpret_cast<Word const *>(p); }
void store(uint8_t *p, Word w) { *reinterpret_cast<Word *>(p) = w; }

void bytes_forward(uint8_t *d, uint8_t const *s, size_t n)
{
  while (n--)
    *d++ = *s++;
}

// d and s aligned; four words a step, which the compiler pairs.
void words_forward(uint8_t *d, uint8_t const *s, size_t words)
{
  if (streamed(words * W))
    {
      for (; words >= 4; words -= 4, d += 4 * W, s += 4 * W)
        {
          Word a = load(s), b = load(s + W), c = load(s + 2 * W), e = load(s + 3 * W);
          Arch::stream_store_pair(d, a, b);
          Arch::stream_store_pair(d + 2 * W, c, e);
        }
      Arch::stream_fence();
    }
  for (; words >= 4; words -= 4, d += 4 * W, s += 4 * W)
    {
      Word a = load(s), b = load(s + W), c = load(s + 2 * W), e = load(s + 3 * W);
      store(d, a);
      store(d + W, b);
      store(d + 2 * W, c);
      store(d + 3 * W, e);
    }
  for (; words; --words, d += W, s += W)
    store(d, load(s));
}

// The streamed merge of merge_forward for a source Off (1..7) bytes past
// a word: each word stored is the upper bytes of one aligned source word
// and the lower bytes of the next. With the shifts constant a word takes
// one funnel shift where the CPU has it (EXTR); the dispatch to one of
// these is paid once a run of megabytes.
template <unsigned Off>
void merge_streamed(uint8_t *&d, uint8_t const *s, size_t &done, size_t n, Word &carry)
{
  constexpr unsigned down = 8 * Off, up = 8 * (W - Off);
  // The word before s + done, its lower Off bytes not the source's.
  Word prev = carry << down;
  // Four words a step, two pair stores, as the aligned copy.
  for (; done + 4 * W <= n; done += 4 * W, d += 4 * W)
    {
      Word a = load(s + done), b = load(s + done + W);
      Word c = load(s + done + 2 * W), e = load(s + done + 3 * W);
      Arch::stream_store_pair(d, prev >> down | a << up, a >> down | b << up);
      Arch::stream_store_pair(d + 2 * W, b >> down | c << up, c >> down | e << up);
      prev = e;
    }
  Arch::stream_fence();
  carry = prev >> down;
}

// d aligned, s not: aligned loads of s, merged in a register into aligned
// stores. Loads only words wholly inside [s, s + n). Copies forward, so it
// also serves a move to a lower address.
void merge_forward(uint8_t *d, uint8_t const *s, size_t n)
{
  unsigned const off = unsigned(uintptr_t(s) & (W - 1)); // 1..7
  unsigned const have = unsigned(W) - off;               // bytes up to the next word
  Word carry = 0;
  for (unsigned i = 0; i < have; ++i)
    carry |= Word(s[i]) << (8 * i);
  size_t done = have; // source bytes taken so far
  if (streamed(n))
    switch (off)
      {
      case 1:
        merge_streamed<1>(d, s, done, n, carry);
        break;
      case 2:
        merge_streamed<2>(d, s, done, n, carry);
        break;
      case 3:
        merge_streamed<3>(d, s, done, n, carry);
        break;
      case 4:
        merge_streamed<4>(d, s, done, n, carry);
        break;
      case 5:
        merge_streamed<5>(d, s, done, n, carry);
        break;
      case 6:
        merge_streamed<6>(d, s, done, n, carry);
        break;
      case 7:
        merge_streamed<7>(d, s, done, n, carry);
        break;
      }
  unsigned const up = 8 * have, down = 8 * off;
  for (; done + W <= n; done += W, d += W)
    {
      Word w = load(s + done);
      store(d, carry | w << up);
      carry = w >> down;
    }
  for (unsigned i = 0; i < have; ++i)
    *d++ = uint8_t(carry >> (8 * i));
  bytes_forward(d, s + done, n - done);
}

void copy_forward(uint8_t *d, uint8_t const *s, size_t n)
{
  if (n >= 2 * W)
    {
      size_t const head = (W - (uintptr_t(d) & (W - 1))) & (W - 1);
      bytes_forward(d, s, head);
      d += head, s += head, n -= head;
      if (aligned(s))
        {
          words_forward(d, s, n / W);
          d += n & ~(W - 1), s += n & ~(W - 1), n &= W - 1;
        }
      else
        {
          merge_forward(d, s, n);
          return;
        }
    }
  bytes_forward(d, s, n);
}

// A move to a higher address over the source: from the end down. Whole
// words where both ends share their alignment (modules and segments do);
// otherwise bytes.
void copy_backward(uint8_t *d, uint8_t const *s, size_t n)
{
  d += n, s += n;
  if (n >= 2 * W && ((uintptr_t(d) ^ uintptr_t(s)) & (W - 1)) == 0)
    {
      for (; !aligned(d); --n)
        *--d = *--s;
      // Each step loads all four words before it stores one: the stores
      // may land on source bytes further up, never on those still to load.
      if (streamed(n))
        {
          for (; n >= 4 * W; n -= 4 * W)
            {
              d -= 4 * W, s -= 4 * W;
              Word a = load(s + 3 * W), b = load(s + 2 * W), c = load(s + W), e = load(s);
              Arch::stream_store_pair(d + 2 * W, b, a);
              Arch::stream_store_pair(d, e, c);
            }
          Arch::stream_fence();
        }
      for (; n >= 4 * W; n -= 4 * W)
        {
          d -= 4 * W, s -= 4 * W;
          Word a = load(s + 3 * W), b = load(s + 2 * W), c = load(s + W), e = load(s);
          store(d + 3 * W, a);
          store(d + 2 * W, b);
          store(d + W, c);
          store(d, e);
        }
      for (; n >= W; n -= W)
        {
          d -= W, s -= W;
          store(d, load(s));
        }
    }
  while (n--)
    *--d = *--s;
}
} // namespace

namespace Memory_routines {
void *copy(void *dst, void const *src, size_t n)
{
  copy_forward(static_cast<uint8_t *>(dst), static_cast<uint8_t const *>(src), n);
  return dst;
}

void *move(void *dst, void const *src, size_t n)
{
  uint8_t *d = static_cast<uint8_t *>(dst);
  uint8_t const *s = static_cast<uint8_t const *>(src);
  if (uintptr_t(d) - uintptr_t(s) >= n) // below the source, or past its end
    copy_forward(d, s, n);
  else
    copy_backward(d, s, n);
  return dst;
}

void *fill(void *dst, int byte, size_t n)
{
  uint8_t *d = static_cast<uint8_t *>(dst);
  uint8_t const b = uint8_t(byte);
  if (n >= 2 * W)
    {
      for (; !aligned(d); --n)
        *d++ = b;
      Word const w = Word(b) * 0x0101010101010101ull;
      if (streamed(n))
        {
          for (; n >= 4 * W; n -= 4 * W, d += 4 * W)
            {
              Arch::stream_store_pair(d, w, w);
              Arch::stream_store_pair(d + 2 * W, w, w);
            }
          Arch::stream_fence();
        }
      for (; n >= 4 * W; n -= 4 * W, d += 4 * W)
        {
          store(d, w);
          store(d + W, w);
          store(d + 2 * W, w);
          store(d + 3 * W, w);
        }
      for (; n >= W; n -= W, d += W)
        store(d, w);
    }
  while (n--)
    *d++ = b;
  return dst;
}
} // namespace Memory_routines
