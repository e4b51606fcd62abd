/* The test site of a static key: one instruction, a NOP or a B to the
 * out-of-line path, recorded in "__jump_table" with the key's address plus
 * the branch sense in its low bit (include/vemar/jump_label.h). */
#pragma once

#include <vemar/types.h>

struct static_key;

#define JUMP_LABEL_NOP_SIZE 4

/* The site starts as a no-op: it falls through until patched. */
static __always_inline bool arch_static_branch(struct static_key *key, bool branch)
{
	__asm__ goto("1:	nop\n"
		     "	.pushsection __jump_table, \"aw\"\n"
		     "	.balign 8\n"
		     "	.long 1b - ., %l[l_yes] - .\n"
		     "	.quad %c0 - .\n"
		     "	.popsection\n"
		     :
		     : "i"(&((char *)key)[branch])
		     :
		     : l_yes);
	return false;
l_yes:
	return true;
}

/* The site starts as a branch: it jumps until patched. */
static __always_inline bool arch_static_branch_jump(struct static_key *key, bool branch)
{
	__asm__ goto("1:	b %l[l_yes]\n"
		     "	.pushsection __jump_table, \"aw\"\n"
		     "	.balign 8\n"
		     "	.long 1b - ., %l[l_yes] - .\n"
		     "	.quad %c0 - .\n"
		     "	.popsection\n"
		     :
		     : "i"(&((char *)key)[branch])
		     :
		     : l_yes);
	return false;
l_yes:
	return true;
}
