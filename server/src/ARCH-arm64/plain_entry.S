/* The first instruction of the plain board image. The firmware enters it
   with the MMU off, x0 to x3 as it prepared them (x0: the device tree). Only
   the boot core (all affinity fields 0) goes on; any other core that gets
   here waits for good. The boot core gets the stack inside the image and
   calls plain_start with x0 to x3 unchanged. */
	.section .text.plain_entry, "ax"
	.balign	4
	.global	_plain_entry
	.type	_plain_entry, %function
_plain_entry:
	mrs	x4, mpidr_el1
	ubfx	x5, x4, #32, #8		/* Aff3 */
	and	x4, x4, #0xffffff	/* Aff2..Aff0 */
	orr	x4, x4, x5
	cbnz	x4, 1f
	adrp	x4, _plain_stack_top
	add	x4, x4, :lo12:_plain_stack_top
	mov	sp, x4
	mov	x29, #0
	mov	x30, #0
	bl	plain_start
1:	wfe
	b	1b
	.size	_plain_entry, . - _plain_entry

	.section .note.GNU-stack, "", %progbits
