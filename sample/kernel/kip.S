/* The kernel info pages, one per node, in consecutive 4 KiB pages of their
   own segment. The loader fills the entry addresses, the memory
   descriptors, the module information address and the platform name of the
   page of each node it boots; everything else is ours. */

#include <kernstart/boot_protocol.h>

#define DESC_OFFSET	0x300		/* memory descriptor array */
#define DESC_SLOTS	48
#define STRINGS_OFFSET	0x600		/* version-string area */

	.macro kip node
	.balign	4096
	.global	kip_node\node
kip_node\node:
	.word	KS_KIP_MAGIC
	.org	kip_node\node + KS_KIP_VERSION_OFF
	.word	KS_KIP_VERSION
	.org	kip_node\node + KS_KIP_STRINGS_OFF
	.byte	STRINGS_OFFSET / 16	/* where the strings start, in 16 bytes */
	.org	kip_node\node + KS_KIP_NODE_OFF
	.byte	\node			/* node number */
	.org	kip_node\node + KS_KIP_MEM_INFO_OFF
	.quad	DESC_SLOTS | (DESC_OFFSET << 32)
	.org	kip_node\node + DESC_OFFSET
	.fill	DESC_SLOTS * KS_MD_SIZE, 1, 0	/* empty slots end the descriptor list */
	.org	kip_node\node + STRINGS_OFFSET
	.asciz	"Kernstart sample kernel 1.0"	/* version banner */
	.asciz	KS_FEATURE_EL2			/* runs at EL2, as entered */
	.asciz	"sample:check-handover"
	/* room for the loader's "-utest_opts=" value */
	.asciz	"utest_opts=................................"
	.byte	0			/* end of the strings */
	.org	kip_node\node + 4096
	.endm

	.section .kip, "aw"
	kip 0
	kip 1

	.section .note.GNU-stack, "", %progbits
