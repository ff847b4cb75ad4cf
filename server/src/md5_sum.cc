/*
 * Computes MD5 incrementally: update feeds whole 64-byte blocks to block and keeps the remainder
 * in _buffer, whose fill level is _length modulo 64. hex pads through update itself, so it changes
 * the state and must be the last call on an object. md5_hex runs the whole sequence for one piece
 * of data.
 */
#include "md5_sum.h"

#include <string.h>

#include "bytes.h"

namespace {
// The sine constants and the per-round shifts of RFC 1321, 3.4.
uint32_t const K[64] = {
  0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
  0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
  0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
  0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
  0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
  0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
  0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
  0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
// One row of four shifts per round, repeated every four steps: step 21 takes S[1 * 4 + 1], which
// is 9.
uint8_t const S[16] = { 7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21 };

// n must be 1 to 31, as a shift by 32 is undefined; S holds 4 to 23.
inline uint32_t rotl(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }
} // namespace

Md5_sum::Md5_sum() : _state{ 0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476 }, _length(0), _buffer{}
{}

void Md5_sum::block(uint8_t const *b)
{
  uint32_t x[16];
  for (unsigned i = 0; i < 16; ++i)
    x[i] = get_le32(b + 4 * i);
  uint32_t a = _state[0], bb = _state[1], c = _state[2], d = _state[3];
  // One step: a = b + ((a + f(b, c, d) + x[g] + K[i]) <<< s), then the
  // words rotate. Four rounds of 16 steps, each with its own f and g;
  // unrolled, every index and shift is a constant.
  auto step = [&](uint32_t f, unsigned i, unsigned g) {
    uint32_t const t = d;
    d = c;
    c = bb;
    bb = bb + rotl(a + f + K[i] + x[g], S[(i / 16) * 4 + i % 4]);
    a = t;
  };
#pragma GCC unroll 16
  for (unsigned i = 0; i < 16; ++i)
    step((bb & c) | (~bb & d), i, i);
#pragma GCC unroll 16
  for (unsigned i = 16; i < 32; ++i)
    step((d & bb) | (~d & c), i, (5 * i + 1) & 15);
#pragma GCC unroll 16
  for (unsigned i = 32; i < 48; ++i)
    step(bb ^ c ^ d, i, (3 * i + 5) & 15);
#pragma GCC unroll 16
  for (unsigned i = 48; i < 64; ++i)
    step(c ^ (bb | ~d), i, (7 * i) & 15);
  _state[0] += a;
  _state[1] += bb;
  _state[2] += c;
  _state[3] += d;
}

void Md5_sum::update(void const *data, uint64_t size)
{
  uint8_t const *p = static_cast<uint8_t const *>(data);
  // Taken before _length grows, since it tells how many bytes _buffer already holds.
  unsigned used = unsigned(_length & 63);
  _length += size;
  if (used)
    {
      unsigned const n = size < 64 - used ? unsigned(size) : 64 - used;
      memcpy(_buffer + used, p, n);
      p += n;
      size -= n;
      if (used + n < 64)
        return;
      block(_buffer);
    }
  for (; size >= 64; p += 64, size -= 64)
    block(p);
  // _buffer holds nothing pending here, either from the start or because block just consumed it,
  // so the rest goes to its front.
  if (size)
    memcpy(_buffer, p, size);
}

void Md5_sum::hex(char out[33])
{
  // Padding: one bit, zeros up to 56 bytes in the last block, then the
  // length in bits.
  uint64_t const bits = _length * 8;
  static uint8_t const pad[64] = { 0x80 };
  unsigned const used = unsigned(_length & 63);
  // The padding leaves 56 bytes in the last block: 3 used bytes get 53 more, but 60 get another 60
  // and run into a further block. bits had to be computed first because update counts the padding
  // in _length too.
  update(pad, used < 56 ? 56 - used : 120 - used);
  uint8_t len[8];
  put_le64(len, bits);
  update(len, 8);

  static char const digits[] = "0123456789abcdef";
  for (unsigned i = 0; i < 16; ++i)
    {
      // The digest takes each state word lowest byte first: i = 5 gives bits 8 to 15 of _state[1].
      uint8_t const byte = uint8_t(_state[i / 4] >> (8 * (i % 4)));
      out[2 * i] = digits[byte >> 4];
      out[2 * i + 1] = digits[byte & 15];
    }
  out[32] = 0;
}

void md5_hex(void const *data, uint64_t size, char out[33])
{
  Md5_sum m;
  m.update(data, size);
  m.hex(out);
}
