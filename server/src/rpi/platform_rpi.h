// Raspberry Pi 3 and 4 (Cortex-A53 and Cortex-A72): RAM and the board
// revision from the VideoCore firmware through the property mailbox, the
// mini UART as console, reset through the power-management watchdog.
#pragma once

#include "ARCH-arm64/platform.h"
#include "boot_modules_image_mode.h"
#include "rpi/mailbox_request.h"

class Platform_rpi : public Platform_arm, public Boot_modules_image_mode
{
public:
  void init() override;
  void setup_memory_map() override;
  Boot_modules *modules() override { return this; }
  // Every CPU but a Cortex-A76: this is the catch-all platform.
  bool probe() override;
  void reboot() override;
  // The Pi 3's BCM2837 generator (bcm2835_rng.h); the Pi 4's is another.
  Rng read_hardware_rng(uint8_t *out, unsigned n) override;

  // Posts the request's message on the property channel and waits for the
  // firmware's answer, for ever if need be; true if it reports success.
  static bool mbox_call(Mailbox_request const &request);

  // Registers of the SoC's peripheral window, as offsets from its base
  // (the mailbox's and the watchdog's are their drivers').
  enum : uint64_t
  {
    MINI_UART = 0x215040,
    RNG = 0x104000,
  };
  static constexpr uint64_t PI3_PERIPH_BASE = 0x3F000000;
  static constexpr uint32_t MBOX_PROPERTY_CHANNEL = 8;

  uint64_t periph_base = 0;
};
