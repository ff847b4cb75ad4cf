/* The kernel options pages, one 192-byte record per node. The loader finds
   a node's record by its node field and fills flags, values and the console
   UART description from the kernel command line and the platform. */

#include <kernstart/boot_protocol.h>

	.macro kopts node
	.global	kopts_node\node
kopts_node\node:
	.word	KS_KOPT_MAGIC
	.word	KS_KOPT_VERSION
	.fill	KS_KOPT_NODE_OFF - 8, 1, 0	/* flags, values, UART record, spin address, ... */
	.word	\node			/* node number of this record */
	.endm

	.section .kernel_options, "aw"
	.balign	8
	kopts 0
	kopts 1

	.section .note.GNU-stack, "", %progbits
