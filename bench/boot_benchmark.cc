#include <elf.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "benchmarks.h"
#include "boot_image_format.h"
#include "bytes.h"
#include "loader_run.h"
#include "module_infos.h"
#include "phys.h"

namespace Bench {

namespace {
constexpr uint64_t RAM = uint64_t(2) << 30;
char const OPTIONS[] = "-mem=2G@0";

struct Move
{
  uint64_t from, to, size;
};
struct Segment
{
  uint64_t from, to, filesz, memsz;
};
struct Copy_plan
{
  std::vector<Move> moves;
  std::vector<Segment> segments;
  uint64_t bytes = 0;
};

std::vector<std::string> console_lines(std::string const &s)
{
  std::vector<std::string> lines;
  size_t b = 0;
  for (size_t e; (e = s.find('\n', b)) != std::string::npos; b = e + 1)
    lines.push_back(s.substr(b, e - b));
  return lines;
}

// The load offsets of the "Loading" lines, in load order (kernel, root
// pager, root task).
std::vector<int64_t> load_offsets(std::vector<std::string> const &lines)
{
  std::vector<int64_t> offsets;
  for (std::string const &l : lines)
    if (l.compare(0, 10, "  Loading ") == 0)
      {
        size_t const at = l.rfind(" (offset ");
        unsigned long v = 0;
        char sign = '+';
        if (at != std::string::npos)
          sscanf(l.c_str() + at, " (offset %c0x%lx)", &sign, &v);
        offsets.push_back(sign == '-' ? -int64_t(v) : int64_t(v));
      }
  return offsets;
}

// The PT_LOAD segments of the ELF file at addr in simulated RAM.
void add_segments(uint64_t addr, int64_t offset, Copy_plan &plan)
{
  Elf64_Ehdr eh;
  memcpy(&eh, phys_map(addr, sizeof eh), sizeof eh);
  for (unsigned i = 0; i < eh.e_phnum; ++i)
    {
      Elf64_Phdr ph;
      memcpy(&ph, phys_map(addr + eh.e_phoff + i * eh.e_phentsize, sizeof ph), sizeof ph);
      if (ph.p_type != PT_LOAD || ph.p_memsz == 0)
        continue;
      plan.segments.push_back(
          Segment{ addr + ph.p_offset, ph.p_paddr + uint64_t(offset), ph.p_filesz, ph.p_memsz });
      plan.bytes += ph.p_filesz;
    }
}

// What the loader's run copied: its module moves as it printed them, and
// the segments of the kernel, root pager and root task from their packed
// places (the records point there after the run) to their load addresses.
Copy_plan plan_of(std::string const &console)
{
  Copy_plan plan;
  std::vector<std::string> const lines = console_lines(console);
  for (std::string const &l : lines)
    {
      int index;
      unsigned long b, e, tb, te;
      long size;
      if (sscanf(l.c_str(), "  moving module %d { %lx-%lx } -> { %lx-%lx } [%ld]", &index, &b, &e,
                 &tb, &te, &size)
          == 6)
        {
          plan.moves.push_back(Move{ b, tb, uint64_t(size) });
          plan.bytes += uint64_t(size);
        }
    }

  std::vector<int64_t> const offsets = load_offsets(lines);
  unsigned loaded = 0;
  for (unsigned kind = Boot_image::Kernel; kind <= Boot_image::Roottask; ++kind)
    for (uint32_t i = 0; i < mod_record_count(); ++i)
      {
        uint64_t const r = mod_record(i);
        uint8_t const *rec = phys_ptr<uint8_t>(r, Boot_image::RECORD_SIZE);
        if ((get_le64(rec + Boot_image::REC_FLAGS) & Boot_image::KIND_MASK) != kind)
          continue;
        if (loaded >= offsets.size())
          fail("fewer \"Loading\" lines than programs in the image", console);
        add_segments(r + get_le64(rec + Boot_image::REC_DATA), offsets[loaded++], plan);
        break;
      }
  if (plan.moves.empty() || loaded != offsets.size())
    fail("the boot's moves and loads do not match the image", console);
  return plan;
}

double loader_boot(std::string const &image, Ram_pages pages)
{
  return boot_to_kernel(image, RAM, OPTIONS, pages).seconds;
}
} // namespace

Comparison boot_benchmark(std::string const &image, Ram_pages pages, unsigned rounds)
{
  Loader_run const first = boot_to_kernel(image, RAM, OPTIONS, pages);
  std::string why;
  Copy_plan const plan = plan_of(first.console);

  Comparison c;
  char what[96];
  snprintf(what, sizeof what, "boot, %zu modules moved, %zu program segments, %s pages",
           plan.moves.size(), plan.segments.size(), pages_text(pages));
  c.name = what;
  c.baseline = "memmove of every module, memcpy of every segment";
  c.bytes = plan.bytes;
  compare(
      c, [&] { return loader_boot(image, pages); },
      [&] {
        if (!prepare_machine(image, RAM, pages, &why))
          fail(image + ": " + why);
        double const t = now();
        for (Move const &m : plan.moves)
          memmove(phys_map(m.to, m.size), phys_map(m.from, m.size), m.size);
        for (Segment const &s : plan.segments)
          {
            uint8_t *d = static_cast<uint8_t *>(phys_map(s.to, s.memsz));
            memcpy(d, phys_map(s.from, s.filesz ? s.filesz : 1), s.filesz);
            memset(d + s.filesz, 0, s.memsz - s.filesz);
          }
        return now() - t;
      },
      rounds);
  return c;
}

} // namespace Bench
