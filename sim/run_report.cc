/*
 * Turns the outcome of a run into a line on standard error and finished report files. set_option
 * opens the temporary files and must come before at_end, which fills and commits them; an open
 * file object is what marks a report as requested. A stop is told from a hang by the key prompt in
 * the console tail, which also supplies the message when the hand-over notes hold none.
 */
#include "run_report.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "core_file.h"
#include "handover_json.h"
#include "handover_notes.h"
#include "host/output_file.h"
#include "memory_map_option.h"

namespace Run_report {

namespace {
// Reports, mode 0644 less the umask.
Host_io::Output_file json_file, core_file;
char const PROMPT[] = "Key press reboots...";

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
      if (stopped(o))
        fprintf(stderr, "kernstart-sim: the loader stopped: %s\n", stop_message().c_str());
      else
        fprintf(stderr, "kernstart-sim: the loader hung\n");
      break;
    default:
      fprintf(stderr, "kernstart-sim: the run stopped at a fault\n");
      break;
    }
}

bool write_all(int fd, std::string const &s)
{
  for (size_t done = 0; done < s.size();)
    {
      ssize_t const n = write(fd, s.data() + done, s.size() - done);
      if (n < 0 && errno == EINTR)
        continue;
      // A write of 0 bytes counts as a failure too, since retrying it could loop forever.
      if (n <= 0)
        return false;
      done += size_t(n);
    }
  return true;
}

bool finish(Host_io::Output_file &f, bool written, char const *option)
{
  // Read first, while errno still holds the reason of a failed write; a failed commit brings its
  // own.
  int err = errno;
  if (written)
    {
      Host_io::Io_error const e = f.commit();
      if (!e.failed())
        return true;
      err = e.err;
    }
  fprintf(stderr, "kernstart-sim: cannot write the %s file %s: %s\n", option, f.path().c_str(),
          strerror(err));
  f.discard();
  return false;
}
} // namespace

bool is_option(char const *a) { return !strcmp(a, "--json") || !strcmp(a, "--core"); }

char const *set_option(char const *a, char const *value)
{
  // Anything but --json selects the core file, so pass only names that is_option accepts.
  Host_io::Output_file &f = strcmp(a, "--json") ? core_file : json_file;
  if (f.open(value, 0644).failed())
    return strcmp(a, "--json") ? "cannot create --core file " : "cannot create --json file ";
  return nullptr;
}

bool stopped(Sim::Outcome o)
{
  if (o != Sim::Hung || !handover_notes.exited)
    return false;
  char const *s;
  unsigned long n;
  Sim::console_tail(&s, &n);
  return memmem(s, n, PROMPT, sizeof PROMPT - 1) != nullptr;
}

std::string stop_message()
{
  // The panic's own text: a dump may follow it before the prompt.
  if (handover_notes.stop_message[0])
    return handover_notes.stop_message;
  char const *s;
  unsigned long n;
  Sim::console_tail(&s, &n);
  std::string const text(s, n);
  // The last prompt counts, and text after it is ignored; without a prompt the whole tail is
  // searched.
  size_t const prompt = text.rfind(PROMPT);
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < (prompt == std::string::npos ? text.size() : prompt); ++i)
    if (text[i] == '\n')
      {
        if (!line.empty())
          lines.push_back(line);
        line.clear();
      }
    else if (text[i] != '\r')
      line += text[i];
  // The prompt's own line begins with an escape sequence.
  if (!line.empty() && line[0] != '\x1b')
    lines.push_back(line);
  if (lines.empty())
    return "";
  // A closing line "Assertion" says nothing by itself, so the line before it is returned: of "a",
  // "b", "Assertion" that is "b".
  if (lines.back() == "Assertion" && lines.size() > 1)
    return lines[lines.size() - 2];
  return lines.back();
}

void at_end(Sim::Outcome o)
{
  // Only once: a fault while reporting ends the run again.
  static bool reported;
  if (reported)
    return;
  reported = true;

  summary(o);
  bool ok = !Memory_map_option::failed();
  // &= does not short-circuit, so a failed JSON file still lets the core file be written.
  if (json_file.is_open())
    ok &= finish(json_file, write_all(json_file.fd(), handover_json(o, stopped(o), stop_message())),
                 "--json");
  if (core_file.is_open())
    ok &= finish(core_file, write_core_file(core_file.fd()), "--core");
  // _exit runs no destructors, but finish has already moved or removed each temporary file.
  if (!ok)
    _exit(WRITE_FAILED);
}

} // namespace Run_report
