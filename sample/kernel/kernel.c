/* The sample kernel: checks what the loader handed over in its kernel info
   page (KIP), the module information record and its kernel options page,
   reports every finding as a "KERNEL: " line on the console UART that the
   options page names, runs the root pager and the root task once, and ends
   the run: by semihosting SYS_EXIT (code 0 = all checks passed, 1 = some
   failed) when its command line has the word "-semihost-exit", else by
   resetting the board. */
#include "console.h"
#include "measured.h"
#include "report.h"
#include "sample.h"

extern uint8_t kip_node0[], kip_node1[], kopts_node0[], kopts_node1[];
extern uint8_t __kernel_start[], __kernel_end[], __bss_start[], __bss_end[];

uint64_t read_midr(void);
uint64_t read_current_el(void);
void sync_icache(uint64_t begin, uint64_t end);
void semihost_exit(uint64_t code);
void psci_system_reset(void);

static unsigned failures;

void info(const char *fmt, ...)
{
  char line[240], text[224];
  va_list ap;
  va_start(ap, fmt);
  vformat(text, sizeof text, fmt, ap);
  va_end(ap);
  format(line, sizeof line, "KERNEL: %s", text);
  console_puts(line);
}

void fail(const char *fmt, ...)
{
  char line[240], text[224];
  va_list ap;
  va_start(ap, fmt);
  vformat(text, sizeof text, fmt, ap);
  va_end(ap);
  format(line, sizeof line, "KERNEL: FAIL %s", text);
  console_puts(line);
  failures++;
}

/* ---- memory descriptors ---------------------------------------------- */

struct desc
{
  uint64_t begin, end; /* end inclusive */
  unsigned type, sub;
};

static struct desc descs[64];
static unsigned num_descs, num_ram;

static int covered_by(unsigned type, uint64_t begin, uint64_t end)
{
  for (unsigned i = 0; i < num_descs; i++)
    if (descs[i].type == type && descs[i].begin <= begin && end <= descs[i].end)
      return 1;
  return 0;
}

/* Every 1 KiB block of [begin, end] lies in some descriptor of the type:
   neighbouring descriptors may split a range between them. */
static int blocks_covered_by(unsigned type, uint64_t begin, uint64_t end)
{
  for (uint64_t b = begin & KS_MD_ADDR_MASK; b <= end; b += KS_MD_BLOCK)
    if (!covered_by(type, b, b | (KS_MD_BLOCK - 1)))
      return 0;
  return 1;
}

/* Only memory inside RAM descriptors is read through pointers from the
   hand-over, so a bad pointer is reported instead of faulting. */
static int in_ram(uint64_t addr, uint64_t size)
{
  return size && addr + size - 1 >= addr && covered_by(KS_MD_RAM, addr, addr + size - 1);
}

static const char *desc_name(unsigned type)
{
  switch (type)
    {
    case KS_MD_RAM:
      return "ram";
    case KS_MD_KERN:
      return "kernel";
    case KS_MD_PAGER0:
      return "pager0";
    case KS_MD_INFO:
      return "info";
    case KS_MD_ROOT:
      return "root";
    case KS_MD_ARCH:
      return "arch";
    default:
      return "?";
    }
}

static void check_descriptors(uint64_t kip)
{
  uint64_t md_info = get_le64(kip + KS_KIP_MEM_INFO_OFF);
  uint32_t slots = (uint32_t)md_info, offset = (uint32_t)(md_info >> 32);
  uint64_t ram_total = 0;
  for (uint32_t i = 0; i < slots && num_descs < sizeof descs / sizeof descs[0]; i++)
    {
      uint64_t at = kip + offset + KS_MD_SIZE * i;
      uint64_t w0 = get_le64(at), w1 = get_le64(at + 8);
      if (!w0 && !w1)
        break; /* the first untouched slot ends the list */
      struct desc d = { w0 & KS_MD_ADDR_MASK, w1, (unsigned)(w0 & KS_MD_TYPE_MASK),
                        (unsigned)(w0 & KS_MD_SUB_TYPE_MASK) >> KS_MD_SUB_TYPE_SHIFT };
      /* The last byte ends a 1 KiB block; bit 9 is never set. */
      if ((w1 & (KS_MD_BLOCK - 1)) != KS_MD_BLOCK - 1 || (w0 & 0x200) || d.begin > d.end)
        fail("memory descriptor %u malformed: %lx %lx", i, w0, w1);
      if (d.type == KS_MD_RAM)
        {
          num_ram++;
          ram_total += d.end - d.begin + 1;
        }
      info("memory %s %lx-%lx sub %u", desc_name(d.type), d.begin, d.end, d.sub);
      descs[num_descs++] = d;
    }
  info("%u memory descriptors, %lu MiB RAM", num_descs, ram_total >> 20);
  if (!num_ram)
    fail("no RAM descriptor");
  uint64_t kb = (uintptr_t)__kernel_start, ke = (uintptr_t)__kernel_end - 1;
  if (!blocks_covered_by(KS_MD_KERN, kb, ke))
    fail("kernel %lx-%lx not covered by kernel descriptors", kb, ke);
  if (num_ram && !blocks_covered_by(KS_MD_RAM, kb, ke))
    fail("kernel %lx-%lx outside RAM", kb, ke);
}

