/*
 * Checks how the loader finds a kernel's options page, tests its magic and version and fills it
 * from the command line; the last test covers placeholder strings behind a KIP that are filled in
 * the same in-place way. Each test sets up a simulated machine, writes its input into RAM and
 * calls the code inside Ks::run, which captures the output and how the run ended. RAM outlives the
 * run, so results are read back from it afterwards. An expected panic is its message followed by
 * panic_tail.
 */
#include <gtest/gtest.h>

#include "elf_fixture.h"
#include "kernel_options.h"
#include "loader_harness.h"
#include "region.h"

using namespace Elf_fixture;

namespace {
constexpr uint64_t MOD = 0x800000;
// At 0x5003 none of the page's 32-bit fields is aligned, so the tests that use it cover unaligned
// access.
constexpr uint64_t PAGE = 0x5003; // options pages start anywhere

void machine()
{
  Sim::reset();
  Sim::add_ram(0, 0x4000000);
}

// Writes a 192-byte page with the magic at 0, the version at 4 and the node in the last four
// bytes, at 188. The rest is zero, so flags and values seen later come from the code under test.
// The default magic and version are the pair that check_kernel_options accepts.
void make_options(uint64_t at, uint32_t node, uint32_t magic = 0x51374b43, uint32_t version = 4)
{
  uint8_t *p = ram(at, 192);
  memset(p, 0, 192);
  put_le32(p, magic);
  put_le32(p + 4, version);
  put_le32(p + 188, node);
}

Kernel_options *page() { return phys_ptr<Kernel_options>(PAGE); }
uint32_t field32(unsigned off) { return get_le32(ram(PAGE + off, 4)); }
} // namespace

// The load offset 0x100 moves the options segment from 0x201000 to 0x201100, and its 384 bytes
// hold two pages of 192. Node 1's page is thus at 0x201100 + 0xc0 = 0x2011c0. Node 2's would start
// at 0x201280, the first byte behind the segment, and is refused although a page has been written
// there.
TEST(KernelOptions, FoundPerNodeThroughTheSegment)
{
  machine();
  Elf e;
  Segment text;
  text.paddr = 0x200000;
  text.memsz = 0x2000;
  Segment opts;
  opts.type = 0x11;
  opts.paddr = 0x201000;
  opts.memsz = 2 * 192;
  e.segments = { text, opts };
  std::vector<uint8_t> const b = e.bytes();
  uint64_t found = 0;
  auto r = Ks::run([&] {
    make_options(0x201000 + 0x100, 0);
    make_options(0x201000 + 0x100 + 192, 1);
    make_options(0x201000 + 0x100 + 384, 2); // behind the segment
    found = phys_of(find_kernel_options(place(MOD, b, "k"), 0x100, nullptr, 1));
  });
  EXPECT_FALSE(r.ended) << r.out;
  EXPECT_EQ(found, 0x2011c0u);
  EXPECT_EQ(Ks::lf(r.out), "  found node 1 kernel options (via ELF) at 0x2011c0\n");

  auto r2 = Ks::run([&] { find_kernel_options(place(MOD, b, "k"), 0x100, nullptr, 2); });
  EXPECT_EQ(Ks::lf(r2.out), "Cannot find node in kernel options page" + panic_tail);
}

// Without an options segment the page is expected 0x1000 bytes behind the KIP, at 0x3000 + 0x1000
// = 0x4000. The segment ends at 0x40c0, exactly where the page does. Nothing is written there,
// since the lookup does not look at the magic; that is left to check_kernel_options.
TEST(KernelOptions, BehindTheKipWithoutSegment)
{
  machine();
  Elf e;
  Segment text;
  text.paddr = 0x3000;
  text.memsz = 0x1000 + 192;
  e.segments = { text };
  std::vector<uint8_t> const b = e.bytes();
  uint64_t found = 0;
  auto r = Ks::run([&] {
    found = phys_of(
        find_kernel_options(place(MOD, b, "k"), 0, phys_ptr<q7_kernel_info_t>(0x3000), 0));
  });
  EXPECT_EQ(found, 0x4000u);
  EXPECT_EQ(Ks::lf(r.out), "  assuming kernel options directly following the KIP.\n");
}

