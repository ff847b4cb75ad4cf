/*
 * Checks how the loader finds the kernel info page (KIP) of a loaded kernel and then fills in its
 * memory descriptors, start addresses and strings. The FindKip tests place an ELF image and KIPs
 * in simulated RAM: a segment of type 0x10 leads to the page of a node, and without one the Kern
 * regions are searched for the magic. The InitKip tests go through run_init_kip, and descriptors()
 * reads the result back from RAM. The lists ram_list and regions_list are shared between runs, so
 * a run initialises them before it adds its regions.
 */
#include <gtest/gtest.h>

#include "elf_fixture.h"
#include "init_kip.h"
#include "kip.h"
#include "loader_harness.h"
#include "region.h"

using namespace Elf_fixture;

namespace {
constexpr uint64_t MOD = 0x800000;

void machine()
{
  Sim::reset();
  Sim::add_ram(0, 0x4000000);
}

// Has to run before a test adds regions of its own, as it starts the lists afresh. The one RAM
// region covers the same 64 MiB that machine() provides; region ends are inclusive, hence
// 0x3ffffff.
void lists()
{
  init_memory_lists();
  ram_list.add(Region(0, 0x3ffffff, ".ram", Region::Ram));
}

// The KIP segment lies inside the loaded segment [0x200000, 0x204000).
std::vector<uint8_t> kernel_with_kip_segment(uint64_t memsz, uint64_t paddr = 0x201000)
{
  Elf e;
  Segment text;
  text.paddr = 0x200000;
  text.memsz = 0x4000;
  Segment kip;
  kip.type = 0x10;
  kip.paddr = paddr;
  kip.memsz = memsz;
  e.segments = { text, kip };
  return e.bytes();
}
} // namespace

// Pages of successive nodes are 0x1000 apart, so node 1's is at 0x202000. A page counts as present
// if 760 bytes of it lie in the segment: 0x1000 + 760 is enough for node 1 and one byte less is
// not. A node without a page yields null and no output here, not a panic.
TEST(FindKip, PerNodeThroughTheSegment)
{
  struct
  {
    uint64_t memsz;
    uint32_t node;
    uint64_t found; // 0: none
    char const *out;
  } const cases[] = {
    { 0x2000, 0, 0x201000, "  found node 0 kernel info page (via ELF) at 0x201000\n" },
    { 0x2000, 1, 0x202000, "  found node 1 kernel info page (via ELF) at 0x202000\n" },
    { 0x2000, 2, 0, "" },
    { 0x1000 + 760, 1, 0x202000, "  found node 1 kernel info page (via ELF) at 0x202000\n" },
    { 0x1000 + 759, 1, 0, "" },
  };
  for (auto const &c : cases)
    {
      machine();
      std::vector<uint8_t> const b = kernel_with_kip_segment(c.memsz);
      // Starts as 1, which is neither an address nor the 0 for "none", so a run that ends early
      // cannot pass for either.
      uint64_t found = 1;
      auto r = Ks::run([&] {
        lists();
        make_kip(0x201000, 0, {});
        make_kip(0x202000, 1, {});
        make_kip(0x203000, 2, {}); // behind the segment
        q7_kernel_info_t *k = find_kip(place(MOD, b, "kernel"), 0, c.node);
        found = k ? phys_of(k) : 0;
      });
      EXPECT_FALSE(r.ended) << r.out;
      EXPECT_EQ(found, c.found) << c.memsz << " " << c.node;
      EXPECT_EQ(Ks::lf(r.out), c.out);
    }
}

// The kernel is loaded 0x200000 above its link address, so the KIP is sought at 0x201000 +
// 0x200000 = 0x401000, and the bounds of the loaded segment have to move along with it.
TEST(FindKip, LoadOffsetCounts)
{
  machine();
  std::vector<uint8_t> const b = kernel_with_kip_segment(0x1000);
  uint64_t found = 0;
  auto r = Ks::run([&] {
    lists();
    make_kip(0x401000, 0, {});
    found = phys_of(find_kip(place(MOD, b, "kernel"), 0x200000, 0));
  });
  EXPECT_FALSE(r.ended) << r.out;
  EXPECT_EQ(found, 0x401000u);
}

