// The simulator's TPM behind the firmware's EFI TCG2 protocol: one SHA-256
// PCR bank, HashLogExtendEvent, GetEventLog with the crypto-agile event
// log in the firmware's boot services data, and the final events table in
// its configuration table. When boot services are left it logs the exit
// as firmware does (PCR 5) and reports the PCRs that are not zero on
// standard error. "refuse" makes HashLogExtendEvent fail.
#pragma once

#include <stdint.h>

#include <string>

#include "uefi/tcg2_protocol.h"

namespace Sim_tcg2 {

// The value of "--efi-tpm": on or refuse; null, or what is wrong.
char const *set_option(char const *v);
bool enabled();

// Allocates the log and the final events table from the firmware's map;
// false when there is no room. place() writes them once RAM exists.
bool start();
void place();
uint64_t final_table();
Tcg2::Protocol *protocol();

// Boot services end: the firmware's own events, then the report.
void exit_boot_services();

// PCR index's value, as hex.
std::string pcr_hex(uint32_t index);

} // namespace Sim_tcg2
