// The kernel's header of the hand-over (include/kernstart/boot_protocol.h)
// against the loader's own definitions: a field that moves on either side,
// or a constant that changes on one side only, stops the build here.

#include "kernstart/boot_protocol.h"

#include "boot_image_format.h"
#include "console_uart_module.h"
#include "elf_segments.h"
#include "kernel_options.h"
#include "kip.h"
#include "module_info_record.h"
#include "platform/kernel_uart_record.h"
#include "region.h"
#include "uefi/measured_boot.h"
#include "uefi/platform_uefi.h"
#include "uefi/tcg2_protocol.h"

#include <stddef.h>

// Program header kinds: the segment kind's byte 16-23 is the p_type.
static_assert(Segment_kind::KIP == uint32_t(KS_PT_KIP) << 16, "KIP segment");
// The kernel's p_type constant is moved up by 16 bits to where Segment_kind holds it. The cast
// comes first, so that the shift works on an unsigned 32-bit value; a p_type of 3, say, would
// become 0x30000.
static_assert(Segment_kind::KERNEL_OPTIONS == uint32_t(KS_PT_KERNEL_OPTIONS) << 16,
              "kernel options segment");

// The KIP.
static_assert(Kip::MAGIC_VALUE == KS_KIP_MAGIC, "KIP magic");
static_assert(Kip::VERSION_TOVARO == KS_KIP_VERSION, "KIP version");
// The mask has to match along with the version: both sides could hold the same number and still
// disagree on which of its bits count.
static_assert(Kip::VERSION_MASK == KS_KIP_VERSION_MASK, "KIP version mask");
static_assert(Kip::PAGE == KS_KIP_PAGE, "KIP page");
// Both structs are measured against one constant, which makes them equal to each other. The offset
// checks below cannot notice bytes added behind the last field; the size does.
static_assert(sizeof(q7_kernel_info_t) == KS_KIP_SIZE && sizeof(ks_kip) == KS_KIP_SIZE, "KIP size");
// The kernel's header gives the offset twice, as an _OFF constant and through the struct. Both are
// tied to the loader's constant, so moving a field means changing all three together. When such a
// check fails, its message names the field, but not which of the comparisons went wrong.
static_assert(Kip::MAGIC == KS_KIP_MAGIC_OFF && offsetof(ks_kip, magic) == Kip::MAGIC, "magic");
static_assert(Kip::VERSION == KS_KIP_VERSION_OFF && offsetof(ks_kip, version) == Kip::VERSION,
              "version");
static_assert(Kip::STRINGS == KS_KIP_STRINGS_OFF && offsetof(ks_kip, strings) == Kip::STRINGS,
              "strings");
static_assert(Kip::NODE == KS_KIP_NODE_OFF && offsetof(ks_kip, node) == Kip::NODE, "node");
// pager0_ip and roottask_ip need a check each: exchanging two fields of equal size on one side
// would leave the size of the struct as it was.
static_assert(Kip::PAGER0_IP == KS_KIP_PAGER0_IP_OFF
                  && offsetof(ks_kip, pager0_ip) == Kip::PAGER0_IP,
              "pager0_ip");
static_assert(Kip::ROOTTASK_IP == KS_KIP_ROOTTASK_IP_OFF
                  && offsetof(ks_kip, roottask_ip) == Kip::ROOTTASK_IP,
              "roottask_ip");
static_assert(Kip::MEM_INFO == KS_KIP_MEM_INFO_OFF && offsetof(ks_kip, mem_info) == Kip::MEM_INFO,
              "mem_info");
static_assert(Kip::MBI == KS_KIP_MBI_OFF && offsetof(ks_kip, mbi) == Kip::MBI, "mbi");
// The length is compared besides the offset, since a field with the same start but another length
// would have one side reach beyond its end. The limit of 15 characters on Platform_arm::kip_name
// belongs to this field.
static_assert(Kip::PLATFORM_NAME == KS_KIP_PLATFORM_OFF
                  && offsetof(ks_kip, platform) == Kip::PLATFORM_NAME
                  && Kip::PLATFORM_NAME_SIZE == KS_KIP_PLATFORM_SIZE,
              "platform name");
