/* The hand-over between Kernstart and the kernel it starts: the kernel info
   page (KIP), the kernel options page, the module information record that
   the KIP points to, the console UART record and the internal modules the
   loader adds. docs/boot-protocol.md says what each field means and when
   the loader writes it.

   Freestanding C99 and C++: it needs only <stddef.h> and <stdint.h>. Every record is
   little-endian at fixed byte offsets from its start. The constants are
   plain integers, so assembly sources run through the C preprocessor can
   use them too (the types and functions are hidden from the assembler).

   Some fields are not naturally aligned (the kernel options page may start
   anywhere; its 64-bit fields never are): the structures give those as
   byte arrays, and ks_get_le and ks_put_le read and write any field byte
   by byte, which is safe before the kernel enables its MMU. */
#ifndef KERNSTART_BOOT_PROTOCOL_H
#define KERNSTART_BOOT_PROTOCOL_H

/* ---- Program headers of the kernel's ELF file ---------------------------- */

#define KS_PT_KIP 0x10            /* the kernel info pages, one per node */
#define KS_PT_KERNEL_OPTIONS 0x11 /* the kernel options pages, one per node */

/* ---- Kernel info page ------------------------------------------------- */

#define KS_KIP_MAGIC 0x4BE63751 /* bytes "Q", "7", 0xE6, "K" */
/* The version word: (word & KS_KIP_VERSION_MASK) must be KS_KIP_VERSION. */
#define KS_KIP_VERSION 0x87004444
#define KS_KIP_VERSION_MASK 0xFF00FFFF
#define KS_KIP_PAGE 4096  /* KIPs of a KIP segment lie on consecutive pages */
#define KS_KIP_SIZE 0x2F8 /* the loader's part; the kernel's data may follow */

#define KS_KIP_MAGIC_OFF 0x000       /* u32 */
#define KS_KIP_VERSION_OFF 0x008     /* u32 */
#define KS_KIP_STRINGS_OFF 0x010     /* u8: string area at 16 x this */
#define KS_KIP_NODE_OFF 0x019        /* u8 */
#define KS_KIP_PAGER0_IP_OFF 0x048   /* u64, written by the loader */
#define KS_KIP_ROOTTASK_IP_OFF 0x088 /* u64, written by the loader */
#define KS_KIP_MEM_INFO_OFF 0x0A8    /* u64: slots in bits 0-31, array offset in 32-63 */
#define KS_KIP_MBI_OFF 0x1C0         /* u64: module information record, written */
#define KS_KIP_PLATFORM_OFF 0x1E0    /* 16 bytes, NUL-terminated, written */
#define KS_KIP_PLATFORM_SIZE 16
#define KS_KIP_CPU_ID_OFF 0x1F8 /* u64 each, to 0x2F7, written */

/* CPU identification registers: where the loader writes each (read on the
   CPU that runs the loader). Slots not listed stay as the kernel has them. */
#define KS_KIP_MIDR_EL1 0x1F8
#define KS_KIP_MPIDR_EL1 0x200
#define KS_KIP_REVIDR_EL1 0x208
#define KS_KIP_ID_PFR0_EL1 0x210
#define KS_KIP_ID_PFR1_EL1 0x218
#define KS_KIP_ID_DFR0_EL1 0x228
#define KS_KIP_ID_AFR0_EL1 0x230
#define KS_KIP_ID_MMFR0_EL1 0x238
#define KS_KIP_ID_MMFR1_EL1 0x240
#define KS_KIP_ID_MMFR2_EL1 0x248
#define KS_KIP_ID_MMFR3_EL1 0x250
#define KS_KIP_ID_ISAR0_EL1 0x258
#define KS_KIP_ID_ISAR1_EL1 0x260
#define KS_KIP_ID_ISAR2_EL1 0x268
#define KS_KIP_ID_ISAR3_EL1 0x270
#define KS_KIP_ID_ISAR4_EL1 0x278
#define KS_KIP_ID_ISAR5_EL1 0x280
#define KS_KIP_ID_ISAR6_EL1 0x288
#define KS_KIP_ID_AA64DFR0_EL1 0x2A8
#define KS_KIP_ID_AA64DFR1_EL1 0x2B0
#define KS_KIP_ID_AA64ISAR0_EL1 0x2B8
#define KS_KIP_ID_AA64ISAR1_EL1 0x2C0
#define KS_KIP_ID_AA64ISAR2_EL1 0x2C8
#define KS_KIP_ID_AA64MMFR0_EL1 0x2D0
#define KS_KIP_ID_AA64MMFR1_EL1 0x2D8
#define KS_KIP_ID_AA64PFR0_EL1 0x2E8
#define KS_KIP_ID_AA64PFR1_EL1 0x2F0

