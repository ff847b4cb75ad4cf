// kernstart-bench: the benchmarks of `make bench`. Each row compares a
// piece of Kernstart with the least work that its job needs, both measured
// in this process, round by round in turn.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "benchmarks.h"
#include "sim_machine.h"

namespace {

char const usage[]
    = "usage: kernstart-bench --work DIR --sample DIR --loader FILE --loader-elf FILE\n"
      "                       --plain-elf FILE --tool FILE --qemu-plugin FILE\n"
      "                       --make-sdimage FILE [--rounds N]\n"
      "                       [--only "
      "boot|digests|preset|bookkeeping|memory|sim|tool|unpack|qemu]\n"
      "\n"
      "Makes its inputs in DIR (payload modules: 121 of 4 MiB, 1 GiB in 1, in 8\n"
      "and in 125 modules, reused when present; manifests, boot images), runs the\n"
      "benchmarks and prints a Markdown table, each row with its goal; the table\n"
      "also goes to DIR/results.md.\n";

// Returns the text after the colon and the space of the first "model name" line, so "model name :
// X" gives "X". Systems whose cpuinfo has no such line get the fallback text.
std::string cpu_model()
{
  std::ifstream f("/proc/cpuinfo");
  for (std::string line; std::getline(f, line);)
    if (line.compare(0, 10, "model name") == 0)
      {
        size_t const colon = line.find(':');
        return colon == std::string::npos ? line : line.substr(colon + 2);
      }
  return "unknown CPU";
}

// Manifests name files relative to their own folder: use absolute paths.
std::string absolute(std::string const &path)
{
  // With a null buffer realpath allocates the result, which is freed below. It fails for a path
  // that does not exist, so each file named on the command line must be there already.
  char *r = realpath(path.c_str(), nullptr);
  if (!r)
    {
      perror(path.c_str());
      exit(2);
    }
  std::string const s = r;
  free(r);
  return s;
}

// Exit code 2 marks a bad command line or path, while fail exits with 1 for a benchmark that went
// wrong.
[[noreturn]] void usage_error(char const *what)
{
  fprintf(stderr, "kernstart-bench: %s\n\n%s", what, usage);
  exit(2);
}

} // namespace

namespace Bench {
// Flushes the results stream first, so that earlier output comes before the message. Carriage
// returns are dropped from the console text to keep it readable in a terminal or log.
void fail(std::string const &why, std::string const &console)
{
  fflush(Sim::host_out);
  fprintf(stderr, "kernstart-bench: %s\n", why.c_str());
  if (!console.empty())
    {
      std::string text;
      for (char ch : console)
        if (ch != '\r')
          text += ch;
      fprintf(stderr, "--- loader console ---\n%s--- end ---\n", text.c_str());
    }
  exit(1);
}
} // namespace Bench

