// The fields of an ELF64 file that the loader and the image tool read:
// byte offsets, little-endian (read them through bytes.h). The one place
// they are written down; tests/build checks that no second copy appears.
#pragma once

#include "types.h"

namespace Elf {

// The identification bytes.
constexpr unsigned MAGIC_SIZE = 4; // "\177ELF"
constexpr unsigned EI_CLASS = 4;
constexpr unsigned EI_DATA = 5;
constexpr uint8_t ELFCLASS64 = 2;
constexpr uint8_t ELFCLASS32 = 1;
constexpr uint8_t ELFDATA2LSB = 1;
constexpr uint8_t ELFDATA2MSB = 2;

// The file header.
constexpr unsigned EHDR_SIZE = 0x40;
constexpr unsigned E_TYPE = 0x10;      // 16 bits
constexpr unsigned E_MACHINE = 0x12;   // 16 bits
constexpr unsigned E_ENTRY = 0x18;     // 64 bits
constexpr unsigned E_PHOFF = 0x20;     // 64 bits
constexpr unsigned E_SHOFF = 0x28;     // 64 bits
constexpr unsigned E_PHENTSIZE = 0x36; // 16 bits
constexpr unsigned E_PHNUM = 0x38;     // 16 bits
constexpr unsigned E_SHENTSIZE = 0x3a; // 16 bits
constexpr unsigned E_SHNUM = 0x3c;     // 16 bits
constexpr unsigned E_SHSTRNDX = 0x3e;  // 16 bits: the section of the section names
constexpr uint16_t ET_EXEC = 2;
constexpr uint16_t ET_DYN = 3;
constexpr uint16_t EM_AARCH64 = 183;

// A program header.
constexpr unsigned P_TYPE = 0x00;    // 32 bits
constexpr unsigned P_FLAGS = 0x04;   // 32 bits
constexpr unsigned P_OFFSET = 0x08;  // 64 bits
constexpr unsigned P_VADDR = 0x10;   // 64 bits
constexpr unsigned P_PADDR = 0x18;   // 64 bits
constexpr unsigned P_FILESZ = 0x20;  // 64 bits
constexpr unsigned P_MEMSZ = 0x28;   // 64 bits
constexpr unsigned P_ALIGN = 0x30;   // 64 bits
constexpr unsigned PHDR_SIZE = 0x38; // e_phentsize of ELF64: p_type up to p_align

// Program header types the loader distinguishes, and the access flags.
constexpr uint32_t PT_NULL = 0;
constexpr uint32_t PT_LOAD = 1;
constexpr uint32_t PT_DYNAMIC = 2;
constexpr uint32_t PT_KIP = 0x10;
constexpr uint32_t PT_KERNEL_OPTIONS = 0x11;
constexpr uint32_t PF_X = 0x1;
constexpr uint32_t PF_W = 0x2;
constexpr uint32_t PF_R = 0x4;

// A section header.
constexpr unsigned SHDR_SIZE = 0x40;
constexpr unsigned SHDR_UP_TO_SIZE = 0x28; // sh_name up to sh_size
constexpr unsigned SH_NAME = 0x00;         // 32 bits, into the section name table
constexpr unsigned SH_TYPE = 0x04;         // 32 bits
constexpr unsigned SH_ADDR = 0x10;         // 64 bits
constexpr unsigned SH_OFFSET = 0x18;       // 64 bits
constexpr unsigned SH_SIZE = 0x20;         // 64 bits
constexpr unsigned SH_LINK = 0x28;         // 32 bits
constexpr uint32_t SHT_PROGBITS = 1;
constexpr uint32_t SHT_SYMTAB = 2;
constexpr uint32_t SHT_DYNSYM = 11;

// A symbol of a symbol table.
constexpr unsigned SYM_SIZE = 24;
constexpr unsigned ST_NAME = 0;  // 32 bits, into the linked string table
constexpr unsigned ST_INFO = 4;  // 8 bits: binding << 4 | type (STB_, STT_)
constexpr unsigned ST_VALUE = 8; // 64 bits
constexpr unsigned ST_SIZE = 16; // 64 bits
constexpr unsigned STB_LOCAL = 0;
constexpr unsigned STT_FUNC = 2;
constexpr unsigned STT_FILE = 4; // its name is a source file's; its file's locals follow

} // namespace Elf
