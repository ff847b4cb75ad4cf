/*
 * Runs the loader's EFI code against a simulated firmware. A test describes memory, graphics modes
 * or tables in a Fake_firmware, makes its calls inside Ks::run, and then compares the region
 * lists, the console text and what the fake recorded. The code under test works on the shared
 * objects efi, ram_list and regions_list, so run bodies that use the lists call init_memory_lists
 * first. A run that the loader stops ends with outcome Sim::Reboot and text that closes with
 * reboot_tail.
 */
#include "uefi/efi_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "console.h"
#include "fake_firmware.h"
#include "firmware.h"
#include "loader_harness.h"
#include "module_info_record.h"
#include "phys.h"
#include "preset_free_ram.h"
#include "region.h"
#include "sim_machine.h"
#include "uefi/uefi_entry.h"

namespace {

using Ks::Fake_firmware;

// A region copied into plain values, so that gtest can compare and print it. The end is inclusive,
// as in Region: 0x10 pages at 0x3B000000 end at 0x3B00FFFF.
struct Range
{
  uint64_t begin, end;
  char const *name;
  int type, sub_type;
  bool operator==(Range const &o) const
  {
    // Names are compared as text: equal literals from different source files need not share an
    // address.
    return begin == o.begin && end == o.end && std::string(name) == o.name && type == o.type
           && sub_type == o.sub_type;
  }
};
// gtest picks this up to print a mismatch. Addresses come out in hex, type and sub type in
// decimal, and the stream is left decimal.
std::ostream &operator<<(std::ostream &os, Range const &r)
{
  return os << std::hex << "[" << r.begin << ", " << r.end << "] " << r.name << " " << std::dec
            << r.type << "/" << r.sub_type;
}
// Keeps the order of the list, so comparing the result with a Ranges literal checks the order of
// the regions as well as their values.
std::vector<Range> ranges(Region_list const &l)
{
  std::vector<Range> v;
  for (Region const &r : l)
    v.push_back({ r.begin(), r.end(), r.name(), r.type(), r.sub_type() });
  return v;
}
using Ranges = std::vector<Range>;

// What a stop prints behind its message. Messages that bring their own newline therefore show
// three newlines in a row, the others two.
std::string const reboot_tail = "\n\n\x1b[1mKey press reboots...\x1b[m\nRebooting.\n\n";

TEST(EfiMemoryMap, AcpiOnlyGivesNoRam)
{
  Fake_firmware fw;
  // Sizes are counted in pages of 4 KiB: 0x10 pages cover 0x10000 bytes and 2 pages cover 0x2000.
  // Sub type 3 (reclaimable) and 4 (NVS) keep the two ACPI kinds apart. Finding no RAM at all does
  // not stop this step.
  fw.add(EfiACPIReclaimMemory, 0x3B000000, 0x10);
  fw.add(EfiACPIMemoryNVS, 0x3B100000, 2);
  auto r = Ks::run([] {
    init_memory_lists();
    efi.setup_efi_memory_map();
  });
  EXPECT_FALSE(r.ended);
  EXPECT_EQ(ram_list.count(), 0u);
  EXPECT_EQ(ranges(regions_list), (Ranges{ { 0x3B000000, 0x3B00FFFF, ".ACPI", Region::Arch, 3 },
                                           { 0x3B100000, 0x3B101FFF, ".ACPI", Region::Arch, 4 } }));
}

TEST(EfiMemoryMap, EveryTypeAndTheRsdpPage)
{
  Fake_firmware fw;
  // The walk has to advance by the size the firmware reports. A step of the structure's own size
  // would land inside the padding of the first descriptor and read garbage from there on.
  fw.desc_size = 64; // larger than the descriptor structure
  // RAM types 1-4 and 7, touching each other: merged into one.
  fw.add(EfiConventionalMemory, 0x00000000, 0x10);
  fw.add(EfiLoaderCode, 0x00010000, 0x10);
  fw.add(EfiLoaderData, 0x00020000, 0x10);
  fw.add(EfiBootServicesCode, 0x00030000, 0x10);
  fw.add(EfiBootServicesData, 0x00040000, 0x10);
  // Everything else that is neither RAM nor ACPI is left out.
  uint64_t at = 0x10000000;
  // The address is advanced before it is used, so the first page lies at 0x10100000. The gaps of 1
  // MiB keep the pages apart: a type taken by mistake would show up as an entry of its own.
  for (uint32_t t : { 0u, 5u, 6u, 8u, 11u, 12u, 13u, 14u, 15u, 0x70000000u })
    fw.add(t, at += 0x100000, 1);
  fw.add(EfiConventionalMemory, 0x20000000, 0x100);
  fw.add(EfiACPIReclaimMemory, 0x3F5E0000, 0x10);
  auto r = Ks::run([] {
    init_memory_lists();
    // Must be set before the map is read, as the page around it is reserved in the same call:
    // 0x3F5E1018 is rounded down to 0x3F5E1000 and the region ends at 0x3F5E1FFF.
    efi.rsdp = 0x3F5E1018;
    efi.setup_efi_memory_map();
  });
  EXPECT_FALSE(r.ended);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ranges(ram_list), (Ranges{ { 0x00000000, 0x0004FFFF, ".ram", Region::Ram, 0 },
                                       { 0x20000000, 0x200FFFFF, ".ram", Region::Ram, 0 } }));
  // The RSDP page overlaps the ACPI region; the list's order among
  // overlapping regions is not the point here.
  Ranges regions = ranges(regions_list);
  // The two regions begin at different addresses, so sorting by begin alone gives one definite
  // order.
  std::sort(regions.begin(), regions.end(),
            [](Range const &a, Range const &b) { return a.begin < b.begin; });
  EXPECT_EQ(regions, (Ranges{ { 0x3F5E0000, 0x3F5EFFFF, ".ACPI", Region::Arch, 3 },
                              { 0x3F5E1000, 0x3F5E1FFF, ".ACPI", Region::Info, 0 } }));
}

