/*
 * Runs the device tree reader Dt on a simulated machine and compares its results, its console text
 * and the memory lists it fills with fixed expectations. A blob, read from a file or made by
 * patching bytes, goes into simulated RAM at one address, is adopted with init and then queried.
 * Code that may print or stop the machine is mostly called through Ks::run, which reports both.
 * Loading a blob starts a fresh machine, so a test works on one tree at a time. Memory tests also
 * share the global mem_manager, whose lists init_memory_lists prepares before setup_memory fills
 * them.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <libfdt.h>

#include "dt.h"
#include "dt_fixture.h"
#include "loader_harness.h"
#include "phys.h"
#include "region.h"
#include "sim_machine.h"

namespace {

// The expected region dumps depend on this address as well: in the firmware tree a reservation
// begins where the blob ends.
constexpr uint64_t DTB_BASE = 0x2000000;

// A fresh machine with blob in RAM at DTB_BASE.
void load_blob(std::vector<uint8_t> const &blob)
{
  Sim::reset();
  // Rounded up to whole 4 KiB pages and at least 64 KiB: a blob of 0x12345 bytes gets 0x13000
  // bytes of RAM, one of 0x800 gets 0x10000.
  Sim::add_ram(DTB_BASE, std::max<uint64_t>(0x10000, (blob.size() + 0xfff) & ~0xfffull));
  memcpy(phys_map(DTB_BASE, blob.size()), blob.data(), blob.size());
}

// A fresh machine with the fixture NAME.dtb in RAM at DTB_BASE.
std::vector<uint8_t> load(char const *name)
{
  std::vector<uint8_t> blob = Ks::read_dtb(name);
  // EXPECT rather than ASSERT, because the fatal form returns without a value and cannot be used
  // in a function that returns one. A missing fixture is thus reported, and the test goes on with
  // an empty blob.
  EXPECT_FALSE(blob.empty()) << name;
  load_blob(blob);
  return blob;
}

// Header fields and cells of a device tree are big-endian. The casts keep a first byte of 0x80 or
// more from being shifted into the sign bit of an int. The caller makes sure that at + 3 lies
// inside the vector.
uint32_t be32(std::vector<uint8_t> const &b, size_t at)
{
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// Counterpart of be32, shifting by 24, 16, 8 and 0: 0xfffffff4 is stored as ff ff ff f4. It
// overwrites four existing bytes and never grows the vector.
void put_be32(std::vector<uint8_t> &b, size_t at, uint32_t v)
{
  for (int i = 0; i < 4; ++i)
    b[at + i] = uint8_t(v >> (24 - 8 * i));
}

uint8_t *ram(uint64_t addr) { return static_cast<uint8_t *>(phys_map(addr, 1)); }

// A tree adopted outside any checked output.
struct Tree
{
  // The member initializer resets the machine and loads the blob before the body adopts it. A
  // second Tree therefore takes the RAM away from under the first one.
  explicit Tree(char const *name) : blob(load(name))
  {
    Ks::run([&] { dt.init(DTB_BASE); });
  }
  Dt::Node node(char const *path) const { return dt.node_by_path(path); }
  // The test's own copy, not the bytes dt reads; it supplies the expected size and contents.
  std::vector<uint8_t> blob;
  Dt dt;
};

TEST(DtInit, NullAddressLeavesNoTree)
{
  Dt dt;
  // ended tells whether the code under test stopped the machine instead of returning. Having no
  // tree is not an error at this point; check_have_fdt is what turns it into a stop.
  auto r = Ks::run([&] { dt.init(0); });
  EXPECT_FALSE(r.ended);
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(dt.have_fdt());
}

TEST(DtInit, AdoptsTreeInPlace)
{
  Tree t("bus");
  ASSERT_TRUE(t.dt.have_fdt());
  // The same host pointer, so the tree is used where it lies and not from a copy. Region names
  // later point into it.
  EXPECT_EQ(t.dt.fdt(), ram(DTB_BASE));
  EXPECT_EQ(t.dt.total_size(), t.blob.size());
}

TEST(DtInit, HeaderCheckFailureDropsTree)
{
  struct Case
  {
    unsigned offset;
    uint8_t byte;
    char const *out;
  } const cases[] = {
    { 0, 0xde, "DT: FDT sanity check failed: FDT_ERR_BADMAGIC (-9)\r\n" },
    // last_comp_version 0x12: a format newer than libfdt reads.
    { 27, 0x12, "DT: FDT sanity check failed: FDT_ERR_BADVERSION (-10)\r\n" },
  };
  for (Case const &c : cases)
    {
      // Loaded again for each case, since the previous one left its changed byte in RAM.
      load("bus");
      // Offset 0 is the first byte of the magic number, and 27 the lowest byte of the big-endian
      // field at 24 to 27.
      ram(DTB_BASE)[c.offset] = c.byte;
      Dt dt;
      auto r = Ks::run([&] { dt.init(DTB_BASE); });
      EXPECT_FALSE(r.ended);
      EXPECT_EQ(r.out, c.out);
      EXPECT_FALSE(dt.have_fdt());
    }
}

// Trees that pass the header check but would fault or never end in the
// walks: rejected with the same message before anything walks them.
TEST(DtInit, StructureCheckFailureDropsTree)
{
  std::vector<uint8_t> const bus = Ks::read_dtb("bus");
  // The header holds the total size at offset 4, the start of the structure block at 8 and the
  // start of the strings block at 12.
  size_t const off_struct = be32(bus, 8), off_strings = be32(bus, 12);
  // Inserting bytes ahead of the structure block moves the strings too only if they come after it.
  // The patched offsets below rely on that order.
  ASSERT_LT(off_struct, off_strings);

  // The structure block two bytes further on, its tags no longer 4-byte
  // aligned.
  std::vector<uint8_t> shifted(bus.begin(), bus.begin() + off_struct);
  shifted.insert(shifted.end(), 2, 0);
  shifted.insert(shifted.end(), bus.begin() + off_struct, bus.end());
  // Size and both offsets grow by the same 2 bytes, so the header still describes the moved blocks
  // correctly and the alignment is what remains to be rejected.
  put_be32(shifted, 4, uint32_t(shifted.size()));
  put_be32(shifted, 8, uint32_t(off_struct + 2));
  put_be32(shifted, 12, uint32_t(off_strings + 2));

  // A property whose length wraps the step to the next tag round to the
  // property itself or to 4 bytes before it; its name stays valid.
  static char const value[] = "psci\0spin-table";
  // The search includes the final NUL that sizeof counts, 16 bytes in total, so it finds the
  // complete two-string list.
  auto at = std::search(bus.begin(), bus.end(), value, value + sizeof value);
  ASSERT_NE(at, bus.end());
  // A property is a tag, a length and a name offset of 4 bytes each, then the value. The length
  // thus stands 8 bytes before the value and the tag 12 bytes before it.
  size_t const len_field = size_t(at - bus.begin()) - 8;
  std::vector<uint8_t> still = bus, back = bus;
  // In 32 bits 0xfffffff4 is -12, so value plus length lands on the property's own tag; 0xfffffff0
  // is -16 and lands 4 bytes ahead of that tag.
  put_be32(still, len_field, 0xfffffff4);
  put_be32(back, len_field, 0xfffffff0);

  struct Case
  {
    char const *what;
    std::vector<uint8_t> const &blob;
    char const *out;
  } const cases[] = {
    { "unaligned structure block", shifted,
      "DT: FDT sanity check failed: FDT_ERR_BADSTRUCTURE (-11)\r\n" },
    { "step stands still", still, "DT: FDT sanity check failed: FDT_ERR_BADSTRUCTURE (-11)\r\n" },
    { "step goes back", back, "DT: FDT sanity check failed: FDT_ERR_BADSTRUCTURE (-11)\r\n" },
  };
  for (Case const &c : cases)
    {
      load_blob(c.blob);
      Dt dt;
      // init reports the fault and returns. The caller finds out through have_fdt, not through a
      // stop.
      auto r = Ks::run([&] { dt.init(DTB_BASE); });
      EXPECT_FALSE(r.ended) << c.what;
      EXPECT_EQ(r.out, c.out) << c.what;
      EXPECT_FALSE(dt.have_fdt()) << c.what;
    }
}

// Trees found by fuzzing, kept with the fuzzer's regression inputs: a
// property length of 0xfffffff4 that made the memory node search loop for
// ever, a tree that made the memory setup read past the end of the blob, and
// a version 13 tree on which libfdt's full check read through a null pointer.
TEST(DtInit, FuzzFoundTreesDropped)
{
  struct Case
  {
    char const *file;
    char const *out;
  } const cases[] = {
    { "hang-prop-length.dtb", "DT: FDT sanity check failed: FDT_ERR_BADSTRUCTURE (-11)\r\n" },
    { "read-past-end.dtb", "DT: FDT sanity check failed: FDT_ERR_BADSTRUCTURE (-11)\r\n" },
    { "old-version.dtb", "DT: FDT sanity check failed: FDT_ERR_BADVERSION (-10)\r\n" },
  };
  for (Case const &c : cases)
    {
      std::vector<uint8_t> blob
          = Ks::read_file(std::string(KS_SOURCE_DIR) + "/fuzz/regressions/dt/" + c.file);
      // A file that cannot be read must fail here under its own name, not later as a puzzling
      // mismatch of messages.
      ASSERT_FALSE(blob.empty()) << c.file;
      load_blob(blob);
      Dt dt;
      auto r = Ks::run([&] { dt.init(DTB_BASE); });
      EXPECT_FALSE(r.ended) << c.file;
      EXPECT_EQ(r.out, c.out) << c.file;
      EXPECT_FALSE(dt.have_fdt()) << c.file;
    }
}

TEST(DtInit, CheckHaveFdt)
{
  // Never given to init, so it holds no tree and the check must end in a reboot after the message
  // and the key prompt.
  Dt none;
  auto r = Ks::run([&] { none.check_have_fdt(); });
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.outcome, Sim::Reboot);
  EXPECT_EQ(Ks::lf(r.out), "This platform needs a device tree, please provide one.\n"
                           "\n\e[1mKey press reboots...\e[m\nRebooting.\n\n");

  Tree t("bus");
  // With a tree adopted the same check returns silently, so it can stand in front of code that
  // needs one.
  r = Ks::run([&] { t.dt.check_have_fdt(); });
  EXPECT_FALSE(r.ended);
  EXPECT_EQ(r.out, "");
}

TEST(DtLookup, PathPhandleCompatibleAndWalks)
{
  Tree t("bus");
  Dt::Node serial = t.node("/soc/serial@7e201000");
  ASSERT_TRUE(serial.is_valid());
  EXPECT_FALSE(t.node("/nothing").is_valid());
  // Nodes are compared by their offset in the blob, which identifies a node whichever lookup found
  // it.
  EXPECT_EQ(t.dt.node_by_phandle(0x17).offset(), serial.offset());
  EXPECT_FALSE(t.dt.node_by_phandle(0x18).is_valid());
  EXPECT_EQ(t.dt.node_by_compatible("arm,pl011").offset(), serial.offset());
  EXPECT_FALSE(t.dt.node_by_compatible("arm,pl010").is_valid());
  EXPECT_EQ(serial.parent().offset(), t.node("/soc").offset());
  // libfdt gives the root node offset 0, so this says that the parent of /soc is the root.
  EXPECT_EQ(t.node("/soc").parent().offset(), 0);

  std::vector<std::string> names;
  // The walk stays on one level and ends with an invalid node. The devices below inner@7e300000
  // and bad-ranges, used by the translation test, must not turn up in the list.
  for (Dt::Node c = t.node("/soc").first_subnode(); c.is_valid(); c = c.next_subnode())
    names.push_back(c.name());
  EXPECT_EQ(names, (std::vector<std::string>{ "serial@7e201000", "inner@7e300000", "bad-ranges" }));
  EXPECT_FALSE(t.node("/no-status").first_subnode().is_valid());
}

TEST(DtNode, MessagePrefixes)
{
  Tree t("bus");
  auto r = Ks::run([&] {
    Dt::print("plain %d\n", 1);
    // The root has an empty name in the blob and is shown as a slash. A lookup that found nothing
    // still gives a node that can print, marked @-1.
    t.node("/").print("root\n");
    t.node("/soc/serial@7e201000").print("unit %s\n", "address");
    t.node("/nothing").print("no node\n");
  });
  EXPECT_EQ(Ks::lf(r.out), "DT: plain 1\n"
                           "DT[/]: root\n"
                           "DT[serial@7e201000]: unit address\n"
                           "DT[@-1]: no node\n");
}

TEST(DtNode, StatusDecidesEnabled)
{
  // A node counts as enabled unless its status is a valid string other than the accepted
  // spellings. The comparison heeds case, and a damaged status gives a message but leaves the node
  // enabled.
  Tree t("bus");
  struct Case
  {
    char const *path;
    bool enabled;
    char const *out;
  } const cases[] = {
    { "/status-ok", true, "" },
    { "/status-okay", true, "" },
    { "/status-disabled", false, "" },
    { "/status-Okay", false, "" },
    { "/no-status", true, "" },
    { "/status-empty", true, "DT[status-empty]: Property 'status' does not hold a valid string." },
    { "/status-unterminated", true,
      "DT[status-unterminated]: Property 'status' does not hold a valid string." },
  };
  for (Case const &c : cases)
    {
      // Starts as the opposite of the expected answer, so a call that never assigns it cannot
      // pass.
      bool enabled = !c.enabled;
      auto r = Ks::run([&] { enabled = t.node(c.path).is_enabled(); });
      EXPECT_EQ(enabled, c.enabled) << c.path;
      EXPECT_EQ(r.out, c.out) << c.path;
    }
}

TEST(DtNode, PropertiesAndStringLists)
{
  Tree t("bus");
  Dt::Node root = t.node("/");
  // 99 is a marker: it shows below that a lookup that fails leaves the count alone. The compatible
  // string has 14 characters and a NUL, 15 bytes, of which 15 / 4 gives 3 cells.
  uint32_t cells = 99;
  // 15 bytes: whole cells only.
  EXPECT_NE(root.get_prop("compatible", &cells), nullptr);
  EXPECT_EQ(cells, 3u);
  cells = 99;
  // The name is matched as a whole: compatible must not answer for the longer compatibles.
  EXPECT_EQ(root.get_prop("compatibles", &cells), nullptr);
  EXPECT_EQ(cells, 99u);
  EXPECT_STREQ(root.get_prop_str("compatible"), "test,bus-board");
  EXPECT_EQ(root.get_prop_str("model"), nullptr);

  Dt::Node s = t.node("/strings");
  EXPECT_TRUE(s.has_prop_string("enable-method", "psci"));
  EXPECT_TRUE(s.has_prop_string("enable-method", "spin-table"));
  // Entries of the list are compared in full, so spin does not match the start of spin-table.
  EXPECT_FALSE(s.has_prop_string("enable-method", "spin"));
  EXPECT_FALSE(s.has_prop_string("method", "psci"));
}

TEST(DtNode, CellCounts)
{
  // Counts of up to two cells are accepted here, as they fit a 64-bit value, and a size count of 0
  // is valid. In the last case the message shows -14, libfdt's error FDT_ERR_BADNCELLS, where a
  // count would stand.
  Tree t("bus");
  struct Case
  {
    char const *path;
    bool ok;
    uint32_t ac, sc;
    char const *out;
  } const cases[] = {
    { "/", true, 2, 1, "" },
    { "/soc", true, 1, 1, "" },
    { "/no-status", true, 2, 1, "" },
    { "/no-size", true, 1, 0, "" },
    { "/wide", false, 0, 0, "DT[wide]: Unsupported value for address/size cells: 3/1\r\n" },
    { "/wide-size", false, 0, 0,
      "DT[wide-size]: Unsupported value for address/size cells: 1/3\r\n" },
    { "/bad-size-cells", false, 0, 0,
      "DT[bad-size-cells]: Unsupported value for address/size cells: 1/-14\r\n" },
  };
  for (Case const &c : cases)
    {
      uint32_t ac = 77, sc = 77;
      bool ok = !c.ok;
      auto r = Ks::run([&] { ok = t.node(c.path).get_cells(ac, sc); });
      EXPECT_EQ(ok, c.ok) << c.path;
      EXPECT_EQ(r.out, c.out) << c.path;
      // After a refusal the two outputs are not checked, so callers should not rely on them.
      if (c.ok)
        {
          EXPECT_EQ(ac, c.ac) << c.path;
          EXPECT_EQ(sc, c.sc) << c.path;
        }
    }
}

TEST(DtNode, Reg)
{
  Tree t("bus");
  // Two fields per entry, address and size. The cell counts of the parent bus, passed to get_reg,
  // decide how many cells each field takes.
  Dt::Array_prop<2> reg;
  Dt::Node soc = t.node("/soc");
  ASSERT_TRUE(t.node("/soc/serial@7e201000").get_reg(soc, reg));
  // len counts cells and elem_size the cells of one entry. With 1 + 1 cells per entry, 4 cells
  // make 4 / 2 = 2 entries; get takes the entry first, then the field.
  EXPECT_EQ(reg.len, 4u);
  EXPECT_EQ(reg.elem_size, 2u);
  EXPECT_EQ(reg.elements(), 2u);
  EXPECT_EQ(reg.get(1, 0), 0x7e202000u);
  EXPECT_EQ(reg.get(1, 1), 0x100u);

  // 4 cells of 2 + 1 cell entries: rejected without a message.
  Dt::Node root = t.node("/");
  // 4 cells do not divide by 3, so the call fails, yet len and elem_size are already filled in.
  // Only the return value tells whether the entries may be used.
  EXPECT_FALSE(t.node("/odd-reg").get_reg(root, reg));
  EXPECT_EQ(reg.len, 4u);
  EXPECT_EQ(reg.elem_size, 3u);

  // This bus has no size cells, so an entry is one address cell and its size reads as 0.
  ASSERT_TRUE(t.node("/no-size/dev@5").get_reg(t.node("/no-size"), reg));
  EXPECT_EQ(reg.elements(), 1u);
  EXPECT_EQ(reg.get(0, 0), 5u);
  EXPECT_EQ(reg.get(0, 1), 0u);

  // A node without reg fails too and sets len back to 0, so entries of the earlier call do not
  // linger.
  EXPECT_FALSE(t.node("/no-status").get_reg(root, reg));
  EXPECT_EQ(reg.len, 0u);
  EXPECT_FALSE(t.node("/soc/serial@7e201000").get_reg(t.node("/nothing"), reg));

  // Not read below a bus with unsupported cell counts.
  auto r = Ks::run([&] { EXPECT_FALSE(t.node("/wide/dev@0").get_reg(t.node("/wide"), reg)); });
  EXPECT_EQ(r.out, "DT[wide]: Unsupported value for address/size cells: 3/1\r\n");
  r = Ks::run([&] { EXPECT_FALSE(t.node("/wide-size/dev@0").get_reg(t.node("/wide-size"), reg)); });
  EXPECT_EQ(r.out, "DT[wide-size]: Unsupported value for address/size cells: 1/3\r\n");
}

TEST(DtNode, ArrayPropPreconditions)
{
  // reg has two entries of two fields here, so the index 2 is the first one out of bounds in
  // either direction.
  Tree t("bus");
  Dt::Array_prop<2> reg;
  ASSERT_TRUE(t.node("/soc/serial@7e201000").get_reg(t.node("/soc"), reg));
  struct Case
  {
    unsigned element, cell;
    char const *line, *expr;
  } const cases[] = {
    { 0, 2, "pkg/kernstart/server/src/dt.h:68: ", "Assertion `cell < N' failed.\n" },
    { 2, 0, "pkg/kernstart/server/src/dt.h:69: ", "Assertion `element < elements()' failed.\n" },
  };
  for (Case const &c : cases)
    {
      auto r = Ks::run([&] { reg.get(c.element, c.cell); });
      EXPECT_EQ(r.outcome, Sim::Reboot);
      std::string out = Ks::lf(r.out);
      // rfind with position 0 tests for a prefix. The expected text includes the place of the
      // assertion in dt.h, so moving it there means changing the strings here.
      EXPECT_EQ(out.rfind(c.line, 0), 0u) << out;
      EXPECT_NE(out.find(std::string(c.expr) + "Assertion\n"), std::string::npos) << out;
    }
}

TEST(DtCells, ReadCells)
{
  static uint8_t const cells[]
      = { 0x11, 0x22, 0x33, 0x44, 0x00, 0x00, 0x00, 0x01, 0xfe, 0x00, 0x00, 0x02, 0x00 };
  // none starts at 1 because reading zero cells must give 0.
  uint64_t one = 0, two = 0, three = 0, none = 1;
  auto r = Ks::run([&] {
    one = Dt::read_cells(cells, 1);
    two = Dt::read_cells(cells, 2);
    none = Dt::read_cells(cells, 0);
    // Divides the output: the reads of one, two and zero cells must print nothing, the read of
    // three must print the message.
    printf("--\n");
    three = Dt::read_cells(cells, 3);
  });
  EXPECT_EQ(one, 0x11223344u);
  EXPECT_EQ(two, 0x1122334400000001u);
  EXPECT_EQ(none, 0u);
  // Three cells are 12 bytes and do not fit 64 bits. After the message the last two cells remain,
  // 00000001 and fe000002, the first having been shifted out.
  EXPECT_EQ(three, 0x00000001fe000002u);
  EXPECT_EQ(Ks::lf(r.out), "--\nDT: Cell size 12 larger than provided storage type 8!\n");
}

TEST(DtTranslate, RegThroughBuses)
{
  // On /soc the address 0x7e201000 lies 0x201000 into a range that begins at 0x7e000000 and maps
  // to 0xfe000000, giving 0xfe201000. dev@100 passes two buses on its way to 0xfe300100. An entry
  // number past the end, here 2 of 2, fails silently.
  Tree t("bus");
  struct Case
  {
    char const *node;
    unsigned element;
    bool ok;
    uint64_t addr, size;
    char const *out;
  } const cases[] = {
    // First of two matching ranges entries.
    { "/soc/serial@7e201000", 0, true, 0xfe201000, 0x200, "" },
    { "/soc/serial@7e201000", 1, true, 0xfe202000, 0x100, "" },
    { "/soc/serial@7e201000", 2, false, 0, 0, "" },
    { "/soc/inner@7e300000/dev@100", 0, true, 0xfe300100, 0x10, "" },
    { "/identity/dev@1000", 0, true, 0x1000, 0x100, "" },
    { "/unmapped/dev@1000", 0, false, 0, 0, "" },
    { "/soc/bad-ranges/dev@0", 0, false, 0, 0,
      "DT[bad-ranges]: Unexpected ranges property size.\r\n" },
  };
  for (Case const &c : cases)
    {
      Dt::Node n = t.node(c.node);
      // The registers are read with the cell counts of the parent, and the translation starts at
      // that same bus.
      Dt::Node p = n.parent();
      Dt::Array_prop<2> reg;
      ASSERT_TRUE(n.get_reg(p, reg)) << c.node;
      uint64_t a = 1, s = 1;
      bool ok = !c.ok;
      auto r = Ks::run([&] { ok = t.dt.translate_reg(p, reg, c.element, &a, &s); });
      EXPECT_EQ(ok, c.ok) << c.node;
      EXPECT_EQ(r.out, c.out) << c.node;
      if (c.ok)
        {
          EXPECT_EQ(a, c.addr) << c.node;
          EXPECT_EQ(s, c.size) << c.node;
          // Both output pointers may be null when just the answer is wanted.
          EXPECT_TRUE(t.dt.translate_reg(p, reg, c.element, nullptr, nullptr));
        }
      else
        EXPECT_EQ(a, 1u) << c.node;
    }
}

TEST(DtTranslate, RangeBounds)
{
  // The range of /soc runs from 0x7e000000 up to 0x7f800000. 0x7f7fff00 with size 0x100 ends
  // exactly there and passes; one byte more, or a start one byte below the range, is refused.
  // Addresses at the root are already final.
  Tree t("bus");
  struct Case
  {
    char const *bus;
    uint64_t addr, size;
    bool ok;
    uint64_t result;
  } const cases[] = {
    { "/", 0x123456789, 0x10, true, 0x123456789 },
    { "/soc", 0x7e000000, 0x1800000, true, 0xfe000000 },
    { "/soc", 0x7f7fff00, 0x100, true, 0xff7fff00 },
    { "/soc", 0x7f7fff00, 0x101, false, 0 },
    { "/soc", 0x7dffffff, 0x1, false, 0 },
    { "/identity", 0xffffffff, 0x1, true, 0xffffffff },
  };
  for (Case const &c : cases)
    {
      uint64_t a = c.addr, s = c.size;
      bool ok = !c.ok;
      auto r = Ks::run([&] { ok = t.dt.translate_address(t.node(c.bus), a, s); });
      EXPECT_EQ(ok, c.ok) << c.bus << " " << std::hex << c.addr;
      EXPECT_EQ(r.out, "");
      // Translation moves the address only; the size stays as it was, on failure too.
      EXPECT_EQ(s, c.size);
      if (c.ok)
        {
          EXPECT_EQ(a, c.result) << c.bus << " " << std::hex << c.addr;
        }
    }

  uint64_t a = 0, s = 1;
  auto r = Ks::run([&] { EXPECT_FALSE(t.dt.translate_address(t.node("/wide"), a, s)); });
  EXPECT_EQ(r.out, "DT[wide]: Unsupported value for address/size cells: 3/1\r\n");
}

// Builds one expected line of a region dump. The end is inclusive: begin 0x3000 and size 0x1000
// print 3000 and 3fff. Values are padded to 9 digits and longer ones widen the line. Labels come
// already padded to 6 characters.
std::string region_line(uint64_t begin, uint64_t size, char const *label, char const *name)
{
  char b[128];
  snprintf(b, sizeof b, "    [%9llx, %9llx] {%9llx} %s %s\n", (unsigned long long)begin,
           (unsigned long long)(begin + size - 1), (unsigned long long)size, label, name);
  return b;
}

TEST(DtMemory, Pi5LikeTree)
{
  Tree t("pi5");
  std::string setup_out;
  auto r = Ks::run([&] {
    init_memory_lists();
    t.dt.setup_memory();
    // Pushes buffered text out to the console before its contents are read in the middle of the
    // run. Otherwise a message of setup_memory could go unseen here and show up among the dumps.
    fflush(stdout);
    setup_out = Ks::console().out;
    mem_manager.ram->dump();
    mem_manager.regions->dump();
  });
  EXPECT_FALSE(r.ended);
  EXPECT_EQ(setup_out, "");
  std::string dumps = Ks::lf(r.out);
  // Dumps show names without their leading dot. The node nvram@3f800000 has two entries and so
  // yields two regions; they are listed although they lie outside RAM.
  EXPECT_EQ(dumps, "Regions of list 'RAM'\n" + region_line(0, 0x3f800000, "Ram   ", "ram")
                       + region_line(0x40000000, 0xbc000000, "Ram   ", "ram")
                       + region_line(0x100000000, 0x100000000, "Ram   ", "ram")
                       + region_line(0x300000000, 0x100000, "Ram   ", "ram")
                       + "Regions of list 'regions'\n" + region_line(0, 0x80000, "Arch  ", "atf@0")
                       + region_line(DTB_BASE, t.blob.size(), "Root  ", "dtb")
                       + region_line(0x3f000000, 0x1000, "Arch  ", "memreserve")
                       + region_line(0x3f800000, 0x1000, "Arch  ", "nvram@3f800000")
                       + region_line(0x3f900000, 0x2000, "Arch  ", "nvram@3f800000"));

  // Ordered by address; the reserved names lie in the blob itself.
  ASSERT_EQ(mem_manager.regions->count(), 5u);
  Region const *reg = mem_manager.regions->begin();
  EXPECT_STREQ(reg[2].name(), ".memreserve");
  EXPECT_EQ(reg[2].type(), Region::Arch);
  EXPECT_EQ(reg[2].sub_type(), 0);
  // Names of reserved regions are pointers into the adopted tree, not copies, so the blob must
  // stay in place as long as the lists are used.
  uint8_t const *blob = static_cast<uint8_t const *>(t.dt.fdt());
  for (int i : { 0, 3, 4 })
    {
      uint8_t const *name = reinterpret_cast<uint8_t const *>(reg[i].name());
      EXPECT_TRUE(name >= blob && name < blob + t.blob.size()) << i;
      EXPECT_EQ(reg[i].type(), Region::Arch);
      EXPECT_EQ(reg[i].sub_type(), 0);
      EXPECT_FALSE(reg[i].eager());
    }
  EXPECT_STREQ(reg[1].name(), ".dtb");
  EXPECT_EQ(reg[1].type(), Region::Root);
  EXPECT_EQ(reg[1].sub_type(), 0);
  // Compares pointers: both regions come from one node and share its name.
  EXPECT_EQ(reg[3].name(), reg[4].name());
  for (Region const &ram : *mem_manager.ram)
    {
      EXPECT_STREQ(ram.name(), ".ram");
      EXPECT_EQ(ram.type(), Region::Ram);
      EXPECT_EQ(ram.sub_type(), 0);
    }
}

TEST(DtMemory, FirmwareTree)
{
  Tree t("firmware");
  // Reservations are cut around the tree itself. With a blob of 0x1800 bytes the last expected
  // region would start at DTB_BASE + 0x1800 and have 0x20000 - 0x1800 = 0x1e800 bytes.
  uint64_t const dtb_end = DTB_BASE + t.blob.size();
  auto r = Ks::run([&] {
    init_memory_lists();
    t.dt.setup_memory();
    mem_manager.ram->dump();
    mem_manager.regions->dump();
  });
  EXPECT_FALSE(r.ended);
  // Placeholders of size 0 add nothing; the RAM below the inner bus is
  // translated through the outer bus too; the reservation block adds only
  // what nothing holds yet.
  EXPECT_EQ(Ks::lf(r.out),
            "Regions of list 'RAM'\n" + region_line(0, 0x10000000, "Ram   ", "ram")
                + region_line(0x80001000, 0x1000, "Ram   ", "ram") + "Regions of list 'regions'\n"
                + region_line(0, 0x1000, "Arch  ", "memreserve")
                + region_line(0x3000, 0x1000, "Arch  ", "memreserve")
                + region_line(0x4000, 0x2000, "Arch  ", "fw@4000")
                + region_line(0x6000, 0x1000, "Arch  ", "memreserve")
                + region_line(0x10000, 0x1000, "Arch  ", "same@10000")
                + region_line(DTB_BASE, t.blob.size(), "Root  ", "dtb")
                + region_line(dtb_end, DTB_BASE + 0x20000 - dtb_end, "Arch  ", "memreserve"));
}

TEST(DtMemory, EntriesPastTheTopAreCutThere)
{
  Tree t("top");
  auto r = Ks::run([&] {
    init_memory_lists();
    t.dt.setup_memory();
    mem_manager.ram->dump();
    mem_manager.regions->dump();
  });
  EXPECT_FALSE(r.ended) << r.out;
  // Cut at the top, the entries then meet the lists' own address limit.
  std::string const cut = " runs past the top of the address space, cut there\n";
  // The figure is 2^64 - 1 shifted right by 20. The highest address the lists hold is one below
  // the top, fffffffffffffffe.
  std::string const limit = " due to 17592186044415 MB address limit\n";
  // The reservation from ffffffffd0000000 is cut at the top and then meets the fw region, which
  // holds e0000000 to fffffffffffffffe in its last 4 GiB. What remains is the 0x10000000 bytes
  // below fw and the single topmost byte, which the limit drops.
  EXPECT_EQ(
      Ks::lf(r.out),
      "DT[memory@ffffffff00000000]: reg entry ffffffff00000000 of size 200000000" + cut
          + "  Limiting 'RAM' region   [ffffffff00000000, ffffffffffffffff] {100000000} to  "
            " [ffffffff00000000, fffffffffffffffe] { ffffffff}"
          + limit + "DT[fw@ffffffffe0000000]: reg entry ffffffffe0000000 of size 40000000" + cut
          + "  Limiting 'regions' region   [ffffffffe0000000, ffffffffffffffff] { 20000000} "
            "to   [ffffffffe0000000, fffffffffffffffe] { 1fffffff}"
          + limit + "DT: reserved entry ffffffffd0000000 of size 40000000" + cut
          + "  Dropping 'regions' region   [ffffffffffffffff, ffffffffffffffff] {        1}" + limit
          + "Regions of list 'RAM'\n" + region_line(0xffffffff00000000, 0xffffffff, "Ram   ", "ram")
          + "Regions of list 'regions'\n" + region_line(DTB_BASE, t.blob.size(), "Root  ", "dtb")
          + region_line(0xffffffffd0000000, 0x10000000, "Arch  ", "memreserve")
          + region_line(0xffffffffe0000000, 0x1fffffff, "Arch  ", "fw@ffffffffe0000000"));
}

// What the tree describes is what the lists get: RAM in the last KiB of
// the address space (up to the lists' address limit), reserved entries of
// one byte, and no RAM from a bus entry whose end wraps around 2^64.
TEST(DtMemory, EdgesOfTheAddressSpace)
{
  Tree t("edges");
  auto r = Ks::run([&] {
    init_memory_lists();
    t.dt.setup_memory();
    mem_manager.ram->dump();
    mem_manager.regions->dump();
  });
  EXPECT_FALSE(r.ended) << r.out;
  EXPECT_EQ(Ks::lf(r.out),
            "  Limiting 'RAM' region   [fffffffffffffc01, ffffffffffffffff] {      3ff} to  "
            " [fffffffffffffc01, fffffffffffffffe] {      3fe} due to 17592186044415 MB address "
            "limit\n"
            "Regions of list 'RAM'\n"
                + region_line(0, 0x10000000, "Ram   ", "ram")
                + region_line(0xfffffffffffffc01, 0x3fe, "Ram   ", "ram")
                + "Regions of list 'regions'\n" + region_line(0x3000, 1, "Arch  ", "byte@3000")
                + region_line(0x5000, 1, "Arch  ", "memreserve")
                + region_line(DTB_BASE, t.blob.size(), "Root  ", "dtb"));

  // The bus entry alone: the wrapped end does not make it fit the range.
  Dt::Node n = t.node("/bus/memory@fffffffffffff000");
  Dt::Array_prop<2> reg;
  // The registers themselves read fine; it is the translation that must refuse the entry. A
  // wrapped end is a small number, and a check of the end alone would take it to lie inside the
  // range.
  ASSERT_TRUE(n.get_reg(n.parent(), reg));
  uint64_t a = 1, s = 1;
  EXPECT_FALSE(t.dt.translate_reg(n.parent(), reg, 0, &a, &s));
  // Shows that the bus does map addresses within its range: 0x1800 becomes 0x40000800, an offset
  // of 0x3ffff000.
  uint64_t inside = 0x1800, size = 0x800;
  EXPECT_TRUE(t.dt.translate_address(t.node("/bus"), inside, size));
  EXPECT_EQ(inside, 0x40000800u);
}

TEST(DtTranslate, EmptyRangesPassOnToTheOuterBus)
{
  Tree t("firmware");
  // The empty ranges of the inner bus leave 0x1000 as it is, then the outer bus adds 0x80000000.
  uint64_t a = 0x1000, s = 0x1000;
  bool ok = false;
  auto r = Ks::run([&] { ok = t.dt.translate_address(t.node("/outer@80000000/inner"), a, s); });
  EXPECT_TRUE(ok);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(a, 0x80001000u);
  EXPECT_EQ(s, 0x1000u);

  // Beyond what the outer bus maps: no translation.
  a = 0x10000000;
  EXPECT_FALSE(t.dt.translate_address(t.node("/outer@80000000/inner"), a, s));
}

// Every device tree of Debian's arm64 kernel package that the build keeps
// in its download cache (make's CACHE, wherever that is; KS_DTB_TREES names
// another folder, such as a whole unpacked package): adopted, and memory set
// up without a stop but the overlap report.
TEST(DtMemory, PackagedTrees)
{
  char const *env = getenv("KS_DTB_TREES");
  char const *cache = getenv("KS_CACHE_DIR");
  // KS_DTB_TREES wins, then a cache folder from the environment if not empty, then the one set at
  // build time. The last two get /dtbs appended.
  std::string dir = env ? env : std::string(cache && *cache ? cache : KS_CACHE_DIR) + "/dtbs";
  std::vector<std::string> files;
  std::vector<std::string> dirs{ dir };
  // Walks the folders with a stack of its own. Folders that cannot be opened are passed over, so a
  // missing cache leads to the skip below and not to a failure.
  while (!dirs.empty())
    {
      std::string d = dirs.back();
      dirs.pop_back();
      DIR *h = opendir(d.c_str());
      if (!h)
        continue;
      while (dirent *e = readdir(h))
        {
          std::string n = e->d_name;
          // Without this the walk would enter the same folder over and over.
          if (n == "." || n == "..")
            continue;
          if (e->d_type == DT_DIR)
            dirs.push_back(d + "/" + n);
          else if (n.size() > 4 && n.compare(n.size() - 4, 4, ".dtb") == 0)
            files.push_back(d + "/" + n);
        }
      closedir(h);
    }
  if (files.empty())
    GTEST_SKIP() << "no device trees in " << dir << " (tools/fetch-dtbs puts them there)";
  // readdir promises no order; sorting makes runs and their failures repeatable.
  std::sort(files.begin(), files.end());
  for (std::string const &f : files)
    {
      std::vector<uint8_t> blob = Ks::read_file(f);
      load_blob(blob);
      Dt dt;
      auto r = Ks::run([&] {
        dt.init(DTB_BASE);
        init_memory_lists();
        dt.setup_memory();
      });
      EXPECT_TRUE(dt.have_fdt()) << f;
      if (r.ended)
        {
          // Reserved-memory nodes that overlap each other stop the boot with
          // the overlap report (some phone trees have them); nothing else
          // may stop it.
          std::string out = Ks::lf(r.out);
          EXPECT_EQ(out.rfind("  New region for list regions:\t", 0), 0u) << f << "\n" << out;
          EXPECT_NE(out.find("\nregion overlap\n"), std::string::npos) << f << "\n" << out;
          continue;
        }
      // The tree itself and each entry of its reservation block.
      ASSERT_GE(mem_manager.regions->count(), 1u) << f;
      unsigned memreserve = 0;
      for (Region const &e : *mem_manager.regions)
        memreserve += !strcmp(e.name(), ".memreserve");
      // Holds as long as no entry of a packaged tree is split by, or hidden under, a region
      // already listed, since each then gives exactly one .memreserve region.
      EXPECT_EQ(memreserve, unsigned(fdt_num_mem_rsv(blob.data()))) << f;
    }
}

TEST(DtMemory, WithoutMemoryOrReservedNodesOnlyTheTree)
{
  Tree t("bus");
  auto r = Ks::run([&] {
    init_memory_lists();
    t.dt.setup_memory();
  });
  EXPECT_FALSE(r.ended);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(mem_manager.ram->count(), 0u);
  // Fatal, because the next line dereferences the first region.
  ASSERT_EQ(mem_manager.regions->count(), 1u);
  Region const &dtb = *mem_manager.regions->begin();
  EXPECT_EQ(dtb.begin(), DTB_BASE);
  EXPECT_EQ(dtb.size(), t.blob.size());
  EXPECT_STREQ(dtb.name(), ".dtb");
}

TEST(DtMemory, ReservedMemoryOverATakenRegionStops)
{
  Tree t("pi5");
  auto r = Ks::run([&] {
    init_memory_lists();
    // The end is inclusive, so this is 0x100 bytes in the middle of the first nvram range. Entries
    // of the reservation block give way to regions already there, but a reserved-memory node that
    // meets one stops the boot.
    mem_manager.regions->add(Region(0x3f800800, 0x3f8008ff, ".fw", Region::Arch));
    t.dt.setup_memory();
  });
  EXPECT_EQ(r.outcome, Sim::Reboot);
  std::string out = Ks::lf(r.out);
  EXPECT_EQ(out.rfind("  New region for list regions:\t"
                          + region_line(0x3f800000, 0x1000, "Arch  ", "nvram@3f800000")
                          + "  overlaps with:         \t"
                          + region_line(0x3f800800, 0x100, "Arch  ", "fw"),
                      0),
            0u)
      << out;
  EXPECT_NE(out.find("\nregion overlap\n"), std::string::npos) << out;
}

TEST(DtCpus, ReleaseAddress)
{
  std::string const sorry
      = "Sorry: Target uses core-specific CPU release addresses, but only one currently "
        "supported.\n";
  // ALL_ONES stands for no release address. When CPUs disagree the first address is kept and the
  // differing CPU is named. 0xfffffff8 from a single cell must not be sign-extended.
  struct Case
  {
    char const *tree;
    uint64_t addr;
    std::string out;
  } const cases[] = {
    { "pi5", 0xd8, "" },
    // cpu@5 stands after a CPU without spin table: never looked at.
    { "cpus_differ", 0xd8, "DT[cpu@3]: " + sorry },
    { "cpus_psci", ALL_ONES, "" },
    { "cpus_one_cell", 0xfffffff8, "DT[cpu@2]: " + sorry },
    { "bus", ALL_ONES, "" },
  };
  for (Case const &c : cases)
    {
      Tree t(c.tree);
      uint64_t addr = 0;
      auto r = Ks::run([&] { addr = t.dt.cpu_release_addr(); });
      EXPECT_FALSE(r.ended);
      EXPECT_EQ(addr, c.addr) << c.tree;
      EXPECT_EQ(Ks::lf(r.out), c.out) << c.tree;
    }
}

TEST(DtDump, AllBytesOfTheTree)
{
  Tree t("cpus_psci");
  auto r = Ks::run([&] { t.dt.dump(); });
  std::string expected = "DT: Dumping device tree:\n";
  // Two digits, a space and the NUL.
  char hex[4];
  for (uint8_t b : t.blob)
    {
      snprintf(hex, sizeof hex, "%02x ", b);
      expected += hex;
    }
  EXPECT_EQ(Ks::lf(r.out), expected + "\n");
}

} // namespace
