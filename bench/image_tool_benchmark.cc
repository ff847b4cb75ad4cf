#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "benchmarks.h"

extern char **environ;

namespace Bench {

namespace {

// Starts argv with its output to /dev/null; its process id, or -1.
pid_t start_quiet(std::vector<std::string> const &args)
{
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t const pid = spawn(args, &fa);
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

bool wait_ok(pid_t pid)
{
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)
         && WEXITSTATUS(status) == 0;
}

// The digest threads the tool runs for a build of n modules (see
// image_builder.cc): one per module, at most eight, at most one per CPU.
unsigned tool_threads(size_t n)
{
  return unsigned(std::min<size_t>({ n, 8, std::max(1u, std::thread::hardware_concurrency()) }));
}

// md5sum of every module, as many processes at once as the tool runs
// digest threads, the modules dealt out largest first to the process with
// the fewest bytes so far.
double md5sum_run(std::vector<std::string> const &modules, unsigned processes)
{
  std::vector<std::string> order = modules;
  std::sort(order.begin(), order.end(),
            [](std::string const &a, std::string const &b) { return file_size(a) > file_size(b); });
  std::vector<std::vector<std::string>> args(processes, { "/usr/bin/md5sum", "--" });
  std::vector<uint64_t> load(processes, 0);
  for (std::string const &m : order)
    {
      size_t const k = size_t(std::min_element(load.begin(), load.end()) - load.begin());
      args[k].push_back(m);
      load[k] += file_size(m);
    }
  double const t = now();
  std::vector<pid_t> pids;
  for (auto const &a : args)
    if (a.size() > 2)
      pids.push_back(start_quiet(a));
  bool ok = true;
  for (pid_t p : pids)
    ok = wait_ok(p) && ok;
  double const s = now() - t;
  if (!ok)
    fail("md5sum failed");
  return s;
}

// cp of every input into a fresh folder (made, untimed, before).
double cp_run(std::vector<std::string> const &inputs, std::string const &folder)
{
  if (!run_process({ "/bin/rm", "-rf", "--", folder }) || mkdir(folder.c_str(), 0777) != 0)
    fail("cannot make the folder " + folder);
  std::vector<std::string> args{ "/bin/cp", "-t", folder, "--" };
  args.insert(args.end(), inputs.begin(), inputs.end());
  double const t = now();
  bool const ok = wait_ok(start_quiet(args));
  double const s = now() - t;
  if (!ok)
    fail("cp failed");
  return s;
}

// sync of every copy cp_run made: cp's output is in the page cache when it
// ends, the tool's is on the disk (fsync before the rename).
double sync_run(std::vector<std::string> const &inputs, std::string const &folder)
{
  std::vector<std::string> args{ "/bin/sync", "--" };
  for (std::string const &f : inputs)
    args.push_back(folder + "/" + f.substr(f.rfind('/') + 1));
  double const t = now();
  bool const ok = wait_ok(start_quiet(args));
  double const s = now() - t;
  if (!ok)
    fail("sync failed");
  return s;
}

std::string seconds_text(std::vector<double> v)
{
  if (v.empty())
    return "-";
  char buf[32];
  snprintf(buf, sizeof buf, "%.0f ms", median(v) * 1e3);
  return buf;
}

} // namespace

Comparison image_tool_benchmark(Inputs const &in, Manifest_file const &manifest, unsigned payload,
                                std::string const &out, unsigned rounds)
{
  std::vector<std::string> const build = build_command(in, manifest.path, out, true);
  std::vector<std::string> inputs{ in.loader };
  inputs.insert(inputs.end(), manifest.modules.begin(), manifest.modules.end());
  unsigned const threads = tool_threads(manifest.modules.size());
  std::string const copies = in.work + "/tool-copies";

  Comparison c;
  for (std::string const &m : manifest.modules)
    c.bytes += file_size(m);
  char what[160];
  snprintf(what, sizeof what,
           "kernstart-image build --unchecked, %u payload modules (%zu in all), %u digest threads",
           payload, manifest.modules.size(), threads);
  c.name = what;
  c.goal = 1.15;
  // Beside the yardstick, untimed in it: the same with cp followed by a
  // sync of its files, the tool's durability on the other side too.
  std::vector<double> md5_s, cp_s, synced_s;
  auto tool = [&] {
    unlink(out.c_str()); // a fresh file, as cp's
    Measured_run const r = run_measured(build);
    if (!r.ok)
      fail(in.tool + " build failed to write " + out);
    c.subject_peak = std::max(c.subject_peak, r.peak);
    return r.seconds;
  };
  auto yardstick = [&] {
    double const m = md5sum_run(manifest.modules, threads);
    double const k = cp_run(inputs, copies);
    double const y = sync_run(inputs, copies);
    md5_s.push_back(m);
    cp_s.push_back(k);
    synced_s.push_back(std::max(m, k + y));
    return std::max(m, k);
  };
  compare(c, tool, yardstick, rounds);
  run_process({ "/bin/rm", "-rf", "--", copies });
  unlink(out.c_str());
  // The warm-up run is no round's.
  if (!synced_s.empty())
    synced_s.erase(synced_s.begin());
  double const synced = median(synced_s);
  char base[400];
  snprintf(base, sizeof base,
           "the larger of md5sum of every module, %u at once (median %s), and cp of every input "
           "into a fresh file (median %s), each alone; with cp followed by a sync of its files: "
           "median %s, Kernstart's median %.2f times that",
           threads, seconds_text(md5_s).c_str(), seconds_text(cp_s).c_str(),
           seconds_text(synced_s).c_str(), synced > 0 ? median(c.subject_s) / synced : 0.0);
  c.baseline = base;
  return c;
}

} // namespace Bench