static_assert(Kip::MD_SIZE == KS_MD_SIZE && sizeof(ks_mem_desc) == Kip::MD_SIZE, "descriptor");
// The loader's value is compared with the struct alone here, without an _OFF constant as a third
// term.
static_assert(Kip::MD_WORD1 == offsetof(ks_mem_desc, word1), "descriptor word 1");
static_assert(Kip::MD_BLOCK == KS_MD_BLOCK, "descriptor block");
static_assert(Kip::MD_RAM == KS_MD_RAM, "RAM descriptor");
static_assert(Kip::MD_SUB_TYPE_SHIFT == KS_MD_SUB_TYPE_SHIFT, "sub-type");
// The loader keeps the number of the bit, the kernel's header the finished mask. The 1 is widened
// to 64 bits before the shift, because a plain int has no bits from 32 up. Bit number 3, for
// instance, would have to meet the mask 8.
static_assert(uint64_t(1) << Kip::MD_EAGER_SHIFT == KS_MD_EAGER, "eager");
// The loader derives the mask from the block size, which works only for a power of two. With a
// block of 0x400, subtracting 1 gives 0x3ff, and the complement clears the low ten bits of an
// address and keeps the rest.
static_assert(~(Kip::MD_BLOCK - 1) == KS_MD_ADDR_MASK, "descriptor address");
// Boot_modules_image_mode::merge_modules puts this sub-type on the regions of the packed modules,
// so its number is part of the hand-over although it is defined with the loader's regions.
static_assert(Region::ROOT_MODULES == KS_MD_SUB_ROOT_RECORD, "root sub-type");

// The kernel options page.
static_assert(sizeof(Kernel_options) == KS_KOPT_SIZE && sizeof(ks_kernel_options) == KS_KOPT_SIZE,
              "options size");
// These are the values of the two fields; their places are checked separately below.
static_assert(Kopt::MAGIC_VALUE == KS_KOPT_MAGIC && Kopt::VERSION_VALUE == KS_KOPT_VERSION,
              "options magic and version");
static_assert(Kopt::MAGIC == KS_KOPT_MAGIC_OFF && offsetof(ks_kernel_options, magic) == Kopt::MAGIC,
              "options magic");
static_assert(Kopt::VERSION == KS_KOPT_VERSION_OFF
                  && offsetof(ks_kernel_options, version) == Kopt::VERSION,
              "options version");
static_assert(Kopt::FLAGS == KS_KOPT_FLAGS_OFF && offsetof(ks_kernel_options, flags) == Kopt::FLAGS,
              "flags");
static_assert(Kopt::KMEMSIZE == KS_KOPT_KMEMSIZE_OFF
                  && offsetof(ks_kernel_options, kmemsize) == Kopt::KMEMSIZE,
              "kmemsize");
// The UART record is embedded in the options page, so its start and its length both count: a
// record that grew on one side would run into whatever follows it.
static_assert(Kopt::UART == KS_KOPT_UART_OFF && offsetof(ks_kernel_options, uart) == Kopt::UART
                  && Kopt::UART_SIZE == KS_UART_SIZE && sizeof(ks_uart) == Kopt::UART_SIZE,
              "UART record");
// Platform_arm::setup_kernel_options supplies this address for the secondary CPUs; at another
// offset the kernel would take some other field for it.
static_assert(Kopt::CORE_SPIN_ADDR == KS_KOPT_CORE_SPIN_ADDR_OFF
                  && offsetof(ks_kernel_options, core_spin_addr) == Kopt::CORE_SPIN_ADDR,
              "core spin address");
// As with the platform name, start and length have to agree together.
static_assert(Kopt::KDX_CMD == KS_KOPT_KDX_CMD_OFF
                  && offsetof(ks_kernel_options, kdx_cmd) == Kopt::KDX_CMD
                  && Kopt::KDX_CMD_SIZE == KS_KOPT_KDX_CMD_SIZE,
              "kdx_cmd");
static_assert(Kopt::TBUF_ENTRIES == KS_KOPT_TBUF_ENTRIES_OFF
                  && offsetof(ks_kernel_options, tbuf_entries) == Kopt::TBUF_ENTRIES,
              "tbuf_entries");
static_assert(Kopt::OUT_BUF == KS_KOPT_OUT_BUF_OFF
                  && offsetof(ks_kernel_options, out_buf) == Kopt::OUT_BUF,
              "out_buf");
static_assert(Kopt::NODE == KS_KOPT_NODE_OFF && offsetof(ks_kernel_options, node) == Kopt::NODE,
              "options node");
// A flag that changed its value would pass every layout check and still select something else in
// the kernel, hence the comparison of the values themselves.
static_assert(Kopt::KDX_CMD_FLAG == KS_KOPT_KDX_CMD && Kopt::NOSERIAL_FLAG == KS_KOPT_NOSERIAL,
              "flags outside the table");
static_assert(Kernel_uart::LOADER_FLAGS == KS_KOPT_LOADER_UART, "loader flags");