// Firmware maps may repeat RAM in overlapping descriptors: the RAM list
// ends with each byte in one entry, whatever the order of the map.
TEST(EfiMemoryMap, OverlappingRamIsTakenOnce)
{
  Fake_firmware fw;
  constexpr uint64_t MiB = 0x100000, PAGES = MiB / 4096;
  // In MiB the descriptors cover 15-17, 8-14, 13-19, 14-17 and 3-9. Together they leave no gap
  // between 3 and 19, but no two neighbours in the map are in ascending order throughout, so
  // merging has to work for any order of arrival.
  fw.add(EfiConventionalMemory, 15 * MiB, 2 * PAGES);
  fw.add(EfiBootServicesData, 8 * MiB, 6 * PAGES);
  fw.add(EfiConventionalMemory, 13 * MiB, 6 * PAGES);
  fw.add(EfiLoaderCode, 14 * MiB, 3 * PAGES);
  fw.add(EfiConventionalMemory, 3 * MiB, 6 * PAGES);
  auto r = Ks::run([] {
    init_memory_lists();
    efi.setup_efi_memory_map();
    // The sizes of the descriptors add up to 23 MiB while their union is 16 MiB. The printed total
    // would thus reveal memory that was counted twice.
    dump_ram(true);
  });
  EXPECT_FALSE(r.ended) << r.out;
  EXPECT_EQ(ranges(ram_list), (Ranges{ { 3 * MiB, 19 * MiB - 1, ".ram", Region::Ram, 0 } }));
  EXPECT_EQ(Ks::lf(r.out), "  RAM: 0000000000300000 - 00000000012fffff: 16384kB\n"
                           "  Total RAM: 16MB\n");
}

// A descriptor of no pages describes nothing; one past the top of the
// address space is cut there.
TEST(EfiMemoryMap, EmptyDescriptorsAndDescriptorsPastTheTop)
{
  Fake_firmware fw;
  fw.add(EfiConventionalMemory, 0x100000, 0);
  fw.add(EfiACPIReclaimMemory, 0x200000, 0);
  fw.add(EfiACPIMemoryNVS, 0x300000, 0);
  fw.add(EfiConventionalMemory, 0x400000, 0x10);
  // 0x20000 pages are 0x20000000 bytes, but only 0x10000000 remain above this address. The
  // descriptor is first cut at the top, and then the list takes off one more byte, so that the
  // entry ends at 0xfffffffffffffffe.
  fw.add(EfiConventionalMemory, 0xfffffffff0000000, 0x20000);
  // 2^60 pages of 2^12 bytes make 2^72 bytes, which is 0 in 64 bits. A size computed in bytes
  // would look empty, so the overrun has to be noticed from the page count.
  fw.add(EfiACPIMemoryNVS, 0xffffffffe0000000, uint64_t(1) << 60);
  auto r = Ks::run([] {
    init_memory_lists();
    efi.setup_efi_memory_map();
  });
  EXPECT_FALSE(r.ended) << r.out;
  std::string const cut = " runs past the top of the address space, cut there\n";
  // The limit is 2^44 - 1, which is 2^64 - 1 bytes counted in whole MiB.
  std::string const limit = " due to 17592186044415 MB address limit\n";
  EXPECT_EQ(Ks::lf(r.out),
            "  EFI: memory descriptor at fffffffff0000000 of 131072 pages" + cut
                + "  Limiting 'RAM' region   [fffffffff0000000, ffffffffffffffff] { 10000000} to  "
                  " [fffffffff0000000, fffffffffffffffe] {  fffffff}"
                + limit
                + "  EFI: memory descriptor at ffffffffe0000000 of 1152921504606846976 pages" + cut
                + "  Limiting 'regions' region   [ffffffffe0000000, ffffffffffffffff] { 20000000} "
                  "to   [ffffffffe0000000, fffffffffffffffe] { 1fffffff}"
                + limit);
  EXPECT_EQ(ranges(ram_list),
            (Ranges{ { 0x400000, 0x40ffff, ".ram", Region::Ram, 0 },
                     { 0xfffffffff0000000, 0xfffffffffffffffe, ".ram", Region::Ram, 0 } }));
  EXPECT_EQ(ranges(regions_list),
            (Ranges{ { 0xffffffffe0000000, 0xfffffffffffffffe, ".ACPI", Region::Arch, 4 } }));
}

