/* The text layouts of the system information files, apart from the
 * gathering of their figures so that the bytes can be checked from fixed
 * records. */
#include <vemar/proc_sysinfo.h>
#include <vemar/seq_file.h>

namespace {
void show_val_kb(struct seq_file *m, const char *s, unsigned long num)
{
	seq_printf(m, "%s%8lu kB\n", s, num << 2);
}

constexpr unsigned long LOAD_INT(unsigned long x) { return x >> 11; }
constexpr unsigned long LOAD_FRAC(unsigned long x) { return ((x & 2047) * 100) >> 11; }
} // namespace

void meminfo_render(struct seq_file *m, const struct meminfo_figures *f)
{
	static const char *const lru_labels[5] = { "Inactive(anon): ", "Active(anon):   ", "Inactive(file): ",
						   "Active(file):   ", "Unevictable:    " };
	show_val_kb(m, "MemTotal:       ", f->total);
	show_val_kb(m, "MemFree:        ", f->free);
	show_val_kb(m, "MemAvailable:   ", f->available);
	show_val_kb(m, "Buffers:        ", f->buffers);
	show_val_kb(m, "Cached:         ", f->cached);
	show_val_kb(m, "SwapCached:     ", f->swapcached);
	show_val_kb(m, "Active:         ", f->lru[1] + f->lru[3]);
	show_val_kb(m, "Inactive:       ", f->lru[0] + f->lru[2]);
	show_val_kb(m, lru_labels[1], f->lru[1]);
	show_val_kb(m, lru_labels[0], f->lru[0]);
	show_val_kb(m, lru_labels[3], f->lru[3]);
	show_val_kb(m, lru_labels[2], f->lru[2]);
	show_val_kb(m, lru_labels[4], f->lru[4]);
	show_val_kb(m, "Mlocked:        ", f->mlocked);
	show_val_kb(m, "SwapTotal:      ", f->swap_total);
	show_val_kb(m, "SwapFree:       ", f->swap_free);
	show_val_kb(m, "Dirty:          ", f->dirty);
	show_val_kb(m, "Writeback:      ", f->writeback);
	show_val_kb(m, "AnonPages:      ", f->anon);
	show_val_kb(m, "Mapped:         ", f->mapped);
	show_val_kb(m, "Shmem:          ", f->shmem);
	show_val_kb(m, "KReclaimable:   ", f->slab_reclaimable + f->kreclaimable_misc);
	show_val_kb(m, "Slab:           ", f->slab_reclaimable + f->slab_unreclaimable);
	show_val_kb(m, "SReclaimable:   ", f->slab_reclaimable);
	show_val_kb(m, "SUnreclaim:     ", f->slab_unreclaimable);
	seq_printf(m, "KernelStack:    %8lu kB\n", f->kernel_stack_kb);
	show_val_kb(m, "PageTables:     ", f->pagetables);
	show_val_kb(m, "NFS_Unstable:   ", 0);
	show_val_kb(m, "Bounce:         ", f->bounce);
	show_val_kb(m, "WritebackTmp:   ", f->writeback_tmp);
	show_val_kb(m, "CommitLimit:    ", f->commit_limit);
	show_val_kb(m, "Committed_AS:   ", f->committed);
	seq_printf(m, "VmallocTotal:   %8lu kB\n", 133143592960UL >> 10);
	show_val_kb(m, "VmallocUsed:    ", f->vmalloc_used);
	show_val_kb(m, "VmallocChunk:   ", 0);
	show_val_kb(m, "Percpu:         ", f->percpu);
	show_val_kb(m, "AnonHugePages:  ", f->anon_huge);
	show_val_kb(m, "ShmemHugePages: ", f->shmem_huge);
	show_val_kb(m, "ShmemPmdMapped: ", f->shmem_pmd_mapped);
	show_val_kb(m, "FileHugePages:  ", f->file_huge);
	show_val_kb(m, "FilePmdMapped:  ", f->file_pmd_mapped);
	show_val_kb(m, "CmaTotal:       ", 0);
	show_val_kb(m, "CmaFree:        ", 0);
}

void loadavg_render(struct seq_file *m, const unsigned long avnrun[3], unsigned int running, int threads,
		    int last_pid)
{
	seq_printf(m, "%lu.%02lu %lu.%02lu %lu.%02lu %u/%d %d\n", LOAD_INT(avnrun[0]), LOAD_FRAC(avnrun[0]),
		   LOAD_INT(avnrun[1]), LOAD_FRAC(avnrun[1]), LOAD_INT(avnrun[2]), LOAD_FRAC(avnrun[2]), running,
		   threads, last_pid);
}

void uptime_render(struct seq_file *m, u64 uptime_ns, u64 idle_ns)
{
	constexpr u64 NSEC_PER_SEC_ = 1000000000ULL, NSEC_PER_CENTI = 10000000ULL;
	seq_printf(m, "%lu.%02lu %lu.%02lu\n", (unsigned long)(uptime_ns / NSEC_PER_SEC_),
		   (unsigned long)(uptime_ns % NSEC_PER_SEC_ / NSEC_PER_CENTI), (unsigned long)(idle_ns / NSEC_PER_SEC_),
		   (unsigned long)(idle_ns % NSEC_PER_SEC_ / NSEC_PER_CENTI));
}

namespace {
void show_cpu_times(struct seq_file *m, const struct stat_cpu_times *c)
{
	constexpr u64 NS_PER_TICK = 10000000ULL;
	for (int i = 0; i < 10; i++)
		seq_put_decimal_ull(m, " ", c->t[i] / NS_PER_TICK);
	seq_putc(m, '\n');
}
} // namespace

void stat_render(struct seq_file *m, const struct stat_figures *f)
{
	seq_puts(m, "cpu ");
	show_cpu_times(m, &f->sum);
	for (unsigned i = 0; i < f->ncpus; i++) {
		seq_printf(m, "cpu%d", f->cpu_ids[i]);
		show_cpu_times(m, &f->cpus[i]);
	}
	seq_put_decimal_ull(m, "intr ", f->irq_total);
	for (unsigned i = 0; i < f->nr_irqs; i++)
		seq_put_decimal_ull(m, " ", f->irqs[i]);
	seq_printf(m, "\nctxt %llu\nbtime %llu\nprocesses %lu\nprocs_running %u\nprocs_blocked %u\n", f->ctxt,
		   f->btime, f->processes, f->running, f->blocked);
	unsigned long long total = 0;
	for (int i = 0; i < 10; i++)
		total += f->softirq[i];
	seq_put_decimal_ull(m, "softirq ", total);
	for (int i = 0; i < 10; i++)
		seq_put_decimal_ull(m, " ", f->softirq[i]);
	seq_putc(m, '\n');
}
