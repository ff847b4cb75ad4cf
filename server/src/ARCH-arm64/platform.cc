#include "platform.h"

#include "../bytes.h"
#include "../console.h"
#include "arch.h"

Platform_arm *plat;
uint64_t boot_args[4];

void probe_platforms()
{
  for (Platform_arm *const *p = platform_table_begin(); p != platform_table_end(); ++p)
    {
      if (!*p)
        continue;
      if ((*p)->probe() & 1)
        {
          plat = *p;
          plat->init();
          return;
        }
    }
}

void Platform_arm::reboot() { Arch::halt(); }

void Platform_arm::setup_kernel_config(q7_kernel_info_t *) {}

void Platform_arm::setup_kernel_options(Kernel_options *lko)
{
  // This loader has no built-in spin area for secondary CPUs.
  put_le64(byte_ptr(lko, 0x2c), 0);
}

void Platform_arm::add_cpu_boot_region() {}

void Platform_arm::boot_kernel(uint64_t entry)
{
  Arch::call(entry);
  exit_path(-100);
}
