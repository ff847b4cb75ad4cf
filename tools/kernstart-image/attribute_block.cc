/*
 * Packs a list of key and value strings into a byte block, unpacks such a block, and checks the
 * text form of a node list. An entry is a header byte with bit 7 set, the key and value lengths in
 * little-endian, then the two strings; the header's low four bits give the widths of the length
 * fields. Encoder and decoder must agree on this layout.
 */
#include "attribute_block.h"

#include "boot_image_format.h"
#include "bytes.h"

namespace Image_tool {

static unsigned length_exponent(uint64_t len)
{
  if (len <= 0xff)
    return 0;
  if (len <= 0xffff)
    return 1;
  if (len <= 0xffffffffu)
    return 2;
  return 3;
}

std::vector<uint8_t> encode_attribute_block(Attributes const &attrs)
{
  std::vector<uint8_t> out(Boot_image::ATTR_MAGIC, Boot_image::ATTR_MAGIC + 4);
  for (auto const &a : attrs)
    {
      unsigned k = length_exponent(a.first.size());
      unsigned v = length_exponent(a.second.size());
      // A 5-byte key and a 300-byte value give k = 0 and v = 1: header 0x84, then the lengths as
      // 05 and 2c 01.
      out.push_back(uint8_t(0x80 | k | (v << 2)));
      uint8_t len[8];
      put_le(len, 1u << k, a.first.size());
      out.insert(out.end(), len, len + (1u << k));
      put_le(len, 1u << v, a.second.size());
      out.insert(out.end(), len, len + (1u << v));
      out.insert(out.end(), a.first.begin(), a.first.end());
      out.insert(out.end(), a.second.begin(), a.second.end());
    }
  out.push_back(0);
  return out;
}

bool decode_attribute_block(uint8_t const *data, uint64_t size, uint64_t pos, Attributes &attrs)
{
  if (pos > size || size - pos < 4 || data[pos] != 'A' || data[pos + 1] != 'T'
      || data[pos + 2] != 'T' || data[pos + 3] != 'R')
    return false;
  pos += 4;
  for (;;)
    {
      if (pos >= size)
        return false;
      uint8_t hdr = data[pos++];
      if (!(hdr & 0x80))
        return true;
      unsigned kl = 1u << (hdr & 3), vl = 1u << ((hdr >> 2) & 3);
      if (size - pos < kl + vl)
        return false;
      uint64_t klen = get_le(data + pos, kl);
      uint64_t vlen = get_le(data + pos + kl, vl);
      pos += kl + vl;
      // Each length is compared with the bytes left, and klen is subtracted only once it is known
      // to fit, so an 8-byte length near 2^64 cannot wrap the check.
      if (klen > size - pos || vlen > size - pos - klen)
        return false;
      std::string key(reinterpret_cast<char const *>(data + pos), klen);
      std::string val(reinterpret_cast<char const *>(data + pos + klen), vlen);
      attrs.emplace_back(key, val);
      pos += klen + vlen;
    }
}

// One number of an item: decimal digits, possibly none; node numbers are
// 32-bit.
static bool number_valid(std::string const &s)
{
  // At most ten digits keep v far from overflowing 64 bits.
  if (s.size() > 10)
    return false;
  uint64_t v = 0;
  for (char c : s)
    {
      if (c < '0' || c > '9')
        return false;
      v = v * 10 + uint64_t(c - '0');
    }
  return v <= 0xffffffffu;
}

bool nodes_value_valid(std::string const &value)
{
  size_t start = 0;
  while (start < value.size())
    {
      size_t end = value.find(':', start);
      if (end == std::string::npos)
        end = value.size();
      std::string item = value.substr(start, end - start);
      if (item.empty())
        return false;
      // An open range such as "3-" or "-" passes because an empty number is valid; "1-2-3" fails
      // since its second half still has a dash.
      size_t dash = item.find('-');
      if (dash == std::string::npos)
        {
          if (!number_valid(item))
            return false;
        }
      else if (!number_valid(item.substr(0, dash)) || !number_valid(item.substr(dash + 1)))
        return false;
      start = end + 1;
    }
  return true;
}

} // namespace Image_tool
