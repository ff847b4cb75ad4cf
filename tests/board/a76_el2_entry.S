/* The plain image entered at EL2 on QEMU's board-less "none" machine with a
   Cortex-A76, as the Raspberry Pi 5's firmware enters it: x0 the device
   tree, MMU and caches off. The loader then owns the exception vectors of
   EL2, so nothing can stand in for its UART here: the test gives the
   machine RAM at the PL011's page, where the console's bytes vanish and
   the flag register reads 0 (ready). What the run shows is how it ends:
   the sample kernel's semihosting exit (0: every hand-over check passed),
   or, through the loader's reset (QEMU's PSCI, the firmware's resident
   part), a second entry here, which ends the run with status 0x52. Loaded
   at 0x40000, in memory the test's device tree reserves. */
	.equ	TREE, 0x08000000
	.equ	BOOTED, 0x4f000		/* RAM no file covers: kept across resets */
	.equ	MAGIC, 0x544f4f42

	.text
	.global	_start
_start:
	ldr	x4, =BOOTED
	ldr	w5, [x4]
	ldr	w6, =MAGIC
	cmp	w5, w6
	b.eq	again
	str	w6, [x4]
	ldr	x0, =TREE
	mov	x1, #0
	mov	x2, #0
	mov	x3, #0
	ldr	x4, =0x80000
	br	x4

again:
	adr	x1, exit_reset
	mov	x0, #0x18		/* SYS_EXIT */
	hlt	#0xf000
1:	b	1b

	.balign	8
exit_reset:
	.quad	0x20026, 0x52

	.section .note.GNU-stack, "", %progbits
