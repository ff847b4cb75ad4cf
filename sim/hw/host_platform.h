// The platform of every host run of the loader outside the modelled boards:
// it answers every probe, takes the console UART it is given, its memory
// map and what follows the memory set-up from whoever runs it, has the
// boot image the host placed as its modules, and its reboot ends the run.
#pragma once

#include <functional>

#include "ARCH-arm64/platform.h"
#include "boot_modules_image_mode.h"
#include "uart.h"

class Host_platform : public Platform_arm, public Boot_modules_image_mode
{
public:
  explicit Host_platform(Uart *uart) : console(uart) {}

  void init() override;
  void setup_memory_map() override;
  void post_memory_hook() override;
  Boot_modules *modules() override { return this; }
  bool probe() override { return true; }
  void reboot() override;
  uint32_t num_nodes() override { return nodes; }
  uint32_t first_node() override { return first; }
  uint32_t current_node() override { return first; }

  Uart *console;
  std::function<void()> memory_map;   // setup_memory_map: nothing without it
  std::function<void()> after_memory; // post_memory_hook: nothing without it
  // The machine's nodes, numbered from first; the loader runs on the first.
  uint32_t first = 0;
  uint32_t nodes = 1;
};
