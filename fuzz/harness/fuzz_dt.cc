// A device tree blob as the firmware hands it over: the input is the blob,
// at a page-aligned address as the firmware puts it. The firmware hands
// over only its address, so the blob's header is what tells the loader its
// size: the memory there holds exactly the total size the header gives
// (the input cut there or zero-filled up to it; at least the header), and
// every read past it is a defect.
#include <string.h>

#include <libfdt.h>

#include <algorithm>
#include <vector>

#include "dt.h"
#include "fuzz_machine.h"
#include "phys.h"
#include "region.h"
#include "sim_machine.h"

namespace {
constexpr uint64_t BLOB_AT = 0x08000000;
// Up to this total size the bytes behind the blob in its last host page are
// unreadable too.
constexpr uint64_t EXACT_LIMIT = 16u << 20;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  if (size < sizeof(fdt_header))
    return 0;
  uint64_t const total = std::max<uint64_t>(fdt_totalsize(data), sizeof(fdt_header));
  std::vector<uint8_t> blob;
  if (total <= EXACT_LIMIT)
    {
      blob.assign(data, data + std::min<uint64_t>(size, total));
      blob.resize(total, 0);
    }
  Fuzz::run([&] {
    uint64_t at = BLOB_AT;
    if (total <= EXACT_LIMIT)
      at = Fuzz::place_at(BLOB_AT, blob.data(), blob.size());
    else
      {
        // Zero-filled behind the input; only whole host pages past it
        // fault.
        Sim::add_ram(BLOB_AT, total);
        memcpy(phys_map(BLOB_AT, size), data, size);
      }
    Dt dt;
    dt.init(at);
    if (!dt.have_fdt())
      return;
    dt.setup_memory();
    (void)dt.cpu_release_addr();
  });
  return 0;
}