/* The descriptor of the type that holds addr, or null. */
static const struct desc *holder(unsigned type, uint64_t addr)
{
  for (unsigned i = 0; i < num_descs; i++)
    if (descs[i].type == type && descs[i].begin <= addr && addr <= descs[i].end)
      return &descs[i];
  return 0;
}

/* ---- strings from the hand-over --------------------------------------- */

/* Our own image is readable whatever the descriptors say. */
static int in_kernel(uint64_t addr)
{
  return addr >= (uintptr_t)__kernel_start && addr < (uintptr_t)__kernel_end;
}

/* Copies a NUL-terminated, printable string of at most size - 1
   characters from RAM into buf; false if it is not one. */
static int read_string(uint64_t addr, char *buf, size_t size)
{
  for (size_t i = 0; i < size; i++)
    {
      if (!in_ram(addr + i, 1) && !in_kernel(addr + i))
        return 0;
      char c = (char)get_u8(addr + i);
      buf[i] = c;
      if (!c)
        return 1;
      if (c < 0x20 || c > 0x7E)
        return 0;
    }
  return 0;
}

/* ---- the module information record ------------------------------------ */

enum
{
  CMDLINE_MAX = 200,
};

static char kernel_cmdline[CMDLINE_MAX];
/* The firmware's final memory map, where the loader left boot services. */
static uint64_t memmap_start, memmap_end;

/* The module whose command line is "expected-cmdlines" (made from the boot
   manifest by the build with sample/expected-cmdlines.awk) lists, one line
   per record entry, the kind and the command line that the manifest gave:
   "<kind> <command line>". */
static void compare_with_manifest(uint64_t mods, uint32_t count, uint64_t start, uint64_t end)
{
  uint64_t p = start;
  uint32_t i = 0;
  char line[CMDLINE_MAX + 4], cmdline[CMDLINE_MAX];
  while (p < end)
    {
      size_t n = 0;
      while (p < end && get_u8(p) != '\n')
        {
          if (n < sizeof line - 1)
            line[n++] = (char)get_u8(p);
          p++;
        }
      p++;
      line[n] = 0;
      if (!n)
        continue;
      if (i >= count)
        {
          fail("module %u from the manifest missing: %s", i, line);
          i++;
          continue;
        }
      uint64_t e = mods + KS_MBI_ENTRY_SIZE * i;
      uint64_t kind = get_le64(e), cl = get_le64(e + KS_MBI_CMDLINE_OFF);
      if (n < 2 || line[0] - '0' != (int)kind || line[1] != ' ')
        fail("module %u kind %lu, manifest gives %s", i, kind, line);
      else if (!cl || !read_string(cl, cmdline, sizeof cmdline)
               || strncmp(cmdline, line + 2, sizeof cmdline))
        fail("module %u command line differs from the manifest's \"%s\"", i, line + 2);
      i++;
    }
  /* What the loader adds itself (such as a device tree) comes last. */
  for (; i < count; i++)
    {
      uint64_t e = mods + KS_MBI_ENTRY_SIZE * i, cl = get_le64(e + KS_MBI_CMDLINE_OFF);
      if (get_le64(e) != 0 || !read_string(cl, cmdline, sizeof cmdline) || cmdline[0] != '.')
        fail("module %u not in the manifest", i);
    }
  info("module command lines match the manifest");
}

/* A module whose command line has the word "-check-pattern" holds a known
   pattern: the little-endian 64-bit word at each offset o is o ^ PATTERN_KEY
   (a partial last word: its first bytes). A copy that was shifted or
   partly overwritten cannot pass: every byte that did not arrive intact is
   counted. */
static const uint64_t PATTERN_KEY = 0x4b53504154544552ul; /* "RETTAPSK" */

static void check_pattern(uint32_t i, uint64_t start, uint64_t end)
{
  uint64_t size = end - start, bad = 0, first = 0;
  for (uint64_t o = 0; o < size; o += 8)
    {
      uint64_t want = o ^ PATTERN_KEY, got;
      if (o + 8 > size)
        {
          unsigned n = (unsigned)(size - o);
          got = get_le(start + o, n);
          want &= (1ul << 8 * n) - 1;
        }
      else if (start & 7)
        got = get_le64(start + o);
      else
        /* Whole aligned words: fast enough for a module of hundreds of MiB. */
        got = *(const uint64_t *)(uintptr_t)(start + o);
      uint64_t diff = got ^ want;
      for (unsigned k = 0; diff; k++, diff >>= 8)
        if ((diff & 0xFF) && !bad++)
          first = o + k;
    }
  if (bad)
    fail("module %u pattern: %lu of %lu bytes differ, the first at offset %lx", i, bad, size,
         first);
  else
    info("module %u pattern intact: %lu bytes", i, size);
}

static int reserved_where_ram(uint64_t begin, uint64_t end);

/* Where the firmware has a frame buffer, the record points at VESA-style
   controller and mode records that describe it. */
