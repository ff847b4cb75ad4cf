/* A stand-in for the Raspberry Pi 5's firmware on QEMU's board-less "none"
   machine with a Cortex-A76 (no EL3): enters the plain image at 0x80000 at
   EL1, with the device tree address in x0, MMU and caches off and FP and
   SIMD trapped (CPACR_EL1.FPEN 0, as a firmware may leave it; built with
   -DFP_ENABLED they are not). The stub stays at EL2 under it: the loader
   owns the exception vectors of its own level, so the stub sees it through
   stage 2 translation, which maps the RAM (0 to 2 GiB), then 1 GiB of
   addresses where no memory is (from 2 GiB on: an access there ends in an
   external abort that the loader takes itself), and nothing else. An access
   to the PL011 page at 0x107d001000 faults to the stub, which completes it
   as the UART would: a byte written to the data register goes out through
   semihosting, every read gives 0 (transmitter idle, a key '\0' waiting).
   The loader's reset (PSCI SYSTEM_RESET through SMC) goes to QEMU's own
   PSCI, the stand-in for the firmware's resident part at EL3 (the test
   sets the CPU's psci-conduit): with -no-reboot the run ends with status
   0. Any other exception that reaches the stub is reported with its
   syndrome and ends the run with status 0x66. Loaded at 0x40000, in memory
   the test's device tree reserves. */
	.equ	PL011, 0x107d001000
#ifndef TREE
#define TREE 0x08000000	/* where the device tree is; -DTREE=... moves it */
#endif
	.equ	STACK_TOP, 0x50000
	/* Stage 2 block: normal write-back memory, read/write, inner
	   shareable, accessed. */
	.equ	S2_BLOCK, 0x7fd

	.text
	.global	_start
_start:
	ldr	x0, =STACK_TOP
	mov	sp, x0
	adr	x0, vectors
	msr	vbar_el2, x0

	/* Stage 2: 39-bit addresses from a level-1 table; output 40 bits. */
	ldr	x0, =(25 | 1 << 6 | 1 << 8 | 1 << 10 | 3 << 12 | 2 << 16 | 1 << 31)
	msr	vtcr_el2, x0
	adr	x0, stage2
	msr	vttbr_el2, x0
	/* EL1 in AArch64, stage 2 on. */
	ldr	x0, =(1 << 31 | 1 << 0)
	msr	hcr_el2, x0
	mov	x0, #3			/* EL1 reaches the counter and timer */
	msr	cnthctl_el2, x0
	msr	cntvoff_el2, xzr
	isb
	tlbi	vmalls12e1
	dsb	sy
	isb

	ldr	x0, =0x30d00800		/* RES1 bits; MMU and caches off */
	msr	sctlr_el1, x0
#ifdef FP_ENABLED
	mov	x0, #(3 << 20)
#else
	mov	x0, #0
#endif
	msr	cpacr_el1, x0
	mov	x0, #0x3c5		/* EL1h, DAIF masked */
	msr	spsr_el2, x0
	ldr	x0, =0x80000
	msr	elr_el2, x0
	isb
	ldr	x0, =TREE
	mov	x1, #0
	mov	x2, #0
	mov	x3, #0
	eret

	.balign	2048
vectors:
	.rept	16
	.balign	128
	b	handler
	.endr

