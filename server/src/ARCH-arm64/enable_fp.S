/* void Arch::enable_fp(): FP and SIMD instructions no longer trapped at
   the current exception level (EL1: CPACR_EL1.FPEN; EL2: CPTR_EL2.TFP, or
   its FPEN where HCR_EL2.E2H gives it CPACR's format; EL3: CPTR_EL3.TFP).
   The loader's own code uses no FP register, but the C library's formatted
   output saves q0 to q7 on entry. A leaf that uses x0 and x1 only and no
   memory: the plain entry calls it before it has a stack. */
	.text
	.balign	4
	.global	_ZN4Arch9enable_fpEv
	.type	_ZN4Arch9enable_fpEv, %function
_ZN4Arch9enable_fpEv:
	mrs	x0, currentel
	ubfx	x0, x0, #2, #2
	cmp	x0, #2
	b.eq	2f
	b.hi	3f
	mrs	x0, cpacr_el1
	orr	x0, x0, #(3 << 20)
	msr	cpacr_el1, x0
	b	4f
2:	mrs	x1, hcr_el2
	mrs	x0, cptr_el2
	tbnz	x1, #34, 1f
	bic	x0, x0, #(1 << 10)
	msr	cptr_el2, x0
	b	4f
1:	orr	x0, x0, #(3 << 20)
	msr	cptr_el2, x0
	b	4f
3:	mrs	x0, cptr_el3
	bic	x0, x0, #(1 << 10)
	msr	cptr_el3, x0
4:	isb
	ret
	.size	_ZN4Arch9enable_fpEv, . - _ZN4Arch9enable_fpEv

	.section .note.GNU-stack, "", %progbits