// The page is read and written only inside the kernel's loaded segments.
TEST(KernelOptions, PageInsideTheLoadedKernel)
{
  // The kernel occupies [0x200000, 0x202000). A page at 0x201f80 would end at 0x202040, 0x40 bytes
  // too far, and a KIP at 0x201000 puts the page at 0x202000, the first byte outside.
  struct
  {
    char const *what;
    bool segment;   // through an options segment, else behind the KIP
    uint64_t paddr; // of the options segment, or of the KIP
    char const *out;
  } const cases[] = {
    { "segment outside RAM", true, 0x100000000,
      "Kernel options page at 100000000 lies outside the kernel's loaded segments" },
    { "segment across the kernel's end", true, 0x201f80,
      "Kernel options page at 201f80 lies outside the kernel's loaded segments" },
    { "behind the KIP, past the kernel", false, 0x201000,
      "  assuming kernel options directly following the KIP.\n"
      "Kernel options page at 202000 lies outside the kernel's loaded segments" },
  };
  for (auto const &c : cases)
    {
      machine();
      // RAM at 4 GiB gives the first case's page memory to be written to, so that the check
      // against the kernel's segments is what stops the run.
      Sim::add_ram(0x100000000, 0x1000);
      Elf e;
      Segment text;
      text.paddr = 0x200000;
      text.memsz = 0x2000;
      Segment opts;
      opts.type = 0x11;
      opts.paddr = c.paddr;
      opts.memsz = 192;
      e.segments = { text };
      if (c.segment)
        e.segments.push_back(opts);
      std::vector<uint8_t> const b = e.bytes();
      auto r = Ks::run([&] {
        if (c.segment)
          make_options(c.paddr, 0);
        find_kernel_options(place(MOD, b, "k"), 0, phys_ptr<q7_kernel_info_t>(c.paddr), 0);
      });
      EXPECT_EQ(r.outcome, Sim::Reboot) << c.what;
      EXPECT_EQ(Ks::lf(r.out), c.out + panic_tail) << c.what;
    }
}

TEST(KernelOptions, MagicAndVersion)
{
  struct
  {
    uint32_t magic, version;
    char const *out;
  } const cases[] = {
    { 0x51374b43, 4, "" },
    { 0x51374b44, 4, "Could not find kernel options page" },
    { 0x51374b43, 3, "Cannot boot kernel with incompatible options version: 3, need 4" },
  };
  // One machine serves all cases, because make_options rewrites the whole page. An empty expected
  // text stands for a page that is accepted silently.
  machine();
  for (auto const &c : cases)
    {
      auto r = Ks::run([&] {
        make_options(PAGE, 0, c.magic, c.version);
        check_kernel_options(page());
      });
      EXPECT_EQ(Ks::lf(r.out), *c.out ? c.out + panic_tail : "") << c.out;
    }
}

TEST(KernelOptions, OptionTable)
{
  // The flags word at offset 8 collects one bit per recognised option: 0x20000 for -kmemsize and
  // 0x20 for -nokdx give 0x20020. A number may follow '=' or a space, 010 is octal and gives 8,
  // and 0x123456789 keeps only its low 32 bits. Names match as whole words, so -kmemsizeX and
  // x-wait set nothing, and an option in place of the first word is ignored.
  struct
  {
    char const *cmdline;
    uint32_t flags;
    unsigned field;
    uint32_t value;
  } const cases[] = {
    { "kernel -kmemsize=0x4000 -nokdx", 0x20020, 12, 0x4000 },
    { "kernel -kmemsizeX=5", 0, 12, 0 },
    { "kernel -tbuf_entries 1024", 0x40000, 180, 1024 },
    { "kernel -out_buf=010", 0x80000, 184, 8 },
    { "kernel -out_buf=-1", 0x80000, 184, 0xffffffff },
    { "kernel -kmemsize=0x123456789", 0x20000, 12, 0x23456789 },
    { "kernel -kmemsizeX=1 -kmemsize=5", 0, 12, 0 }, // only the first occurrence counts
    { "-wait kernel", 0, 12, 0 },
    { "kernel -wait -serial_esc -noserial -noscreen", 0xf, 12, 0 },
    { "kernel -escape", 0x10, 12, 0 },
    { "kernel -nohlt -apic -loadcnt -watchdog", 0x780, 12, 0 },
    { "kernel -irq0 -nosfn -kdx_never_stop", 0x1a000, 12, 0 },
    { "kernel x-wait", 0, 12, 0 },
  };
  machine();
  for (auto const &c : cases)
    {
      auto r = Ks::run([&] {
        make_options(PAGE, 0);
        parse_kernel_options(c.cmdline, page());
      });
      EXPECT_EQ(r.out, "") << c.cmdline;
      EXPECT_EQ(field32(8), c.flags) << c.cmdline;
      EXPECT_EQ(field32(c.field), c.value) << c.cmdline;
    }
}

