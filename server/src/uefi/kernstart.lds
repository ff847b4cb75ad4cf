/* Layout of the UEFI board image. gnu-efi's crt0 supplies the PE header at
   the image base and declares two sections, .text and .data; everything the
   firmware must load lies inside them. The constructor tables and the
   zero-initialised data sit inside .data (the firmware loads no .bss), and
   the markers bound the loader's own code and data: the relocation records
   and the boot image payload that the image tool appends lie behind
   _kernstart_end. */
OUTPUT_FORMAT("elf64-littleaarch64")
OUTPUT_ARCH(aarch64)
ENTRY(_start)
SECTIONS
{
  .text 0x0 : {
    _text = .;
    _kernstart_start = .;
    *(.text.head)
    *(.text .text.*)
    *(.srodata .rodata .rodata.*)
    . = ALIGN(16);
  }
  _etext = .;
  _text_size = . - _text;
  .dynamic : { *(.dynamic) }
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
    _kernstart_end = .;
  }
  .rela.dyn : { *(.rela.dyn) }
  .rela.plt : { *(.rela.plt) }
  .rela.got : { *(.rela.got) }
  .rela.data : { *(.rela.data) *(.rela.data*) }
  . = ALIGN(512);
  _edata = .;
  _data_size = . - _data;

  . = ALIGN(4096);
  .dynsym : { *(.dynsym) }
  . = ALIGN(4096);
  .dynstr : { *(.dynstr) }
  /DISCARD/ : {
    *(.rel.reloc) *(.eh_frame) *(.note.GNU-stack) *(.note.gnu.build-id)
    *(.fini_array*) *(.dtors*)
  }
  .comment 0 : { *(.comment) }
}
