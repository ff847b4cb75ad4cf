// A device tree blob as the firmware hands it over: the input is the blob,
// at a page-aligned address as the firmware puts it. The firmware hands
// over only its address, so the blob's header is what tells the loader its
// size; the harness sets that total size to the input's length, and every
// read past it is a defect.
#include <libfdt.h>

#include <vector>

#include "dt.h"
#include "fuzz_machine.h"
#include "region.h"

namespace {
constexpr uint64_t BLOB_AT = 0x08000000;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  if (size < sizeof(fdt_header))
    return 0;
  std::vector<uint8_t> blob(data, data + size);
  for (unsigned i = 0; i < 4; ++i)
    blob[4 + i] = uint8_t(uint32_t(size) >> (24 - 8 * i));
  Fuzz::run([&] {
    uint64_t const at = Fuzz::place_at(BLOB_AT, blob.data(), blob.size());
    Dt dt;
    dt.init(at);
    if (!dt.have_fdt())
      return;
    dt.setup_memory();
    (void)dt.cpu_release_addr();
  });
  return 0;
}