TEST(EfiMemoryMap, Failures)
{
  struct Case
  {
    // Each row breaks one thing and leaves the rest valid, so the message can come only from the
    // check the row is meant for.
    bool fails;
    UINT32 version;
    UINTN desc_size;
    char const *message;
  } const cases[] = {
    { true, 1, 48, "EFI: failed to get memory map" },
    { false, 2, 48, "EFI: unexpected memory descriptor version: 0x2\n" },
    { false, 0x1a, 48, "EFI: unexpected memory descriptor version: 0x1a\n" },
    // Shorter than a descriptor: each would be read past its end.
    { false, 1, 32, "EFI: unexpected memory descriptor size: 32 bytes\n" },
    // Not a multiple of 8: the descriptors' 64-bit fields would be misaligned.
    { false, 1, 44, "EFI: unexpected memory descriptor size: 44 bytes\n" },
  };
  for (Case const &c : cases)
    {
      Fake_firmware fw;
      fw.desc_size = c.desc_size;
      fw.add(EfiConventionalMemory, 0, 1);
      fw.map_fails = c.fails;
      fw.desc_version = c.version;
      auto r = Ks::run([] {
        init_memory_lists();
        efi.setup_efi_memory_map();
      });
      EXPECT_EQ(r.outcome, Sim::Reboot);
      EXPECT_EQ(Ks::lf(r.out), c.message + reboot_tail);
      // The checks come before the first descriptor is used: the page of conventional memory at 0
      // must not have reached the list.
      EXPECT_EQ(ram_list.count(), 0u);
    }
}

TEST(EfiSupport, RsdpLookup)
{
  // Only the addresses of these two bytes matter, as the lookup is compared by pointer.
  static uint8_t acpi20, acpi10;
  struct Case
  {
    void *t20, *t10, *expect;
    char const *printed;
  } const cases[] = {
    { &acpi20, &acpi10, &acpi20, "EFI Q7::Kernstart\n\r" },
    { nullptr, &acpi10, &acpi10, "EFI Q7::Kernstart\n\r" },
    { nullptr, nullptr, nullptr, "EFI Q7::Kernstart\n\rNo RSDP found in EFI system table\n\r" },
  };
  for (Case const &c : cases)
    {
      Fake_firmware fw;
      // A null entry means that the table is missing from the system table, not that it is present
      // with a null address. With both present, the ACPI 2.0 table wins.
      if (c.t20)
        fw.add_table(ACPI_20_TABLE_GUID, c.t20);
      if (c.t10)
        fw.add_table(ACPI_TABLE_GUID, c.t10);
      // A stale value, so that the last case proves that init itself clears rsdp when it finds no
      // table.
      efi.rsdp = 0x99;
      Uart *console = nullptr;
      Ks::run([&] {
        efi.init(reinterpret_cast<EFI_HANDLE>(0x77), &fw.table);
        console = console_uart();
      });
      EXPECT_EQ(efi.rsdp, reinterpret_cast<uint64_t>(c.expect));
      EXPECT_EQ(fw.printed, c.printed);
      EXPECT_EQ(efi.image_handle, reinterpret_cast<EFI_HANDLE>(0x77));
      EXPECT_EQ(efi.system_table, &fw.table);
      EXPECT_NE(console, &Ks::console()); // the firmware console took over
    }
}

// Builds the answer to a QueryMode call. A stride of 0 stands for lines without padding, as wide
// as the visible picture. The formats are those of UEFI: 0 has red in the lowest byte, 1 has blue
// there, 2 uses the masks and 3 has no linear frame buffer.
EFI_GRAPHICS_OUTPUT_MODE_INFORMATION mode(uint32_t x, uint32_t y, uint32_t format,
                                          EFI_PIXEL_BITMASK masks = {}, uint32_t stride = 0)
{
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION m{};
  m.HorizontalResolution = x;
  m.VerticalResolution = y;
  m.PixelFormat = EFI_GRAPHICS_PIXEL_FORMAT(format);
  m.PixelInformation = masks;
  m.PixelsPerScanLine = stride ? stride : x;
  return m;
}

TEST(EfiGop, CurrentModeIsTaken)
{
  Fake_firmware fw;
  fw.add_mode(mode(640, 480, 1));
  // The flag marks the current mode. The next mode has the same resolution and differs only in its
  // pixel format, so picking a mode by size would not be told apart from picking it by number
  // without the comparison of the whole record below.
  fw.add_mode(mode(1024, 768, 1), true);
  fw.add_mode(mode(1024, 768, 0));
  fw.gop_mode.FrameBufferBase = 0x3C100000;
  fw.gop_mode.FrameBufferSize = 0x1'0030'0000; // only the low 32 bits count
  auto r = Ks::run([] { efi.query_gop_mode(); });
  EXPECT_FALSE(r.ended);
  EXPECT_EQ(fw.printed, "");
  // The query goes on to the last mode even after the current one has been found.
  EXPECT_EQ(fw.queried, (std::vector<uint32_t>{ 0, 1, 2 }));
  // 36 bytes are the whole record: five 32-bit fields and four 32-bit masks, with no padding that
  // could differ.
  EXPECT_EQ(std::memcmp(&efi.mode_info, &fw.current, 36), 0);
  EXPECT_EQ(efi.fb_base, 0x3C100000u);
  EXPECT_EQ(efi.fb_size, 0x300000u);
}

