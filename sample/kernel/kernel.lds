/* The sample kernel at a fixed address, not position-independent: the
   loader loads it where it is linked. The KIP and the kernel options pages
   lie inside the loaded data and also have program headers of their own,
   through which the loader finds them. */
ENTRY(_start)

PHDRS
{
  text PT_LOAD FLAGS(5);        /* R X */
  data PT_LOAD FLAGS(6);        /* R W */
  kip 0x10 FLAGS(6);            /* kernel info pages */
  kopts 0x11 FLAGS(6);          /* kernel options pages */
}

SECTIONS
{
  /* Where RAM begins elsewhere (QEMU's virt machine), the build links a
     second kernel with KERNEL_BASE. */
  . = DEFINED(KERNEL_BASE) ? KERNEL_BASE : 0x200000;
  __kernel_start = .;
  .text : { *(.text.start) *(.text .text.*) } :text
  /* Segments end 16-byte aligned: the loader's memory descriptors end on
     the last byte of the 1 KiB block that holds a region's second-to-last
     byte, so a segment whose last byte began a block would lose it. */
  .rodata : { *(.rodata .rodata.*) . = ALIGN(16); } :text
  . = ALIGN(4096);
  .kip : { *(.kip) } :data :kip
  .kernel_options : { *(.kernel_options) } :data :kopts
  .data : { *(.data .data.*) } :data
  .bss (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.* COMMON)
    __bss_end = .;
    . = ALIGN(16);
    . += 16384;                 /* the kernel's stack */
    __stack_top = .;
  } :data
  __kernel_end = .;
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
