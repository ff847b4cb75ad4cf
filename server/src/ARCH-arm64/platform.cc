#include "ARCH-arm64/platform.h"

#include <string.h>

#include "ARCH-arm64/arch.h"
#include "bytes.h"
#include "console.h"
#include "kassert.h"
#include "kernel_options.h"
#include "kip.h"
#include "phys.h"
#include "region.h"

Platform_arm *plat;
uint64_t boot_args[4];

void probe_platforms(Platform_arm *const *begin, Platform_arm *const *end)
{
  // From here on the exit path resets through the current platform.
  set_reboot(reboot_platform);
  for (Platform_arm *const *p = begin; p != end; ++p)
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

struct Cpu_id_slot // where a CPU identification register goes in the KIP
{
  unsigned offset;
  Arch::Sysreg reg;
};
using R = Arch::Sysreg;
static Cpu_id_slot const cpu_id_slots[] = {
  { 0x1f8, R::midr },         { 0x200, R::mpidr },        { 0x208, R::revidr },
  { 0x210, R::id_pfr0 },      { 0x218, R::id_pfr1 },      { 0x228, R::id_dfr0 },
  { 0x230, R::id_afr0 },      { 0x238, R::id_mmfr0 },     { 0x240, R::id_mmfr1 },
  { 0x248, R::id_mmfr2 },     { 0x250, R::id_mmfr3 },     { 0x258, R::id_isar0 },
  { 0x260, R::id_isar1 },     { 0x268, R::id_isar2 },     { 0x270, R::id_isar3 },
  { 0x278, R::id_isar4 },     { 0x280, R::id_isar5 },     { 0x288, R::id_isar6 },
  { 0x2a8, R::id_aa64dfr0 },  { 0x2b0, R::id_aa64dfr1 },  { 0x2b8, R::id_aa64isar0 },
  { 0x2c0, R::id_aa64isar1 }, { 0x2c8, R::id_aa64isar2 }, { 0x2d0, R::id_aa64mmfr0 },
  { 0x2d8, R::id_aa64mmfr1 }, { 0x2e8, R::id_aa64pfr0 },  { 0x2f0, R::id_aa64pfr1 },
};

void Platform_arm::setup_kernel_config(q7_kernel_info_t *kip)
{
  // Behind the version banner the kernel's features: "arm:hyp" asks for EL2.
  kernel_type = EL_Support::Unknown;
  for (char const *s = kip_strings(kip); kernel_type == EL_Support::Unknown;)
    if (!*(s += strlen(s) + 1))
      kernel_type = EL_Support::EL1;
    else if (!strcmp(s, "arm:hyp"))
      kernel_type = EL_Support::EL2;
  for (Cpu_id_slot const &c : cpu_id_slots)
    put_le64(kip_bytes(kip, c.offset), Arch::read_sysreg(c.reg));
  kassert(kernel_type != EL_Support::Unknown);

  // The loader never changes the exception level itself.
  bool const below_el2 = !(Arch::read_sysreg(Arch::Sysreg::current_el) & 0x8);
  if (kernel_type == EL_Support::EL2 && below_el2)
    panic("Kernel requires EL2 (virtualization) but running in EL1.");
}

void Platform_arm::setup_kernel_options(Kernel_options *lko)
{
  // This loader has no built-in spin area for secondary CPUs.
  put_le64(kopt_bytes(lko, Kopt::CORE_SPIN_ADDR), 0);
}

// A block of secondary-CPU boot code the image may carry; this loader has
// none, so the markers stay null.
extern "C" {
extern char const _cpu_boot_start[] __attribute__((weak, visibility("hidden")));
extern char const _cpu_boot_end[] __attribute__((weak, visibility("hidden")));
}

void Platform_arm::add_cpu_boot_region()
{
  if (!_cpu_boot_start)
    return;
  uint64_t const start = phys_of(_cpu_boot_start);
  uint64_t const end = phys_of(_cpu_boot_end);
  mem_manager.regions->add(Region::start_size(start, end - start, ".cpu_boot", Region::Root, 0),
                           true);
}

void Platform_arm::boot_kernel(uint64_t entry)
{
  Arch::call(entry);
  exit_path(-100);
}

void Platform_arm::reboot() { Arch::halt(); }

void reboot_platform()
{
  if (plat)
    plat->reboot();
}
