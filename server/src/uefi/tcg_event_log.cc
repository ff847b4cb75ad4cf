/*
 * Measures the records of a crypto-agile event log in place, checking each length before using it.
 * header_event_size has to run first, because it fills the Digest_sizes table in which
 * event2_head_size looks up digest lengths; event2_size then adds the event data to that head.
 * Zero can stand for failure since no real record is empty.
 */
#include "uefi/tcg_event_log.h"

#include <string.h>

#include "bytes.h"

namespace Tcg_log {

namespace {
constexpr char HEADER_SIGNATURE[16] = "Spec ID Event03";
constexpr unsigned V1_EVENT_SIZE = 28; // PCR, type, SHA-1 digest
constexpr unsigned HEADER_ALGS = 24;   // offset of the algorithm count in the header event
} // namespace

uint64_t header_event_size(uint8_t const *p, uint64_t avail, Digest_sizes *out)
{
  if (avail < V1_EVENT_SIZE + 4)
    return 0;
  uint64_t const event_size = get_le32(p + V1_EVENT_SIZE);
  if (event_size > avail - V1_EVENT_SIZE - 4 || event_size < HEADER_ALGS + 4)
    return 0;
  uint8_t const *const ev = p + V1_EVENT_SIZE + 4;
  if (memcmp(ev, HEADER_SIGNATURE, sizeof HEADER_SIGNATURE))
    return 0;
  uint32_t const n = get_le32(ev + HEADER_ALGS);
  // An algorithm entry takes 4 bytes, id then digest size, so three of them need an event of at
  // least 24 + 4 + 12 = 40 bytes.
  if (n == 0 || n > MAX_DIGESTS || HEADER_ALGS + 4 + 4ull * n > event_size)
    return 0;
  out->count = n;
  for (uint32_t i = 0; i < n; ++i)
    {
      out->alg[i] = get_le16(ev + HEADER_ALGS + 4 + 4 * i);
      out->size[i] = get_le16(ev + HEADER_ALGS + 6 + 4 * i);
    }
  return V1_EVENT_SIZE + 4 + event_size;
}

uint64_t event2_head_size(uint8_t const *p, uint64_t avail, Digest_sizes const &d)
{
  uint64_t at = 12; // PCR, type, digest count
  if (avail < at)
    return 0;
  uint32_t const n = get_le32(p + 8);
  if (n > d.count)
    return 0;
  for (uint32_t i = 0; i < n; ++i)
    {
      if (avail - at < 2)
        return 0;
      uint16_t const alg = get_le16(p + at);
      uint32_t j = 0;
      while (j < d.count && d.alg[j] != alg)
        ++j;
      if (j == d.count || avail - at - 2 < d.size[j])
        return 0;
      at += 2 + d.size[j];
    }
  // With one 32-byte digest, at is 12 + 2 + 32 = 46 and the head 50 bytes; event2_size reads the
  // event size back from its last four.
  return avail - at < 4 ? 0 : at + 4;
}

uint64_t event2_size(uint8_t const *p, uint64_t avail, Digest_sizes const &d)
{
  uint64_t const head = event2_head_size(p, avail, d);
  if (!head)
    return 0;
  uint64_t const size = get_le32(p + head - 4);
  return size > avail - head ? 0 : head + size;
}

} // namespace Tcg_log
