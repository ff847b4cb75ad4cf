/* Layout of the plain board image (kernstart.bin): a raw binary that the
   Raspberry Pi firmware loads and enters at 0x80000, with no firmware
   services behind it. The same markers as in the UEFI image bound the
   loader's own code and data; the stack of the boot core lies inside them,
   after the zero-initialised data, so that the regions list covers it and
   clearing the zero-initialised data leaves it alone. The boot image payload
   that the image tool appends lies behind _kernstart_end, which is also the
   end of the file. */
OUTPUT_FORMAT("elf64-littleaarch64")
OUTPUT_ARCH(aarch64)
ENTRY(_plain_entry)
SECTIONS
{
  . = 0x80000;
  ImageBase = .;
  .text : {
    _text = .;
    _kernstart_start = .;
    KEEP(*(.text.plain_entry))
    *(.text .text.*)
    *(.srodata .rodata .rodata.*)
    . = ALIGN(16);
  }
  _etext = .;
  .data : ALIGN(4096) {
    _data = .;
    *(.sdata .data .data1 .data.* .data.rel.ro*)
    . = ALIGN(8);
    __preinit_array_start = .;
    KEEP(*(.preinit_array))
    __preinit_array_end = .;
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
    __ctors_start = .;
    KEEP(*(SORT(.ctors.*)))
    KEEP(*(.ctors))
    __ctors_end = .;
    *(.got.plt)
    *(.got)
    . = ALIGN(16);
    _bss = .;
    *(.sbss .scommon .dynbss .bss .bss.* COMMON)
    . = ALIGN(16);
    _bss_end = .;
    _plain_stack_bottom = .;
    . += 0x10000;
    _plain_stack_top = .;
    _kernstart_end = .;
  }
  _edata = .;
  /* Thread-local data: only its offsets matter (the thread pointer points
     at a static area), so its zero-initialised part occupies nothing here. */
  .tdata : { *(.tdata .tdata.*) }
  .tbss : { *(.tbss .tbss.*) }
  /DISCARD/ : {
    *(.rel.reloc) *(.eh_frame) *(.note.GNU-stack) *(.note.gnu.build-id)
    *(.fini_array*) *(.dtors*) *(.interp) *(.dynamic) *(.dynsym) *(.dynstr) *(.hash) *(.gnu.hash)
  }
  .comment 0 : { *(.comment) }
}