static void check_video(uint64_t mbi)
{
  if (!(get_le64(mbi + KS_MBI_FLAGS_OFF) & KS_MBI_VIDEO_VALID))
    return;
  uint64_t ctrl = get_le64(mbi + KS_MBI_VBE_CONTROL_INFO_OFF);
  uint64_t mode = get_le64(mbi + KS_MBI_VBE_MODE_INFO_OFF);
  if (!covered_by(KS_MD_ROOT, ctrl, ctrl + 0x1FF) || !covered_by(KS_MD_ROOT, mode, mode + 0xFF))
    {
      fail("video records at %lx and %lx not reserved for the root task", ctrl, mode);
      return;
    }
  uint32_t x = get_le16(mode + 0x12), y = get_le16(mode + 0x14), pitch = get_le16(mode + 0x10);
  uint64_t fb = get_le64(mode + 0x28);
  info("video %ux%u, %u bits a pixel, %u bytes a line, frame buffer at %lx", x, y,
       get_u8(mode + 0x19), pitch, fb);
  if (!x || !y || pitch < x * 4 || !fb)
    fail("video mode record malformed");
  else if (!reserved_where_ram(fb, fb + (uint64_t)pitch * y - 1))
    fail("frame buffer %lx handed over as free RAM", fb);
}

/* The firmware's measured-boot hand-overs, 0 when absent. */
static uint64_t event_log_start, event_log_end, seed_start, seed_end;

/* QEMU's virt machine puts its TPM's FIFO interface at the start of its
   platform bus; the generic UEFI platform's sample is for that machine. */
static const uint64_t VIRT_TPM_TIS = 0x0c000000;

static void check_modules(uint64_t kip)
{
  uint64_t mbi = get_le64(kip + KS_KIP_MBI_OFF);
  info("module information at %lx", mbi);
  if (!in_ram(mbi, KS_MBI_HEADER_SIZE))
    {
      fail("module information address %lx not in RAM", mbi);
      return;
    }
  if (!covered_by(KS_MD_ROOT, mbi, mbi + KS_MBI_HEADER_SIZE - 1))
    fail("module information not reserved for the root task");
  check_video(mbi);
  uint64_t mods = get_le64(mbi + KS_MBI_MODS_ADDR_OFF);
  uint32_t count = get_le32(mbi + KS_MBI_MODS_COUNT_OFF);
  if (mods != mbi + KS_MBI_HEADER_SIZE)
    fail("module array at %lx, not behind the header", mods);
  if (count < 1 || count > KS_MBI_MAX_MODULES || !in_ram(mods, (uint64_t)count * KS_MBI_ENTRY_SIZE))
    {
      fail("module count %u", count);
      return;
    }
  info("%u modules", count);
  int have_kernel = 0, have_expected = 0;
  uint64_t exp_start = 0, exp_end = 0;
  for (uint32_t i = 0; i < count; i++)
    {
      uint64_t e = mods + KS_MBI_ENTRY_SIZE * i;
      uint64_t kind = get_le64(e + KS_MBI_KIND_OFF), start = get_le64(e + KS_MBI_MOD_START_OFF);
      uint64_t end = get_le64(e + KS_MBI_MOD_END_OFF), cl = get_le64(e + KS_MBI_CMDLINE_OFF);
      char cmdline[CMDLINE_MAX];
      if (!cl)
        cmdline[0] = 0;
      else if (!read_string(cl, cmdline, sizeof cmdline))
        {
          fail("module %u command line at %lx unreadable", i, cl);
          cmdline[0] = 0;
        }
      info("module %u kind %lu %lx-%lx: %s", i, kind, start, end, cmdline);
      if (kind > 3)
        fail("module %u kind %lu", i, kind);
      if (start >= end || !in_ram(start, end - start))
        fail("module %u range %lx-%lx", i, start, end);
      else if (has_word(cmdline, "-check-pattern"))
        check_pattern(i, start, end);
      if (kind == 1 && !have_kernel)
        {
          have_kernel = 1;
          memcpy(kernel_cmdline, cmdline, sizeof kernel_cmdline);
        }
      size_t w = first_word_len(cmdline);
      if (!strncmp(cmdline, KS_MODULE_TPM_EVENT_LOG, sizeof KS_MODULE_TPM_EVENT_LOG) && start < end)
        {
          event_log_start = start;
          event_log_end = end;
        }
      if (!strncmp(cmdline, KS_MODULE_BOOT_SEED, sizeof KS_MODULE_BOOT_SEED) && start < end)
        {
          seed_start = start;
          seed_end = end;
        }
      if (!strncmp(cmdline, KS_MODULE_UEFI_MEMMAP, sizeof KS_MODULE_UEFI_MEMMAP) && start < end)
        {
          memmap_start = start;
          memmap_end = end;
        }
      if (w == 17 && !strncmp(cmdline, "expected-cmdlines", 17) && start < end)
        {
          have_expected = 1;
          exp_start = start;
          exp_end = end;
        }
    }
  if (!have_kernel)
    fail("no kernel module in the module information");
  if (have_expected && in_ram(exp_start, exp_end - exp_start))
    compare_with_manifest(mods, count, exp_start, exp_end);
  else
    info("no expected-cmdlines module: command lines not compared");
}

