// The kernel options page: a 192-byte record per node inside the loaded
// kernel image, in which the loader sets the kernel's boot options. It may
// start anywhere, so every field is accessed byte by byte, little-endian.
#pragma once

#include "boot_modules.h"
#include "kip.h"
#include "types.h"

struct Kernel_options
{
  uint8_t bytes[192];
};

namespace Kopt {
constexpr uint32_t MAGIC_VALUE = 0x51374b43; // "CK7Q"
constexpr uint32_t VERSION_VALUE = 4;
constexpr unsigned MAGIC = 0;
constexpr unsigned VERSION = 4;
constexpr unsigned FLAGS = 8;
constexpr unsigned KMEMSIZE = 12;
constexpr unsigned UART = 16; // 28 bytes
constexpr unsigned UART_SIZE = 28;
constexpr unsigned CORE_SPIN_ADDR = 44; // 64 bits, never naturally aligned
constexpr unsigned KDX_CMD = 52;        // 128 bytes, NUL-terminated
constexpr unsigned KDX_CMD_SIZE = 128;
constexpr unsigned TBUF_ENTRIES = 180;
constexpr unsigned OUT_BUF = 184;
constexpr unsigned NODE = 188;
constexpr uint32_t KDX_CMD_FLAG = 0x800000;
// The flag of " -noserial", which the loader's own "-noserial" sets too.
constexpr uint32_t NOSERIAL_FLAG = 0x4;
} // namespace Kopt

// What the loader adds to every page: the console description for the
// kernel (field offsets in platform/kernel_uart_record.h) and the loader
// flag word. The platform's init fills both; start-up's "-noserial" adds
// its flag.
extern uint8_t kernel_uart[Kopt::UART_SIZE];
extern uint32_t loader_flags;

// One option of the kernel command line: its text (with a leading blank)
// and, in value, the flag bit (bits 0-31) and the byte offset of its 32-bit
// value field (bits 32-63; 0 for plain flags).
struct Kernel_option
{
  char const *text;
  uint64_t value;
};
extern Kernel_option const kernel_option_table[16];

inline uint8_t *kopt_bytes(Kernel_options *lko, unsigned off = 0) { return lko->bytes + off; }

// The node's page: through the kernel's options segment, or the first page
// boundary behind the KIP when the kernel has none. Every page it looks at
// lies inside the kernel's loaded segments, or the boot stops.
Kernel_options *find_kernel_options(Module const &kernel, uint64_t offset, q7_kernel_info_t *kip,
                                    uint32_t node);

// Stops the boot unless the page has the magic and version 4.
void check_kernel_options(Kernel_options *lko);

// Sets flags and values from the kernel command line.
void parse_kernel_options(char const *cmdline, Kernel_options *lko);

// Copies kernel_uart into the page and ORs loader_flags into its flags.
void add_loader_options(Kernel_options *lko);

// Writes the "-utest_opts=" argument over every "utest_opts=" feature
// placeholder of the KIP. arg ends at the first white space.
void fill_feature_placeholders(q7_kernel_info_t *kip, char const *arg);