// The magic in the .boot region lies at a lower address than the KIP, so a search that ignored the
// region type would stop there first. The KIP is made for node 5 while node 0 is asked for: this
// search takes the page it finds whatever its node.
TEST(FindKip, MagicInAKernRegionWithoutSegment)
{
  machine();
  Elf e;
  Segment text;
  text.paddr = 0x300000;
  text.memsz = 0x6000;
  e.segments = { text };
  std::vector<uint8_t> const b = e.bytes();
  uint64_t found = 0;
  auto r = Ks::run([&] {
    lists();
    regions_list.add(Region(0x100000, 0x100fff, ".boot", Region::Boot));
    regions_list.add(Region(0x300000, 0x305fff, "kernel", Region::Kern));
    make_kip(0x303000, 5, {});
    put_le32(ram(0x100000, 4), 0x4be63751); // not in a Kern region
    found = phys_of(find_kip(place(MOD, b, "kernel"), 0, 0));
  });
  EXPECT_FALSE(r.ended) << r.out;
  EXPECT_EQ(found, 0x303000u);
  EXPECT_EQ(Ks::lf(r.out), "  found kernel info page at 303000\n");

  auto r2 = Ks::run([&] {
    lists();
    // RAM keeps the KIP of the first run, so it has to be wiped for the search to come up empty.
    memset(ram(0x300000, 0x6000), 0, 0x6000);
    regions_list.add(Region(0x300000, 0x305fff, "kernel", Region::Kern));
    find_kip(place(MOD, b, "kernel"), 0, 0);
  });
  EXPECT_EQ(r2.outcome, Sim::Reboot);
  EXPECT_EQ(Ks::lf(r2.out),
            "could not find kernel info page, maybe your kernel is too old" + panic_tail);
}

// The loader reads and writes the KIP and its descriptor array only inside
// the kernel's loaded segments.
TEST(FindKip, KipAndArrayInsideTheLoadedKernel)
{
  // The loaded segment ends at 0x204000 and a descriptor takes 16 bytes. An array at 0x201000 +
  // 0x2f00 = 0x203f00 with 16 slots ends exactly there; a 17th slot would reach 0x20400f. The
  // offset 0xfffff000 has to be added in 64 bits: the sum is 0x100200000, while 32 bits would wrap
  // to 0x200000, inside the segment, and let the array pass.
  struct
  {
    char const *what;
    uint64_t kip_paddr; // of the KIP segment
    uint64_t array;     // offset of the descriptor array
    uint32_t slots;
    uint32_t version;
    char const *out;
  } const cases[] = {
    { "inside", 0x201000, 0x400, 8, 0x87004444,
      "  found node 0 kernel info page (via ELF) at 0x201000\n" },
    { "array at the segment's end", 0x201000, 0x2f00, 16, 0x87004444,
      "  found node 0 kernel info page (via ELF) at 0x201000\n" },
    { "KIP outside RAM", 0x100000000, 0x400, 8, 0x87004444,
      "Kernel info page at 100000000 lies outside the kernel's loaded segments" },
    { "KIP across the segment's end", 0x203e00, 0x100, 8, 0x87004444,
      "Kernel info page at 203e00 lies outside the kernel's loaded segments" },
    { "array 2 MiB behind", 0x201000, 0x200000, 8, 0x87004444,
      "  found node 0 kernel info page (via ELF) at 0x201000\n"
      "Memory descriptor array 401000 - 40107f of the kernel info page at 201000 lies outside "
      "the kernel's loaded segments" },
    { "array almost 4 GiB behind", 0x201000, 0xfffff000, 8, 0x87004444,
      "  found node 0 kernel info page (via ELF) at 0x201000\n"
      "Memory descriptor array 100200000 - 10020007f of the kernel info page at 201000 lies "
      "outside the kernel's loaded segments" },
    { "slots past the segment's end", 0x201000, 0x2f00, 17, 0x87004444,
      "  found node 0 kernel info page (via ELF) at 0x201000\n"
      "Memory descriptor array 203f00 - 20400f of the kernel info page at 201000 lies outside "
      "the kernel's loaded segments" },
    // Another kernel's array is not judged here: init_kip turns it away.
    { "another kernel", 0x201000, 0x200000, 8, 0x87004445,
      "  found node 0 kernel info page (via ELF) at 0x201000\n" },
  };
  for (auto const &c : cases)
    {
      machine();
      Sim::add_ram(0x100000000, 0x1000);
      std::vector<uint8_t> const b = kernel_with_kip_segment(0x1000, c.kip_paddr);
      auto r = Ks::run([&] {
        lists();
        make_kip(c.kip_paddr, 0, {}, c.slots, c.version);
        // The word at 0xac is the array's offset from the start of the KIP; it is set after
        // make_kip so that it replaces the value from there.
        put_le32(ram(c.kip_paddr + 0xac, 4), uint32_t(c.array));
        find_kip(place(MOD, b, "kernel"), 0, 0);
      });
      // The expected text also tells whether the run has to stop, so a new case that panics needs
      // "lies outside" in its message.
      bool const stops = std::string(c.out).find("lies outside") != std::string::npos;
      EXPECT_EQ(r.ended, stops) << c.what;
      if (stops)
        {
          EXPECT_EQ(r.outcome, Sim::Reboot) << c.what;
        }
      EXPECT_EQ(Ks::lf(r.out), c.out + (stops ? panic_tail : "")) << c.what;
    }
}