TEST(EfiGop, NotStartedSetsTheCurrentModeAndAsksAgain)
{
  Fake_firmware fw;
  fw.add_mode(mode(800, 600, 1));
  fw.add_mode(mode(1280, 720, 1), true);
  fw.gop_mode.FrameBufferBase = 0x3E000000;
  fw.gop_mode.FrameBufferSize = 0x384000;
  fw.not_started = true;
  Ks::run([] { efi.query_gop_mode(); });
  EXPECT_EQ(fw.set_modes, (std::vector<uint32_t>{ 1 }));
  // Mode 0 is asked first and answers that the output is not started. The current mode, 1, is then
  // set, mode 0 is asked a second time, and the walk continues with mode 1.
  EXPECT_EQ(fw.queried, (std::vector<uint32_t>{ 0, 0, 1 }));
  EXPECT_EQ(efi.mode_info.HorizontalResolution, 1280u);
  EXPECT_EQ(efi.fb_size, 0x384000u);
}

TEST(EfiGop, QueryModeErrorIsReportedAndSkipped)
{
  Fake_firmware fw;
  fw.add_mode(mode(800, 600, 1));
  fw.add_mode(mode(1024, 768, 1), true);
  fw.add_mode(mode(640, 480, 1));
  // One status for each mode number. Mode 0 answers but is not current, mode 1 is current but
  // fails, and mode 2 shows that an error does not end the walk.
  fw.query_status = { EFI_SUCCESS, EFI_DEVICE_ERROR, EFI_UNSUPPORTED };
  fw.gop_mode.FrameBufferSize = 0x300000;
  Ks::run([] { efi.query_gop_mode(); });
  EXPECT_EQ(fw.printed, "EFI GOP: 1: Bad response from QueryMode: Device Error (7)\n"
                        "EFI GOP: 2: Bad response from QueryMode: Unsupported (3)\n");
  EXPECT_EQ(fw.queried, (std::vector<uint32_t>{ 0, 1, 2 }));
  EXPECT_EQ(efi.fb_size, 0u); // the current mode never answered
}

TEST(EfiGop, NoProtocol)
{
  Fake_firmware fw;
  fw.has_gop = false;
  Ks::run([] { efi.query_gop_mode(); });
  EXPECT_EQ(fw.printed, "No Graphics\n");
  // A size of 0 is how the later VBE step learns that there is no frame buffer: setup_vbe_info
  // then leaves the module info untouched.
  EXPECT_EQ(efi.fb_size, 0u);
  EXPECT_EQ(efi.fb_base, 0u);
}

// A run of setup_vbe_info over 1 MiB of RAM from 0x100000, with the video
// area pre-filled with 0xAA to show what was not written.
struct Vbe_run
{
  Ks::Run run;
  // Copies of the flags, vbe_control_info and vbe_mode_info fields, taken inside the run after
  // setup_vbe_info has returned.
  uint64_t flags, control, mode_rec;
  std::vector<uint8_t> area;
  Ranges regions;
  std::vector<std::pair<uint64_t, uint64_t>> allocated; // from the firmware
};
// Sets up the machine, calls setup_vbe_info once and collects the results. The first page of RAM
// is taken, so the lowest free place for the records is 0x101000. With no_ram the loader's own RAM
// list stays empty while the simulated memory and the firmware's map remain, so a failure can only
// come from the list.
Vbe_run vbe(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION m, uint32_t fb_size, bool no_ram = false)
{
  Fake_firmware fw;
  fw.add(EfiConventionalMemory, 0x100000, 0x100);
  Vbe_run v{};
  Sim::reset();
  Sim::add_ram(0x100000, 0x100000);
  std::memset(phys_map(0x100000, 0x100000), 0xAA, 0x100000);
  efi.mode_info = m;
  // A base above 4 GiB, so that storing only its low 32 bits would be noticed.
  efi.fb_base = 0x1'2345'6000;
  efi.fb_size = fb_size;
  v.run = Ks::run([&] {
    init_memory_lists();
    if (!no_ram)
      ram_list.add(Region(0x100000, 0x1FFFFF, ".ram", Region::Ram));
    regions_list.add(Region(0x100000, 0x100FFF, ".taken", Region::Boot));
    auto *mbi = phys_ptr<q7util_q7mod_info>(0x1F0000);
    // Bits that are already set must survive: with the VBE flag 0x800 added they become 0x805.
    mbi->flags = 0x5;
    mbi->vbe_control_info = 0;
    mbi->vbe_mode_info = 0;
    EXPECT_EQ(efi.setup_vbe_info(mbi), mbi);
    v.flags = mbi->flags;
    v.control = mbi->vbe_control_info;
    v.mode_rec = mbi->vbe_mode_info;
  });
  // 0x200 bytes of control record followed by 0x100 bytes of mode record, matching the reserved
  // region 0x101000-0x1012FF.
  uint8_t const *a = phys_ptr<uint8_t>(0x101000, 0x300);
  v.area.assign(a, a + 0x300);
  v.regions = ranges(regions_list);
  // The fake firmware ends with this function, so its record has to be copied out here.
  v.allocated = fw.allocated;
  return v;
}

