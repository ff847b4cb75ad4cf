/*
 * Checks two firmware hand-overs by reading raw memory and reporting through info and fail. The
 * event log check validates the module header, takes the digest sizes from the log's first record,
 * then walks the remaining records and hashes those of one PCR into a running value. If a TPM base
 * is given, that value is compared with what the TPM itself returns. The seed check is independent
 * and shares only the hex formatter.
 */
#include "measured.h"

#include "report.h"
#include "sample.h"
#include "sha256.h"

enum
{
  EV_NO_ACTION = 3,
  EV_IPL = 0xd,
  TPM_ALG_SHA256 = 0x000b,
  MAX_ALGS = 8,
};

/* out must hold 2 * n + 1 characters, counting the terminator; the byte 0xa5 becomes "a5". */
static void hex(char *out, const uint8_t *b, unsigned n)
{
  static const char digits[] = "0123456789abcdef";
  for (unsigned i = 0; i < n; i++)
    {
      out[2 * i] = digits[b[i] >> 4];
      out[2 * i + 1] = digits[b[i] & 15];
    }
  out[2 * n] = 0;
}

/* ---- the TPM over its FIFO (TIS) interface, locality 0 ------------------ */

enum
{
  TIS_ACCESS = 0x00,
  TIS_STS = 0x18,
  TIS_FIFO = 0x24,
  ACCESS_VALID = 0x80,
  ACCESS_ACTIVE = 0x20,
  ACCESS_REQUEST = 0x02,
  STS_VALID = 0x80,
  STS_READY = 0x40,
  STS_GO = 0x20,
  STS_AVAIL = 0x10,
};

static uint8_t tis_read(uint64_t tis, unsigned reg)
{
  return *(volatile uint8_t *)(uintptr_t)(tis + reg);
}
static void tis_write(uint64_t tis, unsigned reg, uint8_t v)
{
  *(volatile uint8_t *)(uintptr_t)(tis + reg) = v;
}

/* Succeeds only when all of bits are set in the same read. The poll count is bounded, so a silent
   device gives 0 instead of a hang. */
static int tis_wait(uint64_t tis, unsigned reg, uint8_t bits)
{
  for (unsigned long i = 0; i < 100000000ul; i++)
    if ((tis_read(tis, reg) & bits) == bits)
      return 1;
  return 0;
}

/* TPM2_PCR_Read of one PCR in the SHA-256 bank; 0 when the TPM does not
   answer as expected. */
static int tpm_read_pcr(uint64_t tis, unsigned pcr, uint8_t out[32])
{
  uint8_t cmd[20] = { 0x80, 0x01, 0, 0, 0, 20, 0, 0, 0x01, 0x7e, 0, 0, 0, 1, 0, TPM_ALG_SHA256, 3 };
  /* The last three command bytes are a bitmap of PCRs: PCR 10 sets bit 2 of cmd[18]. The caller's
     limit of 23 keeps the index within cmd. */
  cmd[17 + pcr / 8] = (uint8_t)(1u << (pcr % 8));
  tis_write(tis, TIS_ACCESS, ACCESS_REQUEST);
  if (!tis_wait(tis, TIS_ACCESS, ACCESS_VALID | ACCESS_ACTIVE))
    return 0;
  tis_write(tis, TIS_STS, STS_READY);
  if (!tis_wait(tis, TIS_STS, STS_READY))
    return 0;
  for (unsigned i = 0; i < sizeof cmd; i++)
    tis_write(tis, TIS_FIFO, cmd[i]);
  tis_write(tis, TIS_STS, STS_GO);
  if (!tis_wait(tis, TIS_STS, STS_VALID | STS_AVAIL))
    return 0;
  uint8_t r[64];
  unsigned n = 0;
  /* Reads until the TPM has no more data or r is full; n then tells whether the answer was
     complete. */
  while (n < sizeof r && (tis_read(tis, TIS_STS) & STS_AVAIL))
    r[n++] = tis_read(tis, TIS_FIFO);
  /* Ends the command, then gives up locality 0, before the answer is judged, so a rejected answer
     releases the TPM too. */
  tis_write(tis, TIS_STS, STS_READY);
  tis_write(tis, TIS_ACCESS, ACCESS_ACTIVE);
  /* tag, size, code; update counter; the selection; one digest of 32 */
  uint32_t size = (uint32_t)r[2] << 24 | (uint32_t)r[3] << 16 | (uint32_t)r[4] << 8 | r[5];
  uint32_t rc = (uint32_t)r[6] << 24 | (uint32_t)r[7] << 16 | (uint32_t)r[8] << 8 | r[9];
  /* 62 is 10 header bytes, 4 of counter, 10 of selection, 4 of digest count, 2 of digest size and
     32 of digest, which therefore starts at r + 30. */
  if (n < 62 || size != 62 || rc != 0 || r[27] != 1 || r[28] != 0 || r[29] != 32)
    {
      fail("TPM2_PCR_Read answered %u bytes, size %u, code %x", n, size, rc);
      return 0;
    }
  memcpy(out, r + 30, 32);
  return 1;
}

/* ---- the event log -------------------------------------------------------- */

struct algs
{
  uint32_t count;
  uint16_t id[MAX_ALGS], size[MAX_ALGS];
};