// The UART record.
static_assert(Kernel_uart::BASE_RATE == KS_UART_BASE_RATE_OFF
                  && offsetof(ks_uart, base_rate) == Kernel_uart::BASE_RATE,
              "base rate");
// The offsets of this group count from the start of the UART record. Within the options page a
// field lies at Kopt::UART plus its offset, so the kernel finds it only if the check of the
// record's place above holds too.
static_assert(Kernel_uart::BAUD == KS_UART_BAUD_OFF && offsetof(ks_uart, baud) == Kernel_uart::BAUD,
              "baud");
static_assert(Kernel_uart::IRQ == KS_UART_IRQ_OFF && offsetof(ks_uart, irq) == Kernel_uart::IRQ,
              "irq");
static_assert(Kernel_uart::REG_SHIFT == KS_UART_REG_SHIFT_OFF
                  && offsetof(ks_uart, reg_shift) == Kernel_uart::REG_SHIFT,
              "register shift");
// Besides the place of the field, the value that stands for MMIO is compared.
static_assert(Kernel_uart::ACCESS_TYPE == KS_UART_ACCESS_OFF
                  && offsetof(ks_uart, access) == Kernel_uart::ACCESS_TYPE
                  && Kernel_uart::ACCESS_MMIO == KS_UART_ACCESS_MMIO,
              "access type");
static_assert(Kernel_uart::REG_BASE == KS_UART_REG_BASE_OFF
                  && offsetof(ks_uart, reg_base) == Kernel_uart::REG_BASE,
              "register base");

// The module information record.
static_assert(sizeof(q7util_q7mod_info) == KS_MBI_HEADER_SIZE
                  && sizeof(ks_mbi) == KS_MBI_HEADER_SIZE,
              "record header");
// The loader describes this record with a struct of its own instead of offset constants. Each
// side's offsetof is held to the same _OFF constant, so the two structs agree without being
// compared directly.
static_assert(offsetof(q7util_q7mod_info, flags) == KS_MBI_FLAGS_OFF
                  && offsetof(ks_mbi, flags) == KS_MBI_FLAGS_OFF,
              "record flags");
static_assert(offsetof(q7util_q7mod_info, mods_addr) == KS_MBI_MODS_ADDR_OFF
                  && offsetof(ks_mbi, mods_addr) == KS_MBI_MODS_ADDR_OFF,
              "mods_addr");
static_assert(offsetof(q7util_q7mod_info, mods_count) == KS_MBI_MODS_COUNT_OFF
                  && offsetof(ks_mbi, mods_count) == KS_MBI_MODS_COUNT_OFF,
              "mods_count");
static_assert(offsetof(q7util_q7mod_info, vbe_control_info) == KS_MBI_VBE_CONTROL_INFO_OFF
                  && offsetof(ks_mbi, vbe_control_info) == KS_MBI_VBE_CONTROL_INFO_OFF,
              "vbe_control_info");
static_assert(offsetof(q7util_q7mod_info, vbe_mode_info) == KS_MBI_VBE_MODE_INFO_OFF
                  && offsetof(ks_mbi, vbe_mode_info) == KS_MBI_VBE_MODE_INFO_OFF,
              "vbe_mode_info");
static_assert(Mbi::VIDEO_VALID == KS_MBI_VIDEO_VALID, "video flag");
// sizeof includes padding behind the last field, which the offset checks cannot see. It is also
// the step from one entry to the next in an array.
static_assert(sizeof(Mbi_module) == KS_MBI_ENTRY_SIZE && sizeof(ks_mbi_module) == KS_MBI_ENTRY_SIZE,
              "record entry");
static_assert(offsetof(Mbi_module, kind) == KS_MBI_KIND_OFF
                  && offsetof(ks_mbi_module, kind) == KS_MBI_KIND_OFF,
              "kind");
static_assert(offsetof(Mbi_module, mod_start) == KS_MBI_MOD_START_OFF
                  && offsetof(ks_mbi_module, mod_start) == KS_MBI_MOD_START_OFF,
              "mod_start");
// Only the place of the field is checked. Whether an end address is inclusive or exclusive is
// invisible to offsetof, so a change of that meaning has to be made on both sides by hand.
static_assert(offsetof(Mbi_module, mod_end) == KS_MBI_MOD_END_OFF
                  && offsetof(ks_mbi_module, mod_end) == KS_MBI_MOD_END_OFF,
              "mod_end");
static_assert(offsetof(Mbi_module, cmdline) == KS_MBI_CMDLINE_OFF
                  && offsetof(ks_mbi_module, cmdline) == KS_MBI_CMDLINE_OFF,
              "cmdline");
