/*
 * Runs the loader on simulated boards and turns each run's end into a verdict and readable lines.
 * run_on_boards() calls run_one() for each board, which forks; the child sets up the machine in
 * run_child() and enters the loader, and report_end() writes the outcome as JSON to a temporary
 * file. The parent waits, reads that file and the child's standard error, and maps them with the
 * exit status to a Board_run, which describe() puts into words.
 */
#include "board_runs.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "boot_image_file.h"
#include "handover_json.h"
#include "hex_text.h"
#include "host_fault.h"
#include "platform/board_platforms.h"
#include "platform/platform_table.h"
#include "run_program.h"
#include "run_report.h"
#include "sim_board.h"
#include "sim_machine.h"
#include "tool_error.h"

// The boards probe the board images' own platform table.
Platform_arm *const *platform_table_begin() { return board_platforms_begin(); }
Platform_arm *const *platform_table_end() { return board_platforms_end(); }

namespace Image_tool {

namespace {

// The CPU time one run may take: far more than any boot the simulator
// runs, so that only a loader that never ends reaches it.
constexpr rlim_t RUN_SECONDS = 120;

// Set only in the child after the fork. report_end() is a callback that gets nothing but the
// outcome, so the descriptor has to live here.
int result_fd = -1;

void write_all(int fd, std::string const &s)
{
  for (size_t done = 0; done < s.size();)
    {
      ssize_t const n = write(fd, s.data() + done, s.size() - done);
      // Exit status 3 makes the parent ignore the partial text and report a crashed run.
      if (n <= 0)
        _exit(3);
      done += size_t(n);
    }
}

[[noreturn]] void report_end(Sim::Outcome o)
{
  write_all(result_fd, handover_json(o, Run_report::stopped(o), Run_report::stop_message()));
  // _exit() skips the exit handlers and stdio buffers the child inherited from the tool.
  _exit(0);
}

// In the child: the machine, the image, the entry; never returns.
[[noreturn]] void run_child(Sim::Image_bytes const &image, std::string const &board)
{
  Sim::reset();
  char const *why = Sim::check_boot_image(image);
  if (why)
    {
      write_all(result_fd, nlohmann::json{ { "unusable", why } }.dump());
      _exit(0);
    }
  why = Sim_board::set_option("--board", board.c_str());
  if (!why)
    why = Sim_board::setup(&image);
  if (why)
    {
      write_all(result_fd, nlohmann::json{ { "refused", why } }.dump());
      _exit(0);
    }
  // The handler has to be in place before enter(), as the run's result leaves the child through
  // it.
  Sim::set_end_handler(report_end);
  Host_fault::install();
  Sim::install_console_stdio();
  Sim_board::enter(nullptr);
  // Coming back from enter() is not a normal end of a run, so it counts as a hang.
  Sim::end_run(Sim::Hung, "start-up returned");
}

// A temporary file, already unlinked.
int temp_fd()
{
  char const *dir = getenv("TMPDIR");
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/kernstart-image-run-XXXXXX";
  int const fd = mkstemp(path.data());
  if (fd < 0)
    throw Tool_error("cannot create a temporary file in " + path.substr(0, path.rfind('/')) + ": "
                     + strerror(errno));
  // The open descriptor keeps the file alive, so no name is left behind however the run ends.
  unlink(path.c_str());
  return fd;
}

std::string read_back(int fd)
{
  std::string s;
  char buf[65536];
  // The child wrote through the same open file, so the shared offset stands behind its last byte.
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
    s.append(buf, size_t(n));
  return s;
}

// The machine's last word on standard error, as kernstart-sim says it.
std::string last_report(std::string const &err)
{
  std::string line = last_line(err);
  if (line.rfind("kernstart-sim: ", 0) == 0)
    line = line.substr(15);
  return line;
}

Board_run run_one(Sim::Image_bytes const &image, std::string const &board)
{
  // Crashed is the starting value; the early returns below that set no outcome rely on it.
  Board_run r{ board, Board_run::Crashed, "", "" };
  // With files instead of pipes the child can write while the parent only waits, with no full pipe
  // to block on.
  int const result = temp_fd(), errors = temp_fd();
  // Text still buffered at the fork would be copied into the child.
  fflush(stdout);
  fflush(stderr);
  pid_t const pid = fork();
  if (pid < 0)
    throw Tool_error(std::string("cannot start a run of the loader: ") + strerror(errno));
  if (pid == 0)
    {
      int const null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(errors, 2);
      result_fd = result;
      rlimit const cpu = { RUN_SECONDS, RUN_SECONDS };
      setrlimit(RLIMIT_CPU, &cpu);
      // The child inherits the tool's signal settings, so these go back to the defaults.
      signal(SIGINT, SIG_DFL);
      signal(SIGTERM, SIG_DFL);
      signal(SIGHUP, SIG_DFL);
      signal(SIGPIPE, SIG_DFL);
      run_child(image, board);
    }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
    ;
  std::string const text = read_back(result), err = read_back(errors);
  close(result);
  close(errors);
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU)
    {
      r.outcome = Board_run::Hung;
      r.message = "the loader did not end within " + std::to_string(RUN_SECONDS) + " s of CPU time";
      return r;
    }
  // With exceptions off, empty or cut-off text gives a value that is no object, which the next
  // test catches.
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !j.is_object())
    {
      r.message = "the run of the loader ended without a report: " + last_report(err);
      return r;
    }
  if (j.contains("unusable"))
    {
      r.message = "the simulator cannot run the loader on it: " + j["unusable"].get<std::string>();
      return r;
    }
  if (j.contains("refused"))
    {
      r.outcome = Board_run::Refused;
      r.message = j["refused"].get<std::string>();
      return r;
    }
  r.report = text;
  std::string const outcome = j.value("outcome", "");
  if (outcome == "booted")
    r.outcome = Board_run::Booted;
  else if (outcome == "stopped")
    r.outcome = Board_run::Stopped;
  else if (outcome == "rebooted")
    r.outcome = Board_run::Rebooted;
  else if (outcome == "hung")
    r.outcome = Board_run::Hung;
  else
    r.outcome = Board_run::Fault;
  // On a non-const object [] adds a null for a missing key, so an absent message simply reads as
  // no string. r.report was copied before and is not changed by this.
  if (j["stop_message"].is_string())
    r.message = j["stop_message"].get<std::string>();
  if (r.outcome == Board_run::Fault || r.outcome == Board_run::Hung)
    {
      // What the machine said of it, as kernstart-sim says it.
      std::string detail = err;
      // The first marked line is taken here, where last_report() looks at the last line; 15 is the
      // length of the marker. Without a marker all of standard error becomes the detail.
      size_t const at = detail.find("kernstart-sim: ");
      if (at != std::string::npos)
        {
          detail = detail.substr(at + 15);
          detail = detail.substr(0, detail.find('\n'));
        }
      // A stop message from the report wins over the machine's own text.
      if (r.message.empty())
        r.message = detail;
    }
  return r;
}

