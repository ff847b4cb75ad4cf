#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "memory_routines.h"

namespace {

// Every head and tail alignment of both ends, around the sizes where the
// routines change their way (bytes, words, four words a step).
unsigned const SIZES[] = { 0, 1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 4097 };
constexpr size_t PAD = 24;

// A buffer of exactly n bytes of its own, so that AddressSanitizer reports a
// byte read or written outside it; the bytes around are checked too.
std::vector<uint8_t> pattern(size_t n, uint8_t seed)
{
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = uint8_t(seed + i * 7 + (i >> 8));
  return v;
}

TEST(MemoryRoutines, CopyEveryAlignment)
{
  for (unsigned n : SIZES)
    for (unsigned so = 0; so < 8; ++so)
      for (unsigned dof = 0; dof < 8; ++dof)
        {
          std::vector<uint8_t> src = pattern(so + n, 1);
          std::vector<uint8_t> dst(PAD + dof + n + PAD, 0xee);
          std::vector<uint8_t> want = dst;
          std::copy_n(src.begin() + so, n, want.begin() + PAD + dof);
          EXPECT_EQ(Memory_routines::copy(dst.data() + PAD + dof, src.data() + so, n),
                    dst.data() + PAD + dof);
          ASSERT_EQ(dst, want) << "n " << n << " src +" << so << " dst +" << dof;
        }
}

// Source and destination in one buffer, at every distance in both directions.
TEST(MemoryRoutines, MoveOverlapping)
{
  for (unsigned n : SIZES)
    for (int dist = -40; dist <= 40; ++dist)
      for (unsigned base = 0; base < 8; ++base)
        {
          std::vector<uint8_t> buf = pattern(PAD + 48 + n + 48 + PAD, 3);
          std::vector<uint8_t> want = buf;
          size_t const s = PAD + 48 + base, d = size_t(int(s) + dist);
          memmove(want.data() + d, want.data() + s, n);
          EXPECT_EQ(Memory_routines::move(buf.data() + d, buf.data() + s, n), buf.data() + d);
          ASSERT_EQ(buf, want) << "n " << n << " distance " << dist << " base +" << base;
        }
}

// Moves up by far more than a word block, as modules and segments move:
// the backward copy must take every source byte before a store of its own
// overwrites it, at every distance that overlaps, with equal and unequal
// alignment of the two ends.
TEST(MemoryRoutines, MoveUpOverlappingFar)
{
  unsigned const sizes[] = { 100, 4097, 65536 + 13 };
  unsigned const distances[]
      = { 41, 63, 64, 65, 100, 255, 256, 257, 1000, 4095, 4096, 4097, 8192, 40000, 65536 + 12 };
  for (unsigned n : sizes)
    for (unsigned dist : distances)
      for (unsigned base : { 0u, 3u })
        for (unsigned skew : { 0u, 5u })
          {
            size_t const s = PAD + base, d = s + dist + skew;
            if (d - s >= n)
              continue; // no overlap
            std::vector<uint8_t> buf = pattern(d + n + PAD, 11);
            std::vector<uint8_t> want = buf;
            memmove(want.data() + d, want.data() + s, n);
            EXPECT_EQ(Memory_routines::move(buf.data() + d, buf.data() + s, n), buf.data() + d);
            ASSERT_EQ(buf, want) << "n " << n << " distance " << d - s << " base +" << base;
          }
}

TEST(MemoryRoutines, FillEveryAlignment)
{
  for (unsigned n : SIZES)
    for (unsigned dof = 0; dof < 8; ++dof)
      for (int byte : { 0x00, 0xcc, 0x1ff })
        {
          std::vector<uint8_t> dst = pattern(PAD + dof + n + PAD, 5);
          std::vector<uint8_t> want = dst;
          memset(want.data() + PAD + dof, byte, n);
          EXPECT_EQ(Memory_routines::fill(dst.data() + PAD + dof, byte, n), dst.data() + PAD + dof);
          ASSERT_EQ(dst, want) << "n " << n << " dst +" << dof << " byte " << byte;
        }
}

// The source's first and last bytes at the very ends of their allocation:
// a word read past either end would be reported.
TEST(MemoryRoutines, ReadsNothingOutsideTheSource)
{
  for (unsigned n : SIZES)
    for (unsigned dof = 0; dof < 8; ++dof)
      {
        std::vector<uint8_t> src = pattern(n, 9);
        std::vector<uint8_t> dst(8 + n, 0);
        Memory_routines::copy(dst.data() + dof, src.data(), n);
        ASSERT_TRUE(std::equal(src.begin(), src.end(), dst.begin() + dof)) << "n " << n;
        std::vector<uint8_t> dst2(8 + n, 0);
        Memory_routines::move(dst2.data() + dof, src.data(), n);
        ASSERT_TRUE(std::equal(src.begin(), src.end(), dst2.begin() + dof)) << "n " << n;
      }
}

// Around the length from which the routines store past the caches: below
// it, at it and above it, so that at some alignments the streamed loops run
// and at others not, and with the head bytes the alignment takes their
// ends meet the word and byte loops after them at every remainder of their
// four-word steps.
constexpr size_t STREAM = Memory_routines::STREAMING_FROM;
size_t const STREAM_SIZES[]
    = { STREAM - 1, STREAM, STREAM + 5, STREAM + 8, STREAM + 29, STREAM + 63 };

// "none" where the n bytes at a and b are equal, else the offset of the
// first difference.
std::string first_difference(uint8_t const *a, uint8_t const *b, size_t n)
{
  if (memcmp(a, b, n) == 0)
    return "none";
  return std::to_string(std::mismatch(a, a + n, b).first - a);
}

TEST(MemoryRoutines, StreamedCopyEveryAlignment)
{
  std::vector<uint8_t> const guard(PAD + 8, 0xee);
  for (size_t n : STREAM_SIZES)
    for (unsigned so = 0; so < 8; ++so)
      {
        // The source ends where its allocation does: a read past it is
        // reported.
        std::vector<uint8_t> const src = pattern(so + n, 13);
        std::vector<uint8_t> dst(PAD + 8 + n + PAD + 8);
        for (unsigned dof = 0; dof < 8; ++dof)
          {
            memset(dst.data(), 0xee, dst.size());
            uint8_t *const d = dst.data() + PAD + dof;
            EXPECT_EQ(Memory_routines::copy(d, src.data() + so, n), d);
            ASSERT_EQ(first_difference(d, src.data() + so, n), "none")
                << "n " << n << " src +" << so << " dst +" << dof;
            ASSERT_EQ(first_difference(dst.data(), guard.data(), PAD + dof), "none")
                << "written before the destination: n " << n << " src +" << so << " dst +" << dof;
            ASSERT_EQ(first_difference(d + n, guard.data(), PAD + 8 - dof), "none")
                << "written past the destination: n " << n << " src +" << so << " dst +" << dof;
          }
      }
}

// Overlapping moves down (a forward copy that stores behind its loads) and
// up (a backward copy), by distances that keep or change the alignment of
// the two ends.
TEST(MemoryRoutines, StreamedMoveOverlapping)
{
  long const distances[] = { -(1l << 20) - 3, -4096, -17, -8, -1, 1, 5, 8, 4099, 1l << 20 };
  constexpr size_t FAR = (size_t(1) << 20) + 8;
  for (size_t n : { STREAM - 1, STREAM + 13, STREAM + 59 })
    {
      std::vector<uint8_t> const start = pattern(PAD + FAR + n + FAR + PAD, 17);
      std::vector<uint8_t> buf(start.size()), want(start.size());
      for (long dist : distances)
        for (unsigned base = 0; base < 8; ++base)
          {
            size_t const s = PAD + FAR + base, d = size_t(long(s) + dist);
            memcpy(buf.data(), start.data(), start.size());
            memcpy(want.data(), start.data(), start.size());
            memmove(want.data() + d, want.data() + s, n);
            EXPECT_EQ(Memory_routines::move(buf.data() + d, buf.data() + s, n), buf.data() + d);
            ASSERT_EQ(first_difference(buf.data(), want.data(), buf.size()), "none")
                << "n " << n << " distance " << dist << " base +" << base;
          }
    }
}

TEST(MemoryRoutines, StreamedFillEveryAlignment)
{
  for (size_t n : STREAM_SIZES)
    {
      std::vector<uint8_t> dst(PAD + 8 + n + PAD + 8), want(dst.size());
      for (unsigned dof = 0; dof < 8; ++dof)
        {
          memset(dst.data(), 0xee, dst.size());
          memset(want.data(), 0xee, want.size());
          memset(want.data() + PAD + dof, 0xa5, n);
          uint8_t *const d = dst.data() + PAD + dof;
          EXPECT_EQ(Memory_routines::fill(d, 0x1a5, n), d);
          ASSERT_EQ(first_difference(dst.data(), want.data(), dst.size()), "none")
              << "n " << n << " dst +" << dof;
        }
    }
}

} // namespace
