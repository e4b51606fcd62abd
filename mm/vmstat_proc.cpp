/* /proc/vmstat: a snapshot of the 157 VM counters taken at the start of
 * each read, one "name value" line each, then the retired counter
 * "nr_unstable" that readers still expect. */
#include <vemar/vmstat.h>
#include <vemar/seq_file.h>
#include <vemar/proc_fs.h>
#include <vemar/slab.h>
#include <vemar/init.h>

namespace {
constexpr int FIRST_NUMA = NR_VM_ZONE_STAT_ITEMS;
constexpr int FIRST_NODE = FIRST_NUMA + NR_VM_NUMA_EVENT_ITEMS;
constexpr int FIRST_WB = FIRST_NODE + NR_VM_NODE_STAT_ITEMS;
constexpr int FIRST_EVENT = FIRST_WB + NR_VM_WRITEBACK_STAT_ITEMS;
static_assert(FIRST_NODE == 17 && FIRST_WB == 56 && FIRST_EVENT == 58);

bool is_huge_node_item(int item)
{
	return item == NR_SHMEM_THPS || item == NR_SHMEM_PMDMAPPED || item == NR_FILE_THPS ||
	       item == NR_FILE_PMDMAPPED || item == NR_ANON_THPS;
}

unsigned long nonneg(long v) { return v < 0 ? 0 : (unsigned long)v; }

void *vmstat_start(struct seq_file *m, loff_t *pos)
{
	unsigned long *v;

	if (*pos >= NR_VMSTAT_ITEMS)
		return nullptr;
	v = (unsigned long *)kmalloc_array(NR_VMSTAT_ITEMS, sizeof(unsigned long), GFP_KERNEL);
	m->private_data = v;
	if (!v)
		return ERR_PTR(-ENOMEM);
	for (int i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++)
		v[i] = nonneg(atomic_long_read(&vm_zone_stat[i]));
	for (int i = 0; i < NR_VM_NUMA_EVENT_ITEMS; i++)
		v[FIRST_NUMA + i] = (unsigned long)atomic_long_read(&vm_numa_event[i]);
	for (int i = 0; i < NR_VM_NODE_STAT_ITEMS; i++) {
		v[FIRST_NODE + i] = nonneg(atomic_long_read(&vm_node_stat[i]));
		if (is_huge_node_item(i))
			v[FIRST_NODE + i] >>= 9;
	}
	/* No dirty-limit computation yet: both thresholds read 0. */
	v[FIRST_WB + NR_DIRTY_THRESHOLD] = 0;
	v[FIRST_WB + NR_DIRTY_BG_THRESHOLD] = 0;
	all_vm_events(v + FIRST_EVENT);
	v[FIRST_EVENT + PGPGIN] /= 2;
	v[FIRST_EVENT + PGPGOUT] /= 2;
	return (unsigned long *)m->private_data + *pos;
}

void *vmstat_next(struct seq_file *m, void *, loff_t *pos)
{
	(*pos)++;
	if (*pos >= NR_VMSTAT_ITEMS)
		return nullptr;
	return (unsigned long *)m->private_data + *pos;
}

int vmstat_show(struct seq_file *m, void *arg)
{
	unsigned long *l = (unsigned long *)arg;
	unsigned long off = (unsigned long)(l - (unsigned long *)m->private_data);

	seq_puts(m, vmstat_text[off]);
	seq_put_decimal_ull(m, " ", *l);
	seq_putc(m, '\n');
	if (off == NR_VMSTAT_ITEMS - 1)
		seq_puts(m, "nr_unstable 0\n");
	return 0;
}

void vmstat_stop(struct seq_file *m, void *)
{
	kfree(m->private_data);
	m->private_data = nullptr;
}

const struct seq_operations vmstat_op = {
	.start = vmstat_start,
	.stop = vmstat_stop,
	.next = vmstat_next,
	.show = vmstat_show,
};

} // namespace

extern "C" int __init vmstat_proc_init(void)
{
	proc_create_seq("vmstat", 0444, nullptr, &vmstat_op);
	return 0;
}
fs_initcall(vmstat_proc_init);
