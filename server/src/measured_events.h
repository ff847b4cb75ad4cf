// The events that the loader measures into the TPM, in the order it
// measures them. The loader hands each to the firmware; the image tool
// replays the same events to predict the PCR from the image alone. Both
// call for_each_measured_event, so the two cannot disagree.
#pragma once

#include "types.h"

namespace Measured_boot {

// PCR 11: one the firmware (0-7) and the loaders that may run before this
// one (8, 9, 14) leave alone, and that nothing extends after the kernel
// starts; the README says more.
constexpr uint32_t PCR = 11;
// The PC client profile's event for what an initial program loader loads
// into PCRs 8 to 15; its data is free text that log readers show.
constexpr uint32_t EV_IPL = 0xd;
// The longest description, its NUL included.
constexpr unsigned DESCRIPTION_MAX = 112;

struct Event
{
  uint32_t pcr;
  uint32_t type;
  // What the TPM digests.
  uint8_t const *data;
  uint64_t size;
  // The event's data in the log (without its NUL).
  char description[DESCRIPTION_MAX];
};

// The boot image as the loader or the tool sees it.
class Source
{
public:
  struct Module_fields
  {
    uint8_t const *data;
    uint64_t size;
    char const *name;    // null: none
    char const *cmdline; // null: none
  };
  virtual uint32_t module_count() const = 0;
  virtual Module_fields module(uint32_t index) const = 0;
  virtual char const *loader_cmdline() const = 0; // null: none

protected:
  ~Source() = default;
};

// Calls each(ctx, event) for every event, in the order measured: the
// loader's command line, then per module its name, its command line and
// its data. Empty strings give no event (there is nothing to digest).
void for_each_measured_event(Source const &source, void (*each)(void *ctx, Event const &e),
                             void *ctx);

} // namespace Measured_boot
