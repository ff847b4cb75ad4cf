/* void Arch::enable_caches_and_mmu(uint64_t tables, uint64_t mair): turns
   the MMU on at the current exception level with the translation tables at
   tables (4 KiB granule, 40-bit addresses, walks from level 0, as
   Identity_map builds them) and the memory attributes mair, then the data
   and instruction caches. Entered with MMU and caches off, from code the
   tables map onto itself. Whatever the caches still hold from before goes
   first, invalidated without being written back: the loader wrote its data
   and the tables with the caches off, so a line kept from before would hide
   them, and written back it would overwrite them. None of them is dirty:
   the entry cleaned the caches before the loader wrote anything (and
   disable_caches_and_mmu when it turned them off), and with the
   caches off nothing allocates a line. */
#include "ARCH-arm64/dcache_set_way.inc"

	.text
	.balign	4
	.global	_ZN4Arch21enable_caches_and_mmuEmm
	.type	_ZN4Arch21enable_caches_and_mmuEmm, %function
_ZN4Arch21enable_caches_and_mmuEmm:
	mov	x16, x0
	mov	x17, x1

	dcache_set_way isw
	ic	iallu
	dsb	sy
	isb

	/* The output size: 40 bits, or less where the CPU has less. */
	mrs	x2, id_aa64mmfr0_el1
	and	x2, x2, #0xf
	mov	x3, #2
	cmp	x2, x3
	csel	x2, x2, x3, lo
	/* T0SZ 24, walks write-back write-allocate and inner shareable, 4 KiB
	   granule; bit 23 is EPD1 for EL1 and RES1 for EL2 and EL3, and so is
	   bit 31 (TG1 4 KiB for EL1). */
	movz	x4, #(24 | 1 << 8 | 1 << 10 | 3 << 12)
	movk	x4, #((1 << 7 | 1 << 15)), lsl #16
	mrs	x0, currentel
	ubfx	x15, x0, #2, #2
	cmp	x15, #1
	b.eq	1f
	cmp	x15, #3
	b.eq	3f
	/* EL2: with E2H set its TCR has the EL1 format. */
	mrs	x5, hcr_el2
	tbnz	x5, #34, 2f
	orr	x4, x4, x2, lsl #16	/* PS */
	b	4f
2:	orr	x4, x4, x2, lsl #32	/* IPS */
4:	msr	mair_el2, x17
	msr	tcr_el2, x4
	msr	ttbr0_el2, x16
	isb
	tlbi	alle2
	dsb	sy
	isb
	mrs	x6, sctlr_el2
	b	5f
3:	orr	x4, x4, x2, lsl #16	/* PS */
	msr	mair_el3, x17
	msr	tcr_el3, x4
	msr	ttbr0_el3, x16
	isb
	tlbi	alle3
	dsb	sy
	isb
	mrs	x6, sctlr_el3
	b	5f
1:	orr	x4, x4, x2, lsl #32	/* IPS */
	msr	mair_el1, x17
	msr	tcr_el1, x4
	msr	ttbr0_el1, x16
	isb
	tlbi	vmalle1
	dsb	sy
	isb
	mrs	x6, sctlr_el1

	/* M, C and I on; no alignment check, no write-implies-execute-never. */
5:	mov	x7, #0x1005
	orr	x6, x6, x7
	mov	x7, #(1 << 1)
	orr	x7, x7, #(1 << 19)
	bic	x6, x6, x7
	cmp	x15, #1
	b.eq	6f
	cmp	x15, #3
	b.eq	7f
	msr	sctlr_el2, x6
	b	8f
6:	msr	sctlr_el1, x6
	b	8f
7:	msr	sctlr_el3, x6
8:	isb
	ret
	.size	_ZN4Arch21enable_caches_and_mmuEmm, . - _ZN4Arch21enable_caches_and_mmuEmm

	.section .note.GNU-stack, "", %progbits
