// The firmware's TPM 2.0 interface as the TCG defines it for UEFI
// (gnu-efi has none): the protocol, its event record, the event
// log formats and the final events table. Only what the loader calls.
#pragma once

#include "efi_firmware.h"

#define KS_TCG2_PROTOCOL_GUID                                                                      \
  {                                                                                                \
    0x607f766c, 0x7455, 0x42be, { 0x93, 0x0b, 0xe4, 0xd7, 0x6d, 0xb2, 0x72, 0x0f }                 \
  }
// The configuration table of events logged after the first GetEventLog.
#define KS_TCG2_FINAL_EVENTS_TABLE_GUID                                                            \
  {                                                                                                \
    0x1e2ed096, 0x30e2, 0x4254, { 0xbd, 0x89, 0x86, 0x3b, 0xbe, 0xf8, 0x23, 0x25 }                 \
  }

namespace Tcg2 {

// The crypto-agile log: TCG_PCR_EVENT2 records behind a first record in
// the SHA-1 format, the header event signed "Spec ID Event03" with the
// digest sizes.
constexpr uint32_t EVENT_LOG_FORMAT_TCG_2 = 2;
constexpr uint16_t EVENT_HEADER_VERSION = 1;

#pragma pack(push, 1)
struct Event_header
{
  uint32_t header_size; // of this header: 14
  uint16_t header_version;
  uint32_t pcr_index;
  uint32_t event_type;
};

// EFI_TCG2_EVENT: size of the whole record, header, then the event data.
struct Event
{
  uint32_t size;
  Event_header header;
  uint8_t event[1];
};
#pragma pack(pop)
static_assert(sizeof(Event_header) == 14, "packed as the firmware reads it");
constexpr unsigned EVENT_DATA_OFFSET = 4 + sizeof(Event_header);

// The final events table: Version (u64), NumberOfEvents (u64), events.
constexpr unsigned FINAL_VERSION = 0x00;
constexpr unsigned FINAL_COUNT = 0x08;
constexpr unsigned FINAL_EVENTS = 0x10;

struct Protocol;

typedef EFI_STATUS(EFIAPI *Get_capability)(Protocol *self, void *capability);
typedef EFI_STATUS(EFIAPI *Get_event_log)(Protocol *self, uint32_t format,
                                          EFI_PHYSICAL_ADDRESS *location,
                                          EFI_PHYSICAL_ADDRESS *last_entry, BOOLEAN *truncated);
typedef EFI_STATUS(EFIAPI *Hash_log_extend_event)(Protocol *self, uint64_t flags,
                                                  EFI_PHYSICAL_ADDRESS data, uint64_t size,
                                                  Event *event);

// EFI_TCG2_PROTOCOL; the members behind HashLogExtendEvent are not called.
struct Protocol
{
  Get_capability get_capability;
  Get_event_log get_event_log;
  Hash_log_extend_event hash_log_extend_event;
  void *submit_command;
  void *get_active_pcr_banks;
  void *set_active_pcr_banks;
  void *get_result_of_set_active_pcr_banks;
};

} // namespace Tcg2
