#include "image_checks.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>

#include "boot_image_format.h"
#include "bytes.h"
#include "claimed_ranges.h"
#include "elf_program.h"
#include "file_io.h"
#include "hex_text.h"
#include "loader_cmdline_check.h"
#include "module_limit.h"
#include "node_set.h"
#include "program_checks.h"
#include "tool_error.h"

namespace Image_tool {

namespace {

constexpr uint64_t KIP_PAGE = 4096;
constexpr uint8_t KIP_MAGIC[4] = { 'Q', '7', 0xe6, 'K' };

bool has_value(Attributes const &attrs, char const *key)
{
  for (auto const &a : attrs)
    if (a.first == key)
      return !a.second.empty(); // the first entry decides
  return false;
}

// A value that a reader takes for "no", which the loader does not.
bool reads_as_no(std::string const &value)
{
  std::string v;
  for (char c : value)
    v += char(std::tolower(static_cast<unsigned char>(c)));
  return v == "n" || v == "no" || v == "0" || v == "false" || v == "off";
}

struct Program
{
  Checked_module const *entry;
  Node_set nodes;
  Elf_program elf;
  bool has_range = false;
  uint64_t lowest = UINT64_MAX, highest = 0; // of the loadable segments
  bool pie = false;
  bool reloc = false;
  bool laid_out = true; // false for a program the loader leaves aside
  unsigned rank = 0;    // the order in which the loader lays the programs out
};

// Without a kernel info page segment the loader looks for the page's magic
// at the 4 KiB boundaries of the kernel's loaded segments. Only the bytes
// the file gives can hold it (the rest loads as zeros), so the walk covers
// those, never the whole memory size, which the file does not bound.
bool kip_magic_in_segments(Bytes const &file, Elf_program const &elf)
{
  for (auto const &s : elf.segments)
    {
      if (s.type != PT_LOAD || !s.memsz)
        continue;
      // Page boundaries up to the top of the address space.
      for (uint64_t off = (KIP_PAGE - s.paddr % KIP_PAGE) % KIP_PAGE;
           off < s.memsz && off < s.filesz && s.filesz - off >= 4 && off <= ~s.paddr;
           off += KIP_PAGE)
        if (std::memcmp(&file[s.offset + off], KIP_MAGIC, 4) == 0)
          return true;
    }
  return false;
}

std::string range_text(Program const &p) { return hex(p.lowest) + "-" + hex(p.highest); }

void add_problem(Check_report &r, std::string const &origin, std::string const &msg)
{
  r.problems.push_back(origin + ": " + msg);
}

// More modules than the loader takes.
void check_count(std::vector<Checked_module> const &modules, bool plain_start,
                 std::string const &what, Check_report &r)
{
  unsigned limit = max_image_modules(plain_start);
  if (modules.size() > limit)
    {
      // Beyond the record the loader stops; below it, it leaves out the
      // internal modules that do not fit.
      std::string const outcome
          = modules.size() > MBI_MAX_ENTRIES
                ? "the boot would stop there with the assertion \"mbi->mods_count <= "
                      + std::to_string(MBI_MAX_ENTRIES) + "\""
                : "the boot would leave out the last of them with \"WARNING: no room for the "
                  "internal module ...\"";
      add_problem(r, what,
                  std::to_string(modules.size()) + " modules; the loader takes at most "
                      + std::to_string(limit)
                      + (plain_start ? " on the plain start" : " as a UEFI application")
                      + " (the module information record has " + std::to_string(MBI_MAX_ENTRIES)
                      + " entries, and " + module_adding_platform(plain_start) + "): " + outcome);
    }
}

// Attribute keys the loader does not read, and values it reads otherwise
// than they seem to say.
void check_attributes(std::vector<Checked_module> const &modules, Check_report &r)
{
  for (auto const &m : modules)
    for (auto const &a : m.attrs)
      if (a.first != "nodes" && a.first != "reloc")
        r.warnings.push_back(m.origin + ": unknown attribute key '" + a.first
                             + "' (the loader reads \"nodes\" and \"reloc\"); kept in the image");
      else if (a.first == "reloc" && reads_as_no(a.second))
        r.warnings.push_back(m.origin + ": \"reloc=" + a.second
                             + "\" moves the program all the same: the loader moves it for any "
                               "value that is not empty; leave \"reloc\" out to load it at its "
                               "link addresses");
}

// The kernel, root pagers and root tasks as ELF programs, in the order of
// the modules, with their link ranges and place in the loader's order; a
// program the loader would not take is reported.
std::vector<Program> read_programs(std::vector<Checked_module> const &modules, Check_report &r)
{
  std::vector<Program> programs;
  for (auto const &m : modules)
    {
      if (m.kind != Boot_image::Kernel && m.kind != Boot_image::Pager0
          && m.kind != Boot_image::Roottask)
        continue;
      // The other members start from their defaults.
      Program p{ &m, Node_set(m.attrs) };
      if (!m.data || m.data->empty())
        continue; // reading the modules reports it
      Bytes const &file = *m.data;
      std::string why = read_elf_program(file, p.elf);
      if (!why.empty())
        {
          add_problem(r, m.origin,
                      m.label + ": " + why + "; the loader takes the " + kind_name(m.kind)
                          + " as a 64-bit little-endian AArch64 ELF executable");
          continue;
        }
      bool kip_segment = false;
      for (auto const &s : p.elf.segments)
        {
          if (s.type == PT_DYNAMIC && s.memsz)
            p.pie = true;
          if (s.type == PT_KIP)
            kip_segment = true;
          if (s.type == PT_LOAD && s.memsz)
            {
              // A segment that runs past the top of the address space is
              // reported by the layout checks; its program has no range to
              // compare with the others'.
              if (s.memsz - 1 > UINT64_MAX - s.paddr)
                continue;
              p.has_range = true;
              p.lowest = std::min(p.lowest, s.paddr);
              p.highest = std::max(p.highest, s.paddr + s.memsz - 1);
            }
        }
      p.reloc = has_value(m.attrs, "reloc");
      if (m.kind == Boot_image::Kernel && !kip_segment && !kip_magic_in_segments(file, p.elf))
        add_problem(
            r, m.origin,
            m.label
                + ": the kernel has no kernel info page segment (program header type 0x10), "
                  "and the loader's fallback, the page's magic \"Q7\\xe6K\" at a 4 KiB "
                  "boundary of the kernel's loaded segments, finds none either (the boot "
                  "would stop with \"could not find kernel info page, maybe your kernel is "
                  "too old\")");
      // Kernel first; then per node its root pager, then its root task.
      if (m.kind == Boot_image::Kernel)
        p.laid_out = p.nodes.contains(0);
      else
        p.rank = 1 + 2 * p.nodes.first() + (m.kind == Boot_image::Roottask);
      programs.push_back(std::move(p));
    }
  return programs;
}

// One program of each kind per node: the loader would take the first and
// silently leave the other. Each node belongs to the first program of a
// kind that names it; a later one is named once, with its lowest node
// that an earlier one took.
void check_one_per_node(std::vector<Program> &programs, Check_report &r)
{
  std::map<unsigned, Claimed_ranges> nodes_taken; // by kind
  for (size_t j = 0; j < programs.size(); ++j)
    {
      Program &b = programs[j];
      Claimed_ranges &taken = nodes_taken[b.entry->kind];
      bool second = false;
      uint64_t node = 0;
      size_t first = 0;
      for (auto const &r : b.nodes.ranges())
        {
          uint64_t n;
          size_t owner;
          if (taken.lowest_claimed(r.first, r.second, n, owner) && (!second || n < node))
            second = true, node = n, first = owner;
        }
      if (second)
        {
          b.laid_out = false;
          add_problem(r, b.entry->origin,
                      std::string("a second ") + kind_name(b.entry->kind) + " for node "
                          + std::to_string(node) + " (the first is " + programs[first].entry->origin
                          + ")");
        }
      for (auto const &r : b.nodes.ranges())
        taken.claim(r.first, r.second, j);
    }
}

// The boot needs a kernel for node 0.
void check_kernel_for_node0(std::vector<Checked_module> const &modules, std::string const &what,
                            Check_report &r)
{
  bool kernel_for_node0 = false;
  for (auto const &m : modules)
    if (m.kind == Boot_image::Kernel && Node_set(m.attrs).contains(0))
      kernel_for_node0 = true;
  if (!kernel_for_node0)
    add_problem(r, what,
                "no kernel for node 0 (a \"kernel\" line without \"nodes\", or whose "
                "\"nodes\" include 0); the boot would stop with \"No kernel module "
                "available\"");
}

// Overlapping link ranges: the program laid out later moves away when it
// is position-independent; the earlier one only when it also asks for it.
// In the loader's order, each program that cannot move is named once,
// with the earlier one that stays at the lowest address the two share.
void check_overlaps(std::vector<Program> const &programs, Check_report &r)
{
  std::vector<size_t> order(programs.size());
  for (size_t i = 0; i < order.size(); ++i)
    order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return programs[a].rank < programs[b].rank; });
  Claimed_ranges staying;
  std::vector<std::pair<size_t, std::string>> overlaps; // by the later program's index
  for (size_t j : order)
    {
      Program const &later = programs[j];
      if (!later.has_range || !later.laid_out)
        continue;
      uint64_t at;
      size_t i;
      if (!later.pie && staying.lowest_claimed(later.lowest, later.highest, at, i))
        {
          Program const &earlier = programs[i];
          overlaps.emplace_back(
              j, later.entry->name + "'s link range " + range_text(later) + " overlaps that of "
                     + earlier.entry->name + " (" + earlier.entry->origin + ": "
                     + range_text(earlier)
                     + "), and the loader can move neither (only a position-independent "
                       "program moves, the first laid out only with \"reloc\"); the boot "
                       "would stop with \"region overlap\"");
        }
      if (!(later.reloc && later.pie))
        staying.claim(later.lowest, later.highest, j);
    }
  std::stable_sort(overlaps.begin(), overlaps.end(),
                   [](auto const &a, auto const &b) { return a.first < b.first; });
  for (auto const &o : overlaps)
    add_problem(r, programs[o.first].entry->origin, o.second);
}

} // namespace

