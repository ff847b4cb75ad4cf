/* The plain start's exception vectors. The loader expects no exception:
   each of the 16 entries hands its number and the syndrome, return and
   fault address registers of the current level to report_exception, which
   prints them and takes the exit path (key prompt, reset). The faulting
   code never resumes, so the report runs on the top of the boot core's
   stack whatever the stack pointer was. An exception taken while one is
   being reported (a console that faults in turn) stops the core. Touches
   memory with aligned accesses only: the MMU may be off. */
	.section .text.exception_vectors, "ax"
	.balign	2048
	.global	_exception_vectors
	.hidden	_exception_vectors
	.type	_exception_vectors, %function
_exception_vectors:
	.irp	n, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
	.balign	128
	mov	x0, #\n
	b	exception_entry
	.endr
	.size	_exception_vectors, . - _exception_vectors

exception_entry:
	adrp	x1, exception_taken
	add	x1, x1, :lo12:exception_taken
	ldr	w2, [x1]
	cbnz	w2, 9f
	mov	w2, #1
	str	w2, [x1]
	adrp	x1, _plain_stack_top
	add	x1, x1, :lo12:_plain_stack_top
	mov	sp, x1
	mrs	x4, currentel
	ubfx	x4, x4, #2, #2
	cmp	x4, #2
	b.eq	2f
	b.hi	3f
	mrs	x1, esr_el1
	mrs	x2, elr_el1
	mrs	x3, far_el1
	b	4f
2:	mrs	x1, esr_el2
	mrs	x2, elr_el2
	mrs	x3, far_el2
	b	4f
3:	mrs	x1, esr_el3
	mrs	x2, elr_el3
	mrs	x3, far_el3
4:	mov	x29, #0
	mov	x30, #0
	bl	report_exception
9:	wfe
	b	9b

	/* In the image's initialised data: valid before the zero-initialised
	   data is cleared. */
	.data
	.balign	4
exception_taken:
	.word	0

	.section .note.GNU-stack, "", %progbits
