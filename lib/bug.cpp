/* The BUG/WARN table: each BRK #0x800 site has one 12-byte record giving
 * the trap's position, the source file and line and how it behaves.  The
 * trap handler asks report_bug what the trap was and whether to go on. */
#include <vemar/bug.h>
#include <vemar/panic.h>
#include <vemar/printk.h>

namespace {

unsigned long bug_addr(const struct bug_record *bug)
{
	return (unsigned long)bug + (long)bug->trap_offset;
}

/* The kernel's table, between its two linker bounds. */
const struct bug_record *bug_table_start = __start___bug_table;
const struct bug_record *bug_table_stop = __stop___bug_table;

} // namespace

/* Every BRK #0x800 the kernel executes is one of its own sites. */
bool is_valid_bugaddr(unsigned long addr)
{
	return true;
}

const struct bug_record *find_bug(unsigned long bugaddr)
{
	for (const struct bug_record *bug = bug_table_start; bug < bug_table_stop; bug++)
		if (bugaddr == bug_addr(bug))
			return bug;
	/* Modules with their own tables come with the module loader. */
	return nullptr;
}

void bug_get_file_line(const struct bug_record *bug, const char **file, unsigned int *line)
{
	*file = bug->file_offset ? (const char *)bug + bug->file_offset : nullptr;
	*line = bug->line;
}

enum bug_trap_type report_bug(unsigned long bugaddr, struct pt_regs *regs)
{
	if (!is_valid_bugaddr(bugaddr))
		return BUG_TRAP_TYPE_NONE;
	const struct bug_record *bug = find_bug(bugaddr);
	if (!bug)
		return BUG_TRAP_TYPE_NONE;

	const char *file;
	unsigned int line;
	bug_get_file_line(bug, &file, &line);
	bool warning = bug->flags & BUGFLAG_WARNING;
	bool once = bug->flags & BUGFLAG_ONCE;
	bool done = bug->flags & BUGFLAG_DONE;
	bool no_cut = bug->flags & BUGFLAG_NO_CUT_HERE;

	if (warning && once) {
		if (done)
			return BUG_TRAP_TYPE_WARN;
		/* The only writer of the record; the table lives in writable
		 * data for this. */
		((struct bug_record *)bug)->flags |= BUGFLAG_DONE;
	}
	if (!no_cut)
		printk(KERN_DEFAULT "------------[ cut here ]------------\n");
	if (warning) {
		__warn(file, (int)line, (void *)bugaddr, BUG_GET_TAINT(bug), regs, nullptr, nullptr);
		return BUG_TRAP_TYPE_WARN;
	}
	if (file)
		pr_crit("kernel BUG at %s:%u!\n", file, line);
	else
		pr_crit("Kernel BUG at %pB [verbose debug info unavailable]\n", (void *)bugaddr);
	return BUG_TRAP_TYPE_BUG;
}

void generic_bug_clear_once(void)
{
	for (const struct bug_record *bug = bug_table_start; bug < bug_table_stop; bug++)
		((struct bug_record *)bug)->flags &= ~BUGFLAG_DONE;
}
