/* void Arch::disable_caches_and_mmu(): cleans the data caches by set/way up
   to the level of coherence, invalidates the instruction cache, and turns
   MMU, data cache and instruction cache off at the current exception level.
   Runs with exceptions masked; until the last step the MMU stays on, so the
   code keeps running at its own (identity-mapped) addresses. */
	.text
	.balign	4
	.global	_ZN4Arch22disable_caches_and_mmuEv
	.type	_ZN4Arch22disable_caches_and_mmuEv, %function
_ZN4Arch22disable_caches_and_mmuEv:
	mrs	x0, clidr_el1
	ubfx	x1, x0, #24, #3		/* level of coherence */
	mov	x2, #0			/* cache level n */
1:	cmp	x2, x1
	b.ge	5f
	add	x3, x2, x2, lsl #1
	lsr	x4, x0, x3
	and	x4, x4, #7		/* type of level n */
	cmp	x4, #2			/* data, separate or unified */
	b.lt	4f
	lsl	x5, x2, #1		/* 2n: level n, data side */
	msr	csselr_el1, x5
	isb
	mrs	x6, ccsidr_el1
	and	x7, x6, #7
	add	x7, x7, #4		/* log2 of the line length */
	ubfx	x8, x6, #3, #10		/* ways - 1 */
	ubfx	x9, x6, #13, #15	/* sets - 1 */
	clz	w10, w8			/* way field position */
	mov	x11, x8			/* way, from the highest */
2:	mov	x12, x9			/* set, from the highest */
3:	lsl	x13, x11, x10
	orr	x13, x13, x5
	lsl	x14, x12, x7
	orr	x13, x13, x14
	dc	csw, x13
	subs	x12, x12, #1
	b.ge	3b
	subs	x11, x11, #1
	b.ge	2b
4:	add	x2, x2, #1
	b	1b
5:	dsb	sy

	ic	iallu
	dsb	sy
	isb

	mov	x2, #0x1005		/* SCTLR.I | SCTLR.C | SCTLR.M */
	mrs	x0, currentel
	ubfx	x0, x0, #2, #2
	cmp	x0, #3
	b.eq	7f
	cmp	x0, #2
	b.eq	6f
	mrs	x1, sctlr_el1
	bic	x1, x1, x2
	msr	sctlr_el1, x1
	b	8f
6:	mrs	x1, sctlr_el2
	bic	x1, x1, x2
	msr	sctlr_el2, x1
	b	8f
7:	mrs	x1, sctlr_el3
	bic	x1, x1, x2
	msr	sctlr_el3, x1
8:	isb
	ret
	.size	_ZN4Arch22disable_caches_and_mmuEv, . - _ZN4Arch22disable_caches_and_mmuEv

	.section .note.GNU-stack, "", %progbits
