/* Exception-table entries for kernel accesses that may fault.  Each entry
 * is two self-relative 32-bit offsets: the instruction that may fault and
 * the code to resume at.  The entry's section is linked to the code that
 * holds the instruction, so a function the image drops takes its entries
 * with it. */
#pragma once

#include <vemar/types.h>

#ifdef __ASSEMBLER__
	/* insn may fault; on a fault execution continues at fixup. */
	.macro _asm_extable, insn, fixup
	.pushsection __ex_table, "ao", %progbits, \insn
	.balign 4
	.long (\insn - .)
	.long (\fixup - .)
	.popsection
	.endm
#else
#define __ASM_EXTABLE(insn, fixup)                                     \
	".pushsection __ex_table, \"ao\", %%progbits, " insn "\n"     \
	".balign 4\n"                                                  \
	".long (" insn " - .)\n"                                       \
	".long (" fixup " - .)\n"                                      \
	".popsection\n"

struct pt_regs;

__BEGIN_DECLS
bool fixup_exception(struct pt_regs *regs);
__END_DECLS

/* Loads that return -14 (and a zero value) instead of faulting. */
#define DEFINE_NOFAULT_LOAD(name, type, insn)                                                \
	static inline int name(type *val, const void *addr)                                  \
	{                                                                                    \
		int err = 0;                                                                 \
		u64 v;                                                                       \
		__asm__ volatile(".Lnf_ld%=: " insn " %w[v], [%[a]]\n"                        \
				 "	b .Lnf_done%=\n"                                      \
				 ".Lnf_fix%=: mov %w[e], #-14\n"                             \
				 "	mov %[v], #0\n"                                       \
				 ".Lnf_done%=:\n" __ASM_EXTABLE(".Lnf_ld%=", ".Lnf_fix%=")     \
				 : [v] "=&r"(v), [e] "+r"(err)                                \
				 : [a] "r"(addr)                                              \
				 : "memory");                                                 \
		*val = (type)v;                                                              \
		return err;                                                                  \
	}
DEFINE_NOFAULT_LOAD(get_kernel_nofault_u8, u8, "ldrb")
DEFINE_NOFAULT_LOAD(get_kernel_nofault_u16, u16, "ldrh")
DEFINE_NOFAULT_LOAD(get_kernel_nofault_u32, u32, "ldr")

static inline int get_kernel_nofault_u64(u64 *val, const void *addr)
{
	int err = 0;
	u64 v;
	__asm__ volatile(".Lnf_ld%=: ldr %[v], [%[a]]\n"
			 "	b .Lnf_done%=\n"
			 ".Lnf_fix%=: mov %w[e], #-14\n"
			 "	mov %[v], #0\n"
			 ".Lnf_done%=:\n" __ASM_EXTABLE(".Lnf_ld%=", ".Lnf_fix%=")
			 : [v] "=&r"(v), [e] "+r"(err)
			 : [a] "r"(addr)
			 : "memory");
	*val = v;
	return err;
}
#endif
