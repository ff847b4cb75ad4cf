/*
 * Measures the boot image and command line into the TPM through the firmware, then hands the
 * kernel a copy of the firmware's event log. The steps share the variables below and build on each
 * other in order: measuring finds the protocol and counts events, the module's range() takes the
 * block and writes its header, before_kernel() copies the log while boot services still run, and
 * after_exit_boot_services() appends what was logged since. Without the protocol the later steps
 * do nothing.
 */
#include "uefi/measured_boot.h"

#include <stdio.h>
#include <string.h>

#include "boot_image_format.h"
#include "bytes.h"
#include "console.h"
#include "internal_module.h"
#include "measured_events.h"
#include "module_info_record.h"
#include "module_infos.h"
#include "phys.h"
#include "root_block.h"
#include "uefi/tcg2_protocol.h"
#include "uefi/tcg_event_log.h"

namespace Measured_boot {

namespace {

EFI_GUID tcg2_guid = KS_TCG2_PROTOCOL_GUID;
EFI_GUID final_guid = KS_TCG2_FINAL_EVENTS_TABLE_GUID;

Tcg2::Protocol *tcg2;
uint32_t measured;
uint64_t final_table;  // the firmware's final events table, 0 if none
uint64_t final_copied; // its events when the loader took the log
// Zero until range() has run; both copying steps return early while it is.
uint64_t log_block;
// Filled from the log's header event in before_kernel(); record_size() cannot tell the length of a
// record without it.
Tcg_log::Digest_sizes digests;

// The boot image as the loader finds it in its own data.
class Image_source : public Source
{
public:
  explicit Image_source(char const *c) : cmdline(c) {}
  uint32_t module_count() const override { return mod_record_count(); }
  char const *loader_cmdline() const override { return cmdline; }
  Module_fields module(uint32_t index) const override
  {
    using namespace Boot_image;
    uint64_t const r = mod_record(index);
    uint8_t const *const rec = phys_ptr<uint8_t const>(r, RECORD_SIZE);
    uint64_t const size = get_le32(rec + REC_SIZE);
    // REC_DATA counts from the start of the record, not of the image.
    return { phys_ptr<uint8_t const>(r + get_le64(rec + REC_DATA), size), size,
             string(mod_record_ref(r, REC_NAME)), string(mod_record_ref(r, REC_CMDLINE)) };
  }

private:
  static char const *string(uint64_t a)
  {
    // A zero reference becomes null; the + 1 covers the terminating zero.
    return a ? phys_ptr<char const>(a, phys_strlen(a) + 1) : nullptr;
  }
  char const *cmdline;
};

// The firmware's record of one event: its header and the description.
alignas(8) uint8_t event_buffer[Tcg2::EVENT_DATA_OFFSET + DESCRIPTION_MAX];

// Builds the event in the one shared buffer, so each call overwrites the last. The description may
// have at most DESCRIPTION_MAX bytes and is stored without its terminator.
void measure_one(void *, Event const &e)
{
  size_t const n = strlen(e.description);
  Tcg2::Event *const ev = reinterpret_cast<Tcg2::Event *>(event_buffer);
  put_le32(event_buffer, uint32_t(Tcg2::EVENT_DATA_OFFSET + n));
  put_le32(event_buffer + 4, sizeof(Tcg2::Event_header));
  put_le16(event_buffer + 8, Tcg2::EVENT_HEADER_VERSION);
  // The header is packed: this field and the next start at 10 and 14, off their natural alignment,
  // hence the bytewise stores.
  put_le32(event_buffer + 10, e.pcr);
  put_le32(event_buffer + 14, e.type);
  memcpy(event_buffer + Tcg2::EVENT_DATA_OFFSET, e.description, n);
  EFI_STATUS const status = tcg2->hash_log_extend_event(tcg2, 0, phys_of(e.data), e.size, ev);
  // A system that asked to be measured does not boot unmeasured.
  if (EFI_ERROR(status))
    panic("EFI: the TPM refuses to measure \"%s\" into PCR %u (status 0x%lx): not booting "
          "unmeasured",
          e.description, unsigned(e.pcr), (unsigned long)status);
  ++measured;
}

class Log_module : public Internal_module
{
public:
  Log_module() { name = ".tpm-event-log"; }
  void range(uint64_t entry) const override
  {
    // Taken now, behind the programs' segments and the packed modules; the
    // log is copied into it right before the kernel.
    log_block = take_root_block(LOG_MODULE_SIZE, ".tpm-event-log");
    if (!log_block)
      panic("fatal: no room for the TPM event log: %lu bytes\n", (unsigned long)LOG_MODULE_SIZE);
    uint8_t *const b = phys_ptr<uint8_t>(log_block, LOG_RECORDS);
    memset(b, 0, LOG_RECORDS);
    put_le32(b + LOG_FORMAT, Tcg2::EVENT_LOG_FORMAT_TCG_2);
    // Preset so that the kernel sees a missing log if before_kernel() gives up; a successful copy
    // overwrites it.
    put_le32(b + LOG_FLAGS, LOG_INCOMPLETE);
    put_le32(b + LOG_PCR, PCR);
    put_le32(b + LOG_EVENTS, measured);
    Mbi_module *const e = phys_ptr<Mbi_module>(entry);
    e->mod_start = log_block;
    e->mod_end = log_block + LOG_MODULE_SIZE;
  }
};

Log_module log_module;

// The length of the record at addr, at most avail bytes (0: none fits).
uint64_t record_size(uint64_t addr, uint64_t avail)
{
  // The head first, then the whole record: nothing is read past its end.
  constexpr uint64_t MAX_HEAD = 12 + Tcg_log::MAX_DIGESTS * (2 + 64) + 4;
  uint64_t const head = Tcg_log::event2_head_size(
      phys_ptr<uint8_t const>(addr, avail < MAX_HEAD ? avail : MAX_HEAD),
      avail < MAX_HEAD ? avail : MAX_HEAD, digests);
  if (!head)
    return 0;
  // The head ends with the event's 32-bit size. With a single SHA-256 digest it has 12 + 2 + 32 +
  // 4 = 50 bytes, so 20 bytes of event data make a record of 70.
  uint64_t const size = head + get_le32(phys_ptr<uint8_t const>(addr + head - 4, 4));
  return size > avail ? 0 : size;
}

} // namespace

void measure(char const *cmdline)
{
  if (EFI_ERROR(LibLocateProtocol(&tcg2_guid, reinterpret_cast<void **>(&tcg2))) || !tcg2)
    {
      // The later hooks test only this pointer to learn whether there is a TPM.
      tcg2 = nullptr;
      printf("  TPM: the firmware offers no EFI TCG2 protocol: nothing is measured\n");
      return;
    }
  for_each_measured_event(Image_source(cmdline), measure_one, nullptr);
  printf("  TPM: %u events measured into PCR %u (EV_IPL)\n", unsigned(measured), unsigned(PCR));
}

void add_log_module(Internal_module_list &list)
{
  if (tcg2)
    list.append(&log_module);
}

void before_kernel()
{
  if (!tcg2 || !log_block)
    return;
  uint8_t *const b = phys_ptr<uint8_t>(log_block, LOG_MODULE_SIZE);
  EFI_PHYSICAL_ADDRESS at = 0, last = 0;
  BOOLEAN truncated = 0;
  if (EFI_ERROR(tcg2->get_event_log(tcg2, Tcg2::EVENT_LOG_FORMAT_TCG_2, &at, &last, &truncated))
      || !at || last < at)
    {
      printf("  WARNING: the firmware gives no TPM event log: the kernel gets none\n");
      return;
    }
  uint64_t const room = LOG_MODULE_SIZE - LOG_RECORDS;
  // The first record names the digests of all others; the log ends with
  // the record at last.
  uint64_t size = 0;
  // Also keeps room - (last - at) below from wrapping.
  if (last - at < room)
    {
      // The header event has the older fixed layout, with its data size at 28 and its data from 32
      // on.
      uint64_t const first_size = 32 + get_le32(phys_ptr<uint8_t const>(at + 28, 4));
      if (first_size <= room
          && Tcg_log::header_event_size(phys_ptr<uint8_t const>(at, first_size), first_size,
                                        &digests)
                 == first_size)
        {
          // last is where the final record starts, so that record's own length is added: 1000
          // bytes before it and 70 in it give 1070. A last inside the header event leaves size 0.
          if (last == at)
            size = first_size;
          else if (last - at >= first_size)
            if (uint64_t const tail = record_size(last, room - (last - at)))
              size = last - at + tail;
        }
    }
  if (!size)
    {
      printf("  WARNING: the firmware's TPM event log does not fit its module: the kernel gets"
             " none\n");
      return;
    }
  memcpy(b + LOG_RECORDS, phys_ptr<uint8_t const>(at, size), size);
  put_le64(b + LOG_SIZE, size);
  put_le32(b + LOG_FLAGS, truncated ? LOG_TRUNCATED : 0);
  // What the firmware logs from now on lands in its final events table.
  void *table = nullptr;
  if (!EFI_ERROR(LibGetSystemConfigurationTable(&final_guid, &table)) && table)
    {
      final_table = phys_of(table);
      // Events counted here are taken as part of the copy just made and are not appended again.
      final_copied = get_le64(phys_ptr<uint8_t const>(final_table + Tcg2::FINAL_COUNT, 8));
    }
}

void after_exit_boot_services()
{
  // final_table is set only after a successful copy, so digests and LOG_SIZE are valid past this
  // point.
  if (!final_table || !log_block)
    return;
  uint8_t *const b = phys_ptr<uint8_t>(log_block, LOG_MODULE_SIZE);
  uint64_t const count = get_le64(phys_ptr<uint8_t const>(final_table + Tcg2::FINAL_COUNT, 8));
  uint64_t size = get_le64(b + LOG_SIZE);
  uint64_t at = final_table + Tcg2::FINAL_EVENTS, added = 0;
  for (uint64_t i = 0; i < count; ++i)
    {
      uint64_t const n = record_size(at, LOG_MODULE_SIZE);
      if (!n)
        break;
      // Records vary in length, so the copied ones are still walked: with 2 copied of 5, records 0
      // and 1 are only stepped over and 2 to 4 appended.
      if (i >= final_copied)
        {
          // size never exceeds the room, so the subtraction cannot wrap. Stopping at the first
          // record that does not fit leaves no gap in the log.
          if (n > LOG_MODULE_SIZE - LOG_RECORDS - size)
            {
              put_le32(b + LOG_FLAGS, get_le32(b + LOG_FLAGS) | LOG_INCOMPLETE);
              break;
            }
          memcpy(b + LOG_RECORDS + size, phys_ptr<uint8_t const>(at, n), n);
          size += n;
          added += n;
        }
      at += n;
    }
  // The total includes the appended records: 1070 copied and 210 added store 1280 here and 210
  // below.
  put_le64(b + LOG_SIZE, size);
  put_le64(b + LOG_FINAL_SIZE, added);
}

} // namespace Measured_boot