/* Feature strings the loader looks for in the KIP's string area. */
#define KS_FEATURE_EL2 "arm:hyp"            /* enter the kernel at EL2 */
#define KS_FEATURE_UTEST_OPTS "utest_opts=" /* placeholder for "-utest_opts=" */

/* A memory descriptor: two u64 words, 1 KiB granularity, inclusive ends. */
#define KS_MD_SIZE 16
#define KS_MD_BLOCK 0x400
#define KS_MD_TYPE_MASK 0xF    /* word 0, bits 0-3 */
#define KS_MD_SUB_TYPE_SHIFT 4 /* word 0, bits 4-7 */
#define KS_MD_SUB_TYPE_MASK 0xF0
#define KS_MD_EAGER 0x100           /* word 0, bit 8 */
#define KS_MD_ADDR_MASK (~0x3FFull) /* word 0: first byte; word 1: | 0x3FF = last byte */

#define KS_MD_RAM 0x1    /* RAM, whole 1 KiB blocks only */
#define KS_MD_KERN 0x2   /* the kernel's loaded segments */
#define KS_MD_PAGER0 0x3 /* the root pager's loaded segments */
#define KS_MD_INFO 0xD   /* firmware information (ACPI root pointer: sub-type 0) */
#define KS_MD_ROOT 0xE   /* the root task's segments and what the loader built for it */
#define KS_MD_ARCH 0xF   /* taken by firmware or hardware: keep away */

/* Sub-types the loader uses with KS_MD_ROOT and KS_MD_ARCH. */
/* 7: the packed boot modules, the module information record, the blocks of
   the internal modules, the root task's segments. */
#define KS_MD_SUB_ROOT_DTB 0    /* the device tree the firmware passed */
#define KS_MD_SUB_ROOT_VIDEO 6  /* the video information of the record */
#define KS_MD_SUB_ROOT_RECORD 7 /* what the root task receives, see above */
#define KS_MD_SUB_ARCH_ACPI_RECLAIM 3
#define KS_MD_SUB_ARCH_ACPI_NVS 4

/* ---- Kernel options page ---------------------------------------------- */

#define KS_KOPT_MAGIC 0x51374B43 /* bytes "C", "K", "7", "Q" */
#define KS_KOPT_VERSION 4
#define KS_KOPT_SIZE 192

#define KS_KOPT_MAGIC_OFF 0           /* u32 */
#define KS_KOPT_VERSION_OFF 4         /* u32 */
#define KS_KOPT_FLAGS_OFF 8           /* u32 */
#define KS_KOPT_KMEMSIZE_OFF 12       /* u32, " -kmemsize" */
#define KS_KOPT_UART_OFF 16           /* the 28-byte UART record */
#define KS_KOPT_CORE_SPIN_ADDR_OFF 44 /* u64, unaligned; 0 from this loader */
#define KS_KOPT_KDX_CMD_OFF 52        /* 128 bytes, NUL-terminated, " -kdx_cmd" */
#define KS_KOPT_KDX_CMD_SIZE 128
#define KS_KOPT_TBUF_ENTRIES_OFF 180 /* u32, " -tbuf_entries" */
#define KS_KOPT_OUT_BUF_OFF 184      /* u32, " -out_buf" */
#define KS_KOPT_NODE_OFF 188         /* u32 */