// The hand-over uses the same numbers as the boot image's records, so a kind can be passed on
// untranslated. There it sits in bits 0-2 of the flags: 0x0b & KIND_MASK is 3, Roottask.
// Renumbering a kind would therefore also change the image format shared with the host tool.
static_assert(Boot_image::Other == KS_MOD_OTHER && Boot_image::Kernel == KS_MOD_KERNEL
                  && Boot_image::Pager0 == KS_MOD_PAGER0 && Boot_image::Roottask == KS_MOD_ROOTTASK,
              "module kinds");

// The UEFI memory map module.
static_assert(Platform_uefi::MEMMAP_SYSTEM_TABLE == KS_MEMMAP_SYSTEM_TABLE_OFF
                  && Platform_uefi::MEMMAP_MAP_SIZE == KS_MEMMAP_MAP_SIZE_OFF
                  && Platform_uefi::MEMMAP_DESC_SIZE == KS_MEMMAP_DESC_SIZE_OFF
                  && Platform_uefi::MEMMAP_DESC_VERSION == KS_MEMMAP_DESC_VERSION_OFF
                  && Platform_uefi::MEMMAP_DESCRIPTORS == KS_MEMMAP_DESCRIPTORS_OFF,
              "memory map module");

// The console UART module.
static_assert(Console_uart_module::SIZE == KS_CUART_SIZE
                  && sizeof(ks_console_uart) == KS_CUART_SIZE,
              "console UART module size");
static_assert(Console_uart_module::MAGIC_VALUE == KS_CUART_MAGIC
                  && Console_uart_module::VERSION_VALUE == KS_CUART_VERSION,
              "console UART module magic and version");
// Here the loader has offset constants again, so the check has three terms as for the KIP.
static_assert(Console_uart_module::MAGIC == KS_CUART_MAGIC_OFF
                  && offsetof(ks_console_uart, magic) == Console_uart_module::MAGIC,
              "console UART magic");
static_assert(Console_uart_module::VERSION == KS_CUART_VERSION_OFF
                  && offsetof(ks_console_uart, version) == Console_uart_module::VERSION,
              "console UART version");
static_assert(Console_uart_module::KIND == KS_CUART_KIND_OFF
                  && offsetof(ks_console_uart, kind) == Console_uart_module::KIND,
              "console UART kind");
static_assert(Console_uart_module::WIDTH == KS_CUART_WIDTH_OFF
                  && offsetof(ks_console_uart, access_width) == Console_uart_module::WIDTH,
              "console UART access width");
static_assert(Console_uart_module::SHIFT == KS_CUART_SHIFT_OFF
                  && offsetof(ks_console_uart, reg_shift) == Console_uart_module::SHIFT,
              "console UART stride");
// Only the kinds named here are compared. One added on a single side does not stop the build until
// it gets a term of its own.
static_assert(Console_uart_module::Pl011 == KS_CUART_KIND_PL011
                  && Console_uart_module::Sbsa == KS_CUART_KIND_SBSA
                  && Console_uart_module::Ns16550 == KS_CUART_KIND_16550
                  && Console_uart_module::Mini_uart == KS_CUART_KIND_MINI_UART,
              "console UART kinds");

// The TPM event log module.
static_assert(Measured_boot::LOG_FORMAT == KS_TLOG_FORMAT_OFF
                  && Measured_boot::LOG_FLAGS == KS_TLOG_FLAGS_OFF
                  && Measured_boot::LOG_SIZE == KS_TLOG_SIZE_OFF
                  && Measured_boot::LOG_FINAL_SIZE == KS_TLOG_FINAL_SIZE_OFF
                  && Measured_boot::LOG_PCR == KS_TLOG_PCR_OFF
                  && Measured_boot::LOG_EVENTS == KS_TLOG_EVENTS_OFF
                  && Measured_boot::LOG_RECORDS == KS_TLOG_RECORDS_OFF,
              "TPM event log module header");
// The format number comes from the loader's definitions of the TCG2 protocol, which the firmware
// shares, so the kernel's constant has to follow it. The two flags are the loader's own and may
// change if both sides change together.
static_assert(Tcg2::EVENT_LOG_FORMAT_TCG_2 == KS_TLOG_FORMAT_TCG_2
                  && Measured_boot::LOG_TRUNCATED == KS_TLOG_TRUNCATED
                  && Measured_boot::LOG_INCOMPLETE == KS_TLOG_INCOMPLETE,
              "TPM event log format and flags");
