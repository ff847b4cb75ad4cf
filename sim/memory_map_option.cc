/*
 * Draws the end-of-run memory map for --map. set_option opens the output file and registers
 * at_end, which collects the placed modules, has the SVG written through the file's descriptor and
 * then commits or discards the file. set_subject stores the title text that at_end reads, and
 * failed reports the flag it sets on an error.
 */
#include "memory_map_option.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "host/output_file.h"
#include "memory_map_svg.h"
#include "placed_modules.h"
#include "region.h"
#include "run_report.h"
#include "sim_machine.h"

namespace Memory_map_option {

namespace {
Host_io::Output_file map_file;
bool write_failed;
std::string subject = "the minimal platform with an empty boot image";

std::string caption(Sim::Outcome o)
{
  char text[96];
  switch (o)
    {
    case Sim::Kernel_entered:
      snprintf(text, sizeof text, "At hand-over: the kernel was entered at %#llx.",
               (unsigned long long)Sim::kernel_entry);
      return text;
    case Sim::Reboot:
      return "The loader stopped and took the reboot path; the lists as they were then.";
    case Sim::Hung:
      if (Run_report::stopped(o))
        return "The loader stopped (" + Run_report::stop_message()
               + ") and waits for a key; the lists as they were then.";
      return "The loader hung; the lists as they were then.";
    default:
      return "The run stopped at a fault; the lists as they were then.";
    }
}

void at_end(Sim::Outcome o)
{
  if (!map_file.is_open())
    return;
  bool ok = false;
  // fclose closes the stream's descriptor, so the stream gets a duplicate and map_file keeps its
  // own for commit.
  if (FILE *f = fdopen(dup(map_file.fd()), "w"))
    {
      // Empty modules are left out: the drawing computes end - 1 and end - begin in unsigned
      // arithmetic.
      std::vector<Module_mark> marks;
      for (Placed_module const &m : placed_modules())
        if (m.end > m.begin)
          marks.push_back(Module_mark{ m.name, m.kind, m.begin, m.end });
      write_memory_map_svg(f, ram_list, regions_list, caption(o).c_str(), subject.c_str(), marks);
      ok = fclose(f) == 0;
    }
  // Saved before later calls can change errno; a failed commit replaces it with its own code.
  int err = errno;
  if (ok)
    {
      Host_io::Io_error const e = map_file.commit();
      if (!e.failed())
        return;
      err = e.err;
    }
  fprintf(stderr, "kernstart-sim: cannot write the --map file %s: %s\n", map_file.path().c_str(),
          strerror(err));
  map_file.discard();
  write_failed = true;
}
} // namespace

bool is_option(char const *a) { return !strcmp(a, "--map"); }

char const *set_option(char const *, char const *value)
{
  // With a file already open, at_end is registered, so a repeated option does not register it
  // again.
  if (!map_file.is_open())
    Sim::at_end_of_run(at_end);
  return map_file.open(value, 0644).failed() ? "cannot create --map file " : nullptr;
}

void set_subject(char const *board, char const *image)
{
  subject = board ? std::string("board ") + board : "the minimal platform";
  if (image)
    {
      // Only the part after the last slash is shown: "out/boot.img" gives "image boot.img".
      char const *slash = strrchr(image, '/');
      subject += std::string(", image ") + (slash ? slash + 1 : image);
    }
  else
    subject += ", an empty boot image";
}

bool failed() { return write_failed; }

} // namespace Memory_map_option