TEST(EfiVbe, ColourFieldsByPixelFormat)
{
  struct Case
  {
    uint32_t format;
    EFI_PIXEL_BITMASK masks;
    // For masks, the position is the lowest set bit and the size the number of set bits: 0x07E0
    // covers bits 5 to 10, giving size 6 at position 5. An empty mask gives 0 and 0, and
    // 0x80000000 gives size 1 at position 31.
    uint8_t fields[6]; // red size/pos, green size/pos, blue size/pos
  } const cases[] = {
    { 0, {}, { 8, 0, 8, 8, 8, 16 } },
    { 1, {}, { 8, 16, 8, 8, 8, 0 } },
    { 2, { 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000 }, { 8, 16, 8, 8, 8, 0 } },
    { 2, { 0x0000F800, 0x000007E0, 0x0000001F, 0 }, { 5, 11, 6, 5, 5, 0 } },
    { 2, { 0, 0x00F00000, 0x80000000, 0 }, { 0, 0, 4, 20, 1, 31 } },
  };
  for (Case const &c : cases)
    {
      Vbe_run v = vbe(mode(1920, 1080, c.format, c.masks, 2048), 0x7E9000);
      EXPECT_FALSE(v.run.ended);
      EXPECT_EQ(v.run.out, "");
      EXPECT_EQ(v.flags, 0x805u);
      EXPECT_EQ(v.control, 0x101000u);
      EXPECT_EQ(v.mode_rec, 0x101200u);
      EXPECT_EQ(v.regions, (Ranges{ { 0x100000, 0x100FFF, ".taken", Region::Boot, 0 },
                                    { 0x101000, 0x1012FF, ".vbe", Region::Root, 6 } }));
      // Starts from the fill value, so the comparison also fails if a byte is written that is not
      // listed here.
      std::vector<uint8_t> expect(0x300, 0xAA);
      uint8_t *ctl = expect.data(), *m = ctl + 0x200;
      // The size of the frame buffer in units of 64 KiB, rounded up: 0x7E9000 bytes are 0x7E full
      // units and a part, hence 0x7F.
      put_le16(ctl + 0x12, 0x7F);
      // Bytes per line come from the stride, not from the visible width: 2048 * 4 is 8192, where
      // 1920 * 4 would be 7680.
      put_le16(m + 0x10, 2048 * 4);
      put_le16(m + 0x12, 1920);
      put_le16(m + 0x14, 1080);
      m[0x19] = 32;
      std::memcpy(m + 0x1F, c.fields, 6);
      // Written as 64 bits, so it also fills the four bytes behind the 32-bit address field of the
      // VBE mode record.
      put_le64(m + 0x28, 0x1'2345'6000);
      EXPECT_EQ(v.area, expect) << "pixel format " << c.format;
    }
}

TEST(EfiVbe, TotalMemoryRoundsUpTo64KiB)
{
  struct Case
  {
    uint32_t size;
    // One byte more than 128 units counts as a 129th. 0xFFFF0001 bytes round up to 65536 units, of
    // which the 16-bit field keeps 0.
    uint16_t units;
  } const cases[] = { { 0x800000, 128 }, { 0x800001, 129 }, { 1, 1 }, { 0xFFFF0001, 0 } };
  for (Case const &c : cases)
    {
      Vbe_run v = vbe(mode(800, 600, 1), c.size);
      EXPECT_EQ(get_le16(&v.area[0x12]), c.units) << std::hex << c.size;
    }
}

TEST(EfiVbe, BlitOnlyModeKeepsTheFlagClear)
{
  // Format 3 can be drawn to only through the firmware. The records are still placed and linked,
  // but the flag that announces them stays clear.
  Vbe_run v = vbe(mode(1024, 768, 3, {}, 1024), 0x300000);
  EXPECT_EQ(v.flags, 0x5u);
  EXPECT_EQ(v.control, 0x101000u);
  EXPECT_EQ(v.mode_rec, 0x101200u);
  EXPECT_EQ(v.regions.back(), (Range{ 0x101000, 0x1012FF, ".vbe", Region::Root, 6 }));
  // Its page is taken from the firmware.
  EXPECT_EQ(v.allocated, (std::vector<std::pair<uint64_t, uint64_t>>{ { 0x101000, 1 } }));
  // Compared with the linear formats, the line length, the bits per pixel and the colour fields
  // are missing here: those bytes keep the fill value.
  std::vector<uint8_t> expect(0x300, 0xAA);
  put_le16(&expect[0x12], 0x30);
  put_le16(&expect[0x212], 1024);
  put_le16(&expect[0x214], 768);
  put_le64(&expect[0x228], 0x1'2345'6000);
  EXPECT_EQ(v.area, expect);
}

