/* Entry of the sample kernel and the few things C cannot do: the switch to
   the kernel's own stack, reading system registers, ending the run. */

	.section .text.start, "ax"
	.global _start
_start:
	/* Entered by a plain call from the loader, on the firmware's stack and
	   with the MMU as the firmware left it; nothing is expected to return. */
	adrp	x9, __stack_top
	add	x9, x9, :lo12:__stack_top
	mov	sp, x9
	/* The system control register as the loader left it, for the check of
	   the entry state. */
	mrs	x9, CurrentEL
	ubfx	x9, x9, #2, #2
	cmp	x9, #2
	b.eq	2f
	b.hi	3f
	mrs	x0, sctlr_el1
	b	4f
2:	mrs	x0, sctlr_el2
	b	4f
3:	mrs	x0, sctlr_el3
4:	bl	kernel_main
1:	wfe
	b	1b

	.text
	.global read_midr
read_midr:
	mrs	x0, midr_el1
	ret

	.global read_current_el
read_current_el:
	mrs	x0, CurrentEL
	lsr	x0, x0, #2
	and	x0, x0, #3
	ret

	.global read_ctr
read_ctr:
	mrs	x0, ctr_el0
	ret

/* void sync_icache(uint64_t begin, uint64_t end): make code that was written
   through the data cache visible to instruction fetch. */
	.global sync_icache
sync_icache:
	mrs	x3, ctr_el0
	ubfx	x3, x3, #16, #4		/* DminLine: log2 of the line in words */
	mov	x2, #4
	lsl	x2, x2, x3
	sub	x3, x2, #1
	bic	x0, x0, x3
1:	cmp	x0, x1
	b.hs	2f
	dc	cvau, x0
	add	x0, x0, x2
	b	1b
2:	dsb	ish
	ic	iallu
	dsb	ish
	isb
	ret

/* void semihost_exit(uint64_t code): SYS_EXIT with ADP_Stopped_ApplicationExit.
   Only called when the kernel's command line asked for it: without a
   debugger or emulator listening, hlt raises an exception. */
	.global semihost_exit
semihost_exit:
	sub	sp, sp, #16
	mov	x1, #0x0026
	movk	x1, #0x2, lsl #16
	stp	x1, x0, [sp]
	mov	x1, sp
	mov	x0, #0x18
	hlt	#0xf000
	add	sp, sp, #16
	ret

/* void psci_system_reset(void): returns only if the firmware refuses. */
	.global psci_system_reset
psci_system_reset:
	mov	x0, #0x0009
	movk	x0, #0x8400, lsl #16
	smc	#0
	ret

	.section .note.GNU-stack, "", %progbits
