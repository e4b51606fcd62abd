/* /proc/cmdline: the saved boot command line. */
#include "internal.h"
#include <vemar/seq_file.h>
#include <vemar/init.h>

namespace {
int cmdline_proc_show(struct seq_file *m, void *)
{
	seq_puts(m, saved_command_line);
	seq_putc(m, '\n');
	return 0;
}

} // namespace

extern "C" int __init proc_cmdline_init(void)
{
	proc_create_single("cmdline", 0, nullptr, cmdline_proc_show);
	return 0;
}
fs_initcall(proc_cmdline_init);
