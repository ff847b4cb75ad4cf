// Running the loader on the simulated machine inside the benchmark
// process, as kernstart-sim runs it: the boot image file placed where the
// firmware puts it, RAM from "-mem=" options, the platform probe, the
// module information scan and start-up. The console is captured.
#pragma once

#include <stdint.h>

#include <string>

#include "sim_machine.h"

namespace Bench {

struct Loader_run
{
  Sim::Outcome outcome = Sim::Hung;
  std::string console; // every byte the loader printed
  double seconds = 0;  // from the platform probe to the end of the run
};

// Fresh: the machine's RAM pages are new to the host process (its first
// touch of each costs a page fault, as in kernstart-sim). Touched: the
// pages of the previous run are kept, so the host's own cost of providing
// memory drops out and what remains is the copying itself.
enum class Ram_pages
{
  Fresh,
  Touched,
};

char const *pages_text(Ram_pages p);

// Empties the machine (keeping the pages of its RAM if asked), places the
// image file and gives the machine RAM of [0, ram_size). Returns false with
// a reason when the file is no image.
bool prepare_machine(std::string const &image, uint64_t ram_size, Ram_pages pages,
                     std::string *why);

// Runs the loader on the prepared machine with the image's own command line
// followed by extra (e.g. "-mem=4G@0 -presetmem=0xcc").
Loader_run run_loader(std::string const &extra);

// From the next run on, the machine's firmware keeps count areas of 64 KiB
// for itself, 1 MiB apart from 0x60000000 up (reserved regions of type
// Arch, as a device tree's reserved memory would be); 0 for none.
void set_firmware_regions(unsigned count);

// prepare_machine and run_loader; a run that does not reach the kernel
// entry stops the benchmark with what the loader printed.
Loader_run boot_to_kernel(std::string const &image, uint64_t ram_size, std::string const &extra,
                          Ram_pages pages);

} // namespace Bench
