/* Code alternatives: a default instruction sequence with a record naming a
 * capability and a replacement of the same length, copied over the default
 * once the capability is known to be present (arch/arm64/kernel/
 * alternative.cpp).  Callback records (capability ARM64_CB_PATCH) name a
 * function that writes the sequence itself.
 *
 *	asm(ALTERNATIVE("nop", "msr pan, #0", ARM64_CAP_PAN));
 */
#pragma once

#include <vemar/types.h>
#include <vemar/compiler.h>
#include <asm/cpufeature.h>

/* 12 bytes, in ".altinstructions" (also the format of modules). */
struct alt_instr {
	s32 orig_offset; /* to the default instructions */
	s32 alt_offset;	 /* to the replacement, or the callback */
	u16 cpufeature;	 /* capability number, or ARM64_CB_PATCH */
	u8 orig_len;
	u8 alt_len;
};
static_assert(sizeof(struct alt_instr) == 12);

typedef void (*alternative_cb_t)(struct alt_instr *alt, __le32 *origptr, __le32 *updptr, int nr_inst);

#define ALTINSTR_ENTRY(cap)                     \
	" .word 661b - .\n"                     \
	" .word 663f - .\n"                     \
	" .hword " __stringify(cap) "\n"        \
	" .byte 662b-661b\n"                    \
	" .byte 664f-663f\n"

#define ALTINSTR_ENTRY_CB(cap, cb)              \
	" .word 661b - .\n"                     \
	" .word " __stringify(cb) "- .\n"       \
	" .hword " __stringify(cap) "\n"        \
	" .byte 662b-661b\n"                    \
	" .byte 664f-663f\n"

/* The two sequences must be of one length: the .org lines fail to
 * assemble otherwise. */
#define ALTERNATIVE(oldinstr, newinstr, cap)                        \
	"661:\n\t" oldinstr "\n"                                    \
	"662:\n"                                                    \
	".pushsection .altinstructions, \"a\"\n"                    \
	".balign 4\n" ALTINSTR_ENTRY(cap) ".popsection\n"           \
	".pushsection .altinstr_replacement, \"ax\"\n"              \
	"663:\n\t" newinstr "\n"                                    \
	"664:\n\t"                                                  \
	".org . - (664b-663b) + (662b-661b)\n\t"                    \
	".org . - (662b-661b) + (664b-663b)\n"                      \
	".popsection\n"

#define ALTERNATIVE_CB(oldinstr, cb)                                \
	"661:\n\t" oldinstr "\n"                                    \
	"662:\n"                                                    \
	".pushsection .altinstructions, \"a\"\n"                    \
	".balign 4\n" ALTINSTR_ENTRY_CB(ARM64_CB_PATCH, cb) ".popsection\n" \
	"663:\n"                                                    \
	"664:\n"

__BEGIN_DECLS
void apply_boot_alternatives(void);
void apply_alternatives_all(void);
void apply_alternatives_module(void *start, size_t length);
bool alternative_is_applied(u16 cpufeature);
__END_DECLS
