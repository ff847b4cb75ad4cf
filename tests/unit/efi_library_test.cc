// gnu-efi's library on the host (sim/efi-host/efi_library.cc), over the
// unit tests' firmware: what it asks of the firmware and what it hands on.
#include "efi_library.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_firmware.h"

namespace {

using Ks::Fake_firmware;

// char16_t and CHAR16 are distinct types for the compiler even though both hold UTF-16 units,
// hence the cast.
CHAR16 const *u16(char16_t const *s) { return reinterpret_cast<CHAR16 const *>(s); }

TEST(EfiLibrary, PrintFormatsIntoOneStringOfTheConsole)
{
  // The library functions take no firmware argument, so a Fake_firmware has to be alive before
  // they are called.
  Fake_firmware fw;
  CHAR16 text[] = { 'O', 'K', 0x20ac, 0 };
  // The result counts characters without the terminator: 2 for -7, 2 for the colon and space, 3
  // for the text, 2 for the space and bracket, 11 for the number, then the bracket and newline, 22
  // together. 0x80000003 as a signed 32-bit number is -2147483645.
  EXPECT_EQ(Print(u16(u"%d: %s (%d)\n"), -7, text, int32_t(0x80000003)), 22u);
  EXPECT_EQ(fw.output, (std::vector<std::u16string>{ u"-7: OK\u20ac (-2147483645)\n" }));
}

TEST(EfiLibrary, PrintStopsAtAConversionItDoesNotKnow)
{
  Fake_firmware fw;
  // Static because a lambda without captures cannot reach a local variable otherwise; cleared
  // since it outlives one run of the test.
  static std::vector<std::string> bad;
  bad.clear();
  Efi_library::bad_format = [](CHAR16 const *fmt) { bad.push_back(Ks::narrow(fmt)); };
  Print(u16(u"at %x: %d\n"), 0x10, 3);
  // The text ahead of the conversion is still printed, the rest is not, and the handler receives
  // the whole format.
  EXPECT_EQ(fw.output, (std::vector<std::u16string>{ u"at " }));
  EXPECT_EQ(bad, (std::vector<std::string>{ "at %x: %d\n" }));
}

TEST(EfiLibrary, StatusToStringNamesTheCodeOrGivesItsValue)
{
  struct Case
  {
    EFI_STATUS status;
    char const *text;
  } const cases[] = {
    { EFI_SUCCESS, "Success" },
    { EFI_DEVICE_ERROR, "Device Error" },
    { EFI_UNSUPPORTED, "Unsupported" },
    { EFI_NOT_FOUND, "Not Found" },
    { EFI_COMPROMISED_DATA, "Compromised Data" },
    { EFIERR(99), "8000000000000063" },
  };
  for (Case const &c : cases)
    {
      CHAR16 text[64];
      // Fills the buffer with nonzero units, so a missing terminator would show up as trailing
      // text.
      std::memset(text, 0xff, sizeof text);
      StatusToString(text, c.status);
      EXPECT_EQ(Ks::narrow(text), c.text);
    }
}

TEST(EfiLibrary, ConfigurationTableByGuid)
{
  Fake_firmware fw;
  // Only the addresses matter; the bytes are never read.
  static uint8_t acpi, dtb;
  EFI_GUID acpi20 = ACPI_20_TABLE_GUID, dtb_guid = EFI_DTB_TABLE_GUID, smbios = SMBIOS_TABLE_GUID;
  fw.add_table(acpi20, &acpi);
  fw.add_table(dtb_guid, &dtb);
  void *t = nullptr;
  EXPECT_EQ(LibGetSystemConfigurationTable(&dtb_guid, &t), EFI_SUCCESS);
  EXPECT_EQ(t, &dtb);
  EXPECT_EQ(LibGetSystemConfigurationTable(&acpi20, &t), EFI_SUCCESS);
  EXPECT_EQ(t, &acpi);
  EXPECT_EQ(LibGetSystemConfigurationTable(&smbios, &t), EFI_NOT_FOUND);
  // A table that is not found leaves the caller's pointer as it was, unlike LibLocateProtocol,
  // which clears it.
  EXPECT_EQ(t, &acpi);
}

TEST(EfiLibrary, LocateProtocolAsksTheBootServices)
{
  EFI_GUID gop = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, rng = EFI_RNG_PROTOCOL_GUID;
  Fake_firmware fw;
  // Starts non-null so that the null after the failed lookup is known to have been written.
  void *iface = &fw;
  EXPECT_EQ(LibLocateProtocol(&gop, &iface), EFI_SUCCESS);
  EXPECT_EQ(iface, &fw.gop);
  EXPECT_EQ(LibLocateProtocol(&rng, &iface), EFI_NOT_FOUND);
  EXPECT_EQ(iface, nullptr);
}

// The map in a pool of exactly its size, which the caller frees.
TEST(EfiLibrary, MemoryMapInAPool)
{
  Fake_firmware fw;
  // Larger than the 40 bytes of the descriptor structure. Whoever walks the map has to step by the
  // returned desc_size and not by sizeof.
  fw.desc_size = 56;
  fw.add(EfiConventionalMemory, 0x40000000, 0x100);
  fw.add(EfiBootServicesData, 0x40100000, 0x10);
  UINTN entries = 0, key = 0, desc_size = 0;
  UINT32 version = 0;
  auto *map = LibMemoryMap(&entries, &key, &desc_size, &version);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(entries, 2u);
  EXPECT_EQ(key, fw.map_key);
  EXPECT_EQ(desc_size, 56u);
  EXPECT_EQ(version, 1u);
  ASSERT_EQ(fw.pools.size(), 1u);
  EXPECT_EQ(static_cast<void *>(map), fw.pools[0].get());
  EXPECT_EQ(std::memcmp(map, fw.map.data(), fw.map.size()), 0);
  EXPECT_EQ(fw.pools_freed, 0u);
  FreePool(map);
  EXPECT_EQ(fw.pools_freed, 1u);
  EXPECT_TRUE(fw.pools.empty());
}

// A firmware whose pools come out of its map: the pool makes the map
// longer than asked, and the map is read again into a pool of the new size.
TEST(EfiLibrary, MemoryMapReadAgainWhenThePoolChangedIt)
{
  Fake_firmware fw;
  fw.add(EfiConventionalMemory, 0x40000000, 0x100);
  static std::vector<UINTN> asked;
  asked.clear();
  fw.boot.AllocatePool = [](EFI_MEMORY_TYPE type, UINTN size, void **p) -> EFI_STATUS {
    EXPECT_EQ(type, EfiBootServicesData);
    asked.push_back(size);
    // Grows the map on the first request only; doing so each time would make every new pool too
    // small again.
    if (asked.size() == 1)
      Fake_firmware::the->add(EfiBootServicesData, 0x50000000, 1);
    return Fake_firmware::allocate_pool(type, size, p);
  };
  UINTN entries = 0, key = 0, desc_size = 0;
  UINT32 version = 0;
  auto *map = LibMemoryMap(&entries, &key, &desc_size, &version);
  ASSERT_NE(map, nullptr);
  // One descriptor of 48 bytes at first, two after the map has grown.
  EXPECT_EQ(asked, (std::vector<UINTN>{ 48, 96 }));
  EXPECT_EQ(fw.pools_freed, 1u); // the first pool, too small
  ASSERT_EQ(fw.pools.size(), 1u);
  EXPECT_EQ(static_cast<void *>(map), fw.pools[0].get());
  EXPECT_EQ(entries, 2u);
  ASSERT_EQ(fw.map.size(), 2 * 48u);
  EXPECT_EQ(std::memcmp(map, fw.map.data(), fw.map.size()), 0);
}

TEST(EfiLibrary, MemoryMapEmptyOrFailing)
{
  // 99 shows that the empty map really sets the count to 0.
  UINTN entries = 99, key = 0, desc_size = 0;
  UINT32 version = 0;
  {
    // An empty map is still a pool, of no descriptors.
    Fake_firmware fw;
    auto *map = LibMemoryMap(&entries, &key, &desc_size, &version);
    EXPECT_NE(map, nullptr);
    EXPECT_EQ(entries, 0u);
    EXPECT_EQ(fw.pools.size(), 1u);
  }
  {
    Fake_firmware fw;
    fw.add(EfiConventionalMemory, 0x40000000, 0x100);
    fw.map_fails = true;
    EXPECT_EQ(LibMemoryMap(&entries, &key, &desc_size, &version), nullptr);
    // A failed read must not leave a pool behind, as the caller gets no pointer to free.
    EXPECT_TRUE(fw.pools.empty());
  }
  {
    // No pool for the map: nothing is handed out.
    Fake_firmware fw;
    fw.add(EfiConventionalMemory, 0x40000000, 0x100);
    fw.boot.AllocatePool
        = [](EFI_MEMORY_TYPE, UINTN, void **) -> EFI_STATUS { return EFI_OUT_OF_RESOURCES; };
    EXPECT_EQ(LibMemoryMap(&entries, &key, &desc_size, &version), nullptr);
    // One read took place before the allocation, and none follows once that has failed.
    EXPECT_EQ(fw.maps_read, 1u);
  }
}

} // namespace
