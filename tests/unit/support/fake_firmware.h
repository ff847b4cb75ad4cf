// The unit tests' UEFI firmware, under gnu-efi's library of the host
// (sim/efi-host/efi_library.cc).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "efi_firmware.h"
#include "efi_library.h"
#include "uefi/efi_support.h"

namespace Ks {

// The characters of a string of the firmware, each cut to a byte.
std::string narrow(CHAR16 const *s);

// The firmware as the loader sees it: a memory map, a configuration table,
// a graphics protocol, the boot services with their pools, and the text
// console (a keyboard queue, a screen that records each call). One at a
// time: it gives the library its system table (InitializeLib), and a Print
// of a conversion the library does not know fails the test.
struct Fake_firmware
{
  // The memory map GetMemoryMap hands out: descriptors desc_size apart.
  std::vector<uint8_t> map;
  UINTN desc_size = 48;
  UINT32 desc_version = 1;
  UINTN map_key = 0x4711;
  bool map_fails = false;
  unsigned maps_read = 0;
  unsigned map_changes_after_reads = 0;
  unsigned exits_tried = 0;
  unsigned pools_freed = 0;
  std::vector<std::unique_ptr<uint8_t[]>> pools; // allocated, not yet freed

  std::vector<EFI_CONFIGURATION_TABLE> config;
  // The text of every OutputString call, each character cut to a byte.
  std::string printed;

  bool has_gop = true;
  std::vector<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION> modes;
  std::vector<EFI_STATUS> query_status; // per mode; missing: success
  bool not_started = false;             // the first query asks for SetMode
  std::vector<uint32_t> set_modes;
  std::vector<uint32_t> queried;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION current{};
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE gop_mode{};
  EFI_GRAPHICS_OUTPUT_PROTOCOL gop{};

  EFI_STATUS exit_status = EFI_SUCCESS;
  EFI_HANDLE exit_handle = nullptr;
  UINTN exit_key = 0;

  // AllocatePages calls: first page, number of pages; their answer.
  std::vector<std::pair<uint64_t, uint64_t>> allocated;
  EFI_STATUS allocate_status = EFI_SUCCESS;

  EFI_LOADED_IMAGE loaded_image{};
  bool has_loaded_image = true;

  std::deque<EFI_INPUT_KEY> keys;
  unsigned key_reads = 0;
  std::vector<std::u16string> output;

  EFI_BOOT_SERVICES boot{};
  SIMPLE_INPUT_INTERFACE con_in{};
  SIMPLE_TEXT_OUTPUT_INTERFACE con_out{};
  EFI_SYSTEM_TABLE table{};

  Fake_firmware()
  {
    gop.QueryMode = query_mode;
    gop.SetMode = set_mode;
    gop.Mode = &gop_mode;
    gop_mode.Info = &current;
    boot.ExitBootServices = exit_boot;
    boot.AllocatePool = allocate_pool;
    boot.FreePool = free_pool;
    boot.HandleProtocol = handle_protocol;
    boot.LocateProtocol = locate_protocol;
    boot.GetMemoryMap = get_memory_map;
    boot.AllocatePages = allocate_pages;
    con_in.ReadKeyStroke = read_key;
    con_out.OutputString = output_string;
    table.BootServices = &boot;
    table.ConIn = &con_in;
    table.ConOut = &con_out;
    the = this;
    efi = Efi_support();
    efi.system_table = &table;
    efi.image_handle = reinterpret_cast<EFI_HANDLE>(0x1234);
    InitializeLib(efi.image_handle, &table);
    Efi_library::bad_format = bad_format;
  }
  ~Fake_firmware()
  {
    the = nullptr;
    ST = nullptr;
    BS = nullptr;
    RT = nullptr;
    Efi_library::bad_format = nullptr;
  }

  void add(uint32_t type, uint64_t start, uint64_t pages)
  {
    size_t at = map.size();
    map.resize(at + desc_size, 0xEE); // the bytes behind the struct are junk
    EFI_MEMORY_DESCRIPTOR d{};
    d.Type = type;
    d.PhysicalStart = start;
    d.NumberOfPages = pages;
    std::memcpy(&map[at], &d, std::min<size_t>(sizeof(d), desc_size));
  }

  // Mode i, made current when current_mode says so.
  void add_mode(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION m, bool current_mode = false)
  {
    modes.push_back(m);
    gop_mode.MaxMode = uint32_t(modes.size());
    if (current_mode)
      {
        current = m;
        gop_mode.Mode = uint32_t(modes.size() - 1);
      }
  }

  // Publishes t under guid in the configuration table.
  void add_table(EFI_GUID guid, void *t)
  {
    config.push_back(EFI_CONFIGURATION_TABLE{ guid, t });
    table.ConfigurationTable = config.data();
    table.NumberOfTableEntries = config.size();
  }

