#include "sim_board.h"

#include <libfdt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "boot_image_file.h"
#include "dt_check.h"
#include "host_file.h"
#include "options.h"
#include "phys.h"
#include "platform/board_revision.h"
#include "platform/platform_rpi.h"
#include "platform/platform_rpi5.h"
#include "sim_machine.h"
#include "sim_mailbox_buffer.h"
#include "sim_mini_uart.h"
#include "sim_pl011.h"
#include "sim_pm_watchdog.h"
#include "sim_vc_mailbox.h"

namespace {

struct Board
{
  char const *name;
  uint64_t midr;
  uint64_t periph_base; // 0: no VideoCore peripherals
  uint32_t revision;    // the firmware's default answer
};

Board const boards[] = {
  { "rpi3", 0x410FD034, 0x3F000000, 0x00A02082 }, // Cortex-A53 r0p4
  { "rpi4", 0x410FD083, 0xFE000000, 0x00B03115 }, // Cortex-A72 r0p3
  { "rpi5", 0x414FD0B1, 0, 0 },                   // Cortex-A76 r4p1
};

Board const *board;
bool revision_given;
uint32_t revision;
uint32_t arm_memory_base = 0, arm_memory_size = 0x3C000000;
char const *dtb_path;

// Where a plain start finds the device tree (x0), as the firmware puts it.
constexpr uint64_t DTB_ADDR = 0x08000000;

Platform_rpi5 rpi5_platform;
Platform_rpi rpi_platform;
Platform_arm *const platforms[] = { &rpi5_platform, &rpi_platform };

void ensure_ram(uint64_t base, uint64_t size)
{
  if (!Sim::is_ram(base, size))
    Sim::add_ram(base, size);
}

// The RAM above the VideoCore's share that a board of this revision has
// (the peripheral window of the 4 GiB boards cuts the first range short).
void add_high_ram(uint32_t rev)
{
  switch (board_memory_mb(rev))
    {
    case 8192:
      Sim::add_ram(0x40000000, 0xFC000000 - 0x40000000);
      Sim::add_ram(0x100000000, 0x100000000);
      break;
    case 4096:
      Sim::add_ram(0x40000000, 0xFC000000 - 0x40000000);
      break;
    case 2048:
      Sim::add_ram(0x40000000, 0x40000000);
      break;
    default:
      break;
    }
}

uint64_t psci(uint64_t fn, uint64_t, uint64_t, uint64_t)
{
  if (fn == Arch::PSCI_SYSTEM_RESET)
    Sim::end_run(Sim::Reboot);
  return ~uint64_t(0); // NOT_SUPPORTED
}

// The memory nodes right below the root, in the root's cell sizes.
void add_tree_ram(void const *fdt)
{
  int const ac = fdt_address_cells(fdt, 0), sc = fdt_size_cells(fdt, 0);
  if (ac < 1 || ac > 2 || sc < 1 || sc > 2)
    return;
  int node;
  fdt_for_each_subnode(node, fdt, 0)
  {
    int len;
    char const *type = static_cast<char const *>(fdt_getprop(fdt, node, "device_type", &len));
    if (!type || len != 7 || memcmp(type, "memory", 7))
      continue;
    fdt32_t const *reg = static_cast<fdt32_t const *>(fdt_getprop(fdt, node, "reg", &len));
    int const cells = reg ? len / 4 : 0;
    for (int i = 0; i + ac + sc <= cells; i += ac + sc)
      {
        uint64_t a = 0, s = 0;
        for (int c = 0; c < ac; ++c)
          a = a << 32 | fdt32_to_cpu(reg[i + c]);
        for (int c = 0; c < sc; ++c)
          s = s << 32 | fdt32_to_cpu(reg[i + ac + c]);
        if (s)
          ensure_ram(a, s);
      }
  }
}

char const *place_dtb()
{
  std::vector<uint8_t> blob;
  switch (Host_file::read(dtb_path, &blob))
    {
    case Host_file::Cannot_open:
      return "cannot open the device tree file";
    case Host_file::Read:
      break;
    default:
      return "cannot read the device tree file";
    }
  if (blob.empty())
    return "the device tree file is empty";
  // The machine's own RAM scan walks the tree before the loader does: only a
  // tree that passes the loader's own check is walked, so a damaged one
  // reaches the loader, which reports it, instead of looping or faulting here.
  if (fdt_check_header(blob.data()) == 0 && fdt_totalsize(blob.data()) <= blob.size()
      && dt_check_structure(blob.data(), DTB_ADDR) == 0)
    add_tree_ram(blob.data());
  ensure_ram(DTB_ADDR, blob.size());
  memcpy(phys_map(DTB_ADDR, blob.size()), blob.data(), blob.size());
  boot_args[0] = DTB_ADDR;
  return nullptr;
}

} // namespace

