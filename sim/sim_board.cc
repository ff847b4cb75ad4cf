#include "sim_board.h"

#include <libfdt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "board_trees.h"
#include "boot_image_file.h"
#include "dt_check.h"
#include "host/input_file.h"
#include "loader_image.h"
#include "options.h"
#include "phys.h"
#include "plain/plain_entry.h"
#include "rpi/board_revision.h"
#include "rpi/platform_rpi.h"
#include "rpi/platform_rpi5.h"
#include "sim_bcm2835_rng.h"
#include "sim_machine.h"
#include "sim_mailbox_buffer.h"
#include "sim_mini_uart.h"
#include "sim_pl011.h"
#include "sim_pm_watchdog.h"
#include "sim_uefi_firmware.h"
#include "sim_vc_mailbox.h"
#include "uboot_card.h"
#include "uefi/uefi_entry.h"

namespace {

enum class Firmware_kind
{
  Pi,   // a Pi 3 or 4: U-Boot for UEFI images, the Pi firmware for plain ones
  Pi5,  // the Pi 5 firmware: plain images only
  Uefi, // a generic UEFI firmware: UEFI images only
};

struct Board
{
  char const *name;
  Firmware_kind kind;
  uint64_t midr;
  uint64_t periph_base; // 0: no VideoCore peripherals
  uint32_t revision;    // the firmware's default answer
};

Board const boards[] = {
  { "rpi3", Firmware_kind::Pi, 0x410FD034, 0x3F000000, 0x00A02082 }, // Cortex-A53 r0p4
  { "rpi4", Firmware_kind::Pi, 0x410FD083, 0xFE000000, 0x00B03115 }, // Cortex-A72 r0p3
  { "rpi5", Firmware_kind::Pi5, 0x414FD0B1, 0, 0 },                  // Cortex-A76 r4p1
  { "uefi", Firmware_kind::Uefi, 0x410FD083, 0, 0 },                 // as on QEMU's virt
};

Board const *board;
bool revision_given;
uint32_t revision;
uint32_t arm_memory_base = 0, arm_memory_size = 0x3C000000;
std::vector<uint8_t> tree; // --dtb
bool no_tree;              // --dtb none
bool uefi_options_given;

// Where the Pi firmware starts a plain image (the card's kernel_address).
constexpr uint64_t PLAIN_IMAGE_BASE = 0x80000;
// Where the Pi firmware puts the device tree for a plain start (x0), as on
// QEMU's raspi machines; behind a larger image, at the next 2 MiB.
constexpr uint64_t DTB_ADDR = 0x08000000;

// The ways a run enters the loader.
enum class Entry
{
  Uefi,
  Plain,
} entry;
uint64_t plain_args[4];

std::string message; // a reason that setup returns

char const *say(std::string const &s)
{
  message = s;
  return message.c_str();
}

std::string hex(uint64_t v)
{
  char b[24];
  snprintf(b, sizeof b, "%#llx", (unsigned long long)v);
  return b;
}

uint64_t page_round(uint64_t v) { return (v + 0xfff) & ~uint64_t(0xfff); }

void ensure_ram(uint64_t base, uint64_t size)
{
  if (!Sim::is_ram(base, size))
    Sim::add_ram(base, size);
}

// The RAM above the VideoCore's share that a board of this revision has
// (the peripheral window of the 4 GiB boards cuts the first range short).
struct Range
{
  uint64_t base, size;
};
std::vector<Range> high_ram(uint32_t rev)
{
  switch (board_memory_mb(rev))
    {
    case 8192:
      return { { 0x40000000, 0xFC000000 - 0x40000000 }, { 0x100000000, 0x100000000 } };
    case 4096:
      return { { 0x40000000, 0xFC000000 - 0x40000000 } };
    case 2048:
      return { { 0x40000000, 0x40000000 } };
    default:
      return {};
    }
}

uint64_t psci(uint64_t fn, uint64_t, uint64_t, uint64_t)
{
  if (fn == Arch::PSCI_SYSTEM_RESET)
    Sim::end_run(Sim::Reboot);
  return ~uint64_t(0); // NOT_SUPPORTED
}

// The memory nodes right below the root, in the root's cell sizes: the
// RAM of the machine whose tree it is.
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
        if (s && Sim::simulatable(a, s))
          ensure_ram(a, s);
      }
  }
}

// The loader's mailbox request buffer is a static of its image on the
// board; here the loader's statics are host memory, so the buffer is a page
// of the loader's own part of the placed image (whose code and data the
// simulated machine never runs), away from the Image_info block.
void place_mailbox_buffer()
{
  uint64_t page = (loader_image_end() & ~uint64_t(0xfff)) - 0x1000;
  if ((page >> 12) == (image_info_address() >> 12))
    page -= 0x1000;
  // The empty boot image has a page of its own, its header at the start.
  if (page < loader_image_start())
    page = loader_image_base() + 0x800;
  Sim::set_mailbox_buffer(page);
}

