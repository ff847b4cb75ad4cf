#include "uefi/efi_support.h"

#include <string.h>

#include "ARCH-arm64/arch.h"
#include "bytes.h"
#include "console.h"
#include "elf_loader.h"
#include "module_info_record.h"
#include "phys.h"
#include "preset_free_ram.h"
#include "region.h"
#include "uart_efi_console.h"

Efi_support efi;

namespace {
Uart_efi_console efi_console;
EFI_GUID acpi20_guid = ACPI_20_TABLE_GUID;
EFI_GUID gop_guid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
EFI_GUID loaded_image_guid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
EFI_GUID dtb_guid = EFI_DTB_TABLE_GUID;

// ExitBootServices refuses a map key once the map changed (a firmware event
// may allocate): the map is read again and the call repeated this often.
constexpr unsigned EXIT_ATTEMPTS = 8;
// The final memory map when the caller gives no buffer of its own.
alignas(8) uint8_t exit_map[0x4000];
// The map as read for a claim.
alignas(8) uint8_t claim_map[0x20000]; // as large as the kernel's map module

constexpr uint64_t PAGE = 4096;

// gnu-efi takes UCS-2 text as CHAR16; the compiler's UTF-16 literals are the
// same bytes under another type.
CHAR16 const *u16(char16_t const *s) { return reinterpret_cast<CHAR16 const *>(s); }

// Descriptors lie DescriptorSize bytes apart, which may exceed the struct.
struct Memory_map
{
  uint8_t const *base = nullptr;
  UINTN count = 0;
  UINTN key = 0;
  UINTN desc_size = 0;
  UINT32 version = 0;

  Memory_map()
  {
    base = reinterpret_cast<uint8_t const *>(LibMemoryMap(&count, &key, &desc_size, &version));
  }
  EFI_MEMORY_DESCRIPTOR const &operator[](UINTN i) const
  {
    return *reinterpret_cast<EFI_MEMORY_DESCRIPTOR const *>(base + i * desc_size);
  }
  // Whether the descriptors can be read as the layout this knows: each at
  // least a descriptor long, and 8-byte aligned as its 64-bit fields need.
  bool readable() const
  {
    return base && version == 1 && desc_size >= sizeof(EFI_MEMORY_DESCRIPTOR) && desc_size % 8 == 0;
  }
  // Stops unless the firmware gave a map of the one layout this knows.
  void check() const
  {
    if (!base)
      panic("EFI: failed to get memory map");
    if (version != 1)
      panic("EFI: unexpected memory descriptor version: 0x%x\n", unsigned(version));
    if (!readable())
      panic("EFI: unexpected memory descriptor size: %lu bytes\n", (unsigned long)desc_size);
  }
};

uint64_t desc_end(EFI_MEMORY_DESCRIPTOR const &d)
{
  return d.PhysicalStart + d.NumberOfPages * PAGE - 1;
}

// Number of bits and lowest bit of a colour mask; an empty mask sits at 0.
uint8_t mask_size(uint32_t m) { return uint8_t(__builtin_popcount(m)); }
uint8_t mask_pos(uint32_t m) { return m ? uint8_t(__builtin_ctz(m)) : 0; }

// The VBE information the root task gets: the controller block, then the
// mode block at VBE_MODE, in one area of VBE_AREA bytes.
constexpr uint64_t VBE_AREA = 0x300;
constexpr uint64_t VBE_MODE = 0x200;
// Fields of the controller block.
constexpr unsigned VBE_TOTAL_MEMORY = 0x12; // 16 bits, in 64 KiB blocks
// Fields of the mode block.
constexpr unsigned VBE_BYTES_PER_LINE = 0x10; // 16 bits
constexpr unsigned VBE_X_RESOLUTION = 0x12;   // 16 bits
constexpr unsigned VBE_Y_RESOLUTION = 0x14;   // 16 bits
constexpr unsigned VBE_BITS_PER_PIXEL = 0x19;
constexpr unsigned VBE_RED_SIZE = 0x1f;
constexpr unsigned VBE_RED_POS = 0x20;
constexpr unsigned VBE_GREEN_SIZE = 0x21;
constexpr unsigned VBE_GREEN_POS = 0x22;
constexpr unsigned VBE_BLUE_SIZE = 0x23;
constexpr unsigned VBE_BLUE_POS = 0x24;
constexpr unsigned VBE_FRAME_BUFFER = 0x28; // 64 bits
} // namespace

