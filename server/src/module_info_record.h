// The module information record for the root task (q7util_q7mod_info): a
// 48-byte header, mods_count 32-byte entries (Mbi_module), then the
// command-line strings, all in one 4 KiB-aligned block. Shared with the
// root task byte for byte; addresses in it are physical.
#pragma once

#include "le_field.h"

struct Mbi_module
{
  Le64 kind; // 1 kernel, 2 root pager, 3 root task, 0 other or internal
  Le64 mod_start;
  Le64 mod_end; // exclusive
  Le64 cmdline; // address of the NUL-terminated copy in the string area
};

struct q7util_q7mod_info
{
  Le64 flags; // bit 11 (0x800): valid video information
  Le64 reserved_08;
  Le64 mods_addr; // the entry array: record + 0x30
  Le32 mods_count;
  Le32 reserved_1c;
  Le64 vbe_control_info;
  Le64 vbe_mode_info;
};

static_assert(sizeof(Mbi_module) == 32, "Mbi_module is 32 bytes");
static_assert(sizeof(q7util_q7mod_info) == 48, "q7util_q7mod_info is 48 bytes");
static_assert(alignof(q7util_q7mod_info) == 1, "accessed byte by byte");

namespace Mbi {
constexpr uint64_t HEADER_SIZE = sizeof(q7util_q7mod_info);
constexpr uint64_t ENTRY_SIZE = sizeof(Mbi_module);
constexpr uint64_t VIDEO_VALID = 0x800;
// The kernel takes at most this many modules.
constexpr unsigned MAX_ENTRIES = 128;

// A string area slot: the string with its NUL, rounded up to 8 bytes.
constexpr uint64_t slot_length(uint64_t strlen) { return (strlen + 1 + 7) & ~uint64_t(7); }
} // namespace Mbi
