/* A static key's test site: a B to the out-of-line target when the key's
 * state asks for the jump, a NOP otherwise.  The jump-label core calls this
 * under its own mutex, so the unsynchronised patcher suffices. */
#include <vemar/jump_label.h>
#include <asm/insn.h>

void arch_jump_label_transform(struct jump_entry *entry, enum jump_label_type type)
{
	unsigned long pc = jump_entry_code(entry);
	u32 insn = type == JUMP_LABEL_JMP
			   ? aarch64_insn_gen_branch_imm(pc, jump_entry_target(entry), AARCH64_INSN_BRANCH_NOLINK)
			   : aarch64_insn_gen_nop();
	aarch64_insn_patch_text_nosync((void *)pc, insn);
}

/* The image already holds a NOP wherever one belongs. */
void arch_jump_label_transform_static(struct jump_entry *, enum jump_label_type)
{
}
