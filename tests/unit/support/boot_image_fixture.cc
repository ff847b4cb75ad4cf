/*
 * Turns the collected modules into the bytes of a boot image and registers the result as the
 * loader image of the simulated machine. Modules are added and adjusted first; place then fixes
 * the addresses of strings and data before it writes the blocks that refer to them. References are
 * stored as offsets: those in the info block count from base, those in the header from the header,
 * and those in a record from that record. The addresses stay in the fixture's fields for tests to
 * use.
 */
#include "boot_image_fixture.h"

#include <string.h>

#include <algorithm>

#include "boot_image_format.h"
#include "bytes.h"
#include "phys.h"
#include "sim_loader_image.h"
#include "sim_machine.h"

using namespace Boot_image;

namespace Ks {

namespace {
// Rounds up to a multiple of PAGE; a multiple, 0 included, stays as it is. The mask needs PAGE to
// be a power of two.
uint64_t page_round(uint64_t v) { return (v + PAGE - 1) & ~(PAGE - 1); }

std::string le(uint64_t v, unsigned bytes)
{
  std::string s(bytes, '\0');
  put_le(&s[0], bytes, v);
  return s;
}

// Empty data is skipped, so a module without bytes never asks for a mapping of length zero.
void put(uint64_t addr, std::string const &bytes)
{
  if (!bytes.empty())
    memcpy(phys_map(addr, bytes.size()), bytes.data(), bytes.size());
}
} // namespace

// The first byte holds k in bits 0 and 1 and v in bits 2 and 3, so both must be 0 to 3. Bit 7
// tells an entry from the zero byte that ends the block. With k = 1 and v = 2 it is 0x89, followed
// by a 2-byte key length and a 4-byte value length.
std::string attr_entry(std::string const &key, std::string const &value, unsigned k, unsigned v)
{
  return std::string(1, char(0x80 | k | (v << 2))) + le(key.size(), 1u << k)
         + le(value.size(), 1u << v) + key + value;
}

Fixture_module &Boot_image_fixture::add(uint64_t kind, std::string const &name,
                                        std::string const &cmdline, std::string const &data)
{
  Fixture_module m;
  m.kind = kind;
  m.name = name;
  m.cmdline = cmdline;
  m.data = data;
  modules.push_back(m);
  // The reference points into the vector: finish the module's settings before the next add, which
  // may move the elements.
  return modules.back();
}

void Boot_image_fixture::place()
{
  // Own code and data: one page with the Image_info block at 0x100, then a
  // page standing for the relocation records.
  info = base + 0x100;
  own_end = base + 0x1000;
  area = base + 0x2000;

  std::string const image_attrs
      = std::string("ATTR") + attr_entry("q7i:PT", "rpi") + std::string(1, '\0');
  // Aligned to 8 bytes: the attribute block takes 4 + 12 + 1 = 17 bytes, so the header starts 24
  // bytes into the area.
  header = (area + image_attrs.size() + 7) & ~uint64_t(7);
  uint64_t const records = header + HEADER_SIZE;
  uint64_t const strings = records + RECORD_SIZE * modules.size();

  // Strings: the loader's command line, then per record its name, command
  // line and the two digests; then the modules' attribute blocks.
  std::string str;
  auto add_str = [&](std::string const &s) {
    uint64_t at = strings + str.size();
    str += s;
    str += '\0';
    return at;
  };
  uint64_t const cmdline_at = add_str(loader_cmdline);
  struct Refs
  {
    uint64_t name, cmdline, md5c, md5d, attrs;
  };
  std::vector<Refs> refs;
  for (auto const &m : modules)
    {
      Refs r{};
      r.name = add_str(m.name);
      // Address 0 stands for an absent string and becomes offset 0 in the record.
      r.cmdline = m.no_cmdline ? 0 : add_str(m.cmdline);
      r.md5c = add_str(m.compressed_digest.empty() ? MD5_EMPTY : m.compressed_digest);
      r.md5d = m.no_digest
                   ? 0
                   : add_str(m.digest.empty() ? "0123456789abcdef0123456789abcdef" : m.digest);
      refs.push_back(r);
    }
  // Taken before the attribute blocks join the same buffer, so it marks the end of the strings
  // alone.
  strings_end = strings + str.size();
  for (size_t i = 0; i < modules.size(); ++i)
    if (modules[i].has_attrs)
      {
        refs[i].attrs = strings + str.size();
        str += "ATTR" + modules[i].attrs + std::string(1, '\0');
      }

  uint64_t data = page_round(strings + str.size());
  data_at.clear();
  for (auto const &m : modules)
    {
      if (m.at)
        data_at.push_back(m.at);
      else
        {
          data_at.push_back(data);
          // Only modules in the area advance data. An empty one takes no page and shares its
          // address with the next.
          data += page_round(m.data.size());
        }
    }
  image_end = data;

  Sim::add_ram(base, image_end - base);
  memset(phys_map(base, image_end - base), 0, image_end - base);

  std::string inf(INFO_SIZE, '\0');
  memcpy(&inf[0], INFO_MAGIC, sizeof(INFO_MAGIC));
  put_le32(&inf[INFO_FILLED], 2);
  put_le64(&inf[INFO_VALUE28], 3);
  put_le64(&inf[INFO_OWN_END], own_end - base);
  // Data placed elsewhere lies in the module area too, as the block
  // declares it: the area reaches down to the lowest such place (which
  // the loader accepts only behind its own code and data).
  uint64_t declared_area = area, declared_end = image_end;
  for (size_t i = 0; i < modules.size(); ++i)
    if (modules[i].at)
      {
        declared_area = std::min(declared_area, modules[i].at);
        declared_end = std::max(declared_end, modules[i].at + modules[i].data.size());
      }
  put_le64(&inf[INFO_MOD_AREA], declared_area - base);
  put_le64(&inf[INFO_HEADER_POS], header - base);
  put_le64(&inf[INFO_ATTR_POS], area - base);
  put(info, inf);

  put(area, image_attrs);
  std::string hdr(HEADER_SIZE, '\0');
  memcpy(&hdr[0], HEADER_MAGIC, 32);
  put_le32(&hdr[HDR_COUNT], uint32_t(modules.size()));
  put_le64(&hdr[HDR_CMDLINE], cmdline_at - header);
  put_le64(&hdr[HDR_RECORDS], records - header);
  put(header, hdr);

  record.clear();
  for (size_t i = 0; i < modules.size(); ++i)
    {
      uint64_t const r = records + RECORD_SIZE * i;
      record.push_back(r);
      auto const &m = modules[i];
      std::string rec(RECORD_SIZE, '\0');
      memcpy(&rec[0], RECORD_MAGIC, 32);
      // Without the test for 0, an absent string would get the wrapped value of 0 - r instead of
      // offset 0.
      auto off = [&](uint64_t to) { return to ? to - r : 0; };
      put_le64(&rec[REC_FLAGS], m.kind);
      // For data below the record the subtraction wraps; adding r again modulo 2^64 gives the
      // address back.
      put_le64(&rec[REC_DATA], data_at[i] - r);
      put_le32(&rec[REC_SIZE], uint32_t(m.data.size()));
      put_le32(&rec[REC_UNCOMP_SIZE],
               m.compressed_digest.empty() ? uint32_t(m.data.size()) : m.unpacked_size);
      put_le64(&rec[REC_NAME], off(refs[i].name));
      put_le64(&rec[REC_CMDLINE], off(refs[i].cmdline));
      put_le64(&rec[REC_MD5_COMPRESSED], off(refs[i].md5c));
      put_le64(&rec[REC_MD5_DATA], off(refs[i].md5d));
      put_le64(&rec[REC_ATTRS], off(refs[i].attrs));
      put(r, rec);
      // Data placed elsewhere lies outside the RAM added for the image, so it needs RAM of its own
      // before the copy.
      if (m.at && !m.data.empty())
        Sim::add_ram(m.at, m.data.size());
      put(data_at[i], m.data);
    }
  put(strings, str);

  Sim::set_loader_image(base, base, own_end, info);
  Sim::set_loader_image_limit(declared_end);
}

} // namespace Ks