// The segment ends at 0x303100, so only 0x100 bytes of the KIP at 0x303000 are inside. The search
// sees the magic and reports the page; the bounds check comes after that, which is why both
// messages are expected.
TEST(FindKip, MagicKipAcrossTheKernelsEnd)
{
  machine();
  Elf e;
  Segment text;
  text.paddr = 0x300000;
  text.memsz = 0x3100;
  e.segments = { text };
  std::vector<uint8_t> const b = e.bytes();
  auto r = Ks::run([&] {
    lists();
    regions_list.add(Region(0x300000, 0x3030ff, "kernel", Region::Kern));
    make_kip(0x303000, 0, {});
    find_kip(place(MOD, b, "kernel"), 0, 0);
  });
  EXPECT_EQ(r.outcome, Sim::Reboot);
  EXPECT_EQ(Ks::lf(r.out), "  found kernel info page at 303000\n"
                           "Kernel info page at 303000 lies outside the kernel's loaded segments"
                               + panic_tail);
}

// The magic is looked for only where its four bytes lie in the kernel's
// region: behind a region that ends one byte after a page boundary, the
// bytes of the magic that follow are none of the kernel's.
TEST(FindKip, MagicOnlyWithinTheRegion)
{
  machine();
  Elf e;
  Segment text;
  text.paddr = 0x300000;
  text.memsz = 0x3002;
  e.segments = { text };
  std::vector<uint8_t> const b = e.bytes();
  auto r = Ks::run([&] {
    lists();
    // Region ends are inclusive: the last byte at 0x303001 matches the segment's size of 0x3002.
    regions_list.add(Region(0x300000, 0x303001, "kernel", Region::Kern));
    memset(ram(0x300000, 0x4000), 0, 0x4000);
    put_le32(ram(0x303000, 4), 0x4be63751); // two bytes in the region, two behind it
    find_kip(place(MOD, b, "kernel"), 0, 0);
  });
  EXPECT_EQ(r.outcome, Sim::Reboot);
  EXPECT_EQ(Ks::lf(r.out),
            "could not find kernel info page, maybe your kernel is too old" + panic_tail);
}

namespace {
constexpr uint64_t KIP = 0x10000;
constexpr uint64_t MBI = 0x20000;

// One memory descriptor as it lies in the KIP. The low ten bits of w0 are free for type bits
// because the start is a multiple of 1 KiB; w1 is the inclusive end, whose low ten bits are all
// set.
struct Desc
{
  uint64_t w0, w1;
  bool operator==(Desc const &o) const { return w0 == o.w0 && w1 == o.w1; }
};
// Lets a failed comparison print descriptors as hex words, in the form the expected lists use.
std::ostream &operator<<(std::ostream &o, Desc const &d)
{
  return o << std::hex << "{" << d.w0 << ", " << d.w1 << "}";
}

// Reads from offset 0x400, the default array offset of run_init_kip; a test that passes another
// offset cannot use it.
std::vector<Desc> descriptors(unsigned n)
{
  std::vector<Desc> v;
  for (unsigned i = 0; i < n; ++i)
    v.push_back({ get_le64(ram(KIP + 0x400 + 16 * i, 8)), get_le64(ram(KIP + 0x408 + 16 * i, 8)) });
  return v;
}

// Runs init_kip on a KIP of node 3 with lists that hold just what fill adds. The order matters:
// the lists are initialised before fill, and the 0x5a pattern is laid over the array after
// make_kip and before init_kip, so a slot that still shows it was not written. The pattern covers
// 0x400 bytes, room for 64 slots.
Ks::Run run_init_kip(std::function<void()> fill, uint32_t slots = 8, uint32_t version = 0x87004444,
                     uint64_t array = 0x400)
{
  return Ks::run([=] {
    init_memory_lists();
    make_kip(KIP, 3, {}, slots, version);
    put_le32(ram(KIP + 0xac, 4), uint32_t(array));
    // Slots the loader does not write keep the kernel's bytes.
    memset(ram(KIP + 0x400, 0x400), 0x5a, 0x400);
    fill();
    // The second and third values are the start addresses that init_kip is expected to store in
    // the KIP, at 0x48 and 0x88, and to print.
    boot_info_t bi{ 0x80000, 0x1234567, 0x600100 };
    init_kip(phys_ptr<q7_kernel_info_t>(KIP), &bi, phys_ptr<q7util_q7mod_info>(MBI, 48), &ram_list,
             &regions_list);
  });
}
} // namespace

