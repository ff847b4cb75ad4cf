// The device tree a Raspberry Pi's firmware hands over when the simulator
// is given none: the board's compatible strings, the firmware's first page
// in /memreserve/ and, on the Pi 5 (whose loader takes its RAM from the
// tree), the memory of a 4 GiB board as its firmware fills it in.
#pragma once

#include <stdint.h>

#include <vector>

std::vector<uint8_t> board_tree(char const *board);
