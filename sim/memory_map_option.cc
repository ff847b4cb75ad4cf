#include "memory_map_option.h"

#include <stdio.h>
#include <string.h>

#include "memory_map_svg.h"
#include "region.h"
#include "sim_machine.h"

namespace Memory_map_option {

namespace {
FILE *map_file;

char const *caption(Sim::Outcome o)
{
  static char text[96];
  switch (o)
    {
    case Sim::Kernel_entered:
      snprintf(text, sizeof text, "At hand-over: the kernel was entered at %#llx.",
               (unsigned long long)Sim::kernel_entry);
      return text;
    case Sim::Reboot:
      return "The loader stopped and took the reboot path; the lists as they were then.";
    case Sim::Hung:
      return "The loader hung; the lists as they were then.";
    default:
      return "The run stopped at a fault; the lists as they were then.";
    }
}

void at_end(Sim::Outcome o)
{
  if (!map_file)
    return;
  write_memory_map_svg(map_file, ram_list, regions_list, caption(o));
  if (fclose(map_file) != 0)
    perror("kernstart-sim: writing the --map file");
  map_file = nullptr;
}
} // namespace

bool is_option(char const *a) { return !strcmp(a, "--map"); }

char const *set_option(char const *, char const *value)
{
  if (map_file)
    fclose(map_file);
  else
    Sim::at_end_of_run(at_end);
  map_file = fopen(value, "w");
  return map_file ? nullptr : "cannot create --map file ";
}

} // namespace Memory_map_option
