/* The first instruction of the plain board image. The firmware enters it
   with the MMU off, x0 to x3 as it prepared them (x0: the device tree). Only
   the boot core (all affinity fields 0) goes on; any other core that gets
   here waits for good. Before anything is written to memory the boot core
   cleans and invalidates the data caches by set/way: with the caches off
   at this level the loader's writes (its stack, its zero-initialised data,
   its translation tables) go to memory, and a dirty line left by the
   firmware would later be written back over them; cleaned now, the
   firmware's data reaches memory first instead. Then it installs the
   loader's exception vectors at its exception level (a fault is reported,
   never a silent hang) and makes FP and SIMD usable there (the firmware
   may leave them trapped), gets the stack inside the image and calls
   plain_start with x0 to x3 unchanged. */
#include "ARCH-arm64/dcache_set_way.inc"

	.section .text.plain_entry, "ax"
	.balign	4
	.global	_plain_entry
	.type	_plain_entry, %function
_plain_entry:
	mrs	x4, mpidr_el1
	ubfx	x5, x4, #32, #8		/* Aff3 */
	and	x4, x4, #0xffffff	/* Aff2..Aff0 */
	orr	x4, x4, x5
	cbnz	x4, 9f

	mov	x19, x0
	mov	x20, x1
	mov	x21, x2
	mov	x22, x3
	dcache_set_way cisw
	ic	iallu
	dsb	sy
	isb

	adr	x4, _exception_vectors
	mrs	x5, currentel
	ubfx	x5, x5, #2, #2
	cmp	x5, #2
	b.eq	2f
	b.hi	3f
	msr	vbar_el1, x4
	b	4f
2:	msr	vbar_el2, x4
	b	4f
3:	msr	vbar_el3, x4
4:	isb
	bl	_ZN4Arch9enable_fpEv

	adrp	x4, _plain_stack_top
	add	x4, x4, :lo12:_plain_stack_top
	mov	sp, x4
	mov	x0, x19
	mov	x1, x20
	mov	x2, x21
	mov	x3, x22
	mov	x29, #0
	mov	x30, #0
	bl	plain_start
9:	wfe
	b	9b
	.size	_plain_entry, . - _plain_entry

	.section .note.GNU-stack, "", %progbits
