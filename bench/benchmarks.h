// The three comparisons of `make bench`. Each checks that Kernstart did
// its job (the kernel was entered, the image was built) before it counts.
#pragma once

#include <string>

#include "bench_inputs.h"
#include "loader_run.h"
#include "side_by_side.h"

namespace Bench {

// Booting the large image on the simulated machine against one memmove of
// every module and one memcpy of every program segment, the same bytes
// from and to the same simulated addresses as the loader's run.
Comparison boot_benchmark(std::string const &image, Ram_pages pages, unsigned rounds);

// Booting the sample image with "-presetmem=" over 4 GiB of simulated RAM
// against memset of the bytes that the loader preset.
Comparison preset_benchmark(std::string const &image, Ram_pages pages, unsigned rounds);

// kernstart-image building the large image against reading its inputs and
// computing their MD5 digests once.
Comparison image_tool_benchmark(Inputs const &in, Manifest_file const &manifest,
                                std::string const &out, unsigned rounds);

// Stops the benchmark with a message on standard error.
[[noreturn]] void fail(std::string const &why, std::string const &console = "");

} // namespace Bench
