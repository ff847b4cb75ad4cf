// The least work of a boot, read back from the loader's own run: every
// byte it had to move, copy, zero or preset, from and to the same simulated
// addresses. Replaying the plan is the baseline of the boot benchmarks.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace Bench {

// The lines of a loader's console, each without its line end; an
// unfinished last line is left out.
std::vector<std::string> console_lines(std::string const &console);

// A "moving module" line of the loader's console: the module's index in
// the image, where it was, where it went and its size.
struct Module_move
{
  unsigned index;
  uint64_t from, to, size;
};
// False when the line is no such line.
bool read_move(std::string const &line, Module_move *move);

struct Boot_plan
{
  using Move = Module_move;
  struct Segment
  {
    uint64_t from, to, filesz, memsz;
  };
  struct Fill
  {
    uint64_t begin, end; // end inclusive, as the loader prints it
    uint8_t value;
  };
  std::vector<Move> moves;       // the "moving module" lines
  std::vector<Segment> segments; // kernel, root pager, root task
  std::vector<Fill> presets;     // the "Presetting memory" lines
  uint64_t bytes = 0;            // moved, copied and preset

  // The bytes of the modules moved.
  uint64_t moved() const;
};

// The moves and copies of the run whose console is given, on the machine
// as that run left it (the records point to the packed modules, which a
// preset overwrites: take a run without one). A console without moves and
// loads stops the benchmark.
Boot_plan plan_of(std::string const &console);

// Adds the preset ranges of the run whose console is given.
void add_presets(Boot_plan &plan, std::string const &console);

// Does the plan's work: each module moved (overlap-safe) and zeroed up to
// its 4 KiB boundary, each segment copied and its bss zeroed, each preset
// range filled.
void replay(Boot_plan const &plan);

} // namespace Bench
