// The small layer under everything else: system registers, device register
// accesses, cache maintenance, exception masking, SMC calls and the final
// halt. On the board these are inline instructions; the host build (tests and
// the simulator) supplies them as functions of its simulated machine.
#pragma once

#include <stdint.h>

namespace Arch {

// PSCI's SYSTEM_RESET function, called through smc.
constexpr uint64_t PSCI_SYSTEM_RESET = 0x84000009;

// The CPU identification registers that the kernel info page carries, and
// the few others the loader reads.
enum class Sysreg : unsigned
{
  midr,
  mpidr,
  revidr,
  id_pfr0,
  id_pfr1,
  id_dfr0,
  id_afr0,
  id_mmfr0,
  id_mmfr1,
  id_mmfr2,
  id_mmfr3,
  id_isar0,
  id_isar1,
  id_isar2,
  id_isar3,
  id_isar4,
  id_isar5,
  id_isar6,
  id_aa64dfr0,
  id_aa64dfr1,
  id_aa64isar0,
  id_aa64isar1,
  id_aa64isar2,
  id_aa64mmfr0,
  id_aa64mmfr1,
  id_aa64pfr0,
  id_aa64pfr1,
  current_el,
  clidr,
  ctr,
  count_
};

#ifdef KERNSTART_HOST

uint64_t read_sysreg(Sysreg r);
uint8_t mmio_read8(uint64_t addr);
uint16_t mmio_read16(uint64_t addr);
uint32_t mmio_read32(uint64_t addr);
void mmio_write8(uint64_t addr, uint8_t v);
void mmio_write16(uint64_t addr, uint16_t v);
void mmio_write32(uint64_t addr, uint32_t v);
void mask_exceptions();
void dsb();
void clean_dcache_range(uint64_t addr, uint64_t size);
void clean_inval_dcache_range(uint64_t addr, uint64_t size);
void inval_dcache_range(uint64_t addr, uint64_t size);
void inval_icache_all();
void disable_caches_and_mmu();
uint64_t smc(uint64_t fn, uint64_t a1 = 0, uint64_t a2 = 0, uint64_t a3 = 0);
uint64_t hvc(uint64_t fn, uint64_t a1 = 0, uint64_t a2 = 0, uint64_t a3 = 0);
[[noreturn]] void halt();
// Calls code at a physical address as a function without arguments.
void call(uint64_t entry);

#else

#define KS_MRS(name)                                                                               \
  ({                                                                                               \
    uint64_t v_;                                                                                   \
    asm volatile("mrs %0, " #name : "=r"(v_));                                                     \
    v_;                                                                                            \
  })

inline uint64_t read_sysreg(Sysreg r)
{
  switch (r)
    {
    case Sysreg::midr:
      return KS_MRS(midr_el1);
    case Sysreg::mpidr:
      return KS_MRS(mpidr_el1);
    case Sysreg::revidr:
      return KS_MRS(revidr_el1);
    case Sysreg::id_pfr0:
      return KS_MRS(id_pfr0_el1);
    case Sysreg::id_pfr1:
      return KS_MRS(id_pfr1_el1);
    case Sysreg::id_dfr0:
      return KS_MRS(id_dfr0_el1);
    case Sysreg::id_afr0:
      return KS_MRS(id_afr0_el1);
    case Sysreg::id_mmfr0:
      return KS_MRS(id_mmfr0_el1);
    case Sysreg::id_mmfr1:
      return KS_MRS(id_mmfr1_el1);
    case Sysreg::id_mmfr2:
      return KS_MRS(id_mmfr2_el1);
    case Sysreg::id_mmfr3:
      return KS_MRS(id_mmfr3_el1);
    case Sysreg::id_isar0:
      return KS_MRS(id_isar0_el1);
    case Sysreg::id_isar1:
      return KS_MRS(id_isar1_el1);
    case Sysreg::id_isar2:
      return KS_MRS(id_isar2_el1);
    case Sysreg::id_isar3:
      return KS_MRS(id_isar3_el1);
    case Sysreg::id_isar4:
      return KS_MRS(id_isar4_el1);
    case Sysreg::id_isar5:
      return KS_MRS(id_isar5_el1);
    case Sysreg::id_isar6:
      return KS_MRS(s3_0_c0_c2_7); // ID_ISAR6_EL1
    case Sysreg::id_aa64dfr0:
      return KS_MRS(id_aa64dfr0_el1);
    case Sysreg::id_aa64dfr1:
      return KS_MRS(id_aa64dfr1_el1);
    case Sysreg::id_aa64isar0:
      return KS_MRS(id_aa64isar0_el1);
    case Sysreg::id_aa64isar1:
      return KS_MRS(id_aa64isar1_el1);
    case Sysreg::id_aa64isar2:
      return KS_MRS(s3_0_c0_c6_2); // ID_AA64ISAR2_EL1
    case Sysreg::id_aa64mmfr0:
      return KS_MRS(id_aa64mmfr0_el1);
    case Sysreg::id_aa64mmfr1:
      return KS_MRS(id_aa64mmfr1_el1);
    case Sysreg::id_aa64pfr0:
      return KS_MRS(id_aa64pfr0_el1);
    case Sysreg::id_aa64pfr1:
      return KS_MRS(id_aa64pfr1_el1);
    case Sysreg::current_el:
      return KS_MRS(currentel);
    case Sysreg::clidr:
      return KS_MRS(clidr_el1);
    case Sysreg::ctr:
      return KS_MRS(ctr_el0);
    case Sysreg::count_:
      break;
    }
  return 0;
}
#undef KS_MRS

inline uint8_t mmio_read8(uint64_t a) { return *reinterpret_cast<volatile uint8_t *>(a); }
inline uint16_t mmio_read16(uint64_t a) { return *reinterpret_cast<volatile uint16_t *>(a); }
inline uint32_t mmio_read32(uint64_t a) { return *reinterpret_cast<volatile uint32_t *>(a); }
inline void mmio_write8(uint64_t a, uint8_t v) { *reinterpret_cast<volatile uint8_t *>(a) = v; }
inline void mmio_write16(uint64_t a, uint16_t v) { *reinterpret_cast<volatile uint16_t *>(a) = v; }
inline void mmio_write32(uint64_t a, uint32_t v) { *reinterpret_cast<volatile uint32_t *>(a) = v; }

inline void mask_exceptions() { asm volatile("msr daifset, #0xf" ::: "memory"); }

inline void dsb() { asm volatile("dsb sy" ::: "memory"); }

inline unsigned dcache_line() { return 4u << ((read_sysreg(Sysreg::ctr) >> 16) & 0xf); }

#define KS_DC_RANGE(op)                                                                            \
  do                                                                                               \
    {                                                                                              \
      uint64_t line_ = dcache_line();                                                              \
      for (uint64_t a_ = addr & ~(line_ - 1); a_ < addr + size; a_ += line_)                       \
        asm volatile("dc " #op ", %0" ::"r"(a_) : "memory");                                       \
      asm volatile("dsb sy" ::: "memory");                                                         \
    }                                                                                              \
  while (0)

inline void clean_dcache_range(uint64_t addr, uint64_t size) { KS_DC_RANGE(cvac); }
inline void clean_inval_dcache_range(uint64_t addr, uint64_t size) { KS_DC_RANGE(civac); }
inline void inval_dcache_range(uint64_t addr, uint64_t size) { KS_DC_RANGE(ivac); }
#undef KS_DC_RANGE

inline void inval_icache_all() { asm volatile("ic iallu\n dsb sy\n isb" ::: "memory"); }

void disable_caches_and_mmu();
// FP and SIMD instructions untrapped at the current exception level: the C
// library's formatted output uses them.
void enable_fp();
// Turns the MMU on at the current exception level with the tables that
// Identity_map built at tables and the attributes mair, then the data and
// instruction caches. Entered with MMU and caches off.
void enable_caches_and_mmu(uint64_t tables, uint64_t mair);

inline uint64_t smc(uint64_t fn, uint64_t a1 = 0, uint64_t a2 = 0, uint64_t a3 = 0)
{
  register uint64_t x0 asm("x0") = fn;
  register uint64_t x1 asm("x1") = a1;
  register uint64_t x2 asm("x2") = a2;
  register uint64_t x3 asm("x3") = a3;
  asm volatile("smc #0" : "+r"(x0), "+r"(x1), "+r"(x2), "+r"(x3)::"memory");
  return x0;
}

// The same call to the hypervisor, where the firmware's PSCI lives there.
inline uint64_t hvc(uint64_t fn, uint64_t a1 = 0, uint64_t a2 = 0, uint64_t a3 = 0)
{
  register uint64_t x0 asm("x0") = fn;
  register uint64_t x1 asm("x1") = a1;
  register uint64_t x2 asm("x2") = a2;
  register uint64_t x3 asm("x3") = a3;
  asm volatile("hvc #0" : "+r"(x0), "+r"(x1), "+r"(x2), "+r"(x3)::"memory");
  return x0;
}

[[noreturn]] inline void halt()
{
  for (;;)
    asm volatile("wfe");
}

inline void call(uint64_t entry) { reinterpret_cast<void (*)()>(entry)(); }

#endif

// MIDR_EL1 without its variant (bits 23..20) and revision (bits 3..0): which
// core this is.
constexpr uint64_t MIDR_VARIANT_REVISION = 0x00F0000F;
constexpr uint64_t CORTEX_A53 = 0x410FD030;
constexpr uint64_t CORTEX_A72 = 0x410FD080;
constexpr uint64_t CORTEX_A76 = 0x410FD0B0;
inline uint64_t cpu_part() { return read_sysreg(Sysreg::midr) & ~MIDR_VARIANT_REVISION; }

} // namespace Arch