// The expected w0 is the start plus the type in bits 0 to 3, the sub-type in bits 4 to 7 and 0x100
// if the region's last argument is true. Root with sub-type 7 and true at 0x600000 gives 0x60017e.
// Kern and Pager0 drop the sub-type, and Arch keeps only the low four bits of 0x13, hence
// 0x70003f. Boot, Gap and a Ram entry in regions_list get no descriptor, so eight of the nine
// slots are filled.
TEST(InitKip, DescriptorEncoding)
{
  machine();
  auto r = run_init_kip(
      [] {
        ram_list.add(Region(0x40000000, 0x7fffffff, ".ram", Region::Ram));
        ram_list.add(Region(0x1001, 0x2ffe, ".ram", Region::Ram));
        regions_list.add(Region(0x80000, 0x80fff, "k", Region::Kern, 0, false));
        regions_list.add(Region(0x81000, 0x82000, "k2", Region::Kern, 3, true));
        regions_list.add(Region(0x90000, 0x90fff, ".boot", Region::Boot));
        regions_list.add(Region(0xa0000, 0xa1fff, "sigma0", Region::Pager0, 2, true));
        regions_list.add(Region(0x600000, 0x605fff, "root", Region::Root, 7, true));
        regions_list.add(Region(0x700000, 0x7003ff, ".arch", Region::Arch, 0x13, false));
        regions_list.add(Region(0x800400, 0x800fff, ".info", Region::Info, 2, false));
        regions_list.add(Region(0x900000, 0x900fff, ".ram", Region::Ram));
        regions_list.add(Region(0xa00000, 0xa00fff, ".gap", Region::Gap));
      },
      9);
  EXPECT_FALSE(r.ended) << r.out;
  // RAM is rounded inwards and taken regions outwards, so that no partly usable block is offered
  // as free. RAM from 0x1001 to 0x2ffe shrinks to 0x1400 - 0x2bff, while the region ending at
  // 0x82000 grows to 0x823ff.
  EXPECT_EQ(descriptors(9), (std::vector<Desc>{
                                { 0x1401, 0x2bff }, // the RAM list is in address order
                                { 0x40000001, 0x7fffffff },
                                { 0x80002, 0x80fff },
                                { 0x81102, 0x823ff }, // no sub-type for Kern; ends in e's block
                                { 0xa0103, 0xa1fff },
                                { 0x60017e, 0x605fff },
                                { 0x70003f, 0x7003ff },
                                { 0x80042d, 0x800fff },
                                { 0x5a5a5a5a5a5a5a5a, 0x5a5a5a5a5a5a5a5a },
                            }));
  EXPECT_EQ(Ks::lf(r.out), "  Pager0 config    node: 3   ip:01234567\n"
                           "  Roottask config  node: 3   ip:00600100\n");
  EXPECT_EQ(get_le64(ram(KIP + 0x48, 8)), 0x1234567u);
  EXPECT_EQ(get_le64(ram(KIP + 0x88, 8)), 0x600100u);
  EXPECT_EQ(get_le64(ram(KIP + 0x1c0, 8)), MBI);
  EXPECT_EQ(std::vector<uint8_t>(ram(KIP + 0x1e0), ram(KIP + 0x1f0)),
            (std::vector<uint8_t>{ 'r', 'p', 'i', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }));
  EXPECT_EQ(get_le32(ram(KIP + 0xa8, 4)), 9u); // the count is not changed
}

