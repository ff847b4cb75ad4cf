/*
 * Wraps OpenSSL's MD5 digest: update may be called repeatedly, then hex once to finish.
 */
#include "md5.h"

#include <openssl/evp.h>

#include "tool_error.h"

namespace Image_tool {

Md5::Md5() : ctx_(EVP_MD_CTX_new())
{
  if (!ctx_ || !EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr))
    {
      // The destructor does not run when the constructor throws, so the context is freed here;
      // freeing null does nothing.
      EVP_MD_CTX_free(ctx_);
      throw Tool_error("MD5 digest failed");
    }
}

Md5::~Md5() { EVP_MD_CTX_free(ctx_); }

void Md5::update(uint8_t const *data, size_t size)
{
  if (!EVP_DigestUpdate(ctx_, data, size))
    throw Tool_error("MD5 digest failed");
}

std::string Md5::hex()
{
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  if (!EVP_DigestFinal_ex(ctx_, digest, &len))
    throw Tool_error("MD5 digest failed");
  static char const hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i)
    {
      // High half first: byte 0x3f becomes "3f".
      out += hex[digest[i] >> 4];
      out += hex[digest[i] & 15];
    }
  return out;
}

std::string md5_hex(uint8_t const *data, size_t size)
{
  Md5 m;
  m.update(data, size);
  return m.hex();
}

} // namespace Image_tool
