// A manifest given to `kernstart-image build`: the input is its text (the
// plain start when its first byte is odd). The tool reads it
// (parse_manifest) and runs the checks that build refuses an image on
// (check_manifest: the programs' ELF headers, the KIP, one kernel, root
// pager and root task per node, overlapping link ranges, the module count,
// the attribute keys). Files are relative to the build's sample folder; the
// checks, which read the program files, run only when every module names a
// regular file in that folder, so that a mutated name never opens a device
// or a file elsewhere on the host. A damaged manifest must end in the
// tool's error, never in a crash or another exception.
#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>

#include <string>

#include "image_checks.h"
#include "manifest.h"
#include "tool_error.h"

namespace {
std::string const samples = KS_FUZZ_SAMPLES;

bool is_sample_file(std::string const &path)
{
  if (path.compare(0, samples.size() + 1, samples + "/") != 0
      || path.find("/..") != std::string::npos)
    return false;
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  if (size < 1)
    return 0;
  bool const plain_start = data[0] & 1;
  std::string const text(reinterpret_cast<char const *>(data) + 1, size - 1);
  try
    {
      Image_tool::Manifest m;
      Image_tool::parse_manifest(text, samples, "fuzz.manifest", m);
      for (Image_tool::Module_spec const &s : m.modules)
        if (!is_sample_file(s.file))
          return 0;
      (void)Image_tool::check_manifest(m, plain_start, "fuzz.manifest");
    }
  catch (Image_tool::Tool_error const &)
    {}
  return 0;
}
