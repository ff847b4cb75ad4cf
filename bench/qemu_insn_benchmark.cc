// The loader's instructions per byte moved on QEMU's raspi3b, counted by
// the TCG plugin kernstart-insn-count (qemu_insn_count.cc): QEMU's count of
// what the guest executed, exact and the same in every run, where the
// other rows time the host. Two boots of the sample image: its plain start
// (boot.bin, entered at 0x80000 as the firmware enters it) and its UEFI
// image (boot.efi) under U-Boot from an SD card.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "benchmarks.h"
#include "boot_plan.h"
#include "image_reader.h"
#include "memory_routines_code.h"
#include "tool_error.h"

extern char **environ;

namespace Bench {

namespace {

char const qemu[] = "/usr/bin/qemu-system-aarch64";
char const uboot[] = "/usr/lib/u-boot/rpi_3/u-boot.bin";
// Where QEMU's raspi3b places a raw binary given with -kernel, as the Pi
// firmware places kernel8.img.
constexpr uint64_t plain_load = 0x80000;
// A boot takes a few seconds; one that takes this long hangs.
constexpr int qemu_seconds = 120;
// Three runs: the counts are exact, and two A/A pairs give the spread.
constexpr unsigned runs = 3;
// Instructions per byte of the reference run, the one the README records;
// a change of the loader that costs more than the goal's 5 % misses.
constexpr double plain_reference = 5.350;
constexpr double uboot_reference = 4.626;

// QEMU with args, its console (serial, standard output and error) written
// to console; its exit status, or -1 when it ended otherwise or hung.
int run_qemu(std::vector<std::string> const &args, std::string const &console)
{
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t const pid = spawn(args, &fa);
  posix_spawn_file_actions_destroy(&fa);
  if (pid < 0)
    fail("cannot start " + args[0]);
  double const until = now() + qemu_seconds;
  int status = 0;
  for (;;)
    {
      pid_t const w = waitpid(pid, &status, WNOHANG);
      if (w == pid)
        break;
      if (w < 0)
        return -1;
      if (now() > until)
        {
          kill(pid, SIGKILL);
          waitpid(pid, &status, 0);
          return -1;
        }
      usleep(20000);
    }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_text(std::string const &path)
{
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  std::string text;
  for (char ch : s.str())
    if (ch != '\r')
      text += ch;
  return text;
}

// What one boot did, from the loader's console and the plugin's counts.
struct Qemu_boot
{
  uint64_t base = 0, end = 0; // the loader's own code and data
  uint64_t instructions = 0;  // executed at addresses in [base, end)
  uint64_t copying = 0;       // of them in the memory routines
  uint64_t bytes = 0;         // moved, copied and zeroed
  unsigned moves = 0, programs = 0;
};

// From the loader's transcript: the bytes it moved ("moving module"
// lines) and the programs it loaded (their regions in the last region
// list: segments copied, bss zeroed), and where it ran. The firmware chose
// that place (U-Boot copies the PE image to the top of the free RAM), and
// the loader does not print it; its moves do: a module's source is the
// loader's base plus the module's position in the image, as the image
// itself records it. Every move must give the same base.
Qemu_boot read_boot(std::string const &console, Image_tool::Image_view const &image)
{
  Qemu_boot b;
  std::set<std::string> loaded;
  std::vector<std::pair<uint64_t, uint64_t>> program_regions; // first and last byte
  bool have_base = false;
  std::vector<std::string> const lines = console_lines(console);
  size_t regions = lines.size();
  for (size_t i = 0; i < lines.size(); ++i)
    {
      std::string const &l = lines[i];
      Module_move m;
      if (read_move(l, &m))
        {
          if (m.index >= image.modules.size() || m.from < image.modules[m.index].offset)
            fail("a move of a module the image does not have: " + l, console);
          uint64_t const base = m.from - image.modules[m.index].offset;
          if (have_base && base != b.base)
            fail("the moves put the loader at two places", console);
          b.base = base, have_base = true;
          b.bytes += m.size;
          ++b.moves;
        }
      else if (l.compare(0, 10, "  Loading ") == 0)
        loaded.insert(l.substr(10, l.find(' ', 10) - 10));
      else if (l == "Regions of list 'regions'")
        regions = i + 1;
    }
  if (!have_base || loaded.empty())
    fail("the loader moved or loaded nothing", console);
  for (size_t i = regions; i < lines.size() && lines[i].compare(0, 5, "    [") == 0; ++i)
    {
      unsigned long begin, last, size;
      char type[32], name[256];
      if (sscanf(lines[i].c_str(), " [ %lx, %lx] { %lx} %31s %255s", &begin, &last, &size, type,
                 name)
              == 5
          && loaded.count(name))
        {
          b.bytes += last - begin + 1;
          ++b.programs;
          program_regions.emplace_back(begin, last);
        }
    }
  if (b.programs < loaded.size())
    fail("the last region list lacks a loaded program", console);
  b.end = b.base + image.own_end;
  // The count takes every instruction run in the loader's range, also
  // after the kernel entry: no program may run there.
  for (auto const &p : program_regions)
    if (p.first < b.end && p.second >= b.base)
      fail("a program was loaded into the loader's own range", console);
  return b;
}

// What the plugin counted, by start address.
std::map<uint64_t, uint64_t> read_counts(std::string const &path)
{
  std::ifstream f(path);
  if (!f)
    fail("the plugin wrote no counts to " + path);
  std::map<uint64_t, uint64_t> counts;
  std::string address;
  for (unsigned long long count; f >> address >> count;)
    counts[std::stoull(address, nullptr, 16)] += count;
  return counts;
}

// The instructions counted at addresses in [begin, end).
uint64_t counted(std::map<uint64_t, uint64_t> const &counts, uint64_t begin, uint64_t end)
{
  uint64_t n = 0;
  for (auto i = counts.lower_bound(begin); i != counts.end() && i->first < end; ++i)
    n += i->second;
  return n;
}

std::string grouped(uint64_t n)
{
  std::string s = std::to_string(n);
  for (size_t i = s.size(); i > 3; i -= 3)
    s.insert(i - 3, ",");
  return s;
}

std::string hex(uint64_t v)
{
  char buf[24];
  snprintf(buf, sizeof buf, "%llx", (unsigned long long)v);
  return buf;
}

Comparison qemu_row(Inputs const &in, bool plain, std::string const &why_not)
{
  std::string const image_path = in.sample + (plain ? "/boot.bin" : "/boot.efi");
  Comparison c;
  c.counts = true;
  c.goal = 1.05;
  double const reference = plain ? plain_reference : uboot_reference;
  c.baseline = "the reference run's instructions per byte, as the README records it";
  c.baseline_text = [&] {
    char buf[48];
    snprintf(buf, sizeof buf, "%.3f per byte", reference);
    return std::string(buf);
  }();
  std::string const what = plain ? "the loader's instructions per byte moved on QEMU raspi3b, "
                                   "plain start of the sample's boot.bin"
                                 : "the loader's instructions per byte moved on QEMU raspi3b, "
                                   "the sample's boot.efi under U-Boot from an SD card";
  if (!why_not.empty())
    {
      c.name = what;
      c.skipped = why_not;
      return c;
    }

  Image_tool::Image_view image;
  try
    {
      image = Image_tool::read_image(Image_tool::read_file(image_path), image_path);
    }
  catch (Image_tool::Tool_error const &e)
    {
      fail(e.what());
    }
  // The loader's ELF file names its memory routines; its layout must be the
  // image's loader's.
  std::string const elf = plain ? in.plain_elf : in.loader_elf;
  Loader_code const code = loader_code(elf);
  if (code.own_end != image.own_end)
    fail(elf + " is not the loader of " + image_path + ": its own end is 0x" + hex(code.own_end)
         + ", the image's 0x" + hex(image.own_end));
  std::string const card = in.work + "/qemu-card.img";
  if (!plain && !run_process({ in.make_sdimage, card, image_path }))
    fail("make-sdimage failed to make " + card);
  std::string const counts = in.work + "/qemu-counts.txt";
  std::string const console = in.work + "/qemu-console.txt";
  std::vector<std::string> args{ qemu, "-M", "raspi3b" };
  if (plain)
    args.insert(args.end(), { "-kernel", image_path });
  else
    args.insert(args.end(), { "-kernel", uboot, "-drive", "file=" + card + ",if=sd,format=raw" });
  // The sample kernel resets the board at its end: QEMU then exits.
  args.insert(args.end(), { "-serial", "null", "-serial", "stdio", "-display", "none", "-monitor",
                            "none", "-no-reboot", "-plugin", in.qemu_plugin + ",out=" + counts });

  std::vector<Qemu_boot> boots;
  for (unsigned r = 0; r < runs; ++r)
    {
      remove(counts.c_str());
      int const status = run_qemu(args, console);
      std::string const text = read_text(console);
      // The sample kernel checked what it was handed.
      if (status != 0 || text.find("KERNEL: hand-over OK\n") == std::string::npos
          || text.find("KERNEL: FAIL") != std::string::npos)
        fail("QEMU's boot of " + image_path + " failed (status " + std::to_string(status) + ")",
             text);
      Qemu_boot b = read_boot(text, image);
      if (plain && b.base != plain_load)
        fail("the plain start's moves put the loader at 0x" + hex(b.base) + ", not at 0x"
                 + hex(plain_load),
             text);
      std::map<uint64_t, uint64_t> const by_address = read_counts(counts);
      b.instructions = counted(by_address, b.base, b.end);
      for (Code_range const &r : code.memory_routines)
        b.copying += counted(by_address, b.base + r.begin, b.base + r.end);
      if (!b.instructions || !b.copying)
        fail("the plugin counted no instructions of the loader or of its memory routines", text);
      // A count that differs shows in the A/A; these must not.
      if (!boots.empty() && (b.bytes != boots[0].bytes || b.base != boots[0].base))
        fail("the loader moved other bytes or ran elsewhere than in the run before", text);
      boots.push_back(b);
    }
  if (!plain)
    remove(card.c_str());

  Qemu_boot const &b = boots[0];
  c.bytes = b.bytes;
  for (unsigned r = 0; r < runs; ++r)
    {
      c.subject_s.push_back(double(boots[r].instructions) / double(b.bytes));
      c.baseline_s.push_back(reference);
      if (r)
        c.aa_s.push_back(c.subject_s.back());
    }
  c.name = what + " (the loader's code and data at " + hex(b.base) + "–" + hex(b.end)
           + (plain ? "" : ", where U-Boot placed it")
           + "), to the kernel entry: " + std::to_string(b.moves) + " modules moved, "
           + std::to_string(b.programs) + " program segments loaded";
  char buf[96];
  snprintf(buf, sizeof buf, " instructions, %.3f per byte; ", c.subject_s[0]);
  c.subject_text = grouped(b.instructions) + buf;
  snprintf(buf, sizeof buf, " (%.3f per byte) in the memory routines",
           double(b.copying) / double(b.bytes));
  c.subject_text += grouped(b.copying) + buf;
  return c;
}

} // namespace

std::vector<Comparison> qemu_comparisons(Inputs const &in)
{
  std::string no_qemu, no_uboot;
  if (access(qemu, X_OK) != 0)
    no_qemu = std::string("no ") + qemu + " (tools/install-deps installs it)";
  if (access(uboot, R_OK) != 0)
    no_uboot = std::string("no ") + uboot + " (tools/install-deps installs it)";
  if (access(in.qemu_plugin.c_str(), R_OK) != 0)
    fail("no QEMU plugin " + in.qemu_plugin + " (make bench builds it)");
  return { qemu_row(in, true, no_qemu), qemu_row(in, false, no_qemu.empty() ? no_uboot : no_qemu) };
}

} // namespace Bench
