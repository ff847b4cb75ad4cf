/* The firmware's hand-overs of measured boot and the boot seed: the TPM
   event log module replays to the PCR the loader measured into (and, where
   the TPM is reachable, to the TPM's own value), the seed module holds 256
   bits that are not all zero. */
#ifndef SAMPLE_KERNEL_MEASURED_H
#define SAMPLE_KERNEL_MEASURED_H

#include <stdint.h>

/* tis: base of the TPM's FIFO interface (locality 0), 0 for none known. */
void check_tpm_event_log(uint64_t start, uint64_t end, uint64_t tis);
void check_boot_seed(uint64_t start, uint64_t end);

#endif
