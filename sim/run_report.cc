#include "run_report.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "core_file.h"
#include "handover_json.h"
#include "handover_notes.h"

namespace Run_report {

namespace {
FILE *json_file;
int core_fd = -1;

void summary(Sim::Outcome o)
{
  Handover_notes const &h = handover_notes;
  switch (o)
    {
    case Sim::Kernel_entered:
      fprintf(stderr, "kernstart-sim: kernel entered at %#llx\n",
              (unsigned long long)Sim::kernel_entry);
      break;
    case Sim::Reboot:
      if (h.exited)
        fprintf(stderr, "kernstart-sim: the loader rebooted (exit status %d)\n", h.exit_status);
      else
        fprintf(stderr, "kernstart-sim: the loader rebooted\n");
      break;
    case Sim::Hung:
      fprintf(stderr, "kernstart-sim: the loader hung\n");
      break;
    default:
      fprintf(stderr, "kernstart-sim: the run stopped at a fault\n");
      break;
    }
}
} // namespace

bool is_option(char const *a) { return !strcmp(a, "--json") || !strcmp(a, "--core"); }

char const *set_option(char const *a, char const *value)
{
  if (!strcmp(a, "--json"))
    {
      if (json_file)
        fclose(json_file);
      json_file = fopen(value, "w");
      return json_file ? nullptr : "cannot create --json file ";
    }
  if (core_fd >= 0)
    close(core_fd);
  core_fd = open(value, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  return core_fd >= 0 ? nullptr : "cannot create --core file ";
}

void at_end(Sim::Outcome o)
{
  // Only once: a fault while reporting ends the run again.
  static bool reported;
  if (reported)
    return;
  reported = true;

  summary(o);
  if (json_file)
    {
      write_handover_json(json_file, o);
      if (fclose(json_file) != 0)
        perror("kernstart-sim: writing the --json file");
      json_file = nullptr;
    }
  if (core_fd >= 0)
    {
      if (!write_core_file(core_fd))
        perror("kernstart-sim: writing the --core file");
      close(core_fd);
      core_fd = -1;
    }
}

} // namespace Run_report