// The VideoCore's devices of a Pi 3 or 4 and the RAM the mailbox reports.
void add_pi_devices()
{
  uint64_t const periph = board->periph_base;
  static Sim::Vc_mailbox mailbox(periph);
  mailbox.arm_memory_base = arm_memory_base;
  mailbox.arm_memory_size = arm_memory_size;
  mailbox.board_revision = revision_given ? revision : board->revision;
  static Sim::Mini_uart uart(periph + Sim::Mini_uart::PERIPH_OFFSET);
  static Sim::Pm_watchdog watchdog(periph);
  static Sim::Bcm2835_rng rng(periph);
  Sim::add_device(&mailbox);
  Sim::add_device(&uart);
  Sim::add_device(&watchdog);
  // The Pi 3's SoC has this generator (the Pi 4's has another kind).
  if (periph == Platform_rpi::PI3_PERIPH_BASE)
    Sim::add_device(&rng);
}

// The Pi firmware's plain start: the file as it is at 0x80000, the tree
// (when one is given) at 0x8000000 or behind the image, x0 its address.
char const *setup_plain(Sim::Image_bytes const *image, uint64_t ram_top)
{
  uint64_t const size = image ? image->size() : 0x1000;
  if (size > ram_top - PLAIN_IMAGE_BASE)
    return say("the image (" + std::to_string(size) + " bytes) does not fit in the RAM below "
               + hex(ram_top) + " where the firmware loads it at " + hex(PLAIN_IMAGE_BASE)
               + ": at most " + std::to_string(ram_top - PLAIN_IMAGE_BASE) + " bytes");
  uint64_t dtb_at = 0;
  if (!tree.empty())
    {
      uint64_t const end = PLAIN_IMAGE_BASE + page_round(size);
      dtb_at = end <= DTB_ADDR ? DTB_ADDR : (end + 0x1fffff) & ~uint64_t(0x1fffff);
      ensure_ram(dtb_at, tree.size());
      memcpy(phys_map(dtb_at, tree.size()), tree.data(), tree.size());
    }
  ensure_ram(PLAIN_IMAGE_BASE, page_round(size));
  if (image)
    Sim::load_plain_image(*image, PLAIN_IMAGE_BASE);
  else
    Sim::place_empty_boot_image(PLAIN_IMAGE_BASE);
  plain_args[0] = dtb_at;
  entry = Entry::Plain;
  return nullptr;
}

// A Pi 3 or 4 under U-Boot, started from the project's SD card.
char const *setup_uboot(Sim::Image_bytes const *image, uint64_t ram_top)
{
  if (image)
    if (char const *why = Uboot_card::refusal(board->name, image->size(), ram_top))
      return say(why);
  // U-Boot's UEFI knows the first bank only.
  Sim_uefi_firmware::put(EfiConventionalMemory, arm_memory_base, arm_memory_size);
  Uboot_card::keep(board->name, ram_top);
  // The board's tree, as U-Boot copies it for the application; a small one
  // of the board's own compatible strings without --dtb.
  std::vector<uint8_t> const t = tree.empty() ? board_tree(board->name) : tree;
  Sim_uefi_firmware::set_device_tree(t, Uboot_card::tree_limit(t.size()),
                                     Uboot_card::tree_size(t.size()), EfiACPIReclaimMemory);
  Sim_uefi_firmware::without_acpi();
  Sim_uefi_firmware::image_size_from_file();
  if (char const *why = Sim_uefi_firmware::start(image, board->midr, Uboot_card::IMAGE_ALIGN))
    return why;
  entry = Entry::Uefi;
  return nullptr;
}

} // namespace

