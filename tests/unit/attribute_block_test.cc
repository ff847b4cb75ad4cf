/*
 * Checks the reader of attribute blocks, packed key/value entries ended by a zero byte. Most tests
 * build a block in a string with Ks::attr_entry and read it back through Attribute_walker or
 * find_attribute. The last one instead places a whole boot image and reads the blocks through the
 * Module records that Boot_modules_image_mode returns.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "attribute_block.h"
#include "boot_image_fixture.h"
#include "boot_image_format.h"
#include "boot_modules_image_mode.h"
#include "bytes.h"
#include "loader_harness.h"
#include "module_infos.h"
#include "phys.h"

namespace {

// Copies by explicit length, since an entry's key and value carry no terminator.
std::string text(uint8_t const *p, uint64_t n)
{
  return std::string(reinterpret_cast<char const *>(p), n);
}

TEST(Attribute_block, WalksEveryLengthFieldSize)
{
  // Every combination of 1-, 2-, 4- and 8-byte key and value lengths, with
  // entries following each other without alignment.
  std::string block;
  std::vector<std::pair<std::string, std::string>> want;
  // k and v are exponents: a length field takes 1 << k or 1 << v bytes.
  for (unsigned k = 0; k < 4; ++k)
    for (unsigned v = 0; v < 4; ++v)
      {
        std::string key = "k" + std::to_string(k) + std::to_string(v);
        // Lengths run from 0 to 15, each with its own letter, so a misread entry cannot pass for
        // another; k = 1, v = 3 gives seven 'h'. The first value is empty.
        std::string value(k * 4 + v, char('a' + k * 4 + v));
        block += Ks::attr_entry(key, value, k, v);
        want.emplace_back(key, value);
      }
  block += '\0';
  // The 2-byte-key, 8-byte-value entry is 1 + 2 + 8 + 3 + 7 bytes long.
  EXPECT_EQ(Ks::attr_entry("k13", std::string(7, 'h'), 1, 3).size(), 21u);

  Attribute_walker w(reinterpret_cast<uint8_t const *>(block.data()));
  Attribute a;
  std::vector<std::pair<std::string, std::string>> got;
  while (w.next(&a))
    got.emplace_back(text(a.key, a.key_len), text(a.value, a.value_len));
  EXPECT_EQ(got, want);
}

TEST(Attribute_block, LengthFieldsAreLittleEndian)
{
  // 0x123 fills both bytes of the value length with different values; read in the wrong order it
  // would be 0x2301.
  std::string value(0x123, 'v');
  std::string block = Ks::attr_entry("nodes", value, 2, 1) + std::string(1, '\0');
  EXPECT_EQ(uint8_t(block[0]), 0x80 | 2 | (1 << 2));
  // The explicit 6 keeps the literal's zero bytes, at which the string would otherwise end.
  EXPECT_EQ(block.substr(1, 6), std::string("\x05\0\0\0\x23\x01", 6));
  Attribute a;
  ASSERT_TRUE(find_attribute(reinterpret_cast<uint8_t const *>(block.data()), "nodes", &a));
  EXPECT_EQ(a.value_len, 0x123u);
}

TEST(Attribute_block, EmptyBlockAndNoBlock)
{
  uint8_t const empty[] = { 0 };
  Attribute a;
  EXPECT_FALSE(Attribute_walker(empty).next(&a));
  EXPECT_FALSE(Attribute_walker(nullptr).next(&a));
  EXPECT_FALSE(find_attribute(nullptr, "reloc", &a));
}

TEST(Attribute_block, FindTakesTheFirstEntryWithExactlyThatKey)
{
  // A longer key and a shorter one come first, so a prefix comparison in either direction would
  // pick the wrong entry.
  std::string block = Ks::attr_entry("relocate", "x") + Ks::attr_entry("relo", "y")
                      + Ks::attr_entry("reloc", "1") + Ks::attr_entry("reloc", "2")
                      + std::string(1, '\0');
  Attribute a;
  ASSERT_TRUE(find_attribute(reinterpret_cast<uint8_t const *>(block.data()), "reloc", &a));
  EXPECT_EQ(text(a.value, a.value_len), "1");
  EXPECT_FALSE(find_attribute(reinterpret_cast<uint8_t const *>(block.data()), "rel", &a));
}

TEST(Attribute_block, ModuleAttributesFromTheRecord)
{
  Sim::reset();
  Ks::Boot_image_fixture img;
  img.add(1, "none", "", "x");                   // attribute offset 0
  img.add(0, "empty", "", "x").has_attrs = true; // "ATTR" and the end byte
  Ks::Fixture_module &m = img.add(0, "one", "", "x");
  m.has_attrs = true;
  m.attrs = Ks::attr_entry("q", "r");
  Boot_modules_image_mode p;
  std::vector<Module> mods;
  auto r = Ks::run([&] {
    img.place();
    init_modules_infos();
    for (uint32_t i = 0; i < p.num_modules(); ++i)
      mods.push_back(p.module(i));
  });
  ASSERT_FALSE(r.ended) << r.out;
  ASSERT_EQ(mods.size(), 3u);
  // Null means no block at all, unlike the next module's block, which exists but holds only the
  // end byte.
  EXPECT_EQ(mods[0].attributes, nullptr);
  ASSERT_NE(mods[1].attributes, nullptr);
  EXPECT_EQ(mods[1].attributes[0], 0);
  ASSERT_NE(mods[2].attributes, nullptr);
  Attribute a;
  ASSERT_TRUE(find_attribute(mods[2].attributes, "q", &a));
  EXPECT_EQ(text(a.value, a.value_len), "r");
}

} // namespace