void Efi_support::init(EFI_HANDLE image, EFI_SYSTEM_TABLE *systab)
{
  image_handle = image;
  system_table = systab;
  InitializeLib(image, systab);
  Print(u16(u"EFI Q7::Kernstart\n\r"));
  set_console_uart(&efi_console);

  void *table = nullptr;
  if (LibGetSystemConfigurationTable(&acpi20_guid, &table) == EFI_SUCCESS
      || LibGetSystemConfigurationTable(&AcpiTableGuid, &table) == EFI_SUCCESS)
    rsdp = reinterpret_cast<uint64_t>(table);
  else
    {
      rsdp = 0;
      Print(u16(u"No RSDP found in EFI system table\n\r"));
    }
}

void Efi_support::setup_efi_memory_map()
{
  Memory_map map;
  map.check();

  for (UINTN i = 0; i < map.count; ++i)
    {
      EFI_MEMORY_DESCRIPTOR const &d = map[i];
      // A descriptor of no pages describes nothing; one that runs past the
      // top of the address space keeps what lies below the top.
      if (!d.NumberOfPages)
        continue;
      uint64_t size = d.NumberOfPages * PAGE;
      uint64_t const room = 0 - d.PhysicalStart; // 0: all of the space
      if (d.NumberOfPages > (ALL_ONES >> 12) || (room && size > room))
        {
          printf("  EFI: memory descriptor at %lx of %lu pages runs past the top of the address "
                 "space, cut there\n",
                 (unsigned long)d.PhysicalStart, (unsigned long)d.NumberOfPages);
          size = room ? room : ALL_ONES;
        }
      switch (d.Type)
        {
        case EfiLoaderCode:
        case EfiLoaderData:
        case EfiBootServicesCode:
        case EfiBootServicesData:
        case EfiConventionalMemory:
          ram_list.add(Region::start_size(d.PhysicalStart, size, ".ram", Region::Ram, 0), true);
          break;
        case EfiACPIReclaimMemory:
          regions_list.add(Region::start_size(d.PhysicalStart, size, ".ACPI", Region::Arch, 3));
          break;
        case EfiACPIMemoryNVS:
          regions_list.add(Region::start_size(d.PhysicalStart, size, ".ACPI", Region::Arch, 4));
          break;
        default:
          break;
        }
    }

  if (rsdp)
    regions_list.add(Region::start_size(align_down(rsdp, PAGE), PAGE, ".ACPI", Region::Info, 0),
                     true);
  ram_list.optimize();
}

void Efi_support::reserve_firmware_memory()
{
  Memory_map map;
  map.check();

  // The loader's own image, as the firmware loaded it, is accounted for by
  // start-up (its code and data, the boot modules in place) and is free for
  // the kernel once it runs.
  Region own = loader_region();
  EFI_LOADED_IMAGE *image = nullptr;
  if (system_table->BootServices->HandleProtocol(image_handle, &loaded_image_guid,
                                                 reinterpret_cast<void **>(&image))
          == EFI_SUCCESS
      && image && image->ImageSize)
    {
      uint64_t const base = reinterpret_cast<uint64_t>(image->ImageBase);
      own = Region(base, base + image->ImageSize - 1);
    }
  auto reserve = [](uint64_t b, uint64_t e) {
    Region const r(b, e, ".uefi", Region::Arch, 0);
    if (!regions_list.find_containing(r))
      regions_list.add(r, true);
  };
  for (UINTN i = 0; i < map.count; ++i)
    {
      EFI_MEMORY_DESCRIPTOR const &d = map[i];
      if (d.Type == EfiConventionalMemory || d.NumberOfPages == 0)
        continue;
      uint64_t const b = d.PhysicalStart;
      // A descriptor that claims to run past the top ends below it, at the
      // list's address limit.
      uint64_t const e = d.NumberOfPages > (ALL_ONES - b) / PAGE ? ALL_ONES - 1 : desc_end(d);
      if (e < own.begin() || b > own.end())
        reserve(b, e);
      else
        {
          if (b < own.begin())
            reserve(b, own.begin() - 1);
          if (e > own.end())
            reserve(own.end() + 1, e);
        }
    }
  regions_list.optimize();
  system_table->BootServices->FreePool(const_cast<uint8_t *>(map.base));
}

