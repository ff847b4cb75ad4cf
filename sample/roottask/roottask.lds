/* The sample root task: position-independent (it has a dynamic segment),
   linked at LINK_BASE and able to run anywhere. */
ENTRY(_start)
LINK_BASE = 0x600000;

PHDRS
{
  text PT_LOAD FLAGS(5);
  data PT_LOAD FLAGS(6);
  dynamic PT_DYNAMIC FLAGS(6);
}

SECTIONS
{
  . = LINK_BASE;
  __image_start = .;
  .text : { *(.text.start) *(.text .text.*) } :text
  .rodata : {
    *(.rodata .rodata.*)
    . = ALIGN(8);
    __link_base = .;
    QUAD(LINK_BASE)     /* a plain number: relocation leaves it alone */
  } :text
  .dynsym : { *(.dynsym) } :text
  .dynstr : { *(.dynstr) } :text
  .hash : { *(.hash) } :text
  .gnu.hash : { *(.gnu.hash) } :text
  .rela.dyn : {
    __rela_start = .;
    *(.rela.dyn) *(.rela.*)
    __rela_end = .;
  } :text
  . = ALIGN(0x10000);
  .dynamic : { *(.dynamic) } :data :dynamic
  .data.rel.ro : { *(.data.rel.ro .data.rel.ro.*) } :data
  .got : { *(.got) *(.got.plt) } :data
  .data : { *(.data .data.*) } :data
  .bss : { *(.bss .bss.* COMMON) } :data
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.interp) }
}