/* Flags: set by the kernel command line word in the comment. */
#define KS_KOPT_WAIT 0x1               /* -wait */
#define KS_KOPT_SERIAL_ESC 0x2         /* -serial_esc */
#define KS_KOPT_NOSERIAL 0x4           /* -noserial (also the loader's own) */
#define KS_KOPT_NOSCREEN 0x8           /* -noscreen */
#define KS_KOPT_ESC 0x10               /* -esc */
#define KS_KOPT_NOKDX 0x20             /* -nokdx */
#define KS_KOPT_NOHLT 0x80             /* -nohlt */
#define KS_KOPT_APIC 0x100             /* -apic */
#define KS_KOPT_LOADCNT 0x200          /* -loadcnt */
#define KS_KOPT_WATCHDOG 0x400         /* -watchdog */
#define KS_KOPT_IRQ0 0x2000            /* -irq0 */
#define KS_KOPT_NOSFN 0x8000           /* -nosfn */
#define KS_KOPT_KDX_NEVER_STOP 0x10000 /* -kdx_never_stop */
#define KS_KOPT_KMEMSIZE 0x20000       /* -kmemsize=N */
#define KS_KOPT_TBUF_ENTRIES 0x40000   /* -tbuf_entries=N */
#define KS_KOPT_OUT_BUF 0x80000        /* -out_buf=N */
#define KS_KOPT_KDX_CMD 0x800000       /* -kdx_cmd=TEXT */
/* Set by the loader together with the UART record: a console UART is described. */
#define KS_KOPT_LOADER_UART 0x700000

/* ---- Console UART record (28 bytes at KS_KOPT_UART_OFF) ----------------- */

#define KS_UART_SIZE 28
#define KS_UART_BASE_RATE_OFF 8  /* u32: divisor base (clock / 16), 0: not known */
#define KS_UART_BAUD_OFF 12      /* u32, 0: as the firmware left it */
#define KS_UART_IRQ_OFF 16       /* u16: interrupt number (GIC INTID on UEFI machines) */
#define KS_UART_REG_SHIFT_OFF 18 /* u8: register n at base + (n << shift) */
#define KS_UART_ACCESS_OFF 19    /* u8: KS_UART_ACCESS_MMIO */
#define KS_UART_REG_BASE_OFF 20  /* u64, unaligned: register base, 0: no UART */
#define KS_UART_ACCESS_MMIO 2

/* ---- Module information record ---------------------------------------- */

#define KS_MBI_HEADER_SIZE 48
#define KS_MBI_FLAGS_OFF 0x00            /* u64 */
#define KS_MBI_MODS_ADDR_OFF 0x10        /* u64: the entry array */
#define KS_MBI_MODS_COUNT_OFF 0x18       /* u32 */
#define KS_MBI_VBE_CONTROL_INFO_OFF 0x20 /* u64 */
#define KS_MBI_VBE_MODE_INFO_OFF 0x28    /* u64 */
#define KS_MBI_VIDEO_VALID 0x800         /* flags: the two video addresses are set */
#define KS_MBI_MAX_MODULES 128

#define KS_MBI_ENTRY_SIZE 32
#define KS_MBI_KIND_OFF 0x00      /* u64 */
#define KS_MBI_MOD_START_OFF 0x08 /* u64: first byte */
#define KS_MBI_MOD_END_OFF 0x10   /* u64: one past the last byte */
#define KS_MBI_CMDLINE_OFF 0x18   /* u64: NUL-terminated command line */

#define KS_MOD_OTHER 0 /* a data module, or one the loader adds */
#define KS_MOD_KERNEL 1
#define KS_MOD_PAGER0 2
#define KS_MOD_ROOTTASK 3

/* ---- Internal modules: entries of kind 0 whose command line is the name -- */

