/*
 * Measures a whole kernstart-sim process against a process that only reads the image and copies
 * part of it. simulator_benchmark() starts both through run_measured(): the baseline is this same
 * program, run again by way of /proc/self/exe with the least-sim command, whose work is
 * least_sim(). The size of its copy is the moved argument, a figure of the kind that moved_bytes()
 * derives from the console output of a boot to the kernel.
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "benchmarks.h"
#include "boot_plan.h"
#include "loader_run.h"

namespace Bench {

// least-sim FILE BYTES: the least work of a simulator run: the file read
// into memory, then one memcpy of the bytes the loader moves.
int least_sim(int argc, char **argv)
{
  // The arguments start at FILE: the program and command names are not among them.
  if (argc != 2)
    {
      fprintf(stderr, "usage: kernstart-bench least-sim FILE BYTES\n");
      return 2;
    }
  int const fd = open(argv[0], O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0)
    {
      perror(argv[0]);
      return 1;
    }
  size_t const size = size_t(st.st_size);
  // Base 0 accepts decimal as well as 0x notation. The file's size caps the copy, so that memcpy()
  // stays inside the buffer.
  size_t const moved = std::min<size_t>(size, strtoull(argv[1], nullptr, 0));
  uint8_t *const file = static_cast<uint8_t *>(malloc(size));
  // malloc(0) may return null, which the check below would take for a failure.
  uint8_t *const to = static_cast<uint8_t *>(malloc(moved ? moved : 1));
  if (!file || !to)
    return 1;
  for (size_t done = 0; done < size;)
    {
      ssize_t const n = read(fd, file + done, size - done);
      // A read of 0 bytes before size is reached means that the file got shorter; going on would
      // loop forever.
      if (n <= 0)
        {
          perror(argv[0]);
          return 1;
        }
      done += size_t(n);
    }
  memcpy(to, file, moved);
  // Keep the copy: the compiler may not drop it.
  volatile uint8_t sink = to[moved ? moved - 1 : 0];
  (void)sink;
  return 0;
}

uint64_t moved_bytes(std::string const &image, uint64_t ram, std::string const &options)
{
  return plan_of(boot_to_kernel(image, ram, options, Ram_pages::Fresh).console).moved();
}

Comparison simulator_benchmark(Inputs const &in, std::string const &image, uint64_t ram,
                               uint64_t moved, unsigned rounds)
{
  // Keeps the directory of the tool with its slash. Without a slash, npos + 1 wraps to 0 and the
  // bare program name is left.
  std::string const sim = in.tool.substr(0, in.tool.rfind('/') + 1) + "kernstart-sim";
  char ram_option[32];
  // 2 GiB of RAM become "2048M@0"; a fraction of a MiB is cut off.
  snprintf(ram_option, sizeof ram_option, "%lluM@0", (unsigned long long)(ram >> 20));
  std::vector<std::string> const subject{ sim, "--ram", ram_option, image };
  std::vector<std::string> const least{ "/proc/self/exe", "least-sim", image,
                                        std::to_string(moved) };
  Comparison c;
  c.name = "kernstart-sim of the large image to the kernel entry (a process), "
           + std::string(ram_option) + " of RAM";
  c.baseline = "reading the image file into memory and one memcpy of the bytes the loader moves";
  c.bytes = file_size(image);
  c.goal = 1.3;
  auto run = [&](std::vector<std::string> const &argv, uint64_t &peak) {
    Measured_run const r = run_measured(argv);
    if (!r.ok)
      fail(argv[0] + " " + argv[1] + " " + image + " failed");
    // The peak is the largest over all runs of that side, the warm-up included.
    peak = std::max(peak, r.peak);
    return r.seconds;
  };
  compare(
      c, [&] { return run(subject, c.subject_peak); }, [&] { return run(least, c.baseline_peak); },
      rounds);
  return c;
}

} // namespace Bench
