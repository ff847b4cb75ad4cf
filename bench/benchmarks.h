// The comparisons of `make bench`. Each checks that Kernstart did its job
// (the kernel was entered, the image was built) before it counts.
#pragma once

#include <string>
#include <vector>

#include "bench_inputs.h"
#include "loader_run.h"
#include "side_by_side.h"

namespace Bench {

// Booting image on the simulated machine with RAM of [0, ram) and the
// image's command line followed by options and preset (a "-presetmem="
// option or nothing), against the least work of the same boot
// (boot_plan.h) on the same machine state: the time from the platform
// probe to the kernel entry against the time of the plan.
Comparison boot_comparison(std::string const &name, std::string const &image, uint64_t ram,
                           std::string const &options, std::string const &preset, Ram_pages pages,
                           unsigned rounds);

// Booting image with options and "-checkdigests" against the same boot
// without it followed by the least work of the check: one MD5 pass
// (OpenSSL) over every module where the boot packed it. Touched pages.
Comparison digest_check_comparison(std::string const &image, uint64_t ram,
                                   std::string const &options, unsigned rounds);

// The share of a boot that goes to the region list, the module sorter and
// the memory descriptors, found by sampling where the boot spends its time.
Comparison bookkeeping_share(std::string const &image, unsigned rounds);

// kernstart-image building the image of the manifest (payload modules of
// its own after the sample's) into out, unchecked, against the larger of
// md5sum of every module, as many at once as the tool runs digest threads,
// and cp of every input into a fresh folder, each measured alone; all in
// processes of their own.
Comparison image_tool_benchmark(Inputs const &in, Manifest_file const &manifest, unsigned payload,
                                std::string const &out, unsigned rounds);

// kernstart-sim (the release program, beside the tool) booting image with
// RAM of [0, ram) to the kernel entry, against reading the file and one
// memcpy of the moved bytes; both processes of their own.
Comparison simulator_benchmark(Inputs const &in, std::string const &image, uint64_t ram,
                               uint64_t moved, unsigned rounds);
// The bytes of the modules a boot of image moves.
uint64_t moved_bytes(std::string const &image, uint64_t ram, std::string const &options);
// The baseline's process: see simulator_benchmark. Returns its exit code.
int least_sim(int argc, char **argv);

// The board's own memory routines (Memory_routines, the same source as the
// board images', built for the host) against the host C library's.
std::vector<Comparison> memory_routines_benchmark(unsigned rounds);

// The loader's unpacking of a 64 MiB compressed module of real data
// against libzstd's own decompression of it (unpack_benchmark.cc).
Comparison unpack_comparison(Inputs const &in, unsigned rounds);
// Writes size bytes of Debian's arm64 files to path unless it has them.
std::string write_real_module(std::string const &path, uint64_t size);
// The size of the unpack row's module, and of bench/compressed_boot_time.py's
// (which has kernstart-bench write it: "real-module PATH").
constexpr uint64_t REAL_MODULE_SIZE = uint64_t(64) << 20;

// The loader's instructions per byte moved on QEMU's raspi3b, counted by
// a TCG plugin (in.qemu_plugin), in three runs each: the plain start of
// the sample's boot.bin and its boot.efi under U-Boot from an SD card,
// against the figures of the reference run. A row whose QEMU or U-Boot is
// missing says it was skipped.
std::vector<Comparison> qemu_comparisons(Inputs const &in);

// Stops the benchmark with a message on standard error.
[[noreturn]] void fail(std::string const &why, std::string const &console = "");

} // namespace Bench