#define KS_MODULE_FDT ".fdt"                   /* the device tree blob (Pi 5) */
#define KS_MODULE_UEFI_MEMMAP ".uefi-memmap"   /* UEFI's final memory map */
#define KS_MODULE_CONSOLE_UART ".console-uart" /* what the UART record leaves out */

/* ".uefi-memmap": a header of four u64, then the memory map's descriptors. */
#define KS_MEMMAP_SYSTEM_TABLE_OFF 0x00 /* the UEFI system table */
#define KS_MEMMAP_MAP_SIZE_OFF 0x08     /* bytes of descriptors */
#define KS_MEMMAP_DESC_SIZE_OFF 0x10
#define KS_MEMMAP_DESC_VERSION_OFF 0x18
#define KS_MEMMAP_DESCRIPTORS_OFF 0x20

/* ".console-uart": the console UART's kind and how its registers are
   reached, for the UART that the options page's record describes. */
#define KS_CUART_SIZE 16
#define KS_CUART_MAGIC_OFF 0      /* u32 KS_CUART_MAGIC */
#define KS_CUART_VERSION_OFF 4    /* u16 KS_CUART_VERSION */
#define KS_CUART_KIND_OFF 6       /* u8, KS_CUART_KIND_... */
#define KS_CUART_WIDTH_OFF 7      /* u8: bytes per register access: 1, 2, 4 or 8 */
#define KS_CUART_SHIFT_OFF 8      /* u8: register stride is 1 << shift bytes */
#define KS_CUART_RESERVED_OFF 9   /* 7 bytes, zero */
#define KS_CUART_MAGIC 0x54524155 /* bytes "U", "A", "R", "T" */
#define KS_CUART_VERSION 1
#define KS_CUART_KIND_PL011 1     /* Arm PL011 */
#define KS_CUART_KIND_SBSA 2      /* Arm SBSA generic UART: a PL011 subset, 32-bit access */
#define KS_CUART_KIND_16550 3     /* 16550 compatible */
#define KS_CUART_KIND_MINI_UART 4 /* the Raspberry Pi's mini UART: a 16550 subset */

/* ".tpm-event-log" (UEFI with a TPM): a header, then the firmware's event
   log as it stood before the kernel, records of the crypto-agile format. */
#define KS_MODULE_TPM_EVENT_LOG ".tpm-event-log"
#define KS_TLOG_FORMAT_OFF 0x00     /* u32 KS_TLOG_FORMAT_TCG_2 */
#define KS_TLOG_FLAGS_OFF 0x04      /* u32, KS_TLOG_... */
#define KS_TLOG_SIZE_OFF 0x08       /* u64: bytes of records behind the header */
#define KS_TLOG_FINAL_SIZE_OFF 0x10 /* u64: of them, logged after the loader's copy */
#define KS_TLOG_PCR_OFF 0x18        /* u32: the PCR the loader measured into */
#define KS_TLOG_EVENTS_OFF 0x1C     /* u32: the events the loader measured */
#define KS_TLOG_RECORDS_OFF 0x20    /* the log's header event, then its records */
#define KS_TLOG_FORMAT_TCG_2 2
#define KS_TLOG_TRUNCATED 0x1  /* the firmware's log lost events */
#define KS_TLOG_INCOMPLETE 0x2 /* the records are missing: too large, or none given */

/* ".boot-seed": random bytes from the firmware or the SoC, nothing else. */
#define KS_MODULE_BOOT_SEED ".boot-seed"

#ifndef __ASSEMBLER__

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A memory descriptor of the KIP's descriptor array. */
typedef struct ks_mem_desc
{
  uint64_t word0; /* first byte | eager | sub-type | type */
  uint64_t word1; /* last byte (low 10 bits all ones) */
} ks_mem_desc;