TEST(KernelOptions, KdxCommand)
{
  std::string const long_value(200, 'c');
  struct
  {
    std::string cmdline;
    uint32_t flags;
    std::string field; // the 128 bytes at 52
  } const cases[] = {
    { "kernel -kdx_cmd=bt -nokdx", 0x800020, "bt\0" + std::string(125, 'z') },
    { "kernel -kdx_cmd go", 0x800000, std::string("go\0", 3) + std::string(125, 'z') },
    { "kernel -kdx_cmdx=a", 0, std::string(128, 'z') },
    { "kernel -kdx_cmd=" + long_value, 0x800000, std::string(127, 'c') + '\0' },
  };
  machine();
  for (auto const &c : cases)
    {
      auto r = Ks::run([&] {
        make_options(PAGE, 0);
        // The z bytes show how far the parser writes: behind the NUL of a short command they stay,
        // and -kdx_cmdx, a different name, leaves all 128. The value of 200 characters is cut to
        // 127 and a NUL, which fills the field exactly.
        memset(ram(PAGE + 52, 128), 'z', 128);
        parse_kernel_options(c.cmdline.c_str(), page());
      });
      EXPECT_EQ(field32(8), c.flags) << c.cmdline;
      std::string field(reinterpret_cast<char *>(ram(PAGE + 52)), 128);
      // This case is compared with a string built from an explicit length of 3, which keeps the
      // NUL after bt as part of the text.
      if (c.flags == 0x800020)
        EXPECT_EQ(field, std::string("bt\0", 3) + std::string(125, 'z'));
      else
        EXPECT_EQ(field, c.field) << c.cmdline;
      EXPECT_EQ(*ram(PAGE + 180), 0) << c.cmdline; // the field ends at 179
    }
}

TEST(KernelOptions, ObsoleteSerialOptionsWarnOnce)
{
  machine();
  auto r = Ks::run([&] {
    make_options(PAGE, 0);
    parse_kernel_options("kernel -comport=1 -comspeed=115200 -comirq=4", page());
  });
  EXPECT_EQ(Ks::lf(r.out), "WARNING: Command line options -comport, -comspeed and -comirq\n"
                           "         have been moved to kernstart and are shared between\n"
                           "         Tovaro and kernstart now. Please remove them from\n"
                           "         your Tovaro command line, they do not have an effect\n"
                           "         there.\n");
  EXPECT_EQ(field32(8), 0u);
}

// An argument ends at the first space and overwrites the dots from the left, so "ab -x" turns four
// dots into "ab..". The strings keep their length and those behind them stay in place. The 20
// letters a to t exceed both placeholders, of 16 and 4 dots, hence one warning for each; an empty
// argument changes nothing.
TEST(FeaturePlaceholders, FilledInPlace)
{
  std::string const dots(16, '.');
  struct
  {
    char const *arg;
    std::vector<std::string> want;
    char const *out;
  } const cases[] = {
    { "ab -x", { "utest_opts=ab" + dots.substr(2), "arm:hyp", "utest_opts=ab.." }, "" },
    { "abcdefghijklmnopqrst",
      { "utest_opts=abcdefghijklmnop", "arm:hyp", "utest_opts=abcd" },
      "Warning: -utest_opts= argument too long for feature placeholder. Truncated to fit.\n"
      "Warning: -utest_opts= argument too long for feature placeholder. Truncated to fit.\n" },
    { "", { "utest_opts=" + dots, "arm:hyp", "utest_opts=...." }, "" },
  };
  machine();
  for (auto const &c : cases)
    {
      auto r = Ks::run([&] {
        // The version banner is never a placeholder.
        std::string const area = std::string("utest_opts=1.0\0", 15) + "utest_opts=" + dots + '\0'
                                 + "arm:hyp" + '\0' + "utest_opts=...." + '\0' + '\0';
        // The KIP has to be made first: the list copied to offset 0x800 afterwards is then the one
        // that counts. The extra NUL at its end is the empty string that closes the list.
        make_kip(0x10000, 0, {});
        memcpy(ram(0x10800), area.data(), area.size());
        fill_feature_placeholders(phys_ptr<q7_kernel_info_t>(0x10000), c.arg);
      });
      EXPECT_EQ(Ks::lf(r.out), c.out) << c.arg;
      char const *s = reinterpret_cast<char *>(ram(0x10800));
      EXPECT_STREQ(s, "utest_opts=1.0") << c.arg;
      s += strlen(s) + 1;
      for (std::string const &w : c.want)
        {
          EXPECT_EQ(s, w) << c.arg;
          s += strlen(s) + 1;
        }
      EXPECT_EQ(*s, 0);
    }
}