/* ---- the firmware's memory under UEFI --------------------------------- */

/* The UEFI system table lies in memory that the firmware keeps for itself,
   so under UEFI it is found (by its signature and checksum) in a range the
   hand-over describes as taken. While boot services still run, the
   firmware's memory map then says which memory the firmware uses. */
enum
{
  EFI_ST_BOOT_SERVICES = 96,
  EFI_ST_SIZE = 120,
  EFI_BS_GET_MEMORY_MAP = 56,
  EFI_CONVENTIONAL = 7,
  EFI_LOADER_CODE = 1,
  EFI_LOADER_DATA = 2,
};
static const uint64_t EFI_ST_SIGNATURE = 0x5453595320494249ul; /* "IBI SYST" */
static const uint64_t EFI_BS_SIGNATURE = 0x56524553544f4f42ul; /* "BOOTSERV" */

static uint32_t crc32(uint64_t addr, uint32_t size, uint32_t skip)
{
  uint32_t crc = ~0u;
  for (uint32_t i = 0; i < size; i++)
    {
      uint8_t b = i >= skip && i < skip + 4 ? 0 : get_u8(addr + i);
      crc ^= b;
      for (int k = 0; k < 8; k++)
        crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
  return ~crc;
}

/* A system table at a (read only where the caller knows memory is). */
static int is_system_table(uint64_t a)
{
  uint32_t header = get_le32(a + 12);
  return get_le64(a) == EFI_ST_SIGNATURE && get_le32(a + 8) >> 16 == 2 && header >= EFI_ST_SIZE
         && header < 0x1000 && crc32(a, header, 16) == get_le32(a + 16);
}

/* The first system table in the descriptors of the kind (RAM or taken). */
static uint64_t find_system_table(int in_free_ram)
{
  for (unsigned i = 0; i < num_descs; i++)
    {
      const struct desc *d = &descs[i];
      if ((d->type == KS_MD_RAM) != in_free_ram || !in_ram(d->begin, d->end - d->begin + 1))
        continue;
      for (uint64_t a = d->begin; a + 8 <= d->end + 1; a += 8)
        if (*(volatile uint64_t *)(uintptr_t)a == EFI_ST_SIGNATURE && in_ram(a, 0x1000)
            && is_system_table(a)
            && (!in_free_ram || reserved_where_ram(a, a + EFI_ST_SIZE - 1) == 0))
          return a;
    }
  return 0;
}

/* Every page of [begin, end] that is RAM is covered by some descriptor
   that is not RAM. */
static int reserved_where_ram(uint64_t begin, uint64_t end)
{
  for (uint64_t p = begin & ~0xFFFul; p <= end && p >= (begin & ~0xFFFul); p += 0x1000)
    {
      if (!covered_by(KS_MD_RAM, p, p | 0xFFF))
        continue;
      int taken = 0;
      for (unsigned i = 0; i < num_descs && !taken; i++)
        taken = descs[i].type != KS_MD_RAM && descs[i].begin <= p && (p | 0xFFF) <= descs[i].end;
      if (!taken)
        return 0;
    }
  return 1;
}

typedef uint64_t (*efi_get_memory_map_fn)(uint64_t *size, void *map, uint64_t *key,
                                          uint64_t *desc_size, uint32_t *version);
static uint8_t efi_map[32768] __attribute__((aligned(8)));

/* The firmware's descriptors, as ranges. */
static struct fw_range
{
  uint64_t begin, end;
  uint32_t type;
} fw[512];
static unsigned num_fw;

static int fw_is_ram(uint32_t type)
{
  return type == EFI_LOADER_CODE || type == EFI_LOADER_DATA || type == 3 || type == 4
         || type == EFI_CONVENTIONAL;
}

static void read_firmware_map(uint64_t map, uint64_t size, uint64_t desc_size)
{
  num_fw = 0;
  for (uint64_t off = 0; off + desc_size <= size && num_fw < sizeof fw / sizeof fw[0];
       off += desc_size)
    {
      uint64_t pages = get_le64(map + off + 0x18);
      if (!pages)
        continue;
      fw[num_fw].type = get_le32(map + off);
      fw[num_fw].begin = get_le64(map + off + 8);
      fw[num_fw].end = fw[num_fw].begin + pages * 0x1000 - 1;
      num_fw++;
    }
}

/* Whether [begin, end] is covered, piece by piece, by the firmware's RAM
   descriptors (ram = 1) or by the hand-over's RAM descriptors (ram = 0). */
static int covered_by_ram_of(int firmware, uint64_t begin, uint64_t end)
{
  uint64_t p = begin;
  for (;;)
    {
      uint64_t next = 0;
      if (firmware)
        {
          for (unsigned i = 0; i < num_fw && !next; i++)
            if (fw_is_ram(fw[i].type) && fw[i].begin <= p && p <= fw[i].end)
              next = fw[i].end;
        }
      else
        for (unsigned i = 0; i < num_descs && !next; i++)
          if (descs[i].type == KS_MD_RAM && descs[i].begin <= p && p <= descs[i].end)
            next = descs[i].end;
      if (!next)
        return 0;
      if (next >= end)
        return 1;
      p = next + 1;
    }
}

/* Whether the firmware's memory was handed over as taken: each of its
   descriptors of the given kinds that is RAM for the kernel. */
static unsigned check_firmware_ranges(int boot_services_gone)
{
  unsigned bad = 0;
  for (unsigned i = 0; i < num_fw; i++)
    {
      uint32_t t = fw[i].type;
      /* The loader's own image and pool are free once it is gone; once boot
         services are, so is their memory. */
      if (t == EFI_CONVENTIONAL || t == EFI_LOADER_CODE || t == EFI_LOADER_DATA
          || (boot_services_gone && fw_is_ram(t)))
        continue;
      if (!reserved_where_ram(fw[i].begin, fw[i].end))
        {
          fail("firmware memory %lx-%lx (UEFI type %u) not reserved", fw[i].begin, fw[i].end, t);
          bad++;
        }
    }
  return bad;
}

/* With boot services gone the loader hands over the map it left them
   with: the kernel's RAM is exactly the firmware's, and what the firmware
   keeps is taken. */
static void check_final_memory_map(void)
{
  uint64_t st = get_le64(memmap_start), size = get_le64(memmap_start + 8),
           desc_size = get_le64(memmap_start + 16);
  if (memmap_end - memmap_start < 32 || size > memmap_end - memmap_start - 32 || desc_size < 40)
    {
      fail("UEFI memory map module malformed: %lu bytes of %lu-byte descriptors", size, desc_size);
      return;
    }
  read_firmware_map(memmap_start + 32, size, desc_size);
  /* The table lies in memory the firmware keeps, which need not be RAM. */
  int kept = 0;
  for (unsigned i = 0; i < num_fw && !kept; i++)
    kept = !fw_is_ram(fw[i].type) && fw[i].begin <= st && st + EFI_ST_SIZE - 1 <= fw[i].end;
  if (!kept || !is_system_table(st) || !reserved_where_ram(st, st + EFI_ST_SIZE - 1))
    {
      fail("no UEFI system table at %lx in memory the firmware keeps", st);
      return;
    }
  info("UEFI system table at %lx", st);
  if (get_le64(st + EFI_ST_BOOT_SERVICES))
    fail("UEFI boot services still there");
  else
    info("UEFI boot services gone");

  unsigned bad = check_firmware_ranges(1);
  for (unsigned i = 0; i < num_fw; i++)
    if (fw_is_ram(fw[i].type) && !covered_by_ram_of(0, fw[i].begin, fw[i].end))
      {
        fail("firmware RAM %lx-%lx not RAM in the hand-over", fw[i].begin, fw[i].end);
        bad++;
      }
  for (unsigned i = 0; i < num_descs; i++)
    if (descs[i].type == KS_MD_RAM && !covered_by_ram_of(1, descs[i].begin, descs[i].end))
      {
        fail("RAM %lx-%lx not RAM in the firmware's memory map", descs[i].begin, descs[i].end);
        bad++;
      }
  if (!bad)
    info("UEFI memory map: %u descriptors match the hand-over", num_fw);
}

static void check_firmware_memory(void)
{
  if (memmap_start)
    {
      check_final_memory_map();
      return;
    }
  uint64_t st = find_system_table(0);
  if (!st)
    {
      /* Without one in taken memory, a table in free RAM means the
         firmware's memory was handed over as free. */
      st = find_system_table(1);
      if (st)
        fail("UEFI system table at %lx in memory described as free", st);
      else
        info("no UEFI system table: firmware memory not checked");
      return;
    }
  uint64_t bs = get_le64(st + EFI_ST_BOOT_SERVICES);
  info("UEFI system table at %lx", st);
  if (!bs)
    {
      fail("UEFI boot services gone, but no memory map handed over");
      return;
    }

  if (get_le64(bs) != EFI_BS_SIGNATURE)
    {
      fail("UEFI boot services table at %lx malformed", bs);
      return;
    }
  uint64_t size = sizeof efi_map, key = 0, desc_size = 0;
  uint32_t version = 0;
  efi_get_memory_map_fn get_map
      = (efi_get_memory_map_fn)(uintptr_t)get_le64(bs + EFI_BS_GET_MEMORY_MAP);
  uint64_t status = get_map(&size, efi_map, &key, &desc_size, &version);
  if (status || desc_size < 40 || size > sizeof efi_map)
    {
      fail("UEFI memory map unavailable: status %lx", status);
      return;
    }
  read_firmware_map((uintptr_t)efi_map, size, desc_size);
  if (!check_firmware_ranges(0))
    info("UEFI memory map: %u descriptors, firmware memory reserved", num_fw);
}

/* ---- entries of the root pager and the root task ----------------------- */

static uint64_t pager0_ip, roottask_ip;
static int pager0_ok, roottask_ok;

static int check_entry(const char *what, uint64_t ip, unsigned type)
{
  info("%s entry %lx", what, ip);
  if (!ip)
    {
      fail("%s entry not set", what);
      return 0;
    }
  if (!holder(type, ip) || !in_ram(ip, 4))
    {
      fail("%s entry %lx outside its segments", what, ip);
      return 0;
    }
  return 1;
}

/* ---- the kernel options page ------------------------------------------ */

static const struct
{
  const char *text;
  uint32_t flag;
} plain_options[] = {
  { " -wait", KS_KOPT_WAIT },
  { " -serial_esc", KS_KOPT_SERIAL_ESC },
  { " -noserial", KS_KOPT_NOSERIAL },
  { " -noscreen", KS_KOPT_NOSCREEN },
  { " -esc", KS_KOPT_ESC },
  { " -nokdx", KS_KOPT_NOKDX },
  { " -nohlt", KS_KOPT_NOHLT },
  { " -apic", KS_KOPT_APIC },
  { " -loadcnt", KS_KOPT_LOADCNT },
  { " -watchdog", KS_KOPT_WATCHDOG },
  { " -irq0", KS_KOPT_IRQ0 },
  { " -nosfn", KS_KOPT_NOSFN },
  { " -kdx_never_stop", KS_KOPT_KDX_NEVER_STOP },
};

static const char *find_text(const char *hay, const char *needle)
{
  size_t n = strlen(needle);
  for (; *hay; hay++)
    if (!strncmp(hay, needle, n))
      return hay;
  return 0;
}

static int console_from_record;

/* The range of the module information record's module of that name (an
   internal module of the loader), read before anything is checked: the
   console comes first. 0 when there is none. */
static uint64_t internal_module(uint64_t kip, const char *name, uint64_t *end)
{
  uint64_t mbi = get_le64(kip + KS_KIP_MBI_OFF);
  if (!mbi)
    return 0;
  uint64_t mods = get_le64(mbi + KS_MBI_MODS_ADDR_OFF);
  uint32_t count = get_le32(mbi + KS_MBI_MODS_COUNT_OFF);
  for (uint32_t i = 0; i < count && i < KS_MBI_MAX_MODULES; i++)
    {
      uint64_t e = mods + KS_MBI_ENTRY_SIZE * i, cl = get_le64(e + KS_MBI_CMDLINE_OFF);
      size_t n = strlen(name) + 1;
      char text[32];
      if (get_le64(e + KS_MBI_KIND_OFF) != KS_MOD_OTHER || !cl || n > sizeof text)
        continue;
      for (size_t k = 0; k < n; k++)
        text[k] = (char)get_u8(cl + k);
      if (!memcmp(text, name, n))
        {
          *end = get_le64(e + KS_MBI_MOD_END_OFF);
          return get_le64(e + KS_MBI_MOD_START_OFF);
        }
    }
  return 0;
}

/* The ".console-uart" module's data, when it is there and well-formed. */
static int console_module(uint64_t kip, uint64_t *at)
{
  uint64_t end, start = internal_module(kip, KS_MODULE_CONSOLE_UART, &end);
  if (!start || end - start < KS_CUART_SIZE
      || get_le32(start + KS_CUART_MAGIC_OFF) != KS_CUART_MAGIC
      || get_le16(start + KS_CUART_VERSION_OFF) != KS_CUART_VERSION)
    return 0;
  *at = start;
  return 1;
}

static const char *uart_kind_name(unsigned kind)
{
  switch (kind)
    {
    case KS_CUART_KIND_PL011:
      return "PL011";
    case KS_CUART_KIND_SBSA:
      return "SBSA generic UART";
    case KS_CUART_KIND_16550:
      return "16550";
    case KS_CUART_KIND_MINI_UART:
      return "mini UART";
    default:
      return 0;
    }
}

/* What the loader says of the console UART besides the record. */
static void check_console_module(uint64_t kip, uint64_t uart)
{
  uint64_t m;
  if (!console_module(kip, &m))
    {
      fail("no well-formed %s module for the console UART", KS_MODULE_CONSOLE_UART);
      return;
    }
  unsigned kind = get_u8(m + KS_CUART_KIND_OFF), width = get_u8(m + KS_CUART_WIDTH_OFF);
  unsigned shift = get_u8(m + KS_CUART_SHIFT_OFF);
  const char *name = uart_kind_name(kind);
  info("console UART kind %s, %u-byte register access, registers %u bytes apart",
       name ? name : "unknown", width, 1u << shift);
  if (!name)
    fail("console UART kind %u", kind);
  if (width != 1 && width != 2 && width != 4 && width != 8)
    fail("console UART access width %u", width);
  if (shift != get_u8(uart + KS_UART_REG_SHIFT_OFF))
    fail("console UART module stride %u, record shift %u", shift,
         get_u8(uart + KS_UART_REG_SHIFT_OFF));
  if (!covered_by(KS_MD_ROOT, m, m + KS_CUART_SIZE - 1))
    fail("%s module not reserved for the root task", KS_MODULE_CONSOLE_UART);
}

static uint64_t kip_of_options;

static void check_options(uint64_t page)
{
  if (get_le32(page) != KS_KOPT_MAGIC)
    fail("options page magic %x", get_le32(page));
  if (get_le32(page + KS_KOPT_VERSION_OFF) != KS_KOPT_VERSION)
    fail("options page version %u", get_le32(page + KS_KOPT_VERSION_OFF));
  if (get_le32(page + KS_KOPT_NODE_OFF) != 0)
    fail("options page node %u", get_le32(page + KS_KOPT_NODE_OFF));
  uint32_t flags = get_le32(page + KS_KOPT_FLAGS_OFF);
  uint64_t uart = page + KS_KOPT_UART_OFF;
  info("options flags %x, core spin address %lx", flags,
       get_le64(page + KS_KOPT_CORE_SPIN_ADDR_OFF));
  info("console UART %lx irq %u shift %u type %u base rate %u baud %u",
       get_le64(uart + KS_UART_REG_BASE_OFF), get_le16(uart + KS_UART_IRQ_OFF),
       get_u8(uart + KS_UART_REG_SHIFT_OFF), get_u8(uart + KS_UART_ACCESS_OFF),
       get_le32(uart + KS_UART_BASE_RATE_OFF), get_le32(uart + KS_UART_BAUD_OFF));
  if (!console_from_record)
    fail("console UART record unusable");
  else
    check_console_module(kip_of_options, uart);
  for (unsigned i = 0; i < sizeof plain_options / sizeof plain_options[0]; i++)
    if (find_text(kernel_cmdline, plain_options[i].text) && !(flags & plain_options[i].flag))
      fail("option%s on the command line, flag %x not set", plain_options[i].text,
           plain_options[i].flag);
}

/* The loader writes the value of "-utest_opts=" over the placeholder in the
   KIP's feature strings. */
static void check_features(uint64_t kip)
{
  uint64_t s = kip + 16 * (uint64_t)get_u8(kip + KS_KIP_STRINGS_OFF);
  char banner[80];
  if (!read_string(s, banner, sizeof banner))
    {
      fail("KIP version banner unreadable");
      return;
    }
  info("version %s", banner);
  const char *arg = 0;
  for (const char *p = kernel_cmdline; (p = find_text(p, "-utest_opts=")); p++)
    if (p == kernel_cmdline || p[-1] == ' ')
      {
        arg = p + 12;
        break;
      }
  for (s += strlen(banner) + 1; get_u8(s);)
    {
      char feature[80];
      if (!read_string(s, feature, sizeof feature))
        {
          fail("KIP feature string unreadable");
          return;
        }
      if (!strncmp(feature, "utest_opts=", 11))
        {
          info("feature %s", feature);
          size_t a = arg ? first_word_len(arg) : 0, p = strlen(feature) - 11;
          if (arg && strncmp(feature + 11, arg, a < p ? a : p))
            fail("utest_opts placeholder not filled");
        }
      s += strlen(feature) + 1;
    }
}

/* The loader boots node 0 only: node 1's pages must be as built. */
static void check_node1_untouched(void)
{
  uint64_t k = (uintptr_t)kip_node1, o = (uintptr_t)kopts_node1;
  int touched = get_le64(k + KS_KIP_PAGER0_IP_OFF) || get_le64(k + KS_KIP_ROOTTASK_IP_OFF)
                || get_le64(k + KS_KIP_MBI_OFF) || get_u8(k + KS_KIP_PLATFORM_OFF)
                || get_le64(k + KS_KIP_CPU_ID_OFF)
                || get_le64(k + (get_le64(k + KS_KIP_MEM_INFO_OFF) >> 32))
                || get_le32(o + KS_KOPT_FLAGS_OFF)
                || get_le64(o + KS_KOPT_UART_OFF + KS_UART_REG_BASE_OFF);
  if (touched)
    fail("node 1 pages changed");
  else
    info("node 1 pages untouched");
}

/* ---- console and end of the run --------------------------------------- */

static uint64_t cpu_part(void) { return read_midr() & 0xFF0FFFF0; }

/* The console UART from the options page; without a usable record the
   board's usual console, chosen by the CPU as the loader does. */
static void setup_console(uint64_t kip, uint64_t page)
{
  uint64_t uart = page + KS_KOPT_UART_OFF;
  uint64_t base = get_le64(uart + KS_UART_REG_BASE_OFF);
  unsigned shift = get_u8(uart + KS_UART_REG_SHIFT_OFF), type = get_u8(uart + KS_UART_ACCESS_OFF);
  uint64_t m;
  if (get_le32(page) == KS_KOPT_MAGIC && type == KS_UART_ACCESS_MMIO && base && shift <= 4)
    {
      /* The loader's module says which kind of UART it is; without it, a
         guess: PL011s come without divisor base and register shift, the
         16550-like mini UART has both. */
      unsigned kind = console_module(kip, &m) ? get_u8(m + KS_CUART_KIND_OFF) : 0;
      int pl011 = kind ? kind == KS_CUART_KIND_PL011 || kind == KS_CUART_KIND_SBSA
                       : shift == 0 && get_le32(uart + KS_UART_BASE_RATE_OFF) == 0;
      console_use(base, shift, pl011);
      console_from_record = 1;
    }
  else if (cpu_part() == 0x410FD030)
    console_use(0x3F215040, 2, 0);
  else if (cpu_part() == 0x410FD080)
    console_use(0xFE215040, 2, 0);
  else
    console_use(0x107D001000, 0, 1);
}

static void end_run(void) __attribute__((noreturn));
static void end_run(void)
{
  int ok = failures == 0;
  if (ok)
    info("hand-over OK");
  else
    info("hand-over FAILED, %u checks", failures);
  if (has_word(kernel_cmdline, "-semihost-exit"))
    semihost_exit(ok ? 0 : 1);
  info("resetting the board");
  uint64_t periph = cpu_part() == 0x410FD030   ? 0x3F000000
                    : cpu_part() == 0x410FD080 ? 0xFE000000
                                               : 0;
  /* The Pi's watchdog only where the console is the Pi's mini UART: the
     same CPUs run other machines (QEMU's virt), which reset through PSCI. */
  uint64_t uart = get_le64((uintptr_t)kopts_node0 + KS_KOPT_UART_OFF + KS_UART_REG_BASE_OFF);
  if (console_from_record && uart != periph + 0x215040)
    periph = 0;
  if (periph)
    {
      volatile uint32_t *wdog = (volatile uint32_t *)(uintptr_t)(periph + 0x100024);
      volatile uint32_t *rstc = (volatile uint32_t *)(uintptr_t)(periph + 0x10001C);
      *wdog = 0x5A000008;
      *rstc = (*rstc & ~0x30u) | 0x5A000020;
    }
  else
    psci_system_reset();
  for (;;)
    __asm__ volatile("wfe");
}

/* ---- running the programs --------------------------------------------- */

static void run_program(const char *what, uint64_t ip, unsigned type, uint64_t kip)
{
  const struct desc *d = holder(type, ip);
  sync_icache(d->begin, d->end + 1);
  long r = ((sample_entry_fn)(uintptr_t)ip)(kip, console_puts);
  info("%s returned %ld", what, r);
  if (r)
    fail("%s reported an error", what);
}

void kernel_main(uint64_t sctlr) __attribute__((noreturn));
void kernel_main(uint64_t sctlr)
{
  /* Before anything of ours writes to it: the loader zero-fills the part of
     the data segment that the file does not hold. */
  const uint8_t *dirty = 0;
  for (const uint8_t *p = __bss_start; p < __bss_end && !dirty; p++)
    if (*p)
      dirty = p;

  uint64_t kip = (uintptr_t)kip_node0, page = (uintptr_t)kopts_node0;
  setup_console(kip, page);
  kip_of_options = kip;
  info("sample kernel at %lx, EL%lu, KIP at %lx, options at %lx",
       (uint64_t)(uintptr_t)__kernel_start, read_current_el(), kip, page);
  /* Under UEFI the firmware's mapping is still on; a plain start hands over
     with all three off. */
  info("entry state: MMU %s, data cache %s, instruction cache %s", sctlr & 1 ? "on" : "off",
       sctlr & 4 ? "on" : "off", sctlr & 0x1000 ? "on" : "off");

  if (dirty)
    fail("bss not cleared at %p", dirty);

  if (get_le32(kip) != KS_KIP_MAGIC)
    fail("KIP magic %x", get_le32(kip));
  if ((get_le32(kip + KS_KIP_VERSION_OFF) & KS_KIP_VERSION_MASK) != KS_KIP_VERSION)
    fail("KIP version %x", get_le32(kip + KS_KIP_VERSION_OFF));
  if (get_u8(kip + KS_KIP_NODE_OFF) != 0)
    fail("KIP node %u", get_u8(kip + KS_KIP_NODE_OFF));
  char platform[16];
  memcpy(platform, kip_node0 + KS_KIP_PLATFORM_OFF, sizeof platform);
  platform[15] = 0;
  info("platform %s", platform);

  check_descriptors(kip);
  pager0_ip = get_le64(kip + KS_KIP_PAGER0_IP_OFF);
  roottask_ip = get_le64(kip + KS_KIP_ROOTTASK_IP_OFF);
  pager0_ok = check_entry("pager0", pager0_ip, KS_MD_PAGER0);
  roottask_ok = check_entry("roottask", roottask_ip, KS_MD_ROOT);
  if (num_ram)
    check_modules(kip);
  else
    fail("module information not checked");
  info("command line: %s", kernel_cmdline);
  if (event_log_start)
    check_tpm_event_log(event_log_start, event_log_end,
                        strncmp(platform, "uefi", 5) ? 0 : VIRT_TPM_TIS);
  else
    info("no TPM event log");
  if (seed_start)
    check_boot_seed(seed_start, seed_end);
  else
    info("no boot seed");
  check_options(page);
  check_features(kip);
  check_node1_untouched();
  check_firmware_memory();

  if (pager0_ok)
    run_program("pager0", pager0_ip, KS_MD_PAGER0, kip);
  if (roottask_ok)
    run_program("roottask", roottask_ip, KS_MD_ROOT, kip);
  end_run();
}
