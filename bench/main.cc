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
#include <vector>

#include "benchmarks.h"
#include "sim_machine.h"

namespace {

char const usage[]
    = "usage: kernstart-bench --work DIR --sample DIR --loader FILE --loader-elf FILE\n"
      "                       --tool FILE [--rounds N] [--only boot|preset|tool]\n"
      "\n"
      "Makes its inputs in DIR (64 payload modules of 4 MiB, reused when present,\n"
      "manifests, boot images), runs the benchmarks and prints a Markdown table;\n"
      "the table also goes to DIR/results.md.\n";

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
  Bench::Inputs in;
  unsigned rounds = 5;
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
      else if (a == "--tool")
        in.tool = v;
      else if (a == "--rounds" && atoi(v.c_str()) > 0)
        rounds = unsigned(atoi(v.c_str()));
      else if (a == "--only" && (v == "boot" || v == "preset" || v == "tool"))
        only = v;
      else
        usage_error(("bad option " + a + " " + v).c_str());
    }
  if (in.work.empty() || in.sample.empty() || in.loader.empty() || in.loader_elf.empty()
      || in.tool.empty())
    usage_error("--work, --sample, --loader, --loader-elf and --tool are needed");

  mkdir(in.work.c_str(), 0777);
  for (std::string *p : { &in.work, &in.sample, &in.loader, &in.loader_elf, &in.tool })
    *p = absolute(*p);

  // The loader's printf goes to its console from here on.
  Sim::install_console_stdio();
  FILE *out = Sim::host_out;

  Bench::Manifest_file const large = Bench::write_large_manifest(in);
  std::string const large_image = in.work + "/large.efi";
  std::string const sample_image = in.work + "/sample.efi";
  fprintf(stderr, "kernstart-bench: building the images\n");
  if (!Bench::build_image(in, large.path, large_image))
    Bench::fail("kernstart-image failed to build " + large_image);
  if (!Bench::build_image(in, in.sample + "/boot.manifest", sample_image))
    Bench::fail("kernstart-image failed to build " + sample_image);

  std::vector<Bench::Comparison> results;
  if (only.empty() || only == "boot")
    {
      fprintf(stderr, "kernstart-bench: boot of the large image\n");
      for (Bench::Ram_pages p : { Bench::Ram_pages::Fresh, Bench::Ram_pages::Touched })
        results.push_back(Bench::boot_benchmark(large_image, p, rounds));
    }
  if (only.empty() || only == "preset")
    {
      fprintf(stderr, "kernstart-bench: presetting\n");
      for (Bench::Ram_pages p : { Bench::Ram_pages::Fresh, Bench::Ram_pages::Touched })
        results.push_back(Bench::preset_benchmark(sample_image, p, rounds));
    }
  Sim::reset();
  if (only.empty() || only == "tool")
    {
      fprintf(stderr, "kernstart-bench: image tool\n");
      results.push_back(Bench::image_tool_benchmark(in, large, large_image, rounds));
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