Check_report check_modules(std::vector<Checked_module> const &modules, bool plain_start,
                           std::string const &what)
{
  Check_report r;
  check_count(modules, plain_start, what, r);
  check_attributes(modules, r);
  std::vector<Program> programs = read_programs(modules, r);
  check_one_per_node(programs, r);
  check_kernel_for_node0(modules, what, r);
  check_overlaps(programs, r);
  check_loaded_programs(modules, r);
  return r;
}

Check_report check_manifest(Manifest const &manifest, bool plain_start,
                            std::string const &manifest_what)
{
  std::vector<Bytes> files(manifest.modules.size());
  std::vector<Checked_module> modules;
  for (size_t i = 0; i < manifest.modules.size(); ++i)
    {
      Module_spec const &m = manifest.modules[i];
      bool program = m.kind == Boot_image::Kernel || m.kind == Boot_image::Pager0
                     || m.kind == Boot_image::Roottask;
      bool readable = false;
      if (program)
        try
          {
            files[i] = read_file(m.file);
            readable = true;
          }
        catch (Tool_error const &)
          {}
      modules.push_back(
          { m.kind, m.name, m.file, m.origin, m.attrs, readable ? &files[i] : nullptr });
    }
  Check_report r = check_modules(modules, plain_start, manifest_what);
  if (manifest.has_loader)
    for (auto const &w : unknown_loader_options(manifest.loader_cmdline, manifest.loader_origin))
      r.warnings.push_back(w);
  return r;
}

} // namespace Image_tool
