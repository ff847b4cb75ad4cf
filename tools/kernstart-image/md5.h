// MD5 digests as the boot image stores them: 32 lowercase hex digits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct evp_md_ctx_st;

namespace Image_tool {

// A digest taken piece by piece, for data that is never held whole.
class Md5
{
public:
  Md5();
  ~Md5();
  Md5(Md5 const &) = delete;
  Md5 &operator=(Md5 const &) = delete;

  void update(uint8_t const *data, size_t size);
  // The digest of everything given so far; ends the digest.
  std::string hex();

private:
  evp_md_ctx_st *ctx_;
};

std::string md5_hex(uint8_t const *data, size_t size);

} // namespace Image_tool
