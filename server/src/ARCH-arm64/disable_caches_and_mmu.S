/* void Arch::disable_caches_and_mmu(): turns MMU, data cache and instruction
   cache off at the current exception level, then cleans and invalidates the
   data caches by set/way up to the level of coherence, invalidates the
   instruction cache and the TLBs. Runs with exceptions masked, from
   identity-mapped code, and touches no memory on the way: once the caches
   are off nothing can bring a line back, so what follows reads and writes
   memory as it is and finds no stale line when caches are turned on again. */
#include "ARCH-arm64/dcache_set_way.inc"

	.text
	.balign	4
	.global	_ZN4Arch22disable_caches_and_mmuEv
	.type	_ZN4Arch22disable_caches_and_mmuEv, %function
_ZN4Arch22disable_caches_and_mmuEv:
	mov	x2, #0x1005		/* SCTLR.I | SCTLR.C | SCTLR.M */
	mrs	x0, currentel
	ubfx	x15, x0, #2, #2
	cmp	x15, #3
	b.eq	3f
	cmp	x15, #2
	b.eq	2f
	mrs	x1, sctlr_el1
	bic	x1, x1, x2
	msr	sctlr_el1, x1
	b	4f
2:	mrs	x1, sctlr_el2
	bic	x1, x1, x2
	msr	sctlr_el2, x1
	b	4f
3:	mrs	x1, sctlr_el3
	bic	x1, x1, x2
	msr	sctlr_el3, x1
4:	isb

	dcache_set_way cisw

	ic	iallu
	cmp	x15, #3
	b.eq	6f
	cmp	x15, #2
	b.eq	5f
	tlbi	vmalle1
	b	7f
5:	tlbi	alle2
	b	7f
6:	tlbi	alle3
7:	dsb	sy
	isb
	ret
	.size	_ZN4Arch22disable_caches_and_mmuEv, . - _ZN4Arch22disable_caches_and_mmuEv

	.section .note.GNU-stack, "", %progbits
