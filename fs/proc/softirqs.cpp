/* /proc/softirqs: per-CPU counts of each soft-interrupt kind. */
#include "internal.h"
#include <vemar/seq_file.h>
#include <vemar/kernel_stat.h>
#include <vemar/cpumask.h>
#include <vemar/init.h>

namespace {
int show_softirqs(struct seq_file *p, void *)
{
	int i, j;

	seq_puts(p, "                    ");
	for_each_possible_cpu(i)
		seq_printf(p, "CPU%-8d", i);
	seq_putc(p, '\n');
	for (i = 0; i < (int)NR_SOFTIRQS; i++) {
		seq_printf(p, "%12s:", softirq_to_name[i]);
		for_each_possible_cpu(j)
			seq_printf(p, " %10u", kstat_softirqs_cpu((unsigned)i, j));
		seq_putc(p, '\n');
	}
	return 0;
}

} // namespace

extern "C" int __init proc_softirqs_init(void)
{
	proc_create_single("softirqs", 0, nullptr, show_softirqs);
	return 0;
}
fs_initcall(proc_softirqs_init);
