/*
 * Follows the steps by which the loader finds and fills a kernel's info page (KIP) and options
 * page, and reports where the boot would stop or touch memory outside the kernel image. The KIP is
 * located first, through its own segment or else by its magic, and the resulting Kip_place is what
 * the later checks work from. check_kip then looks at the version and the memory descriptor array,
 * check_options at the options page. Each helper appends to one shared list of problems, and
 * without a KIP the later checks do not run.
 */
#include "kernel_handover_check.h"

#include <cstdio>

#include "elf_memory.h"
#include "hex_text.h"
#include "kernel_options.h"
#include "kip.h"

namespace Image_tool {

namespace {

// The loader's view of a KIP and the fields it reads, as the loader
// defines them.
constexpr uint64_t KIP_SIZE = sizeof(q7_kernel_info_t);
constexpr uint64_t KIP_PAGE = Kip::PAGE;
constexpr uint64_t KIP_VERSION = Kip::VERSION;
constexpr uint64_t KIP_NODE = Kip::NODE;
constexpr uint64_t KIP_MEM_INFO = Kip::MEM_INFO;
constexpr uint32_t KIP_VERSION_MASK = Kip::VERSION_MASK;
constexpr uint32_t KIP_VERSION_TOVARO = Kip::VERSION_TOVARO;
// In memory order; read as a little-endian 32-bit word these bytes are 0x4be63751.
constexpr uint8_t KIP_MAGIC[4] = { 'Q', '7', 0xe6, 'K' };
// Ties the first and last bytes of the array to the lowest and highest bytes of the constant, so a
// change of value or byte order there stops the build.
static_assert(KIP_MAGIC[0] == (Kip::MAGIC_VALUE & 0xff) && KIP_MAGIC[3] == Kip::MAGIC_VALUE >> 24,
              "the magic's bytes as the loader reads them");
constexpr uint64_t DESCRIPTOR_SIZE = Kip::MD_SIZE;
// The kernel options page: 192-byte records, the node in the last field.
constexpr uint64_t KOPT_SIZE = sizeof(Kernel_options);
constexpr uint64_t KOPT_VERSION = Kopt::VERSION;
constexpr uint64_t KOPT_NODE = Kopt::NODE;
constexpr uint32_t KOPT_MAGIC = Kopt::MAGIC_VALUE;
constexpr uint32_t KOPT_VERSION_VALUE = Kopt::VERSION_VALUE;

// Eight digits with leading zeros, for 32-bit words; the callers pass nothing wider, so the text
// fits the buffer.
std::string hex32(uint64_t v)
{
  char b[16];
  std::snprintf(b, sizeof(b), "0x%08llx", static_cast<unsigned long long>(v));
  return b;
}

// Names the last byte, not the one behind it: begin 0x1000 with length 0x200 gives 0x1000-0x11ff.
// The length must not be zero, which the callers have ruled out before they get here.
std::string range_text(uint64_t begin, uint64_t len)
{
  return hex(begin) + "-" + hex(begin + len - 1);
}

// Where several segments share a type, the first in program header order counts. Null means there
// is none, and the callers then take their fallback.
Elf_segment const *first_of_type(Elf_program const &p, uint32_t type)
{
  for (auto const &s : p.segments)
    if (s.type == type)
      return &s;
  return nullptr;
}

std::string segment_text(Elf_segment const &s, char const *what, char const *type)
{
  return std::string("the kernel's ") + what + " segment (program header " + std::to_string(s.index)
         + ", type " + type + ")";
}

// Where the loader finds node 0's KIP: the segment it lies in (for the
// descriptor array) and the KIP's address.
struct Kip_place
{
  bool found = false;
  int segment = -1; // the loaded segment holding the KIP
  // The bounds the descriptor array must stay within: the KIP segment when there is one, otherwise
  // the whole loaded segment in which the magic was found.
  uint64_t area_begin = 0, area_size = 0;
  uint64_t kip = 0;
};

// Through the KIP segment: one KIP per page, the first of node 0.
Kip_place kip_through_segment(Elf_memory const &mem, Elf_segment const &seg,
                              std::vector<std::string> &problems)
{
  Kip_place k;
  std::string const what = segment_text(seg, "kernel info page", "0x10");
  // Checked before the search, which reads the node byte of a page only if a whole KIP fits there.
  if (seg.memsz < KIP_SIZE)
    {
      problems.push_back(what + " has " + hex(seg.memsz)
                         + " bytes (p_memsz), fewer than the 760 of a KIP: the boot would stop "
                           "with \"No KIP found!\"");
      return k;
    }
  // The whole range has to lie in one loaded segment, since the reads below all go through this
  // single index.
  k.segment = mem.segment_holding(seg.paddr, seg.memsz);
  if (k.segment < 0)
    {
      problems.push_back(what + " " + range_text(seg.paddr, seg.memsz)
                         + " lies outside the kernel's loadable segments: the loader would look "
                           "for the KIP there and write the memory descriptors there, into "
                           "memory that the kernel image does not load (a fault where there is "
                           "no RAM)");
      return k;
    }
  // Pages of the segment's file bytes have their node there; the first
  // page behind them reads zero, node 0.
  uint64_t p = seg.paddr;
  // A last, partial page still counts if a KIP fits. With memsz 0x2300 the pages at +0x0, +0x1000
  // and +0x2000 are looked at, as the remaining 0x300 (768) bytes hold the 760 of a KIP.
  for (uint64_t left = seg.memsz; left >= KIP_SIZE; p += KIP_PAGE, left -= KIP_PAGE)
    {
      if (mem.read(k.segment, p + KIP_NODE, 1) == 0)
        {
          k.found = true;
          k.kip = p;
          k.area_begin = seg.paddr;
          k.area_size = seg.memsz;
          return k;
        }
      // Stops before the unsigned subtraction in the loop header would wrap left round to a huge
      // value and send the search past the segment.
      if (left < KIP_PAGE)
        break;
    }
  problems.push_back(what
                     + " holds no KIP of node 0 (byte 0x19 of each of its pages): the boot "
                       "would stop with \"No KIP found!\"");
  return k;
}

// Without a KIP segment: the lowest 4 KiB boundary of a loadable segment
// that holds the magic; only file bytes can.
Kip_place kip_by_magic(Elf_memory const &mem, Elf_program const &program,
                       std::vector<std::string> &problems)
{
  Kip_place k;
  // Segments need not be in order of address, so a hit does not end this loop. The inner loop then
  // only looks below the address found so far, which leaves the lowest match.
  for (size_t i = 0; i < program.segments.size(); ++i)
    {
      Elf_segment const &s = program.segments[i];
      if (!is_loaded(s))
        continue;
      // Memory beyond filesz is zero-filled and cannot hold the magic, so the search ends with the
      // file bytes.
      uint64_t const filled = std::min(s.filesz, s.memsz);
      // Rounds the start up to a page boundary: paddr 0x1234 gives 0x2000. The test against
      // s.paddr catches a start so high that the rounding wraps to a low address.
      for (uint64_t a = (s.paddr + KIP_PAGE - 1) & ~(KIP_PAGE - 1);
           a >= s.paddr && a - s.paddr < filled && (!k.found || a < k.kip); a += KIP_PAGE)
        {
          if (holds(s, a, 4) && mem.equals(int(i), a, KIP_MAGIC, 4))
            {
              k.found = true;
              k.segment = int(i);
              k.kip = a;
              k.area_begin = s.paddr;
              k.area_size = s.memsz;
              break;
            }
          // At the top of the address space the next step would wrap to zero, so the search of
          // this segment ends here.
          if (a + KIP_PAGE < a)
            break;
        }
    }
  // The magic needs only four bytes, but the checks that follow read fields throughout the KIP.
  // Clearing found keeps them from running on one that is cut short.
  if (k.found && !holds(program.segments[size_t(k.segment)], k.kip, KIP_SIZE))
    {
      problems.push_back("the kernel's KIP at " + hex(k.kip)
                         + " (found by its magic) runs past the end of its segment "
                         + range_text(k.area_begin, k.area_size)
                         + ": the loader would read and fill its last bytes in memory that the "
                           "kernel image does not load");
      k.found = false;
    }
  return k;
}

void check_kip(Elf_memory const &mem, Kip_place const &k, std::vector<std::string> &problems)
{
  // The mask leaves out bits 16-23, so kernels that differ only there are all accepted.
  uint64_t const version = mem.read(k.segment, k.kip + KIP_VERSION, 4);
  if ((version & KIP_VERSION_MASK) != KIP_VERSION_TOVARO)
    problems.push_back("the kernel's KIP at " + hex(k.kip) + " has the version word "
                       + hex32(version) + " (KIP+0x8), not that of a Tovaro kernel ("
                       + hex32(KIP_VERSION_TOVARO)
                       + ", bits 16-23 aside): the boot would stop with \"cannot load kernels "
                         "other than Tovaro\"");

  uint64_t const mem_info = mem.read(k.segment, k.kip + KIP_MEM_INFO, 8);
  // One 64-bit word holds both values, the slot count in the low half and the offset from the KIP
  // in the high half: 0x0000100000000032 means 50 slots at KIP+0x1000.
  uint64_t const slots = mem_info & 0xffffffffu, offset = mem_info >> 32;
  std::string const array = "the kernel's KIP at " + hex(k.kip)
                            + " has its memory descriptor array (KIP+0xa8: " + std::to_string(slots)
                            + " slots at KIP+" + hex(offset) + ")";
  // The three cases exclude each other, so the array gives at most one line. The range is computed
  // only in the last, where slots is known not to be zero.
  if (offset < KIP_SIZE)
    problems.push_back(array
                       + " inside the KIP's own 760 bytes: the boot would stop with the "
                         "assertion \"(unsigned long)md - (unsigned long)q7i >= sizeof(*q7i)\"");
  else if (slots == 0)
    problems.push_back(array
                       + ", no room for a descriptor: the boot would stop with \"Too many "
                         "memory descriptors: ... needed, but the kernel has 0 slots\"");
  else
    {
      // Offsets from the segment's start; none of the sums can wrap.
      uint64_t const at = k.kip - k.area_begin + offset;
      uint64_t const size = slots * DESCRIPTOR_SIZE;
      // Comparing at first keeps the subtraction from going below zero. In an area of 0x2000
      // bytes, an array at 0x1000 may take 0x1000 bytes and no more.
      if (at > k.area_size || size > k.area_size - at)
        problems.push_back(array + ", " + range_text(k.kip + offset, size)
                           + ", reaching outside the KIP's segment "
                           + range_text(k.area_begin, k.area_size)
                           + ": the loader would write the memory descriptors over whatever "
                             "lies there (another program's code, say) and boot on with it "
                             "damaged, or fault where there is no RAM");
    }
}

void check_options(Elf_memory const &mem, Elf_program const &program, Kip_place const &k,
                   std::vector<std::string> &problems)
{
  int s = -1;
  uint64_t page = 0;
  std::string how;
  if (Elf_segment const *seg = first_of_type(program, PT_KERNEL_OPTIONS))
    {
      std::string const what = segment_text(*seg, "kernel options", "0x11");
      // A segment too small for one record also leaves s at -1, but it is not outside the loaded
      // segments. It skips this report and the search, and ends in the one about a missing node 0
      // record.
      s = seg->memsz >= KOPT_SIZE ? mem.segment_holding(seg->paddr, seg->memsz) : -1;
      if (seg->memsz >= KOPT_SIZE && s < 0)
        {
          problems.push_back(what + " " + range_text(seg->paddr, seg->memsz)
                             + " lies outside the kernel's loadable segments: the loader would "
                               "read and fill the options page in memory that the kernel image "
                               "does not load");
          return;
        }
      bool found = false;
      page = seg->paddr;
      // Records follow each other every 192 bytes, not one per page. The loop condition guarantees
      // that left covers the step, so the subtraction cannot wrap. On a match, page stays at the
      // record found.
      if (s >= 0)
        for (uint64_t left = seg->memsz; left >= KOPT_SIZE; page += KOPT_SIZE, left -= KOPT_SIZE)
          if (mem.read(s, page + KOPT_NODE, 4) == 0)
            {
              found = true;
              break;
            }
      if (!found)
        {
          problems.push_back(what
                             + " holds no record of node 0 (the 32-bit field at +188 of each of "
                               "its 192-byte records): the boot would stop with \"Cannot find "
                               "node in kernel options page\"");
          return;
        }
      how = " (in its kernel options segment)";
    }
  else
    {
      // The first page boundary at or after the end of the KIP: for a KIP at 0x2000, which ends at
      // 0x22f8, this gives 0x3000.
      page = (k.kip + KIP_SIZE + KIP_PAGE - 1) & ~(KIP_PAGE - 1);
      s = mem.segment_holding(page, KOPT_SIZE);
      if (s < 0)
        {
          problems.push_back(
              "the kernel has no kernel options segment (program header type 0x11), and the "
              "page the loader takes instead, at "
              + hex(page)
              + " behind the KIP, lies outside its loadable segments: the loader would read "
                "the options page from, and write it to, memory that the kernel image does not "
                "load");
          return;
        }
      how = " (behind the KIP: the kernel has no kernel options segment, program header type "
            "0x11)";
    }
  // The magic comes before the version, because without it the bytes at the version's place mean
  // nothing and a second line would only mislead.
  uint64_t const magic = mem.read(s, page, 4);
  if (magic != KOPT_MAGIC)
    {
      problems.push_back("the kernel's options page at " + hex(page) + how
                         + " lacks the magic \"CK7Q\" (" + hex32(magic)
                         + " there): the boot would stop with \"Could not find kernel options "
                           "page\"");
      return;
    }
  uint64_t const version = mem.read(s, page + KOPT_VERSION, 4);
  if (version != KOPT_VERSION_VALUE)
    problems.push_back("the kernel's options page at " + hex(page) + how + " has version "
                       + std::to_string(version)
                       + "; the loader takes version 4 only: the boot would stop with \"Cannot "
                         "boot kernel with incompatible options version: "
                       + std::to_string(version) + ", need 4\"");
}

} // namespace

std::vector<std::string> check_kernel_handover(Bytes const &file, Elf_program const &kernel)
{
  std::vector<std::string> problems;
  Elf_memory const mem(file, kernel);
  Elf_segment const *kip_segment = first_of_type(kernel, PT_KIP);
  // A KIP segment rules out the search by magic, even when it turns out to hold no usable KIP.
  Kip_place const k = kip_segment ? kip_through_segment(mem, *kip_segment, problems)
                                  : kip_by_magic(mem, kernel, problems);
  if (!k.found)
    return problems;
  // These two do not depend on each other's outcome, so a kernel with faults in both places gets
  // them listed in one run.
  check_kip(mem, k, problems);
  check_options(mem, kernel, k, problems);
  return problems;
}

} // namespace Image_tool
