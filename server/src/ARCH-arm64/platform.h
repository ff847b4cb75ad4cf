// The platform interface: everything board-specific that start-up needs.
// Platform_arm supplies the 64-bit Arm defaults; a concrete platform derives
// from it first and from its module provider second.
//
// Porting to another board: this header is the map. A platform is
//   - a class deriving from Platform_arm and Boot_modules_image_mode
//     (boot_modules_image_mode.h; modules() returns that part), which
//     implements the hooks below marked "required" and overrides others
//     where the board needs it (server/src/rpi/platform_rpi*.h are the
//     two examples);
//   - one static object of it in the board platform table
//     (server/src/platform/board_platforms.cc: ask the more particular
//     board first; the simulator's boards probe the same table);
//   - its source files in the groups of sources.list.
// The firmware that started the loader (UEFI, or the Pi firmware's plain
// start) is the other half of a port: its entry sequence and its hooks are
// in ../firmware.h.
// What a platform uses to do its work:
//   - arch.h: system registers (MIDR for probe), device registers, caches,
//     SMC (a PSCI reset); phys.h: the one way to reach physical memory;
//   - console.h's set_console_uart, with a driver of drivers/uart (uart.h)
//     over an mmio_register_block.h as the console;
//   - kernel_options.h's kernel_uart record (field offsets in
//     platform/kernel_uart_record.h) and loader_flags: the console
//     description for the kernel;
//   - region.h's mem_manager and ram_list to enter RAM and reserved memory,
//     or dt.h (Dt::setup_memory) on a board with a device tree;
//   - internal_module.h for modules of its own in the module record;
//   - boot_args (below) for what a plain start received in x0 to x3.
#pragma once

#include "types.h"

class Boot_modules;
struct Internal_module_list;

// The kernel info page and the kernel options page live inside the loaded
// kernel image; the loader reaches their bytes through these handles.
struct q7_kernel_info_t;
struct Kernel_options;

enum class EL_Support : uint32_t
{
  EL2 = 0,
  EL1 = 1,
  Unknown = 2,
};

class Platform_arm
{
public:
  virtual ~Platform_arm() {}

  // Required. Called once, right after this platform's probe answered true
  // (before the boot modules are scanned and before start-up): brings up the
  // board's console UART and makes it the console (set_console_uart), fills
  // the kernel_uart record and ORs the platform's bits into loader_flags.
  // May stop the loader (panic) on a board it cannot handle.
  virtual void init() = 0;

  // Required. Called by start-up when the command line has no "-mem=":
  // enters the board's RAM into ram_list and what firmware occupies into
  // the regions list (from the device tree, the firmware, or fixed values).
  virtual void setup_memory_map() = 0;

  // Optional; does nothing by default (the Pi 5 reserves its device tree
  // there when "-mem=" gave the RAM). Called once the RAM list is complete
  // (printed), before the loader reserves its own image.
  virtual void post_memory_hook() {}

  // Required. The module provider, called after the memory lists are set
  // up: the object's Boot_modules_image_mode part on every platform.
  virtual Boot_modules *modules() = 0;

  // Required. Called once per platform in table order, after the static
  // constructors and before anything else: true when this platform is the
  // machine's (only bit 0 counts). Reads identification registers only:
  // the board's console is not up yet, and a wrong guess must do no harm.
  virtual bool probe() = 0;

  // Optional; the identity on every platform so far (the loader runs where
  // it was loaded, at its physical address). A platform that runs the
  // loader at another address than its physical one maps loader addresses
  // (its own image, the module area within it) to physical ones and back;
  // used for the loader's own region, the module scan and module moves.
  virtual uint64_t loader_to_phys(uint64_t a) { return a; }
  virtual uint64_t phys_to_loader(uint64_t a) { return a; }

  // Optional; one node (node 0) on every platform so far. The nodes that
  // get a KIP, a root pager and a root task each; start-up asserts that the
  // current node is the first.
  virtual uint32_t num_nodes() { return 1; }
  virtual uint32_t first_node() { return 0; }
  virtual uint32_t current_node() { return 0; }

  // Override it: the default only halts. Called by the exit path (a panic,
  // a failed assertion, a returning kernel) after "Key press reboots..."
  // and a key: resets the board; should it return, the loader halts.
  virtual void reboot();

  // Optional; adds nothing by default. Called first thing in start-up
  // (after the banner): appends the platform's own modules, such as the
  // device tree, to the list that goes into the module information record.
  virtual void add_internal_modules(Internal_module_list &) {}

  // Optional; does nothing on every platform so far. Called per node after
  // that node's root pager and root task were loaded, before its kernel
  // options page is filled.
  virtual void post_load_hook(q7_kernel_info_t *) {}

  // Rarely overridden: the 64-bit Arm behaviour. Called per node once its
  // KIP is found, before its programs are loaded: reads the kernel's
  // features ("arm:hyp" asks for EL2) into kernel_type, copies the CPU
  // identification registers into the KIP and stops when an EL2 kernel
  // meets a loader below EL2.
  virtual void setup_kernel_config(q7_kernel_info_t *kip);

  // Optional. Called per node as the last step on its kernel options page:
  // writes the address where secondary CPUs spin (0 by default: this loader
  // has no spin area of its own; the Pi 5 takes the device tree's release
  // address).
  virtual void setup_kernel_options(Kernel_options *lko);

  // Rarely overridden. Called after the loader's own region is reserved:
  // reserves the image's block of secondary-CPU boot code; this loader has
  // none, so it does nothing.
  virtual void add_cpu_boot_region();

  // Rarely overridden. The last call of start-up: enters the kernel at
  // entry as a plain call (no firmware exit, no cache work, exception level
  // and interrupt masks unchanged); exits with -100 if the kernel returns.
  virtual void boot_kernel(uint64_t entry);

  // Optional; "rpi" by default. The platform's name that init_kip writes
  // into each KIP for the kernel: at most 15 characters.
  virtual char const *kip_name() const { return "rpi"; }

  // Optional; none by default. The SoC's own random number generator, for
  // the plain start's boot seed: fills n bytes (Filled), or says there is
  // no generator it knows (Absent) or that it gave no numbers (Failed).
  enum class Rng
  {
    Absent,
    Filled,
    Failed,
  };
  virtual Rng read_hardware_rng(uint8_t *, unsigned) { return Rng::Absent; }

  // What the kernel asks for, known once setup_kernel_config ran.
  EL_Support kernel_type = EL_Support::Unknown;
};

// The platform whose probe answered first; null until then.
extern Platform_arm *plat;

// Asks the platforms of [begin, end) in order (a null entry is skipped);
// the first that matches becomes the current platform and is initialised.
// start_loader calls it over the platform table (platform/platform_table.h).
void probe_platforms(Platform_arm *const *begin, Platform_arm *const *end);

// The exit path's reset: through the current platform at the time of the
// call; returns when there is none.
void reboot_platform();

// x0 to x3 as a plain start received them; all zero under UEFI.
extern uint64_t boot_args[4];
