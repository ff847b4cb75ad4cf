#include "core_file.h"

#include <elf.h>
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "phys.h"
#include "region.h"
#include "sim_machine.h"

namespace {

constexpr uint64_t PAGE = 4096;
uint8_t const zero_page[PAGE] = {};

uint64_t page_up(uint64_t a) { return (a + PAGE - 1) & ~(PAGE - 1); }

bool write_all(int fd, void const *p, size_t n, uint64_t off)
{
  uint8_t const *b = static_cast<uint8_t const *>(p);
  while (n)
    {
      ssize_t w = pwrite(fd, b, n, off_t(off));
      if (w < 0)
        {
          if (errno == EINTR)
            continue;
          return false;
        }
      b += w;
      n -= size_t(w);
      off += uint64_t(w);
    }
  return true;
}

// The region's bytes at off: page by page, leaving zero pages (and what the
// machine does not have) as holes.
bool write_memory(int fd, uint64_t begin, uint64_t size, uint64_t off)
{
  for (uint64_t done = 0; done < size;)
    {
      uint64_t const a = begin + done;
      uint64_t n = ((a | (PAGE - 1)) + 1) - a;
      if (n > size - done)
        n = size - done;
      if (Sim::is_ram(a, n))
        {
          void const *p = phys_map(a, n);
          if (memcmp(p, zero_page, n) != 0 && !write_all(fd, p, n, off + done))
            return false;
        }
      done += n;
    }
  return true;
}

} // namespace

bool write_core_file(int fd)
{
  Elf64_Phdr ph[RAM_LIST_CAPACITY];
  unsigned count = 0;
  uint64_t off = 0;
  for (Region const *r = ram_list.begin(); r && r != ram_list.end(); ++r)
    {
      uint64_t const size = r->end() - r->begin() + 1;
      if (size == 0 || count == RAM_LIST_CAPACITY)
        continue; // all of the 64-bit space: no file holds it
      Elf64_Phdr &p = ph[count++];
      memset(&p, 0, sizeof(p));
      p.p_type = PT_LOAD;
      p.p_flags = PF_R | PF_W | PF_X;
      p.p_vaddr = p.p_paddr = r->begin();
      p.p_filesz = p.p_memsz = size;
      p.p_align = PAGE;
    }

  // Each segment's offset agrees with its address modulo the page size.
  off = page_up(sizeof(Elf64_Ehdr) + count * sizeof(Elf64_Phdr));
  for (unsigned i = 0; i < count; ++i)
    {
      ph[i].p_offset = page_up(off) + (ph[i].p_paddr & (PAGE - 1));
      off = ph[i].p_offset + ph[i].p_filesz;
    }

  Elf64_Ehdr eh;
  memset(&eh, 0, sizeof(eh));
  memcpy(eh.e_ident, ELFMAG, SELFMAG);
  eh.e_ident[EI_CLASS] = ELFCLASS64;
  eh.e_ident[EI_DATA] = ELFDATA2LSB;
  eh.e_ident[EI_VERSION] = EV_CURRENT;
  eh.e_ident[EI_OSABI] = ELFOSABI_NONE;
  eh.e_type = ET_CORE;
  eh.e_machine = EM_AARCH64;
  eh.e_version = EV_CURRENT;
  eh.e_phoff = count ? sizeof(Elf64_Ehdr) : 0;
  eh.e_ehsize = sizeof(Elf64_Ehdr);
  eh.e_phentsize = sizeof(Elf64_Phdr);
  eh.e_phnum = uint16_t(count);

  if (!write_all(fd, &eh, sizeof(eh), 0) || !write_all(fd, ph, count * sizeof(ph[0]), sizeof(eh)))
    return false;
  for (unsigned i = 0; i < count; ++i)
    if (!write_memory(fd, ph[i].p_paddr, ph[i].p_filesz, ph[i].p_offset))
      return false;
  // The file ends where the last segment does, even over a trailing hole.
  return ftruncate(fd, off_t(off)) == 0;
}
