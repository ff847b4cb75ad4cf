// The inputs of the benchmarks, made at bench time in the work folder:
// the payload modules, the manifests and the boot images built from them
// with the image tool. Payload files of the right size are reused.
#pragma once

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
};

constexpr unsigned PAYLOAD_MODULES = 64;
constexpr uint64_t PAYLOAD_MODULE_SIZE = uint64_t(4) << 20;

struct Manifest_file
{
  std::string path;
  std::vector<std::string> modules; // every module file, absolute
};

// Writes the payload modules (if missing) and a manifest of the sample
// programs and modules followed by the payload.
Manifest_file write_large_manifest(Inputs const &in);

// Runs kernstart-image build for the manifest into out; false if it failed.
bool build_image(Inputs const &in, std::string const &manifest, std::string const &out);

} // namespace Bench
