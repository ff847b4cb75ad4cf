// The kernel command line with the kernel's options page and KIP: the input
// is the options page as the kernel image holds it (192 bytes: magic,
// version, flags, values, the debugger command), the command line, a NUL,
// and the KIP's version-string area (banner and feature strings, among them
// "utest_opts=" placeholders); the harness ends the string area with an
// empty string as a kernel's KIP does. The KIP
// starts a page as in a kernel image, the command line an 8-byte slot of the
// module information record's string area; both lie in simulated RAM that
// ends with them.
#include <string.h>

#include <vector>

#include "bytes.h"
#include "fuzz_machine.h"
#include "kernel_options.h"
#include "kip.h"
#include "options.h"
#include "phys.h"
#include "sim_machine.h"

namespace {
constexpr uint64_t TEXT_AT = 0x20000000;
constexpr uint64_t KIP_AT = 0x30000000;
constexpr uint64_t OPTIONS_AT = 0x40000000;
constexpr unsigned STRINGS_AT = 0x300; // behind the KIP's fields, 16-byte aligned
} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  if (size < sizeof(Kernel_options))
    return 0;
  uint8_t const *const page = data;
  data += sizeof(Kernel_options);
  size -= sizeof(Kernel_options);
  size_t const len = strnlen(reinterpret_cast<char const *>(data), size);
  size_t const rest = len < size ? size - len - 1 : 0;
  std::vector<uint8_t> kip(STRINGS_AT + rest + 2, 0);
  kip[Kip::STRINGS] = STRINGS_AT / 16;
  memcpy(kip.data() + STRINGS_AT, data + len + (len < size), rest);

  std::vector<uint8_t> line(data, data + len);
  line.push_back(0);
  Fuzz::run([&] {
    uint64_t const text_at = Fuzz::place_at(TEXT_AT, line.data(), line.size());
    char const *text = phys_ptr<char const>(text_at, line.size());
    uint64_t const kip_at = Fuzz::place_at(KIP_AT, kip.data(), kip.size());
    Kernel_options *lko = phys_ptr<Kernel_options>(
        Fuzz::place_at(OPTIONS_AT, page, sizeof(Kernel_options)), sizeof(Kernel_options));

    check_kernel_options(lko);
    parse_kernel_options(text, lko);
    add_loader_options(lko);
    if (char const *u = find_option(text, "-utest_opts="))
      fill_feature_placeholders(phys_ptr<q7_kernel_info_t>(kip_at, kip.size()), u + 12);
  });
  return 0;
}