namespace Sim_board {

bool is_option(char const *a)
{
  return !strcmp(a, "--board") || !strcmp(a, "--board-revision") || !strcmp(a, "--arm-memory")
         || !strcmp(a, "--dtb");
}

char const *set_option(char const *a, char const *v)
{
  if (!strcmp(a, "--board"))
    {
      for (Board const &b : boards)
        if (!strcmp(v, b.name))
          board = &b;
      return board && !strcmp(board->name, v) ? nullptr : "unknown board (want rpi3, rpi4, rpi5): ";
    }
  if (!strcmp(a, "--board-revision"))
    {
      char *e;
      unsigned long r = strtoul(v, &e, 0);
      if (!*v || *e || r > 0xffffffffUL)
        return "bad --board-revision value (want a 32-bit number): ";
      revision = uint32_t(r);
      revision_given = true;
      return nullptr;
    }
  if (!strcmp(a, "--arm-memory"))
    {
      char const *e;
      uint64_t const size = parse_size(v, &e);
      if (size == 0 || size > 0xffffffff || *e != '@')
        return "bad --arm-memory value (want SIZE@BASE below 4G): ";
      uint64_t const base = parse_size(e + 1, &e);
      if (*e || base > 0xffffffff)
        return "bad --arm-memory value (want SIZE@BASE below 4G): ";
      arm_memory_base = uint32_t(base);
      arm_memory_size = uint32_t(size);
      return nullptr;
    }
  dtb_path = v;
  return nullptr;
}

bool chosen() { return board != nullptr; }
char const *name() { return board ? board->name : nullptr; }
bool plain_start() { return board && !board->periph_base; }

char const *setup()
{
  Sim::set_sysreg(Arch::Sysreg::midr, board->midr);
  Sim::set_sysreg(Arch::Sysreg::current_el, 2 << 2);

  if (!board->periph_base)
    {
      static Sim::Pl011 uart(Platform_rpi5::UART_BASE);
      Sim::add_device(&uart);
      Sim::set_smc_handler(psci);
      return dtb_path ? place_dtb() : nullptr;
    }
  if (dtb_path)
    return "--dtb is for rpi5; rpi3 and rpi4 take their RAM from the mailbox";

  uint64_t const periph = board->periph_base;
  static Sim::Vc_mailbox mailbox(periph);
  mailbox.arm_memory_base = arm_memory_base;
  mailbox.arm_memory_size = arm_memory_size;
  mailbox.board_revision = revision_given ? revision : board->revision;
  static Sim::Mini_uart uart(periph + Sim::Mini_uart::PERIPH_OFFSET);
  static Sim::Pm_watchdog watchdog(periph);
  Sim::add_device(&mailbox);
  Sim::add_device(&uart);
  Sim::add_device(&watchdog);

  Sim::add_ram(arm_memory_base, arm_memory_size);
  add_high_ram(mailbox.board_revision);

  // The loader's request buffer: the page below its image stands in for
  // its statics.
  uint64_t const buffer = Sim::BOOT_IMAGE_BASE - 0x1000;
  ensure_ram(buffer, 0x1000);
  Sim::set_mailbox_buffer(buffer);
  return nullptr;
}

Platform_arm *const *platforms_begin() { return platforms; }
Platform_arm *const *platforms_end()
{
  return platforms + sizeof(platforms) / sizeof(platforms[0]);
}

} // namespace Sim_board