TEST(EfiVbe, NothingToDescribeOrNoRoom)
{
  // A frame buffer of size 0 ends the step silently, before anything is reserved: the only region
  // left is the taken page.
  Vbe_run none = vbe(mode(1024, 768, 1), 0);
  EXPECT_EQ(none.run.out, "");
  EXPECT_EQ(none.flags, 0x5u);
  EXPECT_EQ(none.control, 0u);
  EXPECT_EQ(none.regions.size(), 1u);
  EXPECT_EQ(none.area, std::vector<uint8_t>(0x300, 0xAA));

  // Without room the step prints a message and returns, so the boot goes on without VBE data.
  Vbe_run full = vbe(mode(1024, 768, 1), 0x300000, true);
  EXPECT_FALSE(full.run.ended);
  EXPECT_EQ(Ks::lf(full.run.out), "EFI: Unable to reserve region to hold VBE config.\n");
  EXPECT_EQ(full.flags, 0x5u);
  EXPECT_EQ(full.control, 0u);
  EXPECT_EQ(full.mode_rec, 0u);
  EXPECT_EQ(full.regions.size(), 1u);
}

TEST(EfiExitBootServices, FailureStops)
{
  Fake_firmware fw;
  fw.exit_status = EFI_INVALID_PARAMETER;
  auto r = Ks::run([] { efi.exit_boot_services(); });
  EXPECT_EQ(r.outcome, Sim::Reboot);
  // EFI error codes carry the top bit of the status word; the message shows the code without it.
  EXPECT_EQ(Ks::lf(r.out), "EFI: ExitBootServices failed: 2\n" + reboot_tail);
  EXPECT_EQ(fw.exit_key, 0x4711u);
}

TEST(EfiExitBootServices, DropsTheFirmwareConsole)
{
  for (bool firmware_console : { true, false })
    {
      Fake_firmware fw;
      // Starts as something other than nullptr, so that nullptr can only have been read inside the
      // run.
      Uart *after = &Ks::console();
      auto r = Ks::run([&] {
        efi.init(reinterpret_cast<EFI_HANDLE>(0x55), &fw.table);
        // A console set after init is not the firmware's, so leaving the boot services must not
        // remove it. The firmware's own console has to go, because its output calls end with the
        // boot services.
        if (!firmware_console)
          set_console_uart(&Ks::console());
        efi.exit_boot_services();
        after = console_uart();
      });
      EXPECT_FALSE(r.ended);
      EXPECT_EQ(fw.exit_handle, reinterpret_cast<EFI_HANDLE>(0x55));
      EXPECT_EQ(fw.exit_key, 0x4711u);
      EXPECT_EQ(after, firmware_console ? nullptr : &Ks::console());
    }
}

TEST(EfiExitBootServices, ChangedMapIsReadAgainAndTheExitRetried)
{
  struct
  {
    // How many map reads are followed by a change that makes the key stale. A further read is
    // needed after each, so 7 changes succeed on the 8th read, while with 8 changes the 8th
    // attempt fails as well and the loader stops.
    unsigned changes;
    bool stops;
  } const cases[] = { { 0, false }, { 1, false }, { 7, false }, { 8, true } };
  for (auto const &c : cases)
    {
      Fake_firmware fw;
      fw.add(EfiConventionalMemory, 0x40000000, 0x100);
      fw.add(EfiRuntimeServicesData, 0x7FFD0000, 0x10);
      fw.map_changes_after_reads = c.changes;
      alignas(8) uint8_t map[256];
      Efi_support::Final_memory_map final{};
      auto r = Ks::run([&] { efi.exit_boot_services(map, sizeof map, &final); });
      EXPECT_EQ(fw.maps_read, c.stops ? 8u : c.changes + 1) << c.changes;
      // Each read is followed by exactly one attempt to exit; a map is never tried twice.
      EXPECT_EQ(fw.exits_tried, fw.maps_read);
      if (c.stops)
        {
          EXPECT_EQ(r.outcome, Sim::Reboot);
          EXPECT_EQ(Ks::lf(r.out), "EFI: ExitBootServices failed: 2\n" + reboot_tail);
          continue;
        }
      EXPECT_FALSE(r.ended);
      // ExitBootServices accepts only the key of the current map, so the key of the last read has
      // to be handed over.
      EXPECT_EQ(fw.exit_key, fw.map_key);
      EXPECT_EQ(final.size, 2 * fw.desc_size);
      EXPECT_EQ(final.desc_size, fw.desc_size);
      EXPECT_EQ(final.version, 1u);
      // The caller's buffer holds the map that belongs to the accepted key, not one from an
      // earlier attempt.
      EXPECT_EQ(std::vector<uint8_t>(map, map + fw.map.size()), fw.map);
    }
}

