/* The kernel info pages, one per node, in consecutive 4 KiB pages of their
   own segment. The loader fills the entry addresses, the memory
   descriptors, the module information address and the platform name of the
   page of each node it boots; everything else is ours. */

#define KIP_MAGIC	0x4BE63751	/* "Q7", 0xE6, "K" */
#define KIP_VERSION	0x87004444
#define DESC_OFFSET	0x300		/* memory descriptor array */
#define DESC_SLOTS	48
#define STRINGS_OFFSET	0x600		/* version-string area */

	.macro kip node
	.balign	4096
	.global	kip_node\node
kip_node\node:
	.word	KIP_MAGIC
	.word	0
	.word	KIP_VERSION
	.word	0
	.byte	STRINGS_OFFSET / 16	/* 0x010: where the strings start, in 16 bytes */
	.org	kip_node\node + 0x019
	.byte	\node			/* node number */
	.org	kip_node\node + 0x0a8
	.quad	DESC_SLOTS | (DESC_OFFSET << 32)
	.org	kip_node\node + DESC_OFFSET
	.fill	DESC_SLOTS * 16, 1, 0	/* empty slots end the descriptor list */
	.org	kip_node\node + STRINGS_OFFSET
	.asciz	"Kernstart sample kernel 1.0"	/* version banner */
	.asciz	"arm:hyp"			/* runs at EL2, as entered */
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
