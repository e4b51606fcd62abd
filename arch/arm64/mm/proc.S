/* Translation-table switches that cannot run from the tables they change:
 * these live in the identity-mapped text and are entered at their physical
 * address with the identity map in TTBR0. */
#include <asm/assembler.h>

	.section ".idmap.text", "ax"

/* x0: physical address of the new TTBR1 table.  TTBR1 points at the empty
 * table while the old translations are invalidated, so no walk can mix the
 * two; interrupts stay masked across the switch. */
SYM_FUNC_START(idmap_cpu_replace_ttbr1)
	mrs x2, daif
	msr daifset, #0xf
	adrp x1, reserved_pg_dir
	msr ttbr1_el1, x1
	isb
	tlbi vmalle1
	dsb nsh
	isb
	msr ttbr1_el1, x0
	isb
	msr daif, x2
	ret
SYM_FUNC_END(idmap_cpu_replace_ttbr1)