TEST(EfiExitBootServices, MapThatDoesNotFitStops)
{
  Fake_firmware fw;
  fw.add(EfiConventionalMemory, 0x40000000, 0x100);
  // Room for 16 bytes, while the map has a single descriptor of 48.
  alignas(8) uint8_t map[16];
  auto r = Ks::run([&] { efi.exit_boot_services(map, sizeof map, nullptr, "the test buffer"); });
  EXPECT_EQ(r.outcome, Sim::Reboot);
  // The buffer that is too small is named before the stop.
  EXPECT_EQ(Ks::lf(r.out), "  EFI: the memory map of 48 bytes does not fit into the test buffer "
                           "of 16 bytes\nEFI: failed to get memory map"
                               + reboot_tail);
  // Without a map there is no key, so the exit must not be attempted.
  EXPECT_EQ(fw.exits_tried, 0u);

  // A firmware that fails otherwise names no buffer.
  fw.map_fails = true;
  auto failed = Ks::run([&] { efi.exit_boot_services(map, sizeof map); });
  EXPECT_EQ(Ks::lf(failed.out), "EFI: failed to get memory map" + reboot_tail);
}

TEST(EfiPresetFilter, OnlyConventionalMemoryIsFilled)
{
  Fake_firmware fw;
  // Unsorted, with two conventional descriptors that touch.
  fw.add(EfiConventionalMemory, 0x200000, 0x100);
  fw.add(EfiBootServicesData, 0x300000, 0x100);
  fw.add(EfiConventionalMemory, 0x100000, 0x100);
  fw.add(EfiLoaderData, 0x400000, 0x10);
  fw.add(EfiConventionalMemory, 0x410000, 0xF0);
  Sim::reset();
  Sim::add_ram(0x100000, 0x400000);
  std::memset(phys_map(0x100000, 0x400000), 0x11, 0x400000);
  auto r = Ks::run([] {
    set_firmware(uefi_firmware);
    // The range cuts through the map. The two touching descriptors give one piece,
    // 0x180000-0x2FFFFF, the boot services and loader data are passed over, and the rest is
    // 0x410000-0x47FFFF.
    preset_range(0x180000, 0x47FFFF, 0xCC);
    // The firmware choice is global, so it is put back before the run ends and does not reach
    // later tests.
    set_firmware(no_firmware);
  });
  EXPECT_FALSE(r.ended);
  EXPECT_EQ(Ks::lf(r.out), "Presetting memory           180000 -           2fffff to '0xcc'\n"
                           "Presetting memory           410000 -           47ffff to '0xcc'\n");
  auto byte = [](uint64_t a) { return *phys_ptr<uint8_t>(a); };
  // The probes sit on both sides of each border, so an end that is off by one byte shows up.
  EXPECT_EQ(byte(0x17FFFF), 0x11);
  EXPECT_EQ(byte(0x180000), 0xCC);
  EXPECT_EQ(byte(0x2FFFFF), 0xCC);
  EXPECT_EQ(byte(0x300000), 0x11);
  EXPECT_EQ(byte(0x40FFFF), 0x11);
  EXPECT_EQ(byte(0x410000), 0xCC);
  EXPECT_EQ(byte(0x47FFFF), 0xCC);
  EXPECT_EQ(byte(0x480000), 0x11);
  // The map was read into a pool of the firmware, which has to be returned exactly once.
  EXPECT_EQ(fw.pools_freed, 1u);
}

TEST(EfiPresetFilter, NoMemoryMapFillsNothing)
{
  Fake_firmware fw;
  fw.map_fails = true;
  auto r = Ks::run([] {
    set_firmware(uefi_firmware);
    preset_range(0x100000, 0x1FFFFF, 0xCC);
    set_firmware(no_firmware);
  });
  // Without a map no memory is known to be unused, so nothing is filled, and the boot is not
  // stopped for it.
  EXPECT_EQ(r.out, "");
}

TEST(EfiFirmwareMemory, EverythingButConventionalMemoryAndTheImageIsReserved)
{
  Fake_firmware fw;
  fw.loaded_image.ImageBase = reinterpret_cast<void *>(0x3AAEB000);
  // The image ends at 0x3AAEB000 + 0x4F200 = 0x3AB3A200, in the middle of its last page. Only the
  // image's bytes are spared: the rest of that page is reserved and joins the boot services code
  // and runtime data behind it, up to 0x3BFFFFFF.
  fw.loaded_image.ImageSize = 0x4F200;
  fw.add(EfiConventionalMemory, 0x00000000, 0x7F00);
  fw.add(EfiBootServicesData, 0x07F00000, 8); // a device tree
  fw.add(EfiConventionalMemory, 0x07F08000, 0x32BE2);
  // The image's pages, and the firmware's pool right below and behind it.
  fw.add(EfiLoaderData, 0x3AAEA000, 1);
  fw.add(EfiLoaderCode, 0x3AAEB000, 0x50);
  fw.add(EfiBootServicesCode, 0x3AB3B000, 0x4C5);
  fw.add(EfiRuntimeServicesData, 0x3B000000, 0x1000);
  fw.add(EfiReservedMemoryType, 0x3C000000, 0); // no pages: nothing
  fw.add(EfiMemoryMappedIO, 0x3F100000, 1);
  fw.add(EfiACPIReclaimMemory, 0x3F200000, 0x10);      // already reserved
  fw.add(EfiUnusableMemory, 0xFFFFFFFFFFFFF000, 0x10); // runs past the top
  auto r = Ks::run([] {
    init_memory_lists();
    // Added before the call, as ACPI memory is already in the list by then. The entry must stay as
    // it is and must not be added a second time.
    regions_list.add(Region(0x3F200000, 0x3F20FFFF, ".ACPI", Region::Arch, 3));
    efi.reserve_firmware_memory();
  });
  EXPECT_FALSE(r.ended);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ranges(regions_list),
            (Ranges{ { 0x07F00000, 0x07F07FFF, ".uefi", Region::Arch, 0 },
                     { 0x3AAEA000, 0x3AAEAFFF, ".uefi", Region::Arch, 0 },
                     { 0x3AB3A200, 0x3BFFFFFF, ".uefi", Region::Arch, 0 },
                     { 0x3F100000, 0x3F100FFF, ".uefi", Region::Arch, 0 },
                     { 0x3F200000, 0x3F20FFFF, ".ACPI", Region::Arch, 3 },
                     { 0xFFFFFFFFFFFFF000, 0xFFFFFFFFFFFFFFFE, ".uefi", Region::Arch, 0 } }));
  // Reserving only adds to the regions; the RAM list is left alone.
  EXPECT_EQ(ram_list.count(), 0u);
  EXPECT_EQ(fw.pools_freed, 1u);
}

