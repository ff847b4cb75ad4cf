/*
 * Picks the modules the loader would start on node 0 and collects the layout problems of each,
 * plus the handover problems of the kernel, into the shared report.
 */
#include "program_checks.h"

#include "boot_image_format.h"
#include "elf_program.h"
#include "kernel_handover_check.h"
#include "node_set.h"
#include "program_layout_check.h"

namespace Image_tool {

using namespace Boot_image;

void check_loaded_programs(std::vector<Checked_module> const &modules, Check_report &report)
{
  // The platforms have one node, 0; the loader takes the first module of
  // each kind for it.
  bool taken[Roottask + 1] = {};
  for (auto const &m : modules)
    {
      if (m.kind < Kernel || m.kind > Roottask || taken[m.kind] || !Node_set(m.attrs).contains(0))
        continue;
      // Marked before the program is read: when the first module of a kind cannot be parsed, a
      // later one is not checked in its place.
      taken[m.kind] = true;
      Elf_program program;
      if (!m.data || !read_elf_program(*m.data, program).empty())
        continue;
      std::vector<std::string> found = check_program_layout(program, m.kind);
      if (m.kind == Kernel)
        for (auto const &p : check_kernel_handover(*m.data, program))
          found.push_back(p);
      for (auto const &p : found)
        report.problems.push_back(m.origin + ": " + m.label + ": " + p);
    }
}

} // namespace Image_tool