namespace {
// What the command line asked for.
struct Options
{
  Bench::Inputs in;
  unsigned rounds = 8;
  std::string only; // one row's name, or all of them
  bool wanted(char const *row) const { return only.empty() || only == row; }
};

// Reads options in pairs of name and value; a repeated option overrides the earlier one. A value
// that fails its test falls through to the last branch: "--rounds 0" is reported as a bad option,
// as is an unknown row name.
void parse_options(int argc, char **argv, Options &o)
{
  for (int i = 1; i < argc; ++i)
    {
      std::string const a = argv[i];
      if (a == "--help")
        {
          fputs(usage, stdout);
          exit(0);
        }
      // Apart from --help each option takes a value, so this check must come before argv[++i] is
      // read.
      if (i + 1 >= argc)
        usage_error(("missing value for " + a).c_str());
      std::string const v = argv[++i];
      if (a == "--work")
        o.in.work = v;
      else if (a == "--sample")
        o.in.sample = v;
      else if (a == "--loader")
        o.in.loader = v;
      else if (a == "--loader-elf")
        o.in.loader_elf = v;
      else if (a == "--plain-elf")
        o.in.plain_elf = v;
      else if (a == "--tool")
        o.in.tool = v;
      else if (a == "--qemu-plugin")
        o.in.qemu_plugin = v;
      else if (a == "--make-sdimage")
        o.in.make_sdimage = v;
      else if (a == "--rounds" && atoi(v.c_str()) > 0)
        o.rounds = unsigned(atoi(v.c_str()));
      else if (a == "--only"
               && (v == "boot" || v == "digests" || v == "preset" || v == "bookkeeping"
                   || v == "memory" || v == "sim" || v == "tool" || v == "unpack" || v == "qemu"))
        o.only = v;
      else
        usage_error(("bad option " + a + " " + v).c_str());
    }
  // All eight paths are required even when --only picks a row that uses few of them.
  if (o.in.work.empty() || o.in.sample.empty() || o.in.loader.empty() || o.in.loader_elf.empty()
      || o.in.plain_elf.empty() || o.in.tool.empty() || o.in.qemu_plugin.empty()
      || o.in.make_sdimage.empty())
    usage_error("--work, --sample, --loader, --loader-elf, --plain-elf, --tool, --qemu-plugin "
                "and --make-sdimage are needed");

  // The result is ignored because the folder may exist already. If it could not be made, absolute
  // ends the program just below, so this has to come first.
  mkdir(o.in.work.c_str(), 0777);
  for (std::string *p : { &o.in.work, &o.in.sample, &o.in.loader, &o.in.loader_elf, &o.in.plain_elf,
                          &o.in.tool, &o.in.qemu_plugin, &o.in.make_sdimage })
    *p = absolute(*p);
}

// The boot images the rows run, built by the image tool.
struct Images
{
  // The paths are set for all three images, but a file is built only if a wanted row uses it.
  std::string large, sample, many;
  std::vector<std::pair<unsigned, Bench::Manifest_file>> tool;
};

Images make_images(Options const &o)
{
  Images im;
  im.large = o.in.work + "/large.efi";
  im.sample = o.in.work + "/sample.efi";
  im.many = o.in.work + "/many.efi";
  fprintf(stderr, "kernstart-bench: making the inputs and images\n");
  // Three rows share this image. The && keeps the manifest and its payload from being written when
  // none of them is wanted.
  if ((o.wanted("boot") || o.wanted("digests") || o.wanted("sim"))
      && !Bench::build_image(o.in, Bench::write_large_manifest(o.in).path, im.large))
    Bench::fail("kernstart-image failed to build " + im.large);
  if (o.wanted("preset") && !Bench::build_image(o.in, o.in.sample + "/boot.manifest", im.sample))
    Bench::fail("kernstart-image failed to build " + im.sample);
  if (o.wanted("bookkeeping")
      && !Bench::build_image(o.in, Bench::write_many_manifest(o.in).path, im.many))
    Bench::fail("kernstart-image failed to build " + im.many);
  // Only manifests are made here, since building the image is the very thing the tool row times.
  if (o.wanted("tool"))
    for (unsigned n : { 1u, 8u, 125u })
      im.tool.emplace_back(n, Bench::write_tool_manifest(o.in, n));
  return im;
}

// Runs the wanted rows in a fixed order and returns their results in that order. Rows that boot
// inside this process come before the reset of the simulated machine, and those that measure other
// programs come after it, when the host has that memory back.
std::vector<Bench::Comparison> run_rows(Options const &o, Images const &im)
{
  constexpr uint64_t GiB = uint64_t(1) << 30;
  std::vector<Bench::Comparison> results;
  if (o.wanted("boot"))
    {
      fprintf(stderr, "kernstart-bench: boot of the large image\n");
      // Fresh includes the host's page faults and touched leaves them out, so each boot gets two
      // rows.
      for (Bench::Ram_pages p : { Bench::Ram_pages::Fresh, Bench::Ram_pages::Touched })
        {
          results.push_back(Bench::boot_comparison("boot of the large image, 2 GiB of RAM",
                                                   im.large, 2 * GiB, "-mem=2G@0", "", p,
                                                   o.rounds));
          // The goal is set on the finished row because boot_comparison is shared with the preset
          // row, which has a different one.
          results.back().goal = 1.10;
        }
    }
  if (o.wanted("digests"))
    {
      fprintf(stderr, "kernstart-bench: checking the digests\n");
      results.push_back(Bench::digest_check_comparison(im.large, 2 * GiB, "-mem=2G@0", o.rounds));
      results.back().goal = 1.25;
    }
  if (o.wanted("preset"))
    {
      fprintf(stderr, "kernstart-bench: presetting\n");
      for (Bench::Ram_pages p : { Bench::Ram_pages::Fresh, Bench::Ram_pages::Touched })
        {
          results.push_back(Bench::boot_comparison(
              "boot of the sample image with -presetmem=0xcc, 4 GiB of RAM", im.sample, 4 * GiB,
              "-mem=4G@0", "-presetmem=0xcc", p, o.rounds));
          results.back().goal = 1.05;
        }
    }
  if (o.wanted("bookkeeping"))
    {
      fprintf(stderr, "kernstart-bench: bookkeeping at scale\n");
      // No goal is set here: bookkeeping_share fills in its own, a share of 0.01.
      results.push_back(Bench::bookkeeping_share(im.many, o.rounds));
    }
  if (o.wanted("unpack"))
    {
      fprintf(stderr, "kernstart-bench: unpacking a compressed module\n");
      results.push_back(Bench::unpack_comparison(o.in, o.rounds));
      results.back().goal = 1.25; // at least 0.8 times the library's speed
    }
  // Worked out ahead of the reset below, as it concerns a boot on the simulated machine; the
  // simulator row then takes it as a plain number.
  uint64_t large_moved = 0;
  if (o.wanted("sim"))
    large_moved = Bench::moved_bytes(im.large, 2 * GiB, "-mem=2G@0");
  // The simulated RAM goes back before the programs run.
  Sim::reset();
  if (o.wanted("sim"))
    {
      fprintf(stderr, "kernstart-bench: the simulator\n");
      results.push_back(Bench::simulator_benchmark(o.in, im.large, 2 * GiB, large_moved, o.rounds));
    }
  if (o.wanted("memory"))
    {
      fprintf(stderr, "kernstart-bench: the board's memory routines\n");
      for (Bench::Comparison &c : Bench::memory_routines_benchmark(o.rounds))
        results.push_back(c);
    }
  if (o.wanted("tool"))
    for (auto const &t : im.tool)
      {
        fprintf(stderr, "kernstart-bench: image tool, %u modules\n", t.first);
        // Each module count writes to the same output path, which the benchmark removes before
        // every build and again at its end.
        results.push_back(Bench::image_tool_benchmark(o.in, t.second, t.first,
                                                      o.in.work + "/tool.efi", o.rounds));
      }
  if (o.wanted("qemu"))
    {
      fprintf(stderr, "kernstart-bench: the loader's instructions on QEMU\n");
      for (Bench::Comparison &c : Bench::qemu_comparisons(o.in))
        results.push_back(c);
    }
  return results;
}

void print_results(Options const &o, std::vector<Bench::Comparison> const &results)
{
  // Standard output belongs to the loader's console by now, so the results go to the host's own
  // stream.
  FILE *out = Sim::host_out;
  char host[256];
  snprintf(host, sizeof host, "Machine: %ld CPUs (nproc), %s.\n", sysconf(_SC_NPROCESSORS_ONLN),
           cpu_model().c_str());
  // Linux gives ru_maxrss in KiB, hence the division by 1024 below: 2097152 becomes 2048 MiB.
  // RUSAGE_SELF leaves out the child processes.
  rusage ru;
  getrusage(RUSAGE_SELF, &ru);

  fprintf(out, "\n%s\n", host);
  Bench::print_table(out, results, o.rounds);
  fprintf(out, "Peak RSS of kernstart-bench: %ld MiB.\n", ru.ru_maxrss / 1024);

  // The copy in the work folder is optional: if it cannot be opened, the printed table still
  // stands. It has no peak memory line.
  FILE *md = fopen((o.in.work + "/results.md").c_str(), "w");
  if (md)
    {
      fprintf(md, "%s\n", host);
      Bench::print_table(md, results, o.rounds);
      fclose(md);
    }
}
} // namespace

int main(int argc, char **argv)
{
  // The helper modes are handled before the options, which parse_options would reject. Skipping
  // two arguments drops the program's name and the mode word, so the helper's argv[0] is its first
  // real argument.
  if (argc > 1 && strcmp(argv[1], "least-sim") == 0)
    return Bench::least_sim(argc - 2, argv + 2);
  if (argc > 1 && strcmp(argv[1], "measure") == 0)
    return Bench::measure_main(argc - 2, argv + 2);
  if (argc == 3 && strcmp(argv[1], "real-module") == 0)
    {
      Bench::write_real_module(argv[2], Bench::REAL_MODULE_SIZE);
      return 0;
    }
  Options o;
  // Parsing comes before the console is installed, so that the --help text still reaches the real
  // standard output.
  parse_options(argc, argv, o);
  // The loader's printf goes to its console from here on.
  Sim::install_console_stdio();
  // The images must exist before any row runs, since the rows only open them.
  Images const images = make_images(o);
  print_results(o, run_rows(o, images));
  return 0;
}
