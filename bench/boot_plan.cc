/*
 * Turns the console text of a finished boot into a list of memory operations and carries them out
 * again. Moves and presets come from the printed lines alone, while segments need both the
 * "Loading" lines and the module records still in simulated memory. So plan_of has to run before
 * the machine is prepared anew. Text that does not fit the image ends the benchmark.
 */
#include "boot_plan.h"

#include <stdio.h>
#include <string.h>

#include "benchmarks.h"
#include "boot_image_format.h"
#include "boot_modules_image_mode.h"
#include "bytes.h"
#include "elf_segments.h"
#include "module_infos.h"
#include "phys.h"

namespace Bench {

std::vector<std::string> console_lines(std::string const &s)
{
  std::vector<std::string> lines;
  size_t b = 0;
  for (size_t e; (e = s.find('\n', b)) != std::string::npos; b = e + 1)
    lines.push_back(s.substr(b, e - b));
  return lines;
}

bool read_move(std::string const &line, Module_move *m)
{
  unsigned long from, from_end, to, to_end, size;
  // The two end addresses are read so that all six conversions must match, and are then dropped;
  // the size comes from the decimal number in brackets.
  if (sscanf(line.c_str(), "  moving module %u { %lx-%lx } -> { %lx-%lx } [%lu]", &m->index, &from,
             &from_end, &to, &to_end, &size)
      != 6)
    return false;
  m->from = from, m->to = to, m->size = size;
  return true;
}

uint64_t Boot_plan::moved() const
{
  uint64_t n = 0;
  for (Move const &m : moves)
    n += m.size;
  return n;
}

namespace {
// The load offsets of the "Loading" lines, in load order (kernel, root
// pager, root task).
std::vector<int64_t> load_offsets(std::vector<std::string> const &lines)
{
  std::vector<int64_t> offsets;
  for (std::string const &l : lines)
    if (l.compare(0, 10, "  Loading ") == 0)
      {
        // A line without an offset part counts as offset 0. For example " (offset -0x1000)" yields
        // the sign '-' and 0x1000, stored as -4096.
        size_t const at = l.rfind(" (offset ");
        unsigned long v = 0;
        char sign = '+';
        if (at != std::string::npos)
          sscanf(l.c_str() + at, " (offset %c0x%lx)", &sign, &v);
        offsets.push_back(sign == '-' ? -int64_t(v) : int64_t(v));
      }
  return offsets;
}

// The loadable segments of the program in module, as the loader's own
// walk of its program headers finds them.
struct Plan_context : Program_context
{
  int64_t offset;
  Boot_plan *plan;
};

int plan_segment(Program_context *c, Elf_segment const &seg)
{
  Plan_context *ctx = static_cast<Plan_context *>(c);
  if (!(seg.kind & Segment_kind::LOADABLE) || seg.memsz == 0)
    return 0;
  // The sum is unsigned and wraps, so negative offsets work: paddr 0x200000 with offset -0x1000
  // gives 0x1ff000.
  ctx->plan->segments.push_back(Boot_plan::Segment{
      ctx->module.start + seg.offset, seg.paddr + uint64_t(ctx->offset), seg.filesz, seg.memsz });
  // Only file bytes count; replay also zeroes the rest of memsz, but that is not in the total.
  ctx->plan->bytes += seg.filesz;
  return 0;
}

void add_segments(Module const &module, int64_t offset, Boot_plan &plan, std::string const &console)
{
  Plan_context ctx;
  ctx.module = module;
  ctx.offset = offset;
  ctx.plan = &plan;
  char const *error;
  if (for_each_segment(plan_segment, &ctx, &error))
    fail(std::string("a loaded program is no ELF executable: ") + error, console);
}
} // namespace

Boot_plan plan_of(std::string const &console)
{
  Boot_plan plan;
  std::vector<std::string> const lines = console_lines(console);
  for (std::string const &l : lines)
    {
      Module_move m;
      if (read_move(l, &m))
        {
          plan.moves.push_back(m);
          plan.bytes += m.size;
        }
    }

  std::vector<int64_t> const offsets = load_offsets(lines);
  unsigned loaded = 0;
  // Going through the kinds in the outer loop visits the programs in load order, whatever their
  // order in the image, so each pairs with the next offset. The break takes the first record of a
  // kind; a kind that is absent uses up no offset.
  for (unsigned kind = Boot_image::Kernel; kind <= Boot_image::Roottask; ++kind)
    for (uint32_t i = 0; i < mod_record_count(); ++i)
      {
        uint64_t const r = mod_record(i);
        uint8_t const *rec = phys_ptr<uint8_t>(r, Boot_image::RECORD_SIZE);
        if ((get_le64(rec + Boot_image::REC_FLAGS) & Boot_image::KIND_MASK) != kind)
          continue;
        if (loaded >= offsets.size())
          fail("fewer \"Loading\" lines than programs in the image", console);
        add_segments(Boot_modules_image_mode().module(i, false), offsets[loaded++], plan, console);
        break;
      }
  // Offsets left over mean that the loader loaded a program that no record accounts for.
  if (plan.moves.empty() || loaded != offsets.size())
    fail("the boot's moves and loads do not match the image", console);
  return plan;
}

void add_presets(Boot_plan &plan, std::string const &console)
{
  for (std::string const &l : console_lines(console))
    {
      unsigned long b, e;
      unsigned value;
      if (sscanf(l.c_str(), "Presetting memory %lx - %lx to '0x%x'", &b, &e, &value) == 3)
        {
          plan.presets.push_back(Boot_plan::Fill{ b, e, uint8_t(value) });
          // The printed end is inclusive: 0x1000 - 0x1fff adds 0x1000 bytes.
          plan.bytes += e - b + 1;
        }
    }
  if (plan.presets.empty())
    fail("the loader preset nothing", console);
}

void replay(Boot_plan const &plan)
{
  for (Boot_plan::Move const &m : plan.moves)
    {
      // The distance from the module's end to the next 4 KiB boundary, 0 if it ends on one: an end
      // at 0x101234 gives 0xdcc.
      uint64_t const pad = -(m.to + m.size) & 0xfff;
      uint8_t *d = static_cast<uint8_t *>(phys_map(m.to, m.size + pad));
      // The move comes before the zeroing, since the padding may lie on top of source bytes that
      // are not copied yet.
      memmove(d, phys_map(m.from, m.size), m.size);
      memset(d + m.size, 0, pad);
    }
  // Segments are read from the packed modules, so all moves must be done first.
  for (Boot_plan::Segment const &s : plan.segments)
    {
      uint8_t *d = static_cast<uint8_t *>(phys_map(s.to, s.memsz));
      // For a segment without file bytes one byte is mapped, which avoids asking for an empty
      // range; memcpy still copies nothing.
      memcpy(d, phys_map(s.from, s.filesz ? s.filesz : 1), s.filesz);
      memset(d + s.filesz, 0, s.memsz - s.filesz);
    }
  for (Boot_plan::Fill const &f : plan.presets)
    memset(phys_map(f.begin, f.end - f.begin + 1), f.value, f.end - f.begin + 1);
}

} // namespace Bench
