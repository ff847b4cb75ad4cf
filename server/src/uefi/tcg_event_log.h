// Walking a TPM 2.0 event log in the crypto-agile format: its first record
// (SHA-1 format, the header event signed "Spec ID Event03" that names the
// digests every later record carries) and the TCG_PCR_EVENT2 records behind it. Nothing is
// trusted: every length is checked against the bytes at hand.
#pragma once

#include "types.h"

namespace Tcg_log {

constexpr unsigned MAX_DIGESTS = 8;

struct Digest_sizes
{
  uint32_t count = 0;
  uint16_t alg[MAX_DIGESTS] = {};
  uint16_t size[MAX_DIGESTS] = {};
};

// The length of the first record at p (avail bytes there), its digest
// sizes in *out; 0 when it is no header event that fits.
uint64_t header_event_size(uint8_t const *p, uint64_t avail, Digest_sizes *out);

// The length of the TCG_PCR_EVENT2 record at p up to and including its
// event size field; 0 when that does not fit in avail bytes or carries a
// digest the header event does not name.
uint64_t event2_head_size(uint8_t const *p, uint64_t avail, Digest_sizes const &d);

// The length of the whole record; 0 when it does not fit in avail bytes.
uint64_t event2_size(uint8_t const *p, uint64_t avail, Digest_sizes const &d);

} // namespace Tcg_log
