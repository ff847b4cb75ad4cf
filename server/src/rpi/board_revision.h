// The Raspberry Pi board revision code that the VideoCore firmware reports:
// new-style codes (bit 23 set) are bit fields, old-style codes index a
// table of the first boards.
#pragma once

#include "types.h"

namespace Board_revision {
constexpr uint32_t NEW_STYLE = 1u << 23;
constexpr uint32_t WARRANTY_VOIDED = 1u << 25;
constexpr uint32_t OTP_READ_DISALLOWED = 1u << 29;
constexpr uint32_t OTP_PROGRAM_DISALLOWED = 1u << 30;
constexpr uint32_t OVERVOLTAGE_DISALLOWED = 1u << 31;

inline bool is_new_style(uint32_t code) { return code & NEW_STYLE; }
// New style: the board revision n of "Rev 1.n".
inline unsigned board_rev(uint32_t code) { return code & 0xf; }

// Old style: the revision as major.minor ("Rev 0.0" for unknown codes).
unsigned old_rev_major(uint32_t code);
unsigned old_rev_minor(uint32_t code);
// New style: the SoC's name, "Unknown" past the known ones.
char const *soc_name(uint32_t code);
} // namespace Board_revision

// The model's name in either style; "Unknown" for codes past the tables.
char const *board_model_name(uint32_t code);
// The RAM the board has, in MB.
unsigned board_memory_mb(uint32_t code);
