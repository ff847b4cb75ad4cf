/* The kernel options pages, one 192-byte record per node. The loader finds
   a node's record by its node field and fills flags, values and the console
   UART description from the kernel command line and the platform. */

#define KOPT_MAGIC	0x51374B43	/* "C", "K", "7", "Q" */
#define KOPT_VERSION	4

	.macro kopts node
	.global	kopts_node\node
kopts_node\node:
	.word	KOPT_MAGIC
	.word	KOPT_VERSION
	.fill	188 - 8, 1, 0		/* flags, values, UART record, spin address, ... */
	.word	\node			/* 188: node number of this record */
	.endm

	.section .kernel_options, "aw"
	.balign	8
	kopts 0
	kopts 1

	.section .note.GNU-stack, "", %progbits