void check_tpm_event_log(uint64_t start, uint64_t end, uint64_t tis)
{
  if (end - start < KS_TLOG_RECORDS_OFF)
    {
      fail("TPM event log module of %lu bytes", end - start);
      return;
    }
  uint32_t pcr = get_le32(start + KS_TLOG_PCR_OFF), flags = get_le32(start + KS_TLOG_FLAGS_OFF);
  uint64_t size = get_le64(start + KS_TLOG_SIZE_OFF),
           final_size = get_le64(start + KS_TLOG_FINAL_SIZE_OFF);
  /* The length check above keeps the subtraction from wrapping. */
  if (get_le32(start + KS_TLOG_FORMAT_OFF) != KS_TLOG_FORMAT_TCG_2 || pcr > 23 || flags
      || size > end - start - KS_TLOG_RECORDS_OFF || final_size > size)
    {
      fail("TPM event log header: format %u, PCR %u, flags %x, %lu bytes, %lu final",
           get_le32(start + KS_TLOG_FORMAT_OFF), pcr, flags, size, final_size);
      return;
    }
  uint64_t p = start + KS_TLOG_RECORDS_OFF, e = p + size;
  /* The first record: SHA-1 format, the header event naming the banks. */
  uint32_t first = get_le32(p + 28);
  struct algs a = { 0 };
  /* The 16 bytes compared include the string's terminating zero. */
  if (size < 32 || first > size - 32 || first < 29
      || memcmp((const void *)(uintptr_t)(p + 32), "Spec ID Event03", 16))
    {
      fail("TPM event log without its header event");
      return;
    }
  a.count = get_le32(p + 32 + 24);
  /* The bank list starts 28 bytes into the event and takes 4 bytes per bank, so two banks need 36.
     Testing the count against MAX_ALGS first bounds both the product and the arrays. */
  if (a.count == 0 || a.count > MAX_ALGS || 28 + 4 * a.count > first)
    {
      fail("TPM event log names %u digests", a.count);
      return;
    }
  for (uint32_t i = 0; i < a.count; i++)
    {
      a.id[i] = get_le16(p + 32 + 28 + 4 * i);
      a.size[i] = get_le16(p + 32 + 30 + 4 * i);
    }
  p += 32 + first;
  uint8_t value[32] = { 0 };
  /* The header event is already consumed, so counting starts at 1. */
  unsigned records = 1, loaders = 0;
  while (p < e)
    {
      uint32_t rpcr = get_le32(p), type = get_le32(p + 4), n = get_le32(p + 8);
      uint64_t q = p + 12;
      int have = 0;
      uint8_t digest[32];
      for (uint32_t i = 0; i < n && q + 2 <= e; i++)
        {
          uint16_t id = get_le16(q);
          uint32_t j = 0;
          while (j < a.count && a.id[j] != id)
            j++;
          /* Without a known digest size the rest of the record cannot be located, so the walk
             stops. */
          if (j == a.count)
            {
              fail("TPM event log record %u has digest %x", records, id);
              return;
            }
          if (id == TPM_ALG_SHA256 && a.size[j] == 32)
            {
              for (unsigned k = 0; k < 32; k++)
                digest[k] = get_u8(q + 2 + k);
              have = 1;
            }
          q += 2 + a.size[j];
        }
      /* The first test makes the event size readable and keeps e - q - 4 from wrapping. */
      if (q + 4 > e || get_le32(q) > e - q - 4)
        {
          fail("TPM event log record %u runs past the log", records);
          return;
        }
      /* EV_NO_ACTION records are informational and never extended into a PCR, so hashing one would
         spoil the replay. */
      if (rpcr == pcr && type != EV_NO_ACTION)
        {
          if (!have)
            {
              fail("TPM event log record %u has no SHA-256 digest", records);
              return;
            }
          /* A PCR extend is SHA-256 over the old value followed by the digest, so record order
             matters. */
          uint8_t both[64];
          memcpy(both, value, 32);
          memcpy(both + 32, digest, 32);
          sha256((uintptr_t)both, sizeof both, value);
          loaders += type == EV_IPL;
        }
      p = q + 4 + get_le32(q);
      records++;
    }
  char text[65];
  hex(text, value, 32);
  info("TPM event log: %u records, %lu bytes after the loader's copy", records, final_size);
  info("TPM event log: %u EV_IPL events in PCR %u (the loader measured %u)", loaders, pcr,
       get_le32(start + KS_TLOG_EVENTS_OFF));
  /* No return here: a wrong count is reported and the comparison with the TPM still runs. */
  if (loaders != get_le32(start + KS_TLOG_EVENTS_OFF) || !loaders)
    fail("TPM event log holds %u of the loader's %u events", loaders,
         get_le32(start + KS_TLOG_EVENTS_OFF));
  info("TPM event log replays PCR %u (sha256) to %s", pcr, text);
  if (!tis)
    return;
  uint8_t read[32];
  if (!tpm_read_pcr(tis, pcr, read))
    {
      fail("TPM at %lx does not answer TPM2_PCR_Read", tis);
      return;
    }
  hex(text, read, 32);
  info("TPM PCR %u (sha256) read from the TPM: %s", pcr, text);
  if (memcmp(read, value, 32))
    fail("the TPM's PCR %u differs from the event log's", pcr);
  else
    info("TPM PCR %u matches the event log", pcr);
}

void check_boot_seed(uint64_t start, uint64_t end)
{
  if (end - start < 32)
    {
      fail("boot seed of %lu bytes", end - start);
      return;
    }
  /* ORing every byte leaves any at zero only if the whole seed is zero. Just the first 8 bytes are
     printed, as 16 digits. */
  uint8_t any = 0, first[8];
  for (uint64_t a = start; a < end; a++)
    any |= get_u8(a);
  for (unsigned i = 0; i < 8; i++)
    first[i] = get_u8(start + i);
  char text[17];
  hex(text, first, 8);
  if (!any)
    fail("boot seed of %lu bits is all zero", (end - start) * 8);
  else
    info("boot seed: %lu bits, beginning %s", (end - start) * 8, text);
}