TEST(EfiFirmwareMemory, Failures)
{
  for (bool fails : { true, false })
    {
      Fake_firmware fw;
      fw.add(EfiBootServicesData, 0, 1);
      // With fails set the version is wrong too, so the first pass also shows that a failed call
      // is reported before the version is looked at.
      fw.map_fails = fails;
      fw.desc_version = 2;
      auto r = Ks::run([] {
        init_memory_lists();
        efi.reserve_firmware_memory();
      });
      EXPECT_EQ(r.outcome, Sim::Reboot);
      EXPECT_EQ(Ks::lf(r.out),
                (fails ? std::string("EFI: failed to get memory map")
                       : std::string("EFI: unexpected memory descriptor version: 0x2\n"))
                    + reboot_tail);
      EXPECT_EQ(regions_list.count(), 0u);
    }
}

// The firmware's map for the claims: conventional memory around a piece of
// boot services data, the loader's image, conventional memory above.
void claim_map(Fake_firmware &fw)
{
  fw.add(EfiConventionalMemory, 0x100000, 0x100); // 0x100000-0x1FFFFF
  fw.add(EfiBootServicesData, 0x200000, 0x10);
  fw.add(EfiLoaderCode, 0x210000, 0x10);
  fw.add(EfiConventionalMemory, 0x220000, 0x1E0); // 0x220000-0x3FFFFF
}

TEST(EfiClaimPages, TakesTheConventionalPagesOfTheRange)
{
  struct
  {
    uint64_t begin, end;
    std::vector<std::pair<uint64_t, uint64_t>> allocated;
  } const cases[] = {
    { 0x180800, 0x1807FF + 0x1000, { { 0x180000, 2 } } }, // widened to whole pages
    { 0x1FF000, 0x220FFF, { { 0x1FF000, 1 }, { 0x220000, 1 } } },
    { 0x200000, 0x21FFFF, {} }, // the firmware's and the loader's own
    { 0x400000, 0x4FFFFF, {} }, // not in the map
  };
  for (auto const &c : cases)
    {
      Fake_firmware fw;
      claim_map(fw);
      auto r = Ks::run([&] { efi.claim_pages(c.begin, c.end); });
      EXPECT_FALSE(r.ended) << std::hex << c.begin;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(fw.allocated, c.allocated) << std::hex << c.begin;
      EXPECT_EQ(fw.maps_read, 1u);
      EXPECT_EQ(fw.pools_freed, 0u); // no pool is allocated for the map
    }
}

TEST(EfiClaimPages, RefusalStopsAndNothingOnceBootServicesAreLeft)
{
  Fake_firmware fw;
  claim_map(fw);
  fw.allocate_status = EFI_NOT_FOUND;
  // A single conventional page, so the refusal by the fake is the first and only allocation. The
  // loader stops, since it could not write there without owning the page.
  auto r = Ks::run([] { efi.claim_pages(0x3FF000, 0x3FFFFF); });
  EXPECT_EQ(r.outcome, Sim::Reboot);
  EXPECT_EQ(Ks::lf(r.out),
            "EFI: the firmware refuses the pages 3ff000-3fffff that the loader is to write: 14\n"
                + reboot_tail);

  Fake_firmware broken;
  claim_map(broken);
  broken.map_fails = true;
  auto m = Ks::run([] { efi.claim_pages(0x100000, 0x100FFF); });
  EXPECT_EQ(Ks::lf(m.out), "EFI: failed to get memory map" + reboot_tail);
  EXPECT_TRUE(broken.allocated.empty());

  Fake_firmware after;
  claim_map(after);
  // Set by hand in place of a real exit. Although the range holds conventional memory, the
  // firmware must not be called any more: not even the map is read.
  efi.boot_services_left = true;
  auto q = Ks::run([] { efi.claim_pages(0x100000, 0x3FFFFF); });
  EXPECT_FALSE(q.ended);
  EXPECT_TRUE(after.allocated.empty());
  EXPECT_EQ(after.maps_read, 0u);
}

} // namespace