  void press(uint16_t scan, uint16_t unicode) { keys.push_back(EFI_INPUT_KEY{ scan, unicode }); }

  static Fake_firmware *the;

  static EFI_STATUS EFIAPI read_key(SIMPLE_INPUT_INTERFACE *self, EFI_INPUT_KEY *key)
  {
    EXPECT_EQ(self, &the->con_in);
    ++the->key_reads;
    if (the->keys.empty())
      return EFI_NOT_READY;
    *key = the->keys.front();
    the->keys.pop_front();
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI output_string(SIMPLE_TEXT_OUTPUT_INTERFACE *self, CHAR16 *s)
  {
    EXPECT_EQ(self, &the->con_out);
    the->output.emplace_back(reinterpret_cast<char16_t const *>(s));
    the->printed += narrow(s);
    return EFI_DEVICE_ERROR; // ignored by the console and by Print
  }
  static void bad_format(CHAR16 const *fmt)
  {
    ADD_FAILURE() << "unexpected format in " << narrow(fmt);
  }

  static EFI_STATUS EFIAPI query_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL *self, UINT32 n, UINTN *size,
                                      EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **info)
  {
    EXPECT_EQ(self, &the->gop);
    the->queried.push_back(n);
    if (the->not_started)
      return EFI_NOT_STARTED;
    if (n < the->query_status.size() && the->query_status[n] != EFI_SUCCESS)
      return the->query_status[n];
    *size = sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION);
    *info = &the->modes.at(n);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI set_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL *self, UINT32 n)
  {
    EXPECT_EQ(self, &the->gop);
    the->set_modes.push_back(n);
    the->not_started = false;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI exit_boot(EFI_HANDLE h, UINTN key)
  {
    the->exit_handle = h;
    the->exit_key = key;
    ++the->exits_tried;
    if (the->exit_status != EFI_SUCCESS)
      return the->exit_status;
    // A key from before the map last changed is refused.
    return key == the->map_key ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
  }
  // The firmware's own call: the map into the caller's buffer.
  static EFI_STATUS EFIAPI get_memory_map(UINTN *size, EFI_MEMORY_DESCRIPTOR *buf, UINTN *key,
                                          UINTN *desc_size, UINT32 *version)
  {
    ++the->maps_read;
    if (the->map_fails)
      return EFI_DEVICE_ERROR;
    *desc_size = the->desc_size;
    *version = the->desc_version;
    if (*size < the->map.size())
      {
        *size = the->map.size();
        return EFI_BUFFER_TOO_SMALL;
      }
    *size = the->map.size();
    if (!the->map.empty())
      std::memcpy(buf, the->map.data(), the->map.size());
    *key = the->map_key;
    // A firmware event that changes the map right after it was read.
    if (the->map_changes_after_reads > 0)
      {
        --the->map_changes_after_reads;
        ++the->map_key;
      }
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI handle_protocol(EFI_HANDLE h, EFI_GUID *guid, void **iface)
  {
    EFI_GUID loaded = EFI_LOADED_IMAGE_PROTOCOL_GUID;
    EXPECT_EQ(h, efi.image_handle);
    if (!the->has_loaded_image || std::memcmp(guid, &loaded, sizeof(loaded)))
      return EFI_UNSUPPORTED;
    *iface = &the->loaded_image;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI allocate_pages(EFI_ALLOCATE_TYPE how, EFI_MEMORY_TYPE type, UINTN pages,
                                          EFI_PHYSICAL_ADDRESS *memory)
  {
    EXPECT_EQ(how, AllocateAddress);
    EXPECT_EQ(type, EfiLoaderData);
    the->allocated.push_back({ *memory, pages });
    return the->allocate_status;
  }
  static EFI_STATUS EFIAPI locate_protocol(EFI_GUID *guid, void *registration, void **iface)
  {
    EFI_GUID gop = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
    EXPECT_EQ(registration, nullptr);
    if (!the->has_gop || std::memcmp(guid, &gop, sizeof(gop)))
      return EFI_NOT_FOUND;
    *iface = &the->gop;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI allocate_pool(EFI_MEMORY_TYPE, UINTN size, void **p)
  {
    the->pools.emplace_back(new uint8_t[size ? size : 1]);
    *p = the->pools.back().get();
    return EFI_SUCCESS;
  }
  // Only a pool it handed out, once.
  static EFI_STATUS EFIAPI free_pool(void *p)
  {
    auto &pools = the->pools;
    auto const at
        = std::find_if(pools.begin(), pools.end(), [p](auto const &q) { return q.get() == p; });
    EXPECT_TRUE(at != pools.end()) << "not a pool of the firmware: " << p;
    if (at != pools.end())
      pools.erase(at);
    ++the->pools_freed;
    return EFI_SUCCESS;
  }
};

} // namespace Ks