void Efi_support::claim_pages(uint64_t begin, uint64_t end)
{
  if (boot_services_left)
    return;
  uint64_t const b = align_down(begin, PAGE);
  uint64_t const e = end | (PAGE - 1);
  // The map is read into the loader's own buffer: a pool for it would be
  // an allocation right here, perhaps on the very pages to be claimed.
  UINTN size = sizeof(claim_map), key = 0, desc_size = 0;
  UINT32 version = 0;
  EFI_BOOT_SERVICES *const bs = system_table->BootServices;
  EFI_STATUS const got = bs->GetMemoryMap(
      &size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(claim_map), &key, &desc_size, &version);
  if (got == EFI_BUFFER_TOO_SMALL)
    printf("  EFI: the memory map of %lu bytes does not fit into %s of %lu bytes\n",
           (unsigned long)size, "the page claims' buffer", (unsigned long)sizeof(claim_map));
  if (got != EFI_SUCCESS || desc_size < sizeof(EFI_MEMORY_DESCRIPTOR))
    panic("EFI: failed to get memory map");
  if (version != 1)
    panic("EFI: unexpected memory descriptor version: 0x%x\n", unsigned(version));
  // Pages the map does not list the firmware cannot hand out; those it
  // lists as anything else are reserved already, or the loader's own.
  for (UINTN off = 0; off + desc_size <= size; off += desc_size)
    {
      EFI_MEMORY_DESCRIPTOR const &d
          = *reinterpret_cast<EFI_MEMORY_DESCRIPTOR const *>(claim_map + off);
      if (d.Type != EfiConventionalMemory || d.NumberOfPages == 0 || d.PhysicalStart > e
          || desc_end(d) < b)
        continue;
      uint64_t const first = d.PhysicalStart > b ? d.PhysicalStart : b;
      uint64_t const last = desc_end(d) < e ? desc_end(d) : e;
      EFI_PHYSICAL_ADDRESS at = first;
      EFI_STATUS const status
          = bs->AllocatePages(AllocateAddress, EfiLoaderData, (last - first + 1) / PAGE, &at);
      if (status != EFI_SUCCESS)
        panic("EFI: the firmware refuses the pages %lx-%lx that the loader is to write: %u\n",
              (unsigned long)first, (unsigned long)last, unsigned(uint32_t(status)));
    }
}

void Efi_support::query_gop_mode()
{
  EFI_GRAPHICS_OUTPUT_PROTOCOL *gop = nullptr;
  if (EFI_ERROR(LibLocateProtocol(&gop_guid, reinterpret_cast<void **>(&gop))))
    {
      Print(u16(u"No Graphics\n"));
      return;
    }

  int32_t const max_mode = int32_t(gop->Mode->MaxMode);
  for (int32_t i = 0; i < max_mode; ++i)
    {
      UINTN size = 0;
      EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *info = nullptr;
      EFI_STATUS status = gop->QueryMode(gop, uint32_t(i), &size, &info);
      if (status == EFI_NOT_STARTED)
        {
          gop->SetMode(gop, gop->Mode->Mode);
          status = gop->QueryMode(gop, uint32_t(i), &size, &info);
        }
      if (EFI_ERROR(status))
        {
          CHAR16 text[64];
          StatusToString(text, status);
          // The library's %d takes 32 bits.
          Print(u16(u"EFI GOP: %d: Bad response from QueryMode: %s (%d)\n"), i, text,
                int32_t(uint32_t(status)));
          continue;
        }
      if (memcmp(info, gop->Mode->Info, sizeof(mode_info)) == 0)
        {
          memcpy(&mode_info, info, sizeof(mode_info));
          fb_base = gop->Mode->FrameBufferBase;
          fb_size = uint32_t(gop->Mode->FrameBufferSize);
        }
    }
}

