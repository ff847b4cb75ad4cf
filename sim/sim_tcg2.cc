/*
 * Keeps 24 SHA-256 PCRs in host memory and an event log in simulated physical memory. A measured
 * event goes through log_event, which extends its PCR, builds one record and appends it to the log
 * and, once the log was handed out, to the final events table. The order is set_option, then start
 * to reserve the memory, then place to write the first record and the table's header, and only
 * then events.
 */
#include "sim_tcg2.h"

#include <stdio.h>
#include <string.h>

#include <openssl/sha.h>

#include <vector>

#include "bytes.h"
#include "phys.h"
#include "sim_uefi_firmware.h"

namespace Sim_tcg2 {

namespace {

enum class Mode
{
  Off,
  On,
  Refuse,
};
Mode mode = Mode::Off;

constexpr uint16_t TPM_ALG_SHA256 = 0x000b;
constexpr uint32_t EV_NO_ACTION = 3;
constexpr uint32_t EV_EFI_ACTION = 0x80000007;
constexpr uint64_t LOG_ROOM = 0x10000, FINAL_ROOM = 0x8000;

// Static storage starts them as zeros, which the report at exit takes as not extended.
uint8_t pcrs[24][SHA256_DIGEST_LENGTH];
// The final_used count leaves out the table's header fields; last_at is the address of the newest
// stored record, not of the log's end.
uint64_t log_at, log_used, last_at, final_at, final_used;
bool log_given; // GetEventLog was called: later events go to the final table too

void append(uint64_t at, uint64_t room, uint64_t *used, std::vector<uint8_t> const &r)
{
  // A record that does not fit is dropped whole, so the used count stays on a record boundary.
  if (*used + r.size() > room)
    return;
  memcpy(phys_map(at + *used, r.size()), r.data(), r.size());
  *used += r.size();
}

void log_event(uint32_t pcr, uint32_t type, uint8_t const *data, uint64_t size,
               uint8_t const *event, uint32_t event_size)
{
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(data, size, digest);
  // Extending is SHA256(old PCR followed by the digest), so the result depends on the order of
  // events.
  uint8_t both[2 * SHA256_DIGEST_LENGTH];
  memcpy(both, pcrs[pcr], sizeof digest);
  memcpy(both + sizeof digest, digest, sizeof digest);
  SHA256(both, sizeof both, pcrs[pcr]);

  // With the 32-byte digest at offset 14, the event's size lies at 46 and its bytes from 50.
  std::vector<uint8_t> r(12 + 2 + sizeof digest + 4 + event_size);
  put_le32(&r[0], pcr);
  put_le32(&r[4], type);
  put_le32(&r[8], 1);
  put_le16(&r[12], TPM_ALG_SHA256);
  memcpy(&r[14], digest, sizeof digest);
  put_le32(&r[14 + sizeof digest], event_size);
  memcpy(&r[18 + sizeof digest], event, event_size);
  // Tested before append moves log_used: when the record does not fit, last_at keeps naming the
  // last one stored.
  if (log_used + r.size() <= LOG_ROOM)
    last_at = log_at + log_used;
  append(log_at, LOG_ROOM, &log_used, r);
  if (log_given)
    {
      append(final_at + Tcg2::FINAL_EVENTS, FINAL_ROOM - Tcg2::FINAL_EVENTS, &final_used, r);
      uint8_t *const count = static_cast<uint8_t *>(phys_map(final_at + Tcg2::FINAL_COUNT, 8));
      put_le64(count, get_le64(count) + 1);
    }
}

EFI_STATUS EFIAPI get_capability(Tcg2::Protocol *, void *) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI get_event_log(Tcg2::Protocol *, uint32_t format, EFI_PHYSICAL_ADDRESS *location,
                                EFI_PHYSICAL_ADDRESS *last, BOOLEAN *truncated)
{
  if (format != Tcg2::EVENT_LOG_FORMAT_TCG_2)
    return EFI_INVALID_PARAMETER;
  log_given = true;
  *location = log_at;
  *last = last_at;
  *truncated = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI hash_log_extend_event(Tcg2::Protocol *, uint64_t flags, EFI_PHYSICAL_ADDRESS data,
                                        uint64_t size, Tcg2::Event *event)
{
  if (mode == Mode::Refuse)
    {
      fprintf(stderr, "kernstart-sim: the TPM refuses HashLogExtendEvent\n");
      return EFI_DEVICE_ERROR;
    }
  uint8_t const *const ev = reinterpret_cast<uint8_t const *>(event);
  uint32_t const total = get_le32(ev), header = get_le32(ev + 4);
  uint32_t const pcr = get_le32(ev + 10), type = get_le32(ev + 14);
  // The bound on pcr keeps the index inside pcrs, and the bound on total keeps the event size
  // below from wrapping.
  if (flags || !size || header != sizeof(Tcg2::Event_header) || total < 4 + header || pcr > 23
      || get_le16(ev + 8) != Tcg2::EVENT_HEADER_VERSION)
    return EFI_INVALID_PARAMETER;
  log_event(pcr, type, static_cast<uint8_t const *>(phys_map(data, size)), size, ev + 4 + header,
            total - 4 - header);
  return EFI_SUCCESS;
}

Tcg2::Protocol protocol_object
    = { get_capability, get_event_log, hash_log_extend_event, nullptr, nullptr, nullptr, nullptr };

void log_text(uint32_t pcr, uint32_t type, char const *text)
{
  uint8_t const *const t = reinterpret_cast<uint8_t const *>(text);
  log_event(pcr, type, t, strlen(text), t, uint32_t(strlen(text)));
}

} // namespace

char const *set_option(char const *v)
{
  if (!strcmp(v, "on"))
    mode = Mode::On;
  else if (!strcmp(v, "refuse"))
    mode = Mode::Refuse;
  else
    return "bad --efi-tpm value (want on or refuse): ";
  return nullptr;
}

bool enabled() { return mode != Mode::Off; }

bool start()
{
  // The log may go away with boot services, but the final events table is read after them, so it
  // needs a type the system preserves.
  log_at = Sim_uefi_firmware::allocate(EfiBootServicesData, LOG_ROOM);
  final_at = Sim_uefi_firmware::allocate(EfiACPIMemoryNVS, FINAL_ROOM);
  return log_at && final_at;
}

void place()
{
  memset(phys_map(final_at, FINAL_ROOM), 0, FINAL_ROOM);
  put_le64(phys_map(final_at + Tcg2::FINAL_VERSION, 8), 1);
  // The first record: SHA-1 format, the header event naming one SHA-256
  // bank.
  std::vector<uint8_t> r(32);
  put_le32(&r[4], EV_NO_ACTION);
  static uint8_t const header[]
      = { 'S', 'p', 'e', 'c', ' ', 'I', 'D', ' ', 'E', 'v', 'e', 'n',  't', '0', '3', 0, 0,
          0,   0,   0,   0,   2,   0,   2,   1,   0,   0,   0,   0x0b, 0,   32,  0,   0 };
  put_le32(&r[28], sizeof header);
  r.insert(r.end(), header, header + sizeof header);
  // Appended directly rather than by log_event, because the header record extends no PCR.
  append(log_at, LOG_ROOM, &log_used, r);
  last_at = log_at;
}

uint64_t final_table() { return final_at; }
Tcg2::Protocol *protocol() { return &protocol_object; }

void exit_boot_services()
{
  // Both events come before the report, so that it shows PCR 5 with the exit included.
  log_text(5, EV_EFI_ACTION, "Exit Boot Services Invocation");
  log_text(5, EV_EFI_ACTION, "Exit Boot Services Returned with Success");
  static uint8_t const zero[SHA256_DIGEST_LENGTH] = {};
  for (uint32_t i = 0; i < 24; ++i)
    if (memcmp(pcrs[i], zero, sizeof zero))
      fprintf(stderr, "kernstart-sim: TPM PCR %u sha256 %s\n", unsigned(i), pcr_hex(i).c_str());
}

std::string pcr_hex(uint32_t index)
{
  std::string s;
  // Two hex digits and the terminating zero.
  char b[3];
  for (uint8_t c : pcrs[index])
    {
      snprintf(b, sizeof b, "%02x", c);
      s += b;
    }
  return s;
}

} // namespace Sim_tcg2
