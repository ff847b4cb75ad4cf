// The platform interface: everything board-specific that start-up needs.
// Platform_arm supplies the 64-bit Arm defaults; a concrete platform derives
// from it first and from its module provider second.
#pragma once

#include "../types.h"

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
  virtual void init() = 0;
  virtual void setup_memory_map() = 0;
  virtual void post_memory_hook() {}
  virtual Boot_modules *modules() = 0;
  virtual bool probe() = 0;
  virtual uint64_t loader_to_phys(uint64_t a) { return a; }
  virtual uint64_t phys_to_loader(uint64_t a) { return a; }
  virtual uint32_t num_nodes() { return 1; }
  virtual uint32_t first_node() { return 0; }
  virtual uint32_t current_node() { return 0; }
  virtual void reboot();
  virtual void add_internal_modules(Internal_module_list &) {}
  virtual void post_load_hook(q7_kernel_info_t *) {}
  virtual void setup_kernel_config(q7_kernel_info_t *kip);
  virtual void setup_kernel_options(Kernel_options *lko);
  virtual void add_cpu_boot_region();
  virtual void boot_kernel(uint64_t entry);

  EL_Support kernel_type = EL_Support::Unknown;
};

// The platform whose probe answered first; null until then.
extern Platform_arm *plat;

// Asks the linked platforms in table order; the first that matches becomes
// the current platform and is initialised.
void probe_platforms();

// The platform table: the board build collects it in a link-time section,
// the host build registers its platforms here.
Platform_arm *const *platform_table_begin();
Platform_arm *const *platform_table_end();

// x0 to x3 as a plain start received them; all zero under UEFI.
extern uint64_t boot_args[4];
