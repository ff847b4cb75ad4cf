// The inputs of the benchmarks, made at bench time in the work folder:
// the payload modules, the manifests and the boot images built from them
// with the image tool. Payload files of the right size are reused.
#pragma once

#include <spawn.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace Bench {

struct Inputs
{
  std::string work;       // folder for everything generated
  std::string sample;     // the sample programs and boot.manifest
  std::string loader;     // kernstart.efi
  std::string loader_elf; // the loader's ELF file
  std::string tool;       // kernstart-image
  // The plain start's ELF file, the qemu rows' counter (the QEMU plugin
  // kernstart-insn-count.so) and the maker of their SD card (make-sdimage).
  std::string plain_elf;
  std::string qemu_plugin;
  std::string make_sdimage;
};

// The large boot image: the sample programs and 64 modules of 4 MiB.
constexpr unsigned PAYLOAD_MODULES = 64;
constexpr uint64_t PAYLOAD_MODULE_SIZE = uint64_t(4) << 20;
// The bookkeeping boot: the sample programs and modules and more of the
// large image's modules, 127 modules in all: the most that a UEFI image
// takes (the generic UEFI platform adds its memory map as a 128th).
constexpr unsigned MANY_MODULES = 127;

struct Manifest_file
{
  std::string path;
  std::vector<std::string> modules; // every module file, absolute
};

// Write the payload modules they need (if missing) and a manifest of the
// sample programs and modules followed by the payload.
Manifest_file write_large_manifest(Inputs const &in);
// The image tool's inputs: the sample's and 1 GiB of payload in 1, 8 or
// 125 modules.
Manifest_file write_tool_manifest(Inputs const &in, unsigned modules);
Manifest_file write_many_manifest(Inputs const &in);

// The size of a regular file; 0 when there is none.
uint64_t file_size(std::string const &path);

// Starts the program with its arguments (args[0] is its path) and the file
// actions fa (null: none); its process id, or -1.
pid_t spawn(std::vector<std::string> const &args, posix_spawn_file_actions_t const *fa);

// Runs the program with its arguments (argv[0] is its path) and waits for
// it; false unless it exited with 0.
bool run_process(std::vector<std::string> const &argv);

// One run of a program, measured from a small process of its own: a child
// inherits the peak memory figure of the process that starts it, and this
// one's is large once the simulated RAM has been used.
struct Measured_run
{
  bool ok = false;    // exited with 0
  double seconds = 0; // from its start to its end
  uint64_t peak = 0;  // the largest resident size of its process, bytes
};
Measured_run run_measured(std::vector<std::string> const &argv);

// The measuring process: runs argv[1..] and writes what it found to the
// file argv[0]. Returns the program's exit code.
int measure_main(int argc, char **argv);

// kernstart-image build for the manifest into out: its arguments, and a
// run of it (false if it failed).
std::vector<std::string> build_command(Inputs const &in, std::string const &manifest,
                                       std::string const &out, bool unchecked = false);
bool build_image(Inputs const &in, std::string const &manifest, std::string const &out);

} // namespace Bench
