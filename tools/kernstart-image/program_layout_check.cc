/*
 * Predicts how the boot would fail on a program's segments. One pass reports segments that wrap or
 * have too many file bytes and gathers the others that occupy memory; these are sorted by address
 * and tested for overlap, and last the entry point is looked up. Problems are collected, not
 * thrown, so one call can report several.
 */
#include "program_layout_check.h"

#include <algorithm>

#include "boot_image_format.h"
#include "elf_memory.h"
#include "hex_text.h"

namespace Image_tool {

using namespace Boot_image;

namespace {

std::string range_text(Elf_segment const &s) { return hex(s.paddr) + "-" + hex(last_address(s)); }

std::string segment_text(Elf_segment const &s)
{
  return "segment " + std::to_string(s.index) + " (" + range_text(s) + ")";
}

// Who jumps to the program's entry point.
std::string entered_by(unsigned kind)
{
  // Any kind other than Kernel and Pager0 gets the root task's wording.
  switch (kind)
    {
    case Kernel:
      return "the loader would enter the kernel there";
    case Pager0:
      return "the kernel would start the root pager there";
    default:
      return "the kernel would start the root task there";
    }
}

} // namespace

std::vector<std::string> check_program_layout(Elf_program const &program, unsigned kind)
{
  std::vector<std::string> problems;
  std::vector<Elf_segment const *> loaded;
  for (auto const &s : program.segments)
    {
      if (s.type != PT_LOAD || !s.memsz)
        continue;
      // A wrapping segment stays out of the overlap test, which relies on a segment's last address
      // not lying below its start.
      if (!is_loaded(s))
        {
          problems.push_back("its segment " + std::to_string(s.index) + " (p_paddr " + hex(s.paddr)
                             + ", p_memsz " + hex(s.memsz)
                             + ") wraps past the end of the 64-bit address space: the boot "
                               "would stop with \"ELF file ...: segment ... runs past the end of "
                               "the address space\"");
          continue;
        }
      // Such a segment is still kept for the overlap test, which goes by its memory range.
      if (s.filesz > s.memsz)
        problems.push_back(
            "its segment " + std::to_string(s.index) + " has more file bytes (p_filesz "
            + hex(s.filesz) + ") than memory (p_memsz " + hex(s.memsz)
            + "): the boot would stop with \"segment file size " + hex(s.filesz).substr(2)
            + " exceeds its memory size " + hex(s.memsz).substr(2) + "\"");
      loaded.push_back(&s);
    }

  // In address order, each segment against the one reaching farthest
  // before it.
  std::stable_sort(loaded.begin(), loaded.end(),
                   [](Elf_segment const *a, Elf_segment const *b) { return a->paddr < b->paddr; });
  // Comparing neighbours alone would miss overlaps. With 0x1000-0x4fff, 0x2000-0x2fff and
  // 0x4000-0x5fff, the third is clear of the second but overlaps the first, which is still the
  // farthest; then the third takes over, as 0x5fff is beyond 0x4fff.
  Elf_segment const *farthest = nullptr;
  for (Elf_segment const *s : loaded)
    {
      if (farthest && s->paddr <= last_address(*farthest))
        problems.push_back("its " + segment_text(*s) + " overlaps its " + segment_text(*farthest)
                           + ": the loader reserves each loadable segment, and the boot would "
                             "stop with \"region overlap\"");
      if (!farthest || last_address(*s) > last_address(*farthest))
        farthest = s;
    }

  // A segment that wraps holds the addresses from its start to the top:
  // its one problem is reported above, the entry point in it is none.
  bool entry_loaded = false;
  for (auto const &s : program.segments)
    entry_loaded = entry_loaded || (s.type == PT_LOAD && s.memsz && holds(s, program.entry, 1));
  // A program with no loadable segment also ends up here.
  if (!entry_loaded)
    problems.push_back("its entry point " + hex(program.entry)
                       + " (e_entry) lies in none of its loadable segments: " + entered_by(kind)
                       + ", where none of its code is loaded");
  return problems;
}

} // namespace Image_tool
