/*
 * Checks the record that construct_mbi() writes about the modules, and the packing of their data
 * that goes with it. The fixture places an image, enters RAM and the ranges in use into the lists,
 * and lets construct_mbi() allocate the record and move the modules to MOD_ADDR and above. The
 * tests then read the record back from physical memory: a header of 0x30 bytes, entries of 32
 * bytes each, and behind them the command lines in slots of whole 8 bytes. The failure cases
 * compare the text printed before the run stopped.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boot_image_fixture.h"
#include "boot_image_format.h"
#include "boot_modules_image_mode.h"
#include "bytes.h"
#include "internal_module.h"
#include "loader_harness.h"
#include "module_digests.h"
#include "module_info_record.h"
#include "module_infos.h"
#include "phys.h"
#include "preset_free_ram.h"
#include "region.h"

using namespace Boot_image;

namespace {

// RAM reaches from 0x100000 up to 0x4000000, exclusive. MOD_ADDR lies 16 MiB above its start,
// which leaves free pages below the modules for the record.
constexpr uint64_t RAM_BASE = 0x100000, RAM_SIZE = 0x3f00000;
constexpr uint64_t MOD_ADDR = 0x1100000;

// A copy of one module entry. cmdline_at keeps the address from the record, where 0 means no
// command line; the string alone could not tell that from an empty one.
struct Entry
{
  uint64_t kind, start, end;
  std::string cmdline;
  uint64_t cmdline_at;
};

class Mbi_test : public ::testing::Test
{
protected:
  void SetUp() override { Sim::reset(); }

  // RAM is made known twice: to the simulated machine, which then has the memory, and to ram_list,
  // where free memory is looked for. The loader's own range and the image's modules must be in
  // regions_list before construct_mbi() allocates, or the record could land on memory still in
  // use.
  Ks::Run run(std::function<void()> fn = {})
  {
    return Ks::run([&, fn] {
      img.place();
      init_modules_infos();
      init_memory_lists();
      Sim::add_ram(RAM_BASE, RAM_SIZE);
      ram_list.add(Region::start_size(RAM_BASE, RAM_SIZE, ".ram", Region::Ram));
      regions_list.add(Region(img.base, img.own_end - 1, ".kernstart", Region::Boot));
      p.reserve();
      // Comes after the reservations and right before the record is built, so a test can still
      // change the lists here.
      if (fn)
        fn();
      mbi = p.construct_mbi(MOD_ADDR, list);
    });
  }

  // Valid only after a run() that did not stop; until then mbi is 0 or left from an earlier run.
  q7util_q7mod_info const &header() { return *phys_ptr<q7util_q7mod_info>(mbi); }

  std::vector<Entry> entries()
  {
    std::vector<Entry> v;
    for (uint32_t i = 0; i < header().mods_count; ++i)
      {
        // Entry i lies 32 * i bytes behind the header. With seven modules the entries end at 0x30
        // + 7 * 32 = 0x110, where the command lines begin.
        Mbi_module const &e = *phys_ptr<Mbi_module>(mbi + 0x30 + 32 * i);
        uint64_t const c = e.cmdline;
        v.push_back(Entry{ e.kind, e.mod_start, e.mod_end,
                           c ? std::string(phys_ptr<char const>(c, phys_strlen(c) + 1)) : "", c });
      }
    return v;
  }

  // Gives the first region of that name, or null. Tests that need it to be the only one count the
  // regions themselves.
  Region const *region_named(char const *name)
  {
    for (Region const &r : regions_list)
      if (std::string(r.name()) == name)
        return &r;
    return nullptr;
  }

  Ks::Boot_image_fixture img;
  Boot_modules_image_mode p;
  Internal_module_list list;
  uint64_t mbi = 0;
};

TEST_F(Mbi_test, SevenModulesInRecordOrder)
{
  img.add(Kernel, "fiasco", "fiasco -serial_esc", std::string(0x5000, 'k'));
  img.add(Pager0, "sigma0", "sigma0", std::string(0x1234, 's'));
  img.add(Roottask, "moe", "moe rom/ned.cfg", std::string(0x3000, 'm'));
  img.add(Other, "ned", "ned", std::string(0x2000, 'n'));
  img.add(Other, "l4re", "l4re", std::string(0x14e, 'l'));
  img.add(Other, "ned.cfg", "ned.cfg", std::string(0x80, 'c'));
  img.add(Other, "hello", "hello", std::string(0x1000, 'h'));
  auto r = run();
  ASSERT_FALSE(r.ended) << r.out;

  EXPECT_EQ(header().mods_count, 7u);
  EXPECT_EQ(header().mods_addr, mbi + 0x30);
  EXPECT_EQ(header().flags, 0u);
  EXPECT_EQ(header().vbe_control_info, 0u);
  EXPECT_EQ(header().vbe_mode_info, 0u);
  EXPECT_EQ(mbi % 4096, 0u);

  std::vector<Entry> e = entries();
  ASSERT_EQ(e.size(), 7u);
  uint64_t slot = mbi + 0x110;
  uint64_t packed = MOD_ADDR;
  for (unsigned i = 0; i < 7; ++i)
    {
      auto const &m = img.modules[i];
      EXPECT_EQ(e[i].kind, m.kind) << i;
      EXPECT_EQ(e[i].cmdline, m.cmdline) << i;
      EXPECT_EQ(e[i].cmdline_at, slot) << i;
      // Adding 8 and clearing the low three bits rounds the length with its NUL up to 8 bytes: the
      // 18 characters of "fiasco -serial_esc" take 24 bytes, the 6 of "sigma0" take 8.
      slot += (m.cmdline.size() + 8) & ~7ul;
      // Packed in address order above the module address; the size as in
      // the image, not the 4 KiB slot.
      EXPECT_EQ(e[i].start, packed) << i;
      EXPECT_EQ(e[i].end - e[i].start, m.data.size()) << i;
      EXPECT_EQ(std::string(phys_ptr<char const>(e[i].start, m.data.size()), m.data.size()),
                m.data);
      // Each module starts on a page: 0x5000 bytes put sigma0 at 0x1105000, and its 0x1234 bytes
      // take two pages, so moe starts at 0x1107000.
      packed += (m.data.size() + 0xfff) & ~0xffful;
    }

  Region const *rt = region_named(".mbi_rt");
  ASSERT_NE(rt, nullptr);
  EXPECT_EQ(rt->begin(), mbi);
  // The entries end at 0x110 and the short strings stay within the page; the region covers whole
  // pages.
  EXPECT_EQ(rt->size(), 0x1000u);
  EXPECT_EQ(rt->type(), Region::Root);
  EXPECT_EQ(rt->sub_type(), 7);
  // The lowest free page of RAM: the module address does not bound it.
  EXPECT_EQ(mbi, RAM_BASE);

  Region const *mods = region_named(".Module");
  ASSERT_NE(mods, nullptr);
  EXPECT_EQ(mods->begin(), MOD_ADDR);
  // This equals packed - 1, the inclusive end of the last slot. The slots add up to 0xf000 bytes,
  // so the region ends at 0x110efff.
  EXPECT_EQ(mods->end(), packed - 0x1000 + 0xfff);
  EXPECT_EQ(mods->type(), Region::Root);
  EXPECT_EQ(mods->sub_type(), 7);
  unsigned module_regions = 0;
  for (Region const &g : regions_list)
    module_regions += std::string(g.name()) == ".Module";
  // reserve() had entered one region for each module at its place in the image; after packing a
  // single one covers them all.
  EXPECT_EQ(module_regions, 1u);
}

// The root task and the kernel move ahead of plain data, and within both groups the image's order
// stays: moe remains before fiasco although its kind has the higher number.
TEST_F(Mbi_test, ProgramsComeFirst)
{
  img.add(Roottask, "moe", "moe", "mm");
  img.add(Other, "data", "data", "dd");
  img.add(Kernel, "fiasco", "fiasco", "kk");
  img.add(Kind(5), "odd", "odd", "oo");
  auto r = run();
  ASSERT_FALSE(r.ended) << r.out;
  std::vector<Entry> e = entries();
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[0].cmdline, "moe");
  EXPECT_EQ(e[0].kind, 3u);
  EXPECT_EQ(e[1].cmdline, "fiasco");
  EXPECT_EQ(e[1].kind, 1u);
  EXPECT_EQ(e[2].cmdline, "data");
  EXPECT_EQ(e[2].kind, 0u);
  // Kind 5 is not taken for a program, so it stays behind the data, and its number reaches the
  // entry unchanged.
  EXPECT_EQ(e[3].cmdline, "odd");
  EXPECT_EQ(e[3].kind, 5u);
}

// Stands for a module whose data does not come from the image. range() gets the physical address
// of the module's entry in the record and writes start and end there itself, so these fixed
// addresses must show up unchanged and nothing is packed for them.
class Fdt_module : public Internal_module
{
public:
  void range(uint64_t entry) const override
  {
    Mbi_module *e = phys_ptr<Mbi_module>(entry);
    e->mod_start = 0x2eff0000;
    e->mod_end = 0x2eff8000;
  }
};

TEST_F(Mbi_test, InternalModulesComeLast)
{
  img.add(Kernel, "fiasco", "fiasco", "kk");
  img.add(Roottask, "moe", "moe", "mm");
  Fdt_module fdt;
  fdt.name = ".fdt";
  list.append(&fdt);
  auto r = run();
  ASSERT_FALSE(r.ended) << r.out;
  EXPECT_EQ(header().mods_count, 3u);
  std::vector<Entry> e = entries();
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[2].kind, 0u);
  EXPECT_EQ(e[2].cmdline, ".fdt");
  EXPECT_EQ(e[2].start, 0x2eff0000u);
  EXPECT_EQ(e[2].end, 0x2eff8000u);
  // The name takes the slot right behind "moe", whose four bytes with the NUL fill one slot of 8.
  EXPECT_EQ(e[2].cmdline_at, e[1].cmdline_at + 8);
}

// The rest of each module's 4 KiB slot is zero and stays zero when free
// RAM is preset: behind a module of 4096 k + 1 bytes and behind the last.
TEST_F(Mbi_test, SlotTailsAreTheModulesAndStayZeroUnderPreset)
{
  // One byte over a page takes two pages, so the next modules start 0x2000 and 0x3000 above the
  // first.
  img.add(Kernel, "fiasco", "fiasco", std::string(0x1001, 'k'));
  img.add(Other, "text", "text", std::string(0x14e, 't'));
  img.add(Other, "last", "last", std::string(0x20, 'l'));
  auto r = run([] {});
  ASSERT_FALSE(r.ended) << r.out;
  // A second run on the same simulated memory. There is no Sim::reset() in between, so the region
  // list left by construct_mbi() decides which memory is free and gets the pattern.
  auto preset = Ks::run([] { preset_free_ram(0xaa); });
  ASSERT_FALSE(preset.ended) << preset.out;

  std::vector<Entry> e = entries();
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].start, MOD_ADDR);
  EXPECT_EQ(e[1].start, MOD_ADDR + 0x2000);
  EXPECT_EQ(e[2].start, MOD_ADDR + 0x3000);
  for (Entry const &m : e)
    {
      // From the module's exclusive end up to the next page boundary: 0xfff bytes behind the first
      // module, 0xeb2 behind the second.
      uint64_t const slot_end = (m.end + 0xfff) & ~0xffful;
      std::vector<uint8_t> tail(slot_end - m.end);
      memcpy(tail.data(), phys_map(m.end, tail.size()), tail.size());
      EXPECT_EQ(tail, std::vector<uint8_t>(tail.size(), 0)) << std::hex << m.end;
    }
  // The first byte behind the last slot carries the pattern, which proves that the preset ran and
  // that the zeros above were spared by the region.
  EXPECT_EQ(*static_cast<uint8_t *>(phys_map(MOD_ADDR + 0x4000, 1)), 0xaa);

  // One region holds all three slots.
  Region const *mods = region_named(".Module");
  ASSERT_NE(mods, nullptr);
  EXPECT_EQ(mods->begin(), MOD_ADDR);
  EXPECT_EQ(mods->end(), MOD_ADDR + 0x3fff);
  unsigned module_regions = 0;
  for (Region const &g : regions_list)
    module_regions += std::string(g.name()) == ".Module";
  EXPECT_EQ(module_regions, 1u);
}

TEST_F(Mbi_test, SlotsAreRoundedToEightBytes)
{
  img.add(Kernel, "k", "1234567", "kk");
  img.add(Other, "a", "12345678", "aa");
  img.add(Other, "b", "", "bb");
  img.add(Other, "c", "c", "cc");
  // An empty command line and a missing one differ: only the missing one gets address 0 and no
  // slot.
  img.modules[2].no_cmdline = true;
  auto r = run();
  ASSERT_FALSE(r.ended) << r.out;
  std::vector<Entry> e = entries();
  ASSERT_EQ(e.size(), 4u);
  uint64_t const s = mbi + 0x30 + 4 * 32;
  EXPECT_EQ(e[0].cmdline_at, s);
  // Seven characters and the NUL fill exactly 8 bytes. Eight characters need 9 and so take 16,
  // which puts the last string 24 bytes behind the first.
  EXPECT_EQ(e[1].cmdline_at, s + 8);
  EXPECT_EQ(e[2].cmdline_at, 0u); // no command line: no slot
  EXPECT_EQ(e[3].cmdline_at, s + 8 + 16);
  // The rest of a slot is zero.
  EXPECT_EQ(std::string(phys_ptr<char const>(s + 8, 16), 16),
            std::string("12345678\0\0\0\0\0\0\0\0", 16));
}

TEST_F(Mbi_test, OneHundredTwentyEightModulesTakeTwoPages)
{
  for (int i = 0; i < 128; ++i)
    img.add(i == 0 ? Kernel : Other, "m", "m" + std::to_string(i % 10), "xx");
  auto r = run();
  ASSERT_FALSE(r.ended) << r.out.substr(0, 300);
  EXPECT_EQ(header().mods_count, 128u);
  Region const *rt = region_named(".mbi_rt");
  ASSERT_NE(rt, nullptr);
  // Header and entries take 48 + 32 * 128 = 4144 bytes, already over one page; the 128 slots of 8
  // bytes bring it to 5168.
  EXPECT_EQ(rt->size(), 0x2000u);
  std::vector<Entry> e = entries();
  EXPECT_EQ(e[127].cmdline, "m7");
  EXPECT_EQ(e[127].cmdline_at, mbi + 48 + 32 * 128 + 8 * 127);
}

// "-checkdigests": every module's data, at its packed place, against the
// MD5 digest of its record (digests of RFC 1321's test suite).
TEST_F(Mbi_test, DigestsAreCheckedWhilePacking)
{
  std::string const abc_digest = "900150983cd24fb0d6963f7d28e17f72";
  std::string const alphabet = "abcdefghijklmnopqrstuvwxyz";
  std::string const alphabet_digest = "c3fcd3d76192e4007dfb496cca67e13b";
  struct
  {
    char const *what;
    bool checked;
    std::string second_data, second_digest;
    bool second_has_digest;
    char const *stop; // "": the boot goes on
  } const cases[] = {
    { "all match", true, alphabet, alphabet_digest, true, "" },
    { "not checked", false, "abcdefghijklmnopqrstuvwxyZ", alphabet_digest, true, "" },
    { "one byte flipped", true, "abcdefghijklmnopqrstuvwxyZ", alphabet_digest, true,
      "Module 1 'rom/data': the data's MD5 digest is 5d4e1a1f4880a9509a5e4cd5390f0db8, the image "
      "records c3fcd3d76192e4007dfb496cca67e13b" },
    { "upper-case digits", true, alphabet, "C3FCD3D76192E4007DFB496CCA67E13B", true,
      "Module 1 'rom/data': the data's MD5 digest is c3fcd3d76192e4007dfb496cca67e13b, the image "
      "records C3FCD3D76192E4007DFB496CCA67E13B" },
    { "no digest", true, alphabet, "", false,
      "Module 1 'rom/data': the image records no digest of its data" },
  };
  for (auto const &c : cases)
    {
      // SetUp() runs once for the whole test, so each case resets the machine and the fixture
      // itself.
      Sim::reset();
      img = Ks::Boot_image_fixture();
      img.add(Kernel, "fiasco", "fiasco", "abc").digest = abc_digest;
      Ks::Fixture_module &m = img.add(Other, "rom/data", "rom/data", c.second_data);
      // The recorded digest is compared as text, letter case included: the same digest in
      // upper-case digits stops the boot like a wrong one.
      m.digest = c.second_digest;
      m.no_digest = !c.second_has_digest;
      module_digests_checked = c.checked;
      auto r = run();
      // The switch is global; it is cleared before the checks, so a failing one cannot leave it
      // set for later tests.
      module_digests_checked = false;
      std::string const out = Ks::lf(r.out);
      EXPECT_EQ(r.ended, *c.stop != 0) << c.what << out;
      // The 26 in the packing's last line is the second module's size, the letters of the
      // alphabet.
      if (*c.stop)
        {
          // The stop comes right after the packing's last line.
          std::string const want = std::string("} [26]\n") + c.stop
                                   + "\n\n\e[1mKey press reboots...\e[m\nRebooting.\n\n";
          // With output shorter than the expected tail, the subtraction below would wrap around
          // and substr would throw.
          ASSERT_GE(out.size(), want.size()) << c.what << out;
          EXPECT_EQ(out.substr(out.size() - want.size()), want) << c.what;
        }
      else
        {
          // The line must appear exactly when digests are checked. The unchecked case boots with
          // altered data and prints no such line.
          EXPECT_EQ(out.find("  MD5 digests of 2 modules match\n") != std::string::npos, c.checked)
              << c.what << out;
        }
    }
}

TEST_F(Mbi_test, EmptyModuleStopsBeforePacking)
{
  img.add(Kernel, "fiasco", "fiasco", "kk");
  img.add(Other, "zero", "zero", "");
  // Does not use the fixture's run(): its reserve() stops at an empty module with the same
  // message, and construct_mbi()'s own check would not be reached.
  Ks::Run r = Ks::run([&] {
    img.place();
    init_modules_infos();
    init_memory_lists();
    Sim::add_ram(RAM_BASE, RAM_SIZE);
    ram_list.add(Region::start_size(RAM_BASE, RAM_SIZE, ".ram", Region::Ram));
    p.construct_mbi(MOD_ADDR, list);
  });
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(Ks::lf(r.out).substr(0, Ks::lf(r.out).find('\n') + 1),
            "Module 1 'zero' empty, modules must not have zero size.\n");
}

TEST_F(Mbi_test, NoModuleAtAllFailsTheAssertion)
{
  // An image without modules passes reserve(), so the stop comes from construct_mbi() itself.
  auto r = run();
  EXPECT_TRUE(r.ended);
  // Looked up in the source, so that edits above the assertion do not break the expected text.
  unsigned const line = Ks::source_line("server/src/construct_mbi.cc", "kassert(mod_count >= 1)");
  EXPECT_EQ(Ks::lf(r.out).substr(0, Ks::lf(r.out).find('\n') + 1),
            "pkg/kernstart/server/src/construct_mbi.cc:" + std::to_string(line)
                + ": virtual uint64_t Boot_modules_image_mode::construct_mbi(uint64_t, const "
                  "Internal_module_list&): Assertion `mod_count >= 1' failed.\n");
}

TEST_F(Mbi_test, NoRamForTheRecord)
{
  img.add(Kernel, "fiasco", "fiasco", "kk");
  // Covers all RAM just before the record is allocated. Nothing reserved earlier may lie in that
  // range, or this entry would already stop the run as an overlap.
  auto r = run([&] { regions_list.add(Region(RAM_BASE, RAM_BASE + RAM_SIZE - 1, ".all")); });
  EXPECT_TRUE(r.ended);
  // The record itself needs only 48 + 32 + 8 = 88 bytes; the message gives the size rounded up to
  // a page.
  EXPECT_EQ(Ks::lf(r.out).substr(0, 59),
            "fatal: could not allocate MBI memory: 4096 bytes\n\n\n\e[1mKey ");
}

} // namespace
