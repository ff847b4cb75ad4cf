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

  // Posts the request's message on the property channel and waits for the
  // firmware's answer, for ever if need be; true if it reports success.
  static bool mbox_call(Mailbox_request const &request);

  // Registers of the SoC's peripheral window, as offsets from its base.
  enum : uint64_t
  {
    MBOX0_READ = 0xB880,
    MBOX0_STATUS = 0xB898,
    MBOX1_WRITE = 0xB8A0,
    PM_RSTC = 0x10001C,
    PM_WDOG = 0x100024,
    MINI_UART = 0x215040,
  };
  static constexpr uint32_t MBOX_EMPTY = 1u << 30;
  static constexpr uint32_t MBOX_PROPERTY_CHANNEL = 8;

  uint64_t periph_base = 0;
};
