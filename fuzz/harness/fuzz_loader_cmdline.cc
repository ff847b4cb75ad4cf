// The loader command line: the input is its text (up to its first NUL),
// placed in simulated RAM as the module area holds it. Start-up's option
// readers parse it ("-maxmem=" through parse_maxmem into the RAM list's
// limit, under which "-mem=" adds its RAM).
#include <string.h>

#include <vector>

#include "fuzz_machine.h"
#include "options.h"
#include "phys.h"
#include "region.h"
#include "startup.h"

namespace {
constexpr uint64_t TEXT_END = 0x20000000; // the text's NUL is the page's last byte
} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  size_t const len = strnlen(reinterpret_cast<char const *>(data), size);
  std::vector<uint8_t> line(data, data + len);
  line.push_back(0);
  Fuzz::run([&] {
    uint64_t const at = Fuzz::place_input(TEXT_END, line.data(), line.size());
    char const *text = phys_ptr<char const>(at, line.size());

    // In start-up's order: the RAM list's limit from "-maxmem=", the RAM
    // of "-mem=" options added under it, then the other options.
    init_memory_lists(parse_maxmem(text));
    (void)add_mem_options(text);
    (void)parse_modaddr(text);
    uint8_t fill;
    (void)parse_presetmem(text, &fill);
    (void)find_option(text, "-noserial");
    (void)find_option(text, "-wait");
  });
  return 0;
}
