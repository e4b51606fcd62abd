/* /proc/interrupts: positions 0 to the number of interrupts, the last one
 * for the architecture's lines; the interrupt layer writes each. */
#include "internal.h"
#include <vemar/seq_file.h>
#include <vemar/irq.h>
#include <vemar/init.h>

namespace {
void *int_seq_start(struct seq_file *, loff_t *pos)
{
	return *pos <= nr_irqs ? pos : nullptr;
}

void *int_seq_next(struct seq_file *, void *, loff_t *pos)
{
	++*pos;
	return *pos <= nr_irqs ? pos : nullptr;
}

void int_seq_stop(struct seq_file *, void *) {}

const struct seq_operations int_seq_ops = {
	.start = int_seq_start,
	.stop = int_seq_stop,
	.next = int_seq_next,
	.show = show_interrupts,
};
} // namespace

extern "C" int __init proc_interrupts_init(void)
{
	proc_create_seq("interrupts", 0, nullptr, &int_seq_ops);
	return 0;
}
fs_initcall(proc_interrupts_init);
