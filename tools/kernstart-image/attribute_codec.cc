/*
 * Writes attribute lists as byte blocks, reads them back under bounds checks, and tests a node
 * list by running Nodes_reader over it. The encoder picks the narrowest length fields through
 * length_exponent(), whose results the header byte carries. The decoder takes the widths from that
 * byte alone, so it also reads fields wider than needed.
 */
#include "attribute_codec.h"

#include "boot_image_format.h"
#include "bytes.h"
#include "format/nodes_value.h"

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
  // pos is compared with size first, because size - pos would wrap otherwise.
  if (pos > size || size - pos < 4 || data[pos] != 'A' || data[pos + 1] != 'T'
      || data[pos + 2] != 'T' || data[pos + 3] != 'R')
    return false;
  pos += 4;
  for (;;)
    {
      if (pos >= size)
        return false;
      uint8_t hdr = data[pos++];
      // Any byte with bit 7 clear ends the block, not just the zero the encoder writes.
      if (!(hdr & 0x80))
        return true;
      unsigned kl = 1u << (hdr & 3), vl = 1u << ((hdr >> 2) & 3);
      if (size - pos < kl + vl)
        return false;
      uint64_t klen = get_le(data + pos, kl);
      uint64_t vlen = get_le(data + pos + kl, vl);
      pos += kl + vl;
      if (klen > size - pos || vlen > size - pos - klen)
        return false;
      std::string key(reinterpret_cast<char const *>(data + pos), klen);
      std::string val(reinterpret_cast<char const *>(data + pos + klen), vlen);
      // attrs is not emptied beforehand, so entries the caller already had stay in front.
      attrs.emplace_back(key, val);
      pos += klen + vlen;
    }
}

bool nodes_value_valid(std::string const &value)
{
  if (value.empty())
    return true;
  // Node numbers are 32-bit: at most ten digits each.
  auto number_valid = [](unsigned digits, uint64_t v) { return digits <= 10 && v <= 0xffffffffu; };
  Nodes_reader r(reinterpret_cast<uint8_t const *>(value.data()), value.size());
  Nodes_item it;
  // The digit count is checked as well as the value, so 00000000001 with its eleven digits is
  // rejected although it is 1. The upper number is looked at only for a range.
  while (r.next(&it))
    if (it.len == 0 || !it.well_formed || !number_valid(it.lo_digits, it.lo)
        || (it.range && !number_valid(it.hi_digits, it.hi)))
      return false;
  // A zero byte ends the loader's list: the bytes after it would be lost.
  return r.read_to_the_end();
}

} // namespace Image_tool
