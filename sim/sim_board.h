// The simulator's boards, each modelled as its firmware leaves it when the
// loader starts: the Raspberry Pi 3 and 4 (a UEFI image under U-Boot as
// the project's SD card starts it, or a plain image from the Pi firmware),
// the Pi 5 (a plain image from its firmware) and a generic UEFI machine
// (edk2 on QEMU's virt). Each has the RAM of the board it models, places
// the image where its firmware does, keeps out of reach what that firmware
// keeps for itself and enters the loader through the entry sequence of
// that firmware (uefi/uefi_entry.h, plain/plain_entry.h), probing
// the board images' own platform table.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "ARCH-arm64/platform.h"
#include "image_file.h"

namespace Sim_board {

// Takes the value of a board option ("--board", "--board-revision",
// "--arm-memory", "--dtb", "--efi-map", "--spcr", "--efi-map-changes",
// "--efi-dtb"); returns null, or what is wrong with it.
char const *set_option(char const *a, char const *v);

bool chosen();
char const *name();

// The boards that start an image of this kind (plain: built from
// kernstart.bin; else a UEFI image), in the order verify tries them.
std::vector<std::string> boards_for(bool plain_image);

// Builds the machine, its firmware and its devices, and puts image (null:
// an empty boot image) where the firmware puts it. Returns null, or why
// this board does not start the image (the reason the board would give).
char const *setup(Sim::Image_bytes const *image);

// Enters the loader as the board's firmware does, with cmdline (null: the
// boot image's own). Returns only if start-up does.
void enter(char const *cmdline);

// What the board limits, for --help and the README: one line per board.
extern char const limits_text[];

} // namespace Sim_board