/* The loader's part of a KIP. */
typedef struct ks_kip
{
  uint32_t magic;
  uint32_t reserved_004;
  uint32_t version;
  uint32_t reserved_00c;
  uint8_t strings; /* string area at 16 x this */
  uint8_t reserved_011[8];
  uint8_t node;
  uint8_t reserved_01a[0x048 - 0x01a];
  uint64_t pager0_ip;
  uint8_t reserved_050[0x088 - 0x050];
  uint64_t roottask_ip;
  uint8_t reserved_090[0x0a8 - 0x090];
  uint64_t mem_info; /* slots in bits 0-31, array offset in bits 32-63 */
  uint8_t reserved_0b0[0x1c0 - 0x0b0];
  uint64_t mbi;
  uint8_t reserved_1c8[0x1e0 - 0x1c8];
  char platform[KS_KIP_PLATFORM_SIZE];
  uint8_t reserved_1f0[0x1f8 - 0x1f0];
  uint64_t cpu_id[(KS_KIP_SIZE - KS_KIP_CPU_ID_OFF) / 8];
} ks_kip;

/* The console UART record; reg_base is unaligned in the options page. */
typedef struct ks_uart
{
  uint8_t reserved_0[8]; /* zero */
  uint32_t base_rate;
  uint32_t baud;
  uint16_t irq;
  uint8_t reg_shift;
  uint8_t access;
  uint8_t reg_base[8]; /* u64 */
} ks_uart;

/* A kernel options page: 4-byte aligned at best. */
typedef struct ks_kernel_options
{
  uint32_t magic;
  uint32_t version;
  uint32_t flags;
  uint32_t kmemsize;
  ks_uart uart;
  uint8_t core_spin_addr[8]; /* u64 */
  char kdx_cmd[KS_KOPT_KDX_CMD_SIZE];
  uint32_t tbuf_entries;
  uint32_t out_buf;
  uint32_t node;
} ks_kernel_options;

/* The header of the module information record (4 KiB aligned). */
typedef struct ks_mbi
{
  uint64_t flags;
  uint64_t reserved_08;
  uint64_t mods_addr;
  uint32_t mods_count;
  uint32_t reserved_1c;
  uint64_t vbe_control_info;
  uint64_t vbe_mode_info;
} ks_mbi;

/* One entry of the module list. */
typedef struct ks_mbi_module
{
  uint64_t kind;
  uint64_t mod_start;
  uint64_t mod_end; /* exclusive */
  uint64_t cmdline;
} ks_mbi_module;

/* The ".console-uart" module's data. */
typedef struct ks_console_uart
{
  uint32_t magic;
  uint16_t version;
  uint8_t kind;
  uint8_t access_width;
  uint8_t reg_shift;
  uint8_t reserved[7];
} ks_console_uart;

