// What the firmware that started the loader does for it, or keeps for
// itself while the loader runs. This is the second half of a port, beside
// the board's platform (ARCH-arm64/platform.h): a firmware is one entry
// sequence that fills a Firmware and calls start_loader (start_loader.h).
// The two of this loader:
//   - uefi/uefi_entry.h: a UEFI application (U-Boot on the Pi 3 and 4,
//     edk2 and other UEFI firmware), entered from efi_main;
//   - plain/plain_entry.h: the plain start, entered directly by the
//     Raspberry Pi firmware with the device tree in x0.
// The board images and the simulator call the same sequences, so a hook
// added here reaches both. Every member may be null: nothing to do.
#pragma once

#include "types.h"

struct Internal_module_list;

struct Firmware
{
  // Names the firmware in the simulator's reports.
  char const *name;

  // After the RAM list is filled (from the platform's memory map or from
  // "-mem="): adds to the regions list what the firmware itself still uses
  // while the loader runs (its code, data, stack and tables).
  void (*reserve_memory)();

  // The RAM list is complete (from "-mem=" or the platform's memory map).
  void (*ram_known)();

  // Presetting free RAM: fills, through verbose_memset, those parts of
  // [begin, end] that may be overwritten; null: all of it.
  void (*preset_filter)(uint64_t begin, uint64_t end, uint8_t b);

  // The firmware's own reset, for a platform that cannot reset the board
  // by itself (it stopped before it knew where the board's devices are).
  // Returns when the firmware's services are gone.
  void (*reset)();

  // The last step before the kernel's entry is called.
  void (*before_kernel)();

  // Before the loader writes [begin, end] (a program's segments, the
  // modules it moves, a record it makes): takes that memory from a
  // firmware that still hands out memory, so that nothing it allocates
  // later lands there. Stops when the firmware refuses.
  void (*claim)(uint64_t begin, uint64_t end);

  // After the platform's: adds the modules the firmware gives the kernel
  // (its TPM event log, a boot seed) to the module information record's.
  void (*add_internal_modules)(Internal_module_list &list);

  // Right after the banner, before anything of the boot modules or (the
  // console's options aside) of the command line in use is used: measures
  // them.
  void (*measure)(char const *cmdline);
};

// No hooks at all: the firmware before an entry sequence ran (and of the
// simulator's minimal platform, whose machine has no firmware).
extern Firmware const no_firmware;

// The firmware of this run: the one start_loader was given, no_firmware
// before.
Firmware const &firmware();
void set_firmware(Firmware const &fw);

// The firmware's claim on [begin, end], if it has one.
void claim_memory(uint64_t begin, uint64_t end);