handler:
	sub	sp, sp, #272
	stp	x0, x1, [sp, #0]
	stp	x2, x3, [sp, #16]
	stp	x4, x5, [sp, #32]
	stp	x6, x7, [sp, #48]
	stp	x8, x9, [sp, #64]
	stp	x10, x11, [sp, #80]
	stp	x12, x13, [sp, #96]
	stp	x14, x15, [sp, #112]
	stp	x16, x17, [sp, #128]
	stp	x18, x19, [sp, #144]
	stp	x20, x21, [sp, #160]
	stp	x22, x23, [sp, #176]
	stp	x24, x25, [sp, #192]
	stp	x26, x27, [sp, #208]
	stp	x28, x29, [sp, #224]
	str	x30, [sp, #240]
	str	xzr, [sp, #248]		/* the value of register 31 (zero) */

	mrs	x19, esr_el2
	mrs	x20, far_el2
	mrs	x21, elr_el2
	lsr	x0, x19, #26
	cmp	x0, #0x24		/* data abort from EL1 */
	b.ne	fatal
	and	x0, x19, #0x3c
	cmp	x0, #0x04		/* translation fault, any level */
	b.ne	fatal
	ldr	x0, =PL011
	sub	x22, x20, x0
	cmp	x22, #0x1000
	b.hs	fatal
	/* The loader maps itself one to one: its address is the physical one. */
	ldr	w0, [x21]		/* a single load or store: Rt in bits 4..0 */
	and	x23, x0, #0x1f
	tbnz	x19, #6, 1f		/* a write */
	cmp	x23, #31
	b.eq	done
	str	xzr, [sp, x23, lsl #3]
	b	done
1:	cbnz	x22, done		/* only the data register */
	ldr	x0, [sp, x23, lsl #3]
	strb	w0, [sp, #256]
	mov	x0, #3			/* SYS_WRITEC */
	add	x1, sp, #256
	hlt	#0xf000
done:
	add	x21, x21, #4
	msr	elr_el2, x21
	ldp	x0, x1, [sp, #0]
	ldp	x2, x3, [sp, #16]
	ldp	x4, x5, [sp, #32]
	ldp	x6, x7, [sp, #48]
	ldp	x8, x9, [sp, #64]
	ldp	x10, x11, [sp, #80]
	ldp	x12, x13, [sp, #96]
	ldp	x14, x15, [sp, #112]
	ldp	x16, x17, [sp, #128]
	ldp	x18, x19, [sp, #144]
	ldp	x20, x21, [sp, #160]
	ldp	x22, x23, [sp, #176]
	ldp	x24, x25, [sp, #192]
	ldp	x26, x27, [sp, #208]
	ldp	x28, x29, [sp, #224]
	ldr	x30, [sp, #240]
	add	sp, sp, #272
	eret

/* "STUB: exception ESR <esr> FAR <far> ELR <elr>", then the exit. */
fatal:
	adr	x0, msg_esr
	bl	puts
	mov	x0, x19
	bl	puthex
	adr	x0, msg_far
	bl	puts
	mov	x0, x20
	bl	puthex
	adr	x0, msg_elr
	bl	puts
	mov	x0, x21
	bl	puthex
	adr	x0, msg_nl
	bl	puts
	adr	x1, exit_block
	mov	x0, #0x18		/* SYS_EXIT */
	hlt	#0xf000
3:	b	3b

puts:
	mov	x1, x0
	mov	x0, #4			/* SYS_WRITE0 */
	hlt	#0xf000
	ret

/* x0 as 16 hexadecimal digits. */
puthex:
	sub	sp, sp, #32
	mov	x2, #60
	mov	x3, sp
1:	lsr	x4, x0, x2
	and	x4, x4, #0xf
	cmp	x4, #10
	add	x5, x4, #'0'
	add	x6, x4, #('a' - 10)
	csel	x4, x5, x6, lo
	strb	w4, [x3], #1
	subs	x2, x2, #4
	b.ge	1b
	strb	wzr, [x3]
	mov	x1, sp
	mov	x0, #4
	hlt	#0xf000
	add	sp, sp, #32
	ret

	.balign	8
exit_block:
	.quad	0x20026, 0x66
msg_esr:
	.asciz	"STUB: exception ESR "
msg_far:
	.asciz	" FAR "
msg_elr:
	.asciz	" ELR "
msg_nl:
	.asciz	"\n"

	.balign	4096
stage2:
	.quad	0x00000000 | S2_BLOCK
	.quad	0x40000000 | S2_BLOCK
	.quad	0x400000000 | S2_BLOCK	/* no memory there */
	.fill	509, 8, 0

	.section .note.GNU-stack, "", %progbits
