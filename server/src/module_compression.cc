/*
 * Tells compressed module records from plain ones and unpacks the compressed ones. The record
 * itself holds the state: unpack_module reads both sizes from it, checks the stream before and
 * after decompression, and only then rewrites it. From then on record_compressed answers false, so
 * a module must be unpacked once only.
 */
#include "module_compression.h"

#include "boot_image_format.h"
#include "bytes.h"
#include "console.h"
#include "module_infos.h"
#include "phys.h"
#include "zstd_frames.h"

using namespace Boot_image;

bool record_compressed(uint64_t record)
{
  uint64_t const digest = mod_record_ref(record, REC_MD5_COMPRESSED);
  if (!digest)
    return false;
  // The references were checked against the module area at start; a
  // string shorter than a digest differs from it before its end.
  uint64_t n = 0;
  while (n < 32 && *phys_ptr<char const>(digest + n) == MD5_EMPTY[n])
    ++n;
  // All 32 characters equal still leaves a longer string, which counts as different; only an exact
  // match means stored as is.
  return n < 32 || *phys_ptr<char const>(digest + 32) != 0;
}

uint32_t module_packed_size(uint32_t index)
{
  uint64_t const r = mod_record(index);
  return get_le32(phys_map(r + (record_compressed(r) ? REC_UNCOMP_SIZE : REC_SIZE), 4));
}

void unpack_module(uint32_t index, char const *name, uint64_t from, uint64_t to)
{
  uint64_t const r = mod_record(index);
  uint32_t const size = get_le32(phys_map(r + REC_SIZE, 4));
  uint32_t const want = get_le32(phys_map(r + REC_UNCOMP_SIZE, 4));
  uint8_t const *src = phys_ptr<uint8_t const>(from, size);

  // A stream whose header says it is larger than its record's room is
  // refused before anything is written.
  uint64_t const declared = zstd_declared_size(src, size);
  if (declared == ZSTD_NOT_A_FRAME)
    panic("Module %u '%s': the compressed stream is damaged (not a zstd frame)", unsigned(index),
          name);
  if (declared != ZSTD_FRAME_SIZE_UNKNOWN && declared > want)
    panic("Module %u '%s': the compressed stream holds %lu bytes, more than the %u its record "
          "says",
          unsigned(index), name, (unsigned long)declared, want);

  // The output room is the recorded size, so a stream whose header declares no size is still
  // bounded here.
  Unpack_result const res = unpack_frames(phys_ptr<uint8_t>(to, want), want, src, size);
  if (res.no_context)
    panic("zstd: the library's decompression context does not fit the loader's workspace");
  if (res.overflow)
    panic("Module %u '%s': the compressed stream holds more than the %u bytes its record says",
          unsigned(index), name, want);
  if (res.error)
    panic("Module %u '%s': the compressed stream is damaged (zstd: %s)", unsigned(index), name,
          res.error);
  // Catches a stream that ends early: 4000 bytes where the record says 4096 stops the boot.
  if (res.size != want)
    panic("Module %u '%s': the compressed stream holds %lu bytes, the record says %u",
          unsigned(index), name, (unsigned long)res.size, want);
  // Both fields change together; module_packed_size then reads REC_SIZE and gives the same number
  // as before.
  uint8_t *rec = phys_ptr<uint8_t>(r, RECORD_SIZE);
  put_le32(rec + REC_SIZE, want);
  put_le64(rec + REC_MD5_COMPRESSED, 0);
}
