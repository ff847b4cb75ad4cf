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

[[noreturn]] void usage_error(char const *what)
{
  fprintf(stderr, "kernstart-bench: %s\n\n%s", what, usage);
  exit(2);
}

} // namespace

namespace Bench {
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

int main(int argc, char **argv)
{
  if (argc > 1 && strcmp(argv[1], "least-sim") == 0)
    return Bench::least_sim(argc - 2, argv + 2);
  if (argc > 1 && strcmp(argv[1], "measure") == 0)
    return Bench::measure_main(argc - 2, argv + 2);
  Bench::Inputs in;
  unsigned rounds = 8;
  std::string only;
  for (int i = 1; i < argc; ++i)
    {
      std::string const a = argv[i];
      if (a == "--help")
        {
          fputs(usage, stdout);
          return 0;
        }
      if (i + 1 >= argc)
        usage_error(("missing value for " + a).c_str());
      std::string const v = argv[++i];
      if (a == "--work")
        in.work = v;
      else if (a == "--sample")
        in.sample = v;
      else if (a == "--loader")
        in.loader = v;
      else if (a == "--loader-elf")
        in.loader_elf = v;
      else if (a == "--plain-elf")
        in.plain_elf = v;
      else if (a == "--tool")
        in.tool = v;
      else if (a == "--qemu-plugin")
        in.qemu_plugin = v;
      else if (a == "--make-sdimage")
        in.make_sdimage = v;
      else if (a == "--rounds" && atoi(v.c_str()) > 0)
        rounds = unsigned(atoi(v.c_str()));
      else if (a == "--only"
               && (v == "boot" || v == "digests" || v == "preset" || v == "bookkeeping"
                   || v == "memory" || v == "sim" || v == "tool" || v == "unpack" || v == "qemu"))
        only = v;
      else
        usage_error(("bad option " + a + " " + v).c_str());
    }
  if (in.work.empty() || in.sample.empty() || in.loader.empty() || in.loader_elf.empty()
      || in.plain_elf.empty() || in.tool.empty() || in.qemu_plugin.empty()
      || in.make_sdimage.empty())
    usage_error("--work, --sample, --loader, --loader-elf, --plain-elf, --tool, --qemu-plugin "
                "and --make-sdimage are needed");

  mkdir(in.work.c_str(), 0777);
  for (std::string *p : { &in.work, &in.sample, &in.loader, &in.loader_elf, &in.plain_elf, &in.tool,
                          &in.qemu_plugin, &in.make_sdimage })
    *p = absolute(*p);

  // The loader's printf goes to its console from here on.
  Sim::install_console_stdio();
  FILE *out = Sim::host_out;

  auto wanted = [&](char const *what) { return only.empty() || only == what; };
  std::string const large_image = in.work + "/large.efi";
  std::string const sample_image = in.work + "/sample.efi";
  std::string const many_image = in.work + "/many.efi";
  fprintf(stderr, "kernstart-bench: making the inputs and images\n");
  if ((wanted("boot") || wanted("digests") || wanted("sim"))
      && !Bench::build_image(in, Bench::write_large_manifest(in).path, large_image))
    Bench::fail("kernstart-image failed to build " + large_image);
  if (wanted("preset") && !Bench::build_image(in, in.sample + "/boot.manifest", sample_image))
    Bench::fail("kernstart-image failed to build " + sample_image);
  if (wanted("bookkeeping")
      && !Bench::build_image(in, Bench::write_many_manifest(in).path, many_image))
    Bench::fail("kernstart-image failed to build " + many_image);
  std::vector<std::pair<unsigned, Bench::Manifest_file>> tool;
  if (wanted("tool"))
    for (unsigned n : { 1u, 8u, 125u })
      tool.emplace_back(n, Bench::write_tool_manifest(in, n));

  constexpr uint64_t GiB = uint64_t(1) << 30;
  std::vector<Bench::Comparison> results;
  if (wanted("boot"))
    {
      fprintf(stderr, "kernstart-bench: boot of the large image\n");
      for (Bench::Ram_pages p : { Bench::Ram_pages::Fresh, Bench::Ram_pages::Touched })
        {
          results.push_back(Bench::boot_comparison("boot of the large image, 2 GiB of RAM",
                                                   large_image, 2 * GiB, "-mem=2G@0", "", p,
                                                   rounds));
          results.back().goal = 1.10;
        }
    }
  if (wanted("digests"))
    {
      fprintf(stderr, "kernstart-bench: checking the digests\n");
      results.push_back(Bench::digest_check_comparison(large_image, 2 * GiB, "-mem=2G@0", rounds));
      results.back().goal = 1.25;
    }
  if (wanted("preset"))
    {
      fprintf(stderr, "kernstart-bench: presetting\n");
      for (Bench::Ram_pages p : { Bench::Ram_pages::Fresh, Bench::Ram_pages::Touched })
        {
          results.push_back(Bench::boot_comparison(
              "boot of the sample image with -presetmem=0xcc, 4 GiB of RAM", sample_image, 4 * GiB,
              "-mem=4G@0", "-presetmem=0xcc", p, rounds));
          results.back().goal = 1.05;
        }
    }
  if (wanted("bookkeeping"))
    {
      fprintf(stderr, "kernstart-bench: bookkeeping at scale\n");
      results.push_back(Bench::bookkeeping_share(many_image, rounds));
    }
  if (wanted("unpack"))
    {
      fprintf(stderr, "kernstart-bench: unpacking a compressed module\n");
      results.push_back(Bench::unpack_comparison(in, rounds));
      results.back().goal = 1.25; // at least 0.8 times the library's speed
    }
  uint64_t large_moved = 0;
  if (wanted("sim"))
    large_moved = Bench::moved_bytes(large_image, 2 * GiB, "-mem=2G@0");
  // The simulated RAM goes back before the programs run.
  Sim::reset();
  if (wanted("sim"))
    {
      fprintf(stderr, "kernstart-bench: the simulator\n");
      results.push_back(Bench::simulator_benchmark(in, large_image, 2 * GiB, large_moved, rounds));
    }
  if (wanted("memory"))
    {
      fprintf(stderr, "kernstart-bench: the board's memory routines\n");
      for (Bench::Comparison &c : Bench::memory_routines_benchmark(rounds))
        results.push_back(c);
    }
  if (wanted("tool"))
    for (auto const &t : tool)
      {
        fprintf(stderr, "kernstart-bench: image tool, %u modules\n", t.first);
        results.push_back(
            Bench::image_tool_benchmark(in, t.second, t.first, in.work + "/tool.efi", rounds));
      }
  if (wanted("qemu"))
    {
      fprintf(stderr, "kernstart-bench: the loader's instructions on QEMU\n");
      for (Bench::Comparison &c : Bench::qemu_comparisons(in))
        results.push_back(c);
    }

  char host[256];
  snprintf(host, sizeof host, "Machine: %ld CPUs (nproc), %s.\n", sysconf(_SC_NPROCESSORS_ONLN),
           cpu_model().c_str());
  rusage ru;
  getrusage(RUSAGE_SELF, &ru);

  fprintf(out, "\n%s\n", host);
  Bench::print_table(out, results, rounds);
  fprintf(out, "Peak RSS of kernstart-bench: %ld MiB.\n", ru.ru_maxrss / 1024);

  FILE *md = fopen((in.work + "/results.md").c_str(), "w");
  if (md)
    {
      fprintf(md, "%s\n", host);
      Bench::print_table(md, results, rounds);
      fclose(md);
    }
  return 0;
}
