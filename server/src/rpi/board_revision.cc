/*
 * Decodes a board revision code into model, memory size, SoC and old-style revision, by bit fields
 * or by table. The model and memory queries choose the decoding from the new-style bit themselves;
 * the SoC and old revision queries do not, so their callers check the style first.
 */
#include "rpi/board_revision.h"

namespace {

char const *const models[] = {
  "A",
  "B",
  "A+",
  "B+",
  "2B",
  "Alpha",
  "CM1",
  "Unknown",
  "3B",
  "Zero",
  "CM3",
  "Unknown",
  "Zero W",
  "3B+",
  "3A+",
  "Internal use only",
  "CM3+",
  "4B",
  "Zero 2 W",
  "Pi 400",
  "CM4",
  "CM4S",
  "Internal use only",
  "5",
};

char const *const socs[] = { "BCM2835", "BCM2836", "BCM2837", "BCM2711", "BCM2712" };

struct Old_board
{
  char const *model;
  uint8_t major, minor;
  uint16_t mb;
};

// Codes 0x00 to 0x15 of the boards before the new-style codes.
Old_board const old_boards[] = {
  { "N/A", 0, 0, 256 }, { "N/A", 0, 0, 256 }, { "B", 1, 0, 256 },   { "B", 1, 0, 256 },
  { "B", 2, 0, 256 },   { "B", 2, 0, 256 },   { "B", 2, 0, 256 },   { "A", 2, 0, 256 },
  { "A", 2, 0, 256 },   { "A", 2, 0, 256 },   { "N/A", 0, 0, 256 }, { "N/A", 0, 0, 256 },
  { "N/A", 0, 0, 256 }, { "B", 2, 0, 512 },   { "B", 2, 0, 512 },   { "B", 2, 0, 512 },
  { "B+", 1, 2, 512 },  { "CM1", 1, 0, 512 }, { "A+", 1, 1, 256 },  { "B+", 1, 2, 512 },
  { "CM1", 1, 0, 512 }, { "A+", 1, 1, 256 },
};

Old_board const unknown_old_board = { "Unknown", 0, 0, 256 };

template <typename T, unsigned N> constexpr unsigned count(T const (&)[N]) { return N; }

Old_board const &old_board(uint32_t code)
{
  // The whole code is the index, so anything above 0x15 gets the fallback entry.
  return code < count(old_boards) ? old_boards[code] : unknown_old_board;
}

} // namespace

namespace Board_revision {

unsigned old_rev_major(uint32_t code) { return old_board(code).major; }
unsigned old_rev_minor(uint32_t code) { return old_board(code).minor; }

char const *soc_name(uint32_t code)
{
  uint32_t const i = (code >> 12) & 0xf;
  return i < count(socs) ? socs[i] : "Unknown";
}

} // namespace Board_revision

char const *board_model_name(uint32_t code)
{
  if (!Board_revision::is_new_style(code))
    return old_board(code).model;
  // For 0xa02082 this is 8, the "3B" entry. Position is the encoding, so the "Unknown"
  // placeholders must stay.
  uint32_t const i = (code >> 4) & 0xff;
  return i < count(models) ? models[i] : "Unknown";
}

unsigned board_memory_mb(uint32_t code)
{
  if (!Board_revision::is_new_style(code))
    return old_board(code).mb;
  uint32_t const m = (code >> 20) & 0x7;
  // Each step doubles: 0 is 256 MB, 2 is 1024 and 5 is 8192; 6 and 7 fall back to 256.
  return m <= 5 ? 256u << m : 256u;
}
