/* Exception-table fix-up for a kernel-mode fault: resume at the entry's
 * fix-up code.  The BPF JIT's own table joins with the JIT. */
#include <vemar/extable.h>
#include <asm/extable.h>
#include <asm/ptrace.h>

bool fixup_exception(struct pt_regs *regs)
{
	const struct exception_table_entry *ex = search_exception_tables(instruction_pointer(regs));
	if (!ex)
		return false;
	regs->pc = ex_to_fixup(ex);
	return true;
}
