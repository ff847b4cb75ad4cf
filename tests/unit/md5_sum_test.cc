/*
 * Checks the loader's MD5 code against published digests and against the image tool's
 * implementation, both in one call and with the data fed in pieces.
 */
#include <gtest/gtest.h>

#include <string>

#include "md5.h"
#include "md5_sum.h"

namespace {
// The buffer holds 32 hex digits and the closing NUL.
std::string digest(std::string const &s)
{
  char out[33];
  md5_hex(s.data(), s.size(), out);
  return out;
}
} // namespace

// The test suite of RFC 1321, appendix A.5.
TEST(Md5Sum, Rfc1321Suite)
{
  struct
  {
    char const *in, *digest;
  } const cases[] = {
    { "", "d41d8cd98f00b204e9800998ecf8427e" },
    { "a", "0cc175b9c0f1b6a831c399e269772661" },
    { "abc", "900150983cd24fb0d6963f7d28e17f72" },
    { "message digest", "f96b697d7cb7938d525a2f31aaf161d0" },
    { "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b" },
    { "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
      "d174ab98d277d9f5a5611c2c9f419d9f" },
    { "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
      "57edf4a22be3c955ac49da2e2107b67a" },
  };
  for (auto const &c : cases)
    EXPECT_EQ(digest(c.in), c.digest) << '"' << c.in << '"';
}

// Every length around the block and padding boundaries, and the data given
// in pieces of every size, against the image tool's digest (OpenSSL).
TEST(Md5Sum, LengthsAndPiecesAgreeWithOpenssl)
{
  std::string data(300, '\0');
  // As 37 is odd, the byte values repeat only after 256 positions, so swapped or repeated blocks
  // change the digest.
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = char(i * 37 + 11);
  for (size_t n = 0; n <= data.size(); ++n)
    {
      std::string const want
          = Image_tool::md5_hex(reinterpret_cast<uint8_t const *>(data.data()), n);
      ASSERT_EQ(digest(data.substr(0, n)), want) << n;
    }
  std::string const want
      = Image_tool::md5_hex(reinterpret_cast<uint8_t const *>(data.data()), data.size());
  // Pieces up to 130 bytes are longer than two blocks, so updates both top up a partly filled
  // block and bring whole ones.
  for (size_t piece = 1; piece <= 130; ++piece)
    {
      Md5_sum m;
      for (size_t at = 0; at < data.size(); at += piece)
        m.update(data.data() + at, std::min(piece, data.size() - at));
      char out[33];
      m.hex(out);
      ASSERT_EQ(std::string(out), want) << piece;
    }
}