// The end is inclusive, so a last byte at a multiple of 1 KiB still claims the block it starts:
// 0xa1000 becomes 0xa13ff. Rounded as if it were exclusive, the one-byte region at 0x80000 would
// end at 0x7ffff, before its start. Index 0 is the RAM descriptor, so the checks begin at 1.
TEST(InitKip, RegionsWhoseLastByteStartsABlockKeepIt)
{
  machine();
  auto r = run_init_kip([] {
    ram_list.add(Region(0, 0xffffff, ".ram", Region::Ram));
    regions_list.add_exact(Region(0x80000, 0x80000, "one", Region::Root, 7));
    regions_list.add(Region(0xa0000, 0xa1000, "s", Region::Pager0));
    regions_list.add(Region(0xb0000, 0xb0400, "r", Region::Root));
  });
  EXPECT_FALSE(r.ended) << r.out;
  std::vector<Desc> d = descriptors(5);
  EXPECT_EQ(d[1], (Desc{ 0x8007e, 0x803ff }));
  EXPECT_EQ(d[2], (Desc{ 0xa0003, 0xa13ff }));
  EXPECT_EQ(d[3], (Desc{ 0xb000e, 0xb07ff }));
}

// RAM descriptors hold only whole 1 KiB blocks of RAM: a region without one
// gets none (it would be inverted), and rounding at the top of the address
// space must not wrap into a descriptor of all memory.
TEST(InitKip, RamWithoutAWholeBlockGetsNoDescriptor)
{
  machine();
  auto r = run_init_kip(
      [] {
        ram_list.add(Region(0, 0x3fe, ".ram", Region::Ram));
        ram_list.add(Region(0x1000, 0x13fe, ".ram", Region::Ram));
        ram_list.add(Region(0x40000000, 0x4fffffff, ".ram", Region::Ram));
        ram_list.add(Region(0x50000100, 0x500002ff, ".ram", Region::Ram));
        // Rounding gives a start of ...f800 and an end of ...f7ff, an inverted range. For the next
        // region the start would round up past the top of the address space to 0 with an end of
        // ...fbff, which is nearly all memory.
        ram_list.add(Region(0xfffffffffffff401, 0xfffffffffffffbfe, ".ram", Region::Ram));
        // The RAM list's share of a tree's reg <0xffffffff 0xfffffc01 0 0x3ff>.
        ram_list.add(Region(0xfffffffffffffc01, 0xfffffffffffffffe, ".ram", Region::Ram));
        regions_list.add(Region(0x80000, 0x80fff, "k", Region::Kern));
      },
      2);
  EXPECT_FALSE(r.ended) << r.out;
  EXPECT_EQ(descriptors(3), (std::vector<Desc>{
                                { 0x40000001, 0x4fffffff },
                                { 0x80002, 0x80fff },
                                { 0x5a5a5a5a5a5a5a5a, 0x5a5a5a5a5a5a5a5a },
                            }));

  // The last block of the address space, whole, is described.
  machine();
  // Here the end plus one wraps to 0, yet the region has to be kept because both its blocks are
  // whole. Its neighbour below lacks the byte at ...f7ff and so loses its last block, ending at
  // ...f3ff.
  auto top = run_init_kip([] {
    ram_list.add_nolimitcheck(Region(0xfffffffffffff800, 0xffffffffffffffff, ".ram", Region::Ram));
    ram_list.add(Region(0xfffffffffffff000, 0xfffffffffffff7fe, ".ram", Region::Ram));
  });
  EXPECT_FALSE(top.ended) << top.out;
  EXPECT_EQ(descriptors(3), (std::vector<Desc>{
                                { 0xfffffffffffff001, 0xfffffffffffff3ff },
                                { 0xfffffffffffff801, 0xffffffffffffffff },
                                { 0x5a5a5a5a5a5a5a5a, 0x5a5a5a5a5a5a5a5a },
                            }));

  // Up to the last byte but without its whole block: nothing.
  machine();
  auto last = run_init_kip([] {
    ram_list.add_nolimitcheck(Region(0xfffffffffffffc01, 0xffffffffffffffff, ".ram", Region::Ram));
  });
  EXPECT_FALSE(last.ended) << last.out;
  EXPECT_EQ(descriptors(1)[0], (Desc{ 0x5a5a5a5a5a5a5a5a, 0x5a5a5a5a5a5a5a5a }));
}

// One RAM region and three others fill four of the eight slots. The loader writes no end marker,
// so the fifth slot still shows the pattern.
TEST(InitKip, FifthSlotKeepsTheKernelsBytes)
{
  machine();
  auto r = run_init_kip([] {
    ram_list.add(Region(0, 0xffffff, ".ram", Region::Ram));
    regions_list.add(Region(0x80000, 0x80fff, "k", Region::Kern));
    regions_list.add(Region(0xa0000, 0xa0fff, "s", Region::Pager0));
    regions_list.add(Region(0xb0000, 0xb0fff, "r", Region::Root));
  });
  EXPECT_FALSE(r.ended) << r.out;
  std::vector<Desc> d = descriptors(5);
  EXPECT_EQ(d[0], (Desc{ 0x1, 0xffffff }));
  EXPECT_EQ(d[3], (Desc{ 0xb000e, 0xb0fff }));
  EXPECT_EQ(d[4], (Desc{ 0x5a5a5a5a5a5a5a5a, 0x5a5a5a5a5a5a5a5a }));
}

