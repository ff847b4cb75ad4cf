/* Entry of the sample root task, a position-independent program: the loader
   may place it away from its link address (the "reloc" attribute asks for
   that). Before any C code runs it applies its own relative relocations
   for the distance between where it runs and where it was linked. */

#define R_AARCH64_RELATIVE 1027

	.section .text.start, "ax"
	.global _start
_start:				/* x0 = KIP, x1 = line writer */
	stp	x29, x30, [sp, #-32]!
	mov	x29, sp
	stp	x0, x1, [sp, #16]
	adrp	x2, __image_start	/* where we run (pc-relative) */
	add	x2, x2, :lo12:__image_start
	adrp	x3, __link_base		/* where we were linked (a constant) */
	ldr	x3, [x3, :lo12:__link_base]
	sub	x4, x2, x3		/* x4 = distance moved */
	adrp	x5, __rela_start
	add	x5, x5, :lo12:__rela_start
	adrp	x6, __rela_end
	add	x6, x6, :lo12:__rela_end
1:	cmp	x5, x6
	b.hs	2f
	ldp	x7, x8, [x5]		/* r_offset, r_info */
	ldr	x9, [x5, #16]		/* r_addend */
	cmp	x8, #R_AARCH64_RELATIVE
	b.ne	3f			/* nothing else is expected in a static program */
	add	x9, x9, x4
	str	x9, [x7, x4]
	add	x5, x5, #24
	b	1b
2:	ldp	x0, x1, [sp, #16]
	mov	x2, x4
	bl	roottask_main
	ldp	x29, x30, [sp], #32
	ret
3:	mov	x0, #-2
	ldp	x29, x30, [sp], #32
	ret

	.section .note.GNU-stack, "", %progbits