namespace Sim_board {

char const limits_text[]
    = "  rpi3, rpi4: a UEFI image as the project's SD card starts it under U-Boot: the\n"
      "    file, loaded at 0x8000000, and U-Boot's copy of it must fit below what\n"
      "    U-Boot keeps at the top of the first GiB: at most 424828928 bytes on the\n"
      "    Pi 3, 424767488 on the Pi 4 (with the default --arm-memory); a plain\n"
      "    image at 0x80000 below the ARM memory's top\n"
      "  rpi5: a plain image at 0x80000, the tree (--dtb) at 0x8000000 or behind it\n"
      "  uefi: a UEFI image in the highest free conventional memory of --efi-map\n"
      "  every board: an image file of at most 1 GiB\n";

char const *set_option(char const *a, char const *v)
{
  if (!strcmp(a, "--board"))
    {
      board = nullptr;
      for (Board const &b : boards)
        if (!strcmp(v, b.name))
          board = &b;
      return board ? nullptr : "unknown board (want rpi3, rpi4, rpi5, uefi): ";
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
      if (*e || base > 0xffffffff || base + size > 0x100000000)
        return "bad --arm-memory value (want SIZE@BASE below 4G): ";
      arm_memory_base = uint32_t(base);
      arm_memory_size = uint32_t(size);
      return nullptr;
    }
  if (!strcmp(a, "--dtb"))
    {
      tree.clear();
      no_tree = !strcmp(v, "none");
      if (no_tree)
        return nullptr;
      switch (Host_io::read_file(v, &tree, 16 << 20, Host_io::Input_file::Any).step)
        {
        case Host_io::Io_error::None:
          break;
        case Host_io::Io_error::Open:
          return "cannot open the device tree file ";
        default:
          return "cannot read a device tree of at most 16 MiB from the file ";
        }
      if (tree.empty())
        return "the device tree file is empty: ";
      return Sim_uefi_firmware::check_tree_file(tree);
    }
  // Also for the Pis under U-Boot: its UEFI has both where the board does.
  if (!strcmp(a, "--efi-tpm") || !strcmp(a, "--efi-rng"))
    return Sim_uefi_firmware::set_option(a, v);
  uefi_options_given = true;
  return Sim_uefi_firmware::set_option(a, v);
}

bool chosen() { return board != nullptr; }
char const *name() { return board ? board->name : nullptr; }

std::vector<std::string> boards_for(bool plain_image)
{
  if (plain_image)
    return { "rpi3", "rpi4", "rpi5" };
  return { "rpi3", "rpi4", "uefi" };
}

char const *setup(Sim::Image_bytes const *image)
{
  bool const pe = image && image->size() >= 2 && (*image)[0] == 'M' && (*image)[1] == 'Z';
  if (uefi_options_given && board->kind != Firmware_kind::Uefi)
    return "--efi-map, --spcr, --efi-map-changes, --efi-dtb and --efi-keep are for --board uefi";
  if (board->kind == Firmware_kind::Uefi)
    {
      if (!tree.empty())
        return "--dtb is for the Raspberry Pi boards; --board uefi takes --efi-dtb";
      if (revision_given || arm_memory_size != 0x3C000000 || arm_memory_base)
        return "--board-revision and --arm-memory are for rpi3 and rpi4";
      Sim_uefi_firmware::virt_defaults();
      entry = Entry::Uefi;
      return Sim_uefi_firmware::start(image, board->midr, 0x1000);
    }

  Sim::set_sysreg(Arch::Sysreg::midr, board->midr);
  Sim::set_sysreg(Arch::Sysreg::current_el, 2 << 2);
  if (board->kind == Firmware_kind::Pi5)
    {
      if (revision_given || arm_memory_size != 0x3C000000 || arm_memory_base)
        return "--board-revision and --arm-memory are for rpi3 and rpi4";
      if (pe)
        return "a UEFI image (PE32+): this board's firmware starts only the plain-start image "
               "(a boot image built from kernstart.bin)";
      static Sim::Pl011 uart(Platform_rpi5::UART_BASE);
      Sim::add_device(&uart);
      Sim::set_smc_handler(psci);
      // The board has the RAM its tree describes (a tree that passes the
      // loader's own check is walked; a damaged one reaches the loader,
      // which reports it); without one the first 1 GiB.
      if (tree.empty() && !no_tree)
        tree = board_tree(board->name);
      if (!tree.empty() && dt_check_structure(tree.data(), DTB_ADDR) == 0)
        add_tree_ram(tree.data());
      else if (tree.empty())
        ensure_ram(0, 0x40000000);
      return setup_plain(image, 0x40000000);
    }

  // A Pi 3 or 4.
  add_pi_devices();
  Sim::add_ram(arm_memory_base, arm_memory_size);
  for (Range const &r : high_ram(revision_given ? revision : board->revision))
    Sim::add_ram(r.base, r.size);
  uint64_t const ram_top = uint64_t(arm_memory_base) + arm_memory_size;
  // Without an image file the loader starts as the Pi firmware starts a
  // plain image (no firmware services to model).
  if (pe)
    {
      if (!tree.empty() && !Sim_uefi_firmware::is_pi_tree(tree))
        return "--dtb: not a Raspberry Pi's device tree (its root names no Broadcom SoC)";
      char const *why = setup_uboot(image, ram_top);
      if (!why)
        place_mailbox_buffer();
      return why;
    }
  Sim::set_smc_handler(psci);
  if (tree.empty() && !no_tree)
    tree = board_tree(board->name);
  char const *why = setup_plain(image, ram_top);
  if (!why)
    place_mailbox_buffer();
  return why;
}

void enter(char const *cmdline)
{
  if (entry == Entry::Uefi)
    uefi_entry(Sim_uefi_firmware::image_handle(), Sim_uefi_firmware::system_table(), cmdline);
  else
    plain_entry(plain_args, cmdline);
}

} // namespace Sim_board