/* The layouts above, checked where the header is compiled. */
#define KS_CHECK_(name, cond) typedef char ks_check_##name[(cond) ? 1 : -1]
#define KS_OFFSET_(t, f) offsetof(t, f)
KS_CHECK_(md_size, sizeof(ks_mem_desc) == KS_MD_SIZE);
KS_CHECK_(kip_size, sizeof(ks_kip) == KS_KIP_SIZE);
KS_CHECK_(kip_node, KS_OFFSET_(ks_kip, node) == KS_KIP_NODE_OFF);
KS_CHECK_(kip_pager0, KS_OFFSET_(ks_kip, pager0_ip) == KS_KIP_PAGER0_IP_OFF);
KS_CHECK_(kip_roottask, KS_OFFSET_(ks_kip, roottask_ip) == KS_KIP_ROOTTASK_IP_OFF);
KS_CHECK_(kip_mem_info, KS_OFFSET_(ks_kip, mem_info) == KS_KIP_MEM_INFO_OFF);
KS_CHECK_(kip_mbi, KS_OFFSET_(ks_kip, mbi) == KS_KIP_MBI_OFF);
KS_CHECK_(kip_platform, KS_OFFSET_(ks_kip, platform) == KS_KIP_PLATFORM_OFF);
KS_CHECK_(kip_cpu_id, KS_OFFSET_(ks_kip, cpu_id) == KS_KIP_CPU_ID_OFF);
KS_CHECK_(uart_size, sizeof(ks_uart) == KS_UART_SIZE);
KS_CHECK_(uart_irq, KS_OFFSET_(ks_uart, irq) == KS_UART_IRQ_OFF);
KS_CHECK_(uart_base, KS_OFFSET_(ks_uart, reg_base) == KS_UART_REG_BASE_OFF);
KS_CHECK_(kopt_size, sizeof(ks_kernel_options) == KS_KOPT_SIZE);
KS_CHECK_(kopt_uart, KS_OFFSET_(ks_kernel_options, uart) == KS_KOPT_UART_OFF);
KS_CHECK_(kopt_spin, KS_OFFSET_(ks_kernel_options, core_spin_addr) == KS_KOPT_CORE_SPIN_ADDR_OFF);
KS_CHECK_(kopt_kdx, KS_OFFSET_(ks_kernel_options, kdx_cmd) == KS_KOPT_KDX_CMD_OFF);
KS_CHECK_(kopt_tbuf, KS_OFFSET_(ks_kernel_options, tbuf_entries) == KS_KOPT_TBUF_ENTRIES_OFF);
KS_CHECK_(kopt_node, KS_OFFSET_(ks_kernel_options, node) == KS_KOPT_NODE_OFF);
KS_CHECK_(mbi_size, sizeof(ks_mbi) == KS_MBI_HEADER_SIZE);
KS_CHECK_(mbi_count, KS_OFFSET_(ks_mbi, mods_count) == KS_MBI_MODS_COUNT_OFF);
KS_CHECK_(mbi_entry, sizeof(ks_mbi_module) == KS_MBI_ENTRY_SIZE);
KS_CHECK_(mbi_cmdline, KS_OFFSET_(ks_mbi_module, cmdline) == KS_MBI_CMDLINE_OFF);
KS_CHECK_(cuart_size, sizeof(ks_console_uart) == KS_CUART_SIZE);
KS_CHECK_(cuart_kind, KS_OFFSET_(ks_console_uart, kind) == KS_CUART_KIND_OFF);
KS_CHECK_(cuart_width, KS_OFFSET_(ks_console_uart, access_width) == KS_CUART_WIDTH_OFF);
KS_CHECK_(cuart_shift, KS_OFFSET_(ks_console_uart, reg_shift) == KS_CUART_SHIFT_OFF);
#undef KS_OFFSET_
#undef KS_CHECK_

/* Reads a little-endian field of n bytes (1 to 8) at p, byte by byte. */
static inline uint64_t ks_get_le(const volatile void *p, unsigned n)
{
  const volatile uint8_t *b = (const volatile uint8_t *)p;
  uint64_t v = 0;
  while (n-- > 0)
    v = (v << 8) | b[n];
  return v;
}

/* Writes v as a little-endian field of n bytes at p, byte by byte. */
static inline void ks_put_le(volatile void *p, unsigned n, uint64_t v)
{
  volatile uint8_t *b = (volatile uint8_t *)p;
  for (unsigned i = 0; i < n; ++i, v >>= 8)
    b[i] = (uint8_t)v;
}

/* The first and the last byte a memory descriptor covers. */
static inline uint64_t ks_md_first(const ks_mem_desc *d) { return d->word0 & KS_MD_ADDR_MASK; }
static inline uint64_t ks_md_last(const ks_mem_desc *d) { return d->word1; }
static inline unsigned ks_md_type(const ks_mem_desc *d)
{
  return (unsigned)(d->word0 & KS_MD_TYPE_MASK);
}
static inline unsigned ks_md_sub_type(const ks_mem_desc *d)
{
  return (unsigned)((d->word0 & KS_MD_SUB_TYPE_MASK) >> KS_MD_SUB_TYPE_SHIFT);
}

#ifdef __cplusplus
}
#endif

#endif /* __ASSEMBLER__ */

#endif /* KERNSTART_BOOT_PROTOCOL_H */