std::string hex_of(nlohmann::json const &v)
{
  return v.is_number_unsigned() ? hex(v.get<uint64_t>()) : std::string("?");
}

} // namespace

bool runnable(Sim::Image_bytes const &image) { return !Sim::check_boot_image(image); }

// A name counts if it is listed for either kind of image, so a valid board need not suit the image
// at hand.
bool valid_board(std::string const &name)
{
  for (auto const &b : Sim_board::boards_for(true))
    if (b == name)
      return true;
  for (auto const &b : Sim_board::boards_for(false))
    if (b == name)
      return true;
  return false;
}

std::vector<std::string> default_boards(Sim::Image_bytes const &image)
{
  // UEFI applications are PE files, which begin with "MZ". The size test comes first so that a
  // shorter image is not indexed.
  bool const pe = image.size() >= 2 && image[0] == 'M' && image[1] == 'Z';
  return Sim_board::boards_for(!pe);
}

std::vector<Board_run> run_on_boards(Sim::Image_bytes const &image,
                                     std::vector<std::string> const &boards)
{
  std::vector<Board_run> runs;
  for (auto const &b : boards)
    runs.push_back(run_one(image, b));
  return runs;
}

std::vector<std::string> describe(Board_run const &r)
{
  std::string const &b = r.board;
  switch (r.outcome)
    {
    case Board_run::Stopped:
      return { b + ": the loader stops: " + r.message };
    case Board_run::Rebooted:
      return { b + ": the loader takes the reboot path"
               + (r.message.empty() ? std::string() : ": " + r.message) };
    case Board_run::Hung:
      return { b + ": the loader hangs" + (r.message.empty() ? "" : ": " + r.message) };
    case Board_run::Fault:
      return { b + ": the loader faults (it touches memory or a device the board does not have)"
               + (r.message.empty() ? "" : ": " + r.message) };
    case Board_run::Refused:
      return { b + ": the board does not start the image: " + r.message };
    case Board_run::Crashed:
      return { b + ": " + r.message };
    case Board_run::Booted:
      break;
    }
  // Only Booted gets here, and run_one() gives that outcome only to a report that parsed as an
  // object.
  nlohmann::json const j = nlohmann::json::parse(r.report, nullptr, false);
  std::vector<std::string> lines
      = { b + ": boots: the kernel is entered at " + hex_of(j["kernel_ip"]) };
  for (auto const &n : j["nodes"])
    lines.push_back("  node " + std::to_string(n.value("node", 0u)) + ": KIP at " + hex_of(n["kip"])
                    + ", options page at " + hex_of(n["options"]) + ", root pager entry "
                    + hex_of(n["pager0_ip"]) + ", root task entry " + hex_of(n["roottask_ip"]));
  for (auto const &m : j["modules"])
    lines.push_back("  module " + std::to_string(m.value("index", 0u)) + " \""
                    + m.value("name", std::string()) + "\" (" + m.value("kind", std::string())
                    + ") at " + hex_of(m["begin"]) + "-" + hex_of(m["end"]) + ", "
                    + std::to_string(m.value("size", uint64_t(0))) + " bytes");
  return lines;
}

} // namespace Image_tool
