// Field offsets of the kernel UART record (kernel_options.h's kernel_uart) and the
// loader flags that come with it: the console description the kernel takes
// over. Bytes 0 to 7 are never written by a platform.
#pragma once

#include "types.h"

namespace Kernel_uart {
constexpr unsigned BASE_RATE = 8;    // u32, divisor base
constexpr unsigned BAUD = 12;        // u32
constexpr unsigned IRQ = 16;         // u16
constexpr unsigned REG_SHIFT = 18;   // u8
constexpr unsigned ACCESS_TYPE = 19; // u8
constexpr unsigned REG_BASE = 20;    // u64, unaligned
constexpr uint8_t ACCESS_MMIO = 2;
// The loader flags a platform sets along with the record.
constexpr uint32_t LOADER_FLAGS = 0x100000 | 0x200000 | 0x400000;
} // namespace Kernel_uart