q7util_q7mod_info *Efi_support::setup_vbe_info(q7util_q7mod_info *mbi)
{
  if (fb_size == 0)
    return mbi;

  uint64_t const area = mem_manager.find_free_ram(VBE_AREA, 0, ALL_ONES, 12);
  if (!area)
    {
      printf("EFI: Unable to reserve region to hold VBE config.\n");
      return mbi;
    }
  regions_list.add(Region::start_size(area, VBE_AREA, ".vbe", Region::Root, 6));
  claim_pages(area, area + VBE_AREA - 1);
  mbi->vbe_control_info = area;
  mbi->vbe_mode_info = area + VBE_MODE;

  uint8_t *const control = phys_ptr<uint8_t>(area, VBE_AREA);
  uint8_t *const mode = control + VBE_MODE;
  put_le64(mode + VBE_FRAME_BUFFER, fb_base);
  put_le16(mode + VBE_X_RESOLUTION, uint16_t(mode_info.HorizontalResolution));
  put_le16(mode + VBE_Y_RESOLUTION, uint16_t(mode_info.VerticalResolution));
  put_le16(control + VBE_TOTAL_MEMORY, uint16_t(uint32_t(fb_size + 0xFFFFu) >> 16));

  uint8_t r_size, r_pos, g_size, g_pos, b_size, b_pos;
  switch (uint32_t(mode_info.PixelFormat))
    {
    case PixelRedGreenBlueReserved8BitPerColor:
      r_size = g_size = b_size = 8;
      r_pos = 0, g_pos = 8, b_pos = 16;
      break;
    case PixelBlueGreenRedReserved8BitPerColor:
      r_size = g_size = b_size = 8;
      r_pos = 16, g_pos = 8, b_pos = 0;
      break;
    case PixelBitMask:
      {
        EFI_PIXEL_BITMASK const &m = mode_info.PixelInformation;
        r_size = mask_size(m.RedMask), r_pos = mask_pos(m.RedMask);
        g_size = mask_size(m.GreenMask), g_pos = mask_pos(m.GreenMask);
        b_size = mask_size(m.BlueMask), b_pos = mask_pos(m.BlueMask);
        break;
      }
    default:
      // Blit only: no frame buffer layout to describe.
      return mbi;
    }
  mode[VBE_RED_SIZE] = r_size;
  mode[VBE_RED_POS] = r_pos;
  mode[VBE_GREEN_SIZE] = g_size;
  mode[VBE_GREEN_POS] = g_pos;
  mode[VBE_BLUE_SIZE] = b_size;
  mode[VBE_BLUE_POS] = b_pos;
  put_le16(mode + VBE_BYTES_PER_LINE, uint16_t(mode_info.PixelsPerScanLine * 4));
  mode[VBE_BITS_PER_PIXEL] = 32;
  mbi->flags = mbi->flags | Mbi::VIDEO_VALID;
  return mbi;
}

uint64_t Efi_support::device_tree() const
{
  void *table = nullptr;
  if (LibGetSystemConfigurationTable(&dtb_guid, &table) != EFI_SUCCESS)
    return 0;
  return reinterpret_cast<uint64_t>(table);
}

