#include "md5.h"

#include <openssl/evp.h>

#include "tool_error.h"

namespace Image_tool {

std::string md5_hex(uint8_t const *data, size_t size)
{
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  if (!EVP_Digest(data, size, digest, &len, EVP_md5(), nullptr))
    throw Tool_error("MD5 digest failed");
  static char const hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i)
    {
      out += hex[digest[i] >> 4];
      out += hex[digest[i] & 15];
    }
  return out;
}

} // namespace Image_tool
