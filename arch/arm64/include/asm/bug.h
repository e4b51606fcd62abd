/* The BUG/WARN site: a record in __bug_table and BRK #0x800.  The record's
 * section is linked to the code around the site, so a function the image
 * drops takes its records with it, and the table keeps nothing alive. */
#pragma once

#define __BUG_FLAGS_ASM(flags)                                         \
	".Lbug_site%=: brk #0x800\n"                                  \
	".pushsection __bug_table, \"awo\", %%progbits, .Lbug_site%=\n" \
	".balign 4\n"                                                  \
	"2:	.long .Lbug_site%= - 2b\n"                             \
	"	.long 3f - 2b\n"                                       \
	"	.short %c0\n"                                          \
	"	.short %c1\n"                                          \
	".popsection\n"                                                \
	".pushsection .rodata.str1.1, \"aMS\", %%progbits, 1\n"        \
	"3:	.asciz \"" __FILE__ "\"\n"                             \
	".popsection\n"

#define __WARN_FLAGS(flags) \
	__asm__ volatile(__BUG_FLAGS_ASM(flags) ::"i"(__LINE__), "i"(BUGFLAG_WARNING | (flags)))

#define BUG()                                                                 \
	do {                                                                  \
		__asm__ volatile(__BUG_FLAGS_ASM(0) ::"i"(__LINE__), "i"(0)); \
		__builtin_unreachable();                                      \
	} while (0)
