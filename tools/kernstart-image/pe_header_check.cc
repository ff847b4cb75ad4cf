/*
 * Walks an image's headers in the order they depend on one another and gathers a message for each
 * problem. It returns early where a header is too damaged to find the next one, and otherwise goes
 * on, so one run can report several problems. Each offset is checked against the file's size
 * before it is read. A file that does not start with "MZ" takes a short path of its own, which
 * looks for a damaged MZ header or a missing first instruction.
 */
#include "pe_header_check.h"

#include <algorithm>
#include <cstring>

#include "bytes.h"
#include "format/pe_format.h"
#include "hex_text.h"

namespace Image_tool {

namespace {

using namespace Pe;
// The optional header must reach past SizeOfImage, a 4-byte field, for the reads below to stay
// inside it.
constexpr uint64_t OPT_USED = OPT_SIZE_OF_IMAGE + 4;

constexpr char const REFUSED[] = ": the firmware refuses to load it";
constexpr char const FAULTS[] = ": the board would fault at the loader's first instruction";

// Whether a PE signature lies where the MZ header's field points.
bool pe_signature_at(Bytes const &b, uint64_t &pe)
{
  // Below this size pe keeps the caller's value; from here on it is set even when the result is
  // false.
  if (b.size() < DOS_HEADER_SIZE)
    return false;
  pe = get_le32(&b[DOS_PE_OFFSET]);
  // The first comparison keeps the subtraction from wrapping. A true result promises that the file
  // holds everything up to the start of the optional header.
  return pe <= b.size() && b.size() - pe >= OPTIONAL_HEADER
         && std::memcmp(&b[pe], "PE\0\0", 4) == 0;
}

std::string word_text(uint32_t w)
{
  char buf[16];
  std::snprintf(buf, sizeof(buf), "0x%08x", w);
  return buf;
}

} // namespace

std::vector<std::string> check_firmware_header(Bytes const &b, std::string const &what, bool built)
{
  std::vector<std::string> problems;
  auto problem = [&](std::string const &msg) { problems.push_back(what + ": " + msg); };
  uint64_t const size = b.size();
  uint64_t pe = 0;

  if (size < 2 || b[0] != 'M' || b[1] != 'Z')
    {
      // The damaged UEFI case is tried first, so that such a file is not judged by its first
      // instruction as a raw binary.
      if (pe_signature_at(b, pe))
        problem("its first two bytes are not \"MZ\", yet a PE header follows at " + hex(pe)
                + " as the MZ header's field at 0x3c says: a UEFI application whose MZ header "
                  "is damaged (taken here as the raw binary of the plain start)"
                + REFUSED);
      else if (size < 4 || get_le32(&b[0]) == 0)
        problem("the first instruction of the plain start, at the image's first byte, is "
                + std::string(size < 4 ? "missing" : "0x00000000 (undefined)") + FAULTS);
      return problems;
    }
  if (size < DOS_HEADER_SIZE)
    {
      problem("the MZ header is cut short (" + std::to_string(size) + " bytes)" + REFUSED);
      return problems;
    }
  if (!pe_signature_at(b, pe))
    {
      problem("no PE signature \"PE\\0\\0\" at " + hex(get_le32(&b[DOS_PE_OFFSET]))
              + ", where the MZ header's field at 0x3c points" + REFUSED);
      return problems;
    }
  // A wrong machine does not end the check, since the fields after it can still be read.
  uint16_t const machine = get_le16(&b[pe + FILE_MACHINE]);
  if (machine != MACHINE_ARM64)
    problem("the PE header's machine is " + hex(machine) + ", not AArch64 (0xaa64)" + REFUSED);
  uint64_t const opt = pe + OPTIONAL_HEADER;
  uint64_t const opt_size = get_le16(&b[pe + FILE_OPTIONAL_SIZE]);
  // size - opt cannot wrap: pe_signature_at found at least OPTIONAL_HEADER bytes after pe.
  if (opt_size < OPT_USED || size - opt < opt_size)
    {
      problem("the PE optional header is cut short (" + std::to_string(opt_size) + " bytes at "
              + hex(opt) + ")" + REFUSED);
      return problems;
    }
  uint16_t const magic = get_le16(&b[opt]);
  if (magic != PE32_PLUS_MAGIC)
    {
      problem("the PE optional header's magic is " + hex(magic) + ", not PE32+ (0x20b)" + REFUSED);
      return problems;
    }

  uint64_t const sections = opt + opt_size, n = get_le16(&b[pe + FILE_SECTIONS]);
  // Counts the whole section headers that fit in the rest of the file, so the loop below can index
  // all n of them.
  if ((size - sections) / SECTION_SIZE < n)
    {
      problem("the PE section table (" + std::to_string(n) + " sections at " + hex(sections)
              + ") runs past the end of the file" + REFUSED);
      return problems;
    }
  uint64_t const image_size = get_le32(&b[opt + OPT_SIZE_OF_IMAGE]);
  uint64_t const entry = get_le32(&b[opt + OPT_ENTRY]);
  bool has_text = false;
  for (uint64_t i = 0; i < n; ++i)
    {
      uint8_t const *h = &b[sections + SECTION_SIZE * i];
      // A name that fills its field has no terminating null, hence the bounded length.
      std::string const name(reinterpret_cast<char const *>(h + SEC_NAME),
                             strnlen(reinterpret_cast<char const *>(h + SEC_NAME), SEC_NAME_SIZE));
      uint64_t const vsize = get_le32(h + SEC_VIRTUAL_SIZE),
                     rva = get_le32(h + SEC_VIRTUAL_ADDRESS);
      uint64_t const raw_size = get_le32(h + SEC_RAW_SIZE), raw_pos = get_le32(h + SEC_RAW_POINTER);
      // A section without a virtual size takes its raw size.
      uint64_t const span = vsize ? vsize : raw_size;
      // The sums are in 64 bits, so two 32-bit fields cannot wrap. With rva 0x1000 and span 0x2345
      // the end is 0x3345, and a SizeOfImage of 0x3000 is reported.
      if (built && rva + span > image_size)
        problem("SizeOfImage " + hex(image_size) + " (PE optional header 0x38) ends before the end "
                + hex(rva + span) + " of section " + name + REFUSED);
      // Only the first .text counts for the entry point; the size check above still covers every
      // section.
      if (name != ".text" || has_text)
        continue;
      has_text = true;
      // Code needs both a place in memory and bytes in the file, so the smaller size bounds it.
      uint64_t const in_raw = std::min(span, raw_size);
      // Four bytes, one instruction, must fit. With rva 0x1000, span 0x800 and raw size 0x600,
      // entry 0x15fc passes (0x5fc + 4 = 0x600) and 0x1600 does not. The last test keeps the
      // instruction read in the next branch inside the file.
      if (entry < rva || entry - rva >= span || entry - rva + 4 > in_raw
          || raw_pos + (entry - rva) + 4 > size)
        problem("the entry point " + hex(entry)
                + " (AddressOfEntryPoint) lies outside the code "
                  "of .text, "
                + hex(rva) + "-" + hex(rva + span - 1)
                + ": the firmware would jump into what is not the loader's code");
      else if (get_le32(&b[raw_pos + (entry - rva)]) == 0)
        problem("the instruction at the entry point " + hex(entry) + " is " + word_text(0)
                + " (undefined)" + FAULTS);
    }
  if (!has_text)
    problem("the entry point " + hex(entry)
            + " (AddressOfEntryPoint) lies in no .text section: the firmware would jump into "
              "what is not the loader's code");
  return problems;
}

} // namespace Image_tool