TEST(InitKip, VersionWord)
{
  // The second case differs from the first only in bits 16 and 17 and is accepted. A change in the
  // lowest bits or in the top byte stops the boot.
  struct
  {
    uint32_t version;
    bool ok;
  } const cases[] = {
    { 0x87004444, true }, { 0x87034444, true }, { 0x87004445, false }, { 0x88004444, false }
  };
  for (auto const &c : cases)
    {
      machine();
      auto r = run_init_kip([] {}, 8, c.version);
      EXPECT_EQ(r.ended, !c.ok) << std::hex << c.version;
      if (!c.ok)
        {
          EXPECT_EQ(Ks::lf(r.out), "cannot load kernels other than Tovaro" + panic_tail);
        }
    }
}

// A kernel that sees only part of the memory map could hand out memory that
// is taken: too many descriptors stop the boot before any is written.
TEST(InitKip, MoreDescriptorsThanSlotsStops)
{
  machine();
  auto r = run_init_kip(
      [] {
        ram_list.add(Region(0, 0xffffff, ".ram", Region::Ram));
        regions_list.add(Region(0x80000, 0x80fff, "k", Region::Kern));
        regions_list.add(Region(0x90000, 0x90fff, ".boot", Region::Boot));
        regions_list.add(Region(0xa0000, 0xa0fff, "s", Region::Pager0));
      },
      2);
  EXPECT_EQ(r.outcome, Sim::Reboot);
  EXPECT_EQ(Ks::lf(r.out),
            "Too many memory descriptors: 3 needed, but the kernel has 2 slots" + panic_tail);
  EXPECT_EQ(descriptors(1)[0], (Desc{ 0x5a5a5a5a5a5a5a5a, 0x5a5a5a5a5a5a5a5a }));

  machine();
  auto ok = run_init_kip(
      [] {
        ram_list.add(Region(0, 0xffffff, ".ram", Region::Ram));
        regions_list.add(Region(0x80000, 0x80fff, "k", Region::Kern));
      },
      2);
  EXPECT_FALSE(ok.ended) << ok.out;
}

// The offset 0x2f0, 752 bytes, is less than the size of the KIP structure, so the array would
// overlap the KIP itself. The expected text contains the source position and signature of init_kip
// and the asserted expression, so edits there that shift or reword the assertion have to be
// repeated here.
TEST(InitKip, DescriptorArrayInsideTheKipAsserts)
{
  machine();
  auto r = run_init_kip([] {}, 8, 0x87004444, 0x2f0);
  EXPECT_EQ(r.outcome, Sim::Reboot);
  EXPECT_EQ(
      Ks::lf(r.out),
      "pkg/kernstart/server/src/init_kip.cc:40: void init_kip(q7_kernel_info_t*, boot_info_t*, "
      "q7util_q7mod_info*, Region_list*, Region_list*): Assertion `(unsigned long)md - "
      "(unsigned long)q7i >= sizeof(*q7i)' failed.\nAssertion"
          + panic_tail);
}

// The target's string area is filled with 0x77 and its byte at 0x10 set to 0x70, so what has been
// copied can be told from what was there. The strings take 11 + 8 + 16 = 35 bytes with their NULs;
// the 36th byte has to stay 0x77, which shows that the copy ends with the last string.
TEST(CopyKipStrings, VersionAndFeaturesOnly)
{
  machine();
  auto r = Ks::run([] {
    make_kip(0x10000, 0, { "arm:hyp", "utest_opts=...." });
    make_kip(0x11000, 1, {});
    memset(ram(0x11800, 0x100), 0x77, 0x100);
    ram(0x11000)[0x10] = 0x70;
    copy_kip_strings(phys_ptr<q7_kernel_info_t>(0x10000), phys_ptr<q7_kernel_info_t>(0x11000));
  });
  EXPECT_FALSE(r.ended);
  EXPECT_EQ(ram(0x11000)[0x10], 0x80);
  std::string const want("Tovaro 1.0\0arm:hyp\0utest_opts=....\0", 35);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(ram(0x11800)), 36), want + "\x77");
}
