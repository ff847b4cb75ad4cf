// Measured boot under UEFI firmware with a TPM (EFI_TCG2_PROTOCOL): every
// event of measured_events.h goes into the TPM through the firmware, and
// the kernel receives the firmware's event log as the module
// ".tpm-event-log":
//   0x00 u32  log format: 2, the crypto-agile TCG 2 log
//   0x04 u32  flags: LOG_TRUNCATED (the firmware's log lost events),
//             LOG_INCOMPLETE (the log did not fit the module, or the
//             firmware gave none: the records are missing)
//   0x08 u64  bytes of log records behind this header
//   0x10 u64  of them, the records the firmware logged after the loader
//             took its copy (its final events table, as boot services end)
//   0x18 u32  the PCR the loader measures into (11)
//   0x1c u32  the number of events the loader measured
//   0x20      the log: its header event, then TCG_PCR_EVENT2 records
// Without the protocol nothing is measured and the module is absent.
#pragma once

#include "types.h"

struct Internal_module_list;

namespace Measured_boot {

constexpr uint64_t LOG_MODULE_SIZE = 0x40000;
enum : unsigned
{
  LOG_FORMAT = 0x00,
  LOG_FLAGS = 0x04,
  LOG_SIZE = 0x08,
  LOG_FINAL_SIZE = 0x10,
  LOG_PCR = 0x18,
  LOG_EVENTS = 0x1c,
  LOG_RECORDS = 0x20,
};
constexpr uint32_t LOG_TRUNCATED = 1;
constexpr uint32_t LOG_INCOMPLETE = 2;

// Firmware hooks of the UEFI entry: measures the boot image and the
// command line (or says once that nothing is measured); adds the event
// log module where there is a TPM; takes the log's copy right before the
// kernel.
void measure(char const *cmdline);
void add_log_module(Internal_module_list &list);
void before_kernel();
// Once boot services are left: adds what the firmware logged since.
void after_exit_boot_services();

} // namespace Measured_boot
