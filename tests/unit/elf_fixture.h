// Small byte builders for ELF executables and kernel records in the tests:
// an ELF64 AArch64 header, program headers, segment bytes, placed into
// simulated RAM as a boot module.
#pragma once

#include <string.h>

#include <string>
#include <vector>

#include "boot_modules.h"
#include "bytes.h"
#include "phys.h"

namespace Elf_fixture {

struct Segment
{
  uint32_t type = 1;
  uint32_t flags = 0x5; // R X
  uint64_t paddr = 0;
  uint64_t memsz = 0;
  uint64_t align = 0x1000;
  std::vector<uint8_t> data; // the file bytes (p_filesz = their count)
  uint64_t vaddr = 0;
  // Where the bytes go in the file; 0: next 8-byte boundary after the last.
  uint64_t file_offset = 0;
};

struct Elf
{
  uint64_t entry = 0;
  std::vector<Segment> segments;
  uint8_t elf_class = 2;
  uint8_t encoding = 1;
  uint16_t machine = 183;
  uint64_t phoff = 0x40; // program headers right behind the header
  uint16_t phentsize = 0x38;

  std::vector<uint8_t> bytes() const
  {
    std::vector<uint8_t> f(0x40 + segments.size() * phentsize, 0);
    f[0] = 0x7f, f[1] = 'E', f[2] = 'L', f[3] = 'F';
    f[4] = elf_class, f[5] = encoding, f[6] = 1;
    put_le16(&f[0x10], 2);
    put_le16(&f[0x12], machine);
    put_le64(&f[0x18], entry);
    put_le64(&f[0x20], phoff);
    put_le16(&f[0x36], phentsize);
    put_le16(&f[0x38], uint16_t(segments.size()));
    if (f.size() < phoff + segments.size() * phentsize)
      f.resize(phoff + segments.size() * phentsize);
    for (size_t i = 0; i < segments.size(); ++i)
      {
        Segment const &s = segments[i];
        uint64_t off = s.file_offset ? s.file_offset : (f.size() + 7) & ~uint64_t(7);
        if (f.size() < off + s.data.size())
          f.resize(off + s.data.size());
        if (!s.data.empty())
          memcpy(f.data() + off, s.data.data(), s.data.size());
        uint8_t *ph = &f[phoff + i * phentsize];
        put_le32(ph, s.type);
        put_le32(ph + 4, s.flags);
        put_le64(ph + 8, off);
        put_le64(ph + 0x10, s.vaddr ? s.vaddr : s.paddr);
        put_le64(ph + 0x18, s.paddr);
        put_le64(ph + 0x20, s.data.size());
        put_le64(ph + 0x28, s.memsz);
        put_le64(ph + 0x30, s.align);
      }
    return f;
  }
};

// Copies bytes into simulated RAM at addr and describes them as a module.
inline Module place(uint64_t addr, std::vector<uint8_t> const &bytes, char const *name,
                    uint8_t const *attributes = nullptr)
{
  memcpy(phys_map(addr, bytes.size()), bytes.data(), bytes.size());
  Module m;
  m.start = addr;
  m.end = addr + bytes.size();
  m.name = name;
  m.attributes = attributes;
  return m;
}

inline std::vector<uint8_t> pattern(size_t n, uint8_t seed = 1)
{
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = uint8_t(seed + i * 7);
  return v;
}

inline uint8_t *ram(uint64_t addr, uint64_t n = 1)
{
  return static_cast<uint8_t *>(phys_map(addr, n));
}

// A kernel info page at addr as a kernel image brings it: magic, version
// word, node, the descriptor area at 0x400 with the given slots, and the
// version banner followed by the feature strings at 0x800.
inline void make_kip(uint64_t addr, uint8_t node, std::vector<std::string> const &features,
                     uint32_t slots = 8, uint32_t version = 0x87004444)
{
  uint8_t *k = ram(addr, 0x1000);
  memset(k, 0, 0x1000);
  put_le32(k, 0x4be63751);
  put_le32(k + 8, version);
  k[0x10] = 0x80;
  k[0x19] = node;
  put_le64(k + 0xa8, (uint64_t(0x400) << 32) | slots);
  char *s = reinterpret_cast<char *>(k + 0x800);
  strcpy(s, "Tovaro 1.0");
  s += strlen(s) + 1;
  for (std::string const &f : features)
    {
      strcpy(s, f.c_str());
      s += f.size() + 1;
    }
}

// What a panic adds behind its message.
inline std::string const panic_tail = "\n\n\e[1mKey press reboots...\e[m\nRebooting.\n\n";

} // namespace Elf_fixture