void Efi_support::exit_boot_services(uint8_t *map, uint64_t capacity, Final_memory_map *final,
                                     char const *buffer)
{
  if (!map)
    {
      map = exit_map;
      capacity = sizeof(exit_map);
      buffer = "the loader's map buffer";
    }
  // Between reading the map and leaving, nothing may allocate: the map is
  // read straight into the buffer, without the library's pool.
  EFI_BOOT_SERVICES *const bs = system_table->BootServices;
  for (unsigned attempt = 1;; ++attempt)
    {
      UINTN size = capacity, key = 0, desc_size = 0;
      UINT32 version = 0;
      EFI_STATUS const got = bs->GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(map),
                                              &key, &desc_size, &version);
      if (got == EFI_BUFFER_TOO_SMALL)
        printf("  EFI: the memory map of %lu bytes does not fit into %s of %lu bytes\n",
               (unsigned long)size, buffer ? buffer : "its buffer", (unsigned long)capacity);
      if (got != EFI_SUCCESS)
        panic("EFI: failed to get memory map");
      EFI_STATUS const status = bs->ExitBootServices(image_handle, key);
      if (status == EFI_SUCCESS)
        {
          if (final)
            *final = { size, desc_size, version };
          break;
        }
      // A stale key: the map changed after it was read.
      if (status != EFI_INVALID_PARAMETER || attempt == EXIT_ATTEMPTS)
        panic("EFI: ExitBootServices failed: %u\n", unsigned(uint32_t(status)));
    }
  if (console_uart() == &efi_console)
    set_console_uart(nullptr); // the firmware console is gone
  boot_services_left = true;
  Arch::mask_exceptions();
  Arch::disable_caches_and_mmu();
}

void Efi_support::for_each_conventional(uint64_t begin, uint64_t end,
                                        void (*fill)(uint64_t b, uint64_t e, void *ctx),
                                        void *ctx) const
{
  Memory_map map;
  if (!map.readable())
    {
      if (map.base)
        system_table->BootServices->FreePool(const_cast<uint8_t *>(map.base));
      return;
    }
  auto conventional
      = [&](UINTN i) { return map[i].Type == EfiConventionalMemory && map[i].NumberOfPages; };
  // The firmware need not sort its map: take the lowest piece above what
  // was done each time, joined with the pieces that continue it.
  uint64_t from = begin;
  while (from <= end)
    {
      bool found = false;
      uint64_t b = 0, e = 0;
      for (UINTN i = 0; i < map.count; ++i)
        if (conventional(i) && desc_end(map[i]) >= from && map[i].PhysicalStart <= end)
          {
            uint64_t const s = map[i].PhysicalStart > from ? map[i].PhysicalStart : from;
            if (!found || s < b)
              b = s, e = desc_end(map[i]);
            found = true;
          }
      if (!found)
        break;
      for (bool grown = true; grown && e < end;)
        {
          grown = false;
          for (UINTN i = 0; i < map.count; ++i)
            if (conventional(i) && map[i].PhysicalStart <= e + 1 && desc_end(map[i]) > e)
              e = desc_end(map[i]), grown = true;
        }
      if (e > end)
        e = end;
      fill(b, e, ctx);
      if (e == end)
        break;
      from = e + 1;
    }
  system_table->BootServices->FreePool(const_cast<uint8_t *>(map.base));
}

void efi_reserve_firmware_memory() { efi.reserve_firmware_memory(); }

void efi_claim_memory(uint64_t begin, uint64_t end) { efi.claim_pages(begin, end); }

void efi_reset_system()
{
  // Once boot services are gone the platform resets by itself.
  if (efi.boot_services_left)
    return;
  efi.system_table->RuntimeServices->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
}

void efi_preset_filter(uint64_t begin, uint64_t end, uint8_t b)
{
  efi.for_each_conventional(
      begin, end,
      [](uint64_t s, uint64_t e, void *ctx) { verbose_memset(s, e, *static_cast<uint8_t *>(ctx)); },
      &b);
}
