/* SHA-256 (FIPS 180-4), for replaying the TPM event log. */
#ifndef SAMPLE_KERNEL_SHA256_H
#define SAMPLE_KERNEL_SHA256_H

#include <stddef.h>
#include <stdint.h>

/* out = SHA-256 of the n bytes at data (read a byte at a time). */
void sha256(uint64_t data, size_t n, uint8_t out[32]);

#endif
