/* The byte layouts of a process directory's status files and of the
 * lines of its memory map, from records the show routines fill. */
#include <vemar/proc_pid_render.h>
#include <vemar/seq_file.h>

namespace {
constexpr u64 NS_PER_TICK = 10000000ULL; /* clock ticks of 1/100 s */

constexpr u64 ticks(u64 ns) { return ns / NS_PER_TICK; }

void render_cap(struct seq_file *m, const char *header, u64 cap)
{
	seq_printf(m, "%s%08x%08x\n", header, (unsigned)(cap >> 32), (unsigned)cap);
}

void render_name_escaped(struct seq_file *m, const char *name)
{
	for (int i = 0; i < 16 && name[i]; i++) {
		if (name[i] == '\n')
			seq_puts(m, "\\n");
		else if (name[i] == '\\')
			seq_puts(m, "\\\\");
		else
			seq_putc(m, name[i]);
	}
}

void show_kb(struct seq_file *m, const char *label, unsigned long kb)
{
	seq_puts(m, label);
	seq_printf(m, "%8lu", kb);
}
} // namespace

void render_sigset_t(struct seq_file *m, const char *header, u64 set)
{
	static const char hex[] = "0123456789abcdef";
	char digits[17];
	for (int i = 0; i < 16; i++)
		digits[i] = hex[(set >> (60 - 4 * i)) & 0xf];
	digits[16] = 0;
	seq_puts(m, header);
	seq_puts(m, digits);
	seq_putc(m, '\n');
}

void proc_stat_render(struct seq_file *m, const struct proc_stat_record *r)
{
	constexpr u64 LOW31 = 0x7fffffff;
	seq_put_decimal_ull(m, "", (unsigned long long)r->pid);
	seq_puts(m, " (");
	seq_printf(m, "%.64s", r->comm);
	seq_puts(m, ") ");
	seq_putc(m, r->state);
	seq_put_decimal_ll(m, " ", r->ppid);
	seq_put_decimal_ll(m, " ", r->pgrp);
	seq_put_decimal_ll(m, " ", r->session);
	seq_put_decimal_ll(m, " ", r->tty_nr);
	seq_put_decimal_ll(m, " ", r->tty_pgrp);
	seq_put_decimal_ull(m, " ", r->flags);
	seq_put_decimal_ull(m, " ", r->min_flt);
	seq_put_decimal_ull(m, " ", r->cmin_flt);
	seq_put_decimal_ull(m, " ", r->maj_flt);
	seq_put_decimal_ull(m, " ", r->cmaj_flt);
	seq_put_decimal_ull(m, " ", ticks(r->utime));
	seq_put_decimal_ull(m, " ", ticks(r->stime));
	seq_put_decimal_ll(m, " ", (long long)ticks(r->cutime));
	seq_put_decimal_ll(m, " ", (long long)ticks(r->cstime));
	seq_put_decimal_ll(m, " ", r->priority);
	seq_put_decimal_ll(m, " ", r->nice);
	seq_put_decimal_ll(m, " ", r->num_threads);
	seq_put_decimal_ull(m, " ", 0);
	seq_put_decimal_ull(m, " ", ticks(r->start_time));
	seq_put_decimal_ull(m, " ", r->vsize);
	seq_put_decimal_ull(m, " ", r->rss);
	seq_put_decimal_ull(m, " ", r->rsslim);
	seq_put_decimal_ull(m, " ", r->start_code);
	seq_put_decimal_ull(m, " ", r->end_code);
	seq_put_decimal_ull(m, " ", r->start_stack);
	seq_put_decimal_ull(m, " ", r->esp);
	seq_put_decimal_ull(m, " ", r->eip);
	seq_put_decimal_ull(m, " ", r->pending & LOW31);
	seq_put_decimal_ull(m, " ", r->blocked & LOW31);
	seq_put_decimal_ull(m, " ", r->ignored & LOW31);
	seq_put_decimal_ull(m, " ", r->caught & LOW31);
	seq_puts(m, r->wchan ? " 1" : " 0");
	seq_put_decimal_ull(m, " ", 0);
	seq_put_decimal_ull(m, " ", 0);
	seq_put_decimal_ll(m, " ", r->exit_signal);
	seq_put_decimal_ll(m, " ", r->cpu);
	seq_put_decimal_ull(m, " ", r->rt_priority);
	seq_put_decimal_ull(m, " ", r->policy);
	seq_put_decimal_ull(m, " ", r->blkio_ticks);
	seq_put_decimal_ull(m, " ", ticks(r->gtime));
	seq_put_decimal_ll(m, " ", (long long)ticks(r->cgtime));
	if (r->has_layout) {
		seq_put_decimal_ull(m, " ", r->start_data);
		seq_put_decimal_ull(m, " ", r->end_data);
		seq_put_decimal_ull(m, " ", r->start_brk);
		seq_put_decimal_ull(m, " ", r->arg_start);
		seq_put_decimal_ull(m, " ", r->arg_end);
		seq_put_decimal_ull(m, " ", r->env_start);
		seq_put_decimal_ull(m, " ", r->env_end);
	} else {
		seq_puts(m, " 0 0 0 0 0 0 0");
	}
	if (r->permitted)
		seq_put_decimal_ll(m, " ", r->exit_code);
	else
		seq_puts(m, " 0");
	seq_putc(m, '\n');
}

void proc_task_mem_render(struct seq_file *m, const struct proc_task_mem_record *r)
{
	unsigned long rss = r->anon + r->file + r->shmem;
	unsigned long hwm = r->hiwater_rss > rss ? r->hiwater_rss : rss;
	unsigned long peak = r->peak_vm > r->total_vm ? r->peak_vm : r->total_vm;
	show_kb(m, "VmPeak:\t", peak << 2);
	show_kb(m, " kB\nVmSize:\t", r->total_vm << 2);
	show_kb(m, " kB\nVmLck:\t", r->locked_vm << 2);
	show_kb(m, " kB\nVmPin:\t", r->pinned_vm << 2);
	show_kb(m, " kB\nVmHWM:\t", hwm << 2);
	show_kb(m, " kB\nVmRSS:\t", rss << 2);
	show_kb(m, " kB\nRssAnon:\t", r->anon << 2);
	show_kb(m, " kB\nRssFile:\t", r->file << 2);
	show_kb(m, " kB\nRssShmem:\t", r->shmem << 2);
	show_kb(m, " kB\nVmData:\t", r->data_vm << 2);
	show_kb(m, " kB\nVmStk:\t", r->stack_vm << 2);
	show_kb(m, " kB\nVmExe:\t", r->text << 2);
	show_kb(m, " kB\nVmLib:\t", r->lib << 2);
	show_kb(m, " kB\nVmPTE:\t", r->page_tables >> 10);
	show_kb(m, " kB\nVmSwap:\t", r->swap << 2);
	seq_puts(m, " kB\n");
}

void proc_status_render(struct seq_file *m, const struct proc_status_record *r)
{
	seq_puts(m, "Name:\t");
	render_name_escaped(m, r->name);
	seq_putc(m, '\n');
	if (r->has_umask)
		seq_printf(m, "Umask:\t%#04o\n", r->umask);
	seq_puts(m, "State:\t");
	seq_puts(m, r->state);
	seq_put_decimal_ull(m, "\nTgid:\t", (unsigned)r->tgid);
	seq_put_decimal_ull(m, "\nNgid:\t", (unsigned)r->ngid);
	seq_put_decimal_ull(m, "\nPid:\t", (unsigned)r->pid);
	seq_put_decimal_ull(m, "\nPPid:\t", (unsigned)r->ppid);
	seq_put_decimal_ull(m, "\nTracerPid:\t", (unsigned)r->tracer_pid);
	seq_put_decimal_ull(m, "\nUid:\t", r->uid[0]);
	for (int i = 1; i < 4; i++)
		seq_put_decimal_ull(m, "\t", r->uid[i]);
	seq_put_decimal_ull(m, "\nGid:\t", r->gid[0]);
	for (int i = 1; i < 4; i++)
		seq_put_decimal_ull(m, "\t", r->gid[i]);
	seq_put_decimal_ull(m, "\nFDSize:\t", r->fd_size);
	seq_puts(m, "\nGroups:\t");
	int ngroups = r->ngroups < PROC_STATUS_MAX_GROUPS ? r->ngroups : PROC_STATUS_MAX_GROUPS;
	for (int g = 0; g < ngroups; g++)
		seq_put_decimal_ull(m, g ? " " : "", r->groups[g]);
	seq_putc(m, ' ');
	int levels = r->nlevels < PROC_STATUS_MAX_LEVELS ? r->nlevels : PROC_STATUS_MAX_LEVELS;
	seq_puts(m, "\nNStgid:");
	for (int g = 0; g < levels; g++)
		seq_put_decimal_ull(m, "\t", (unsigned)r->ns_tgid[g]);
	seq_puts(m, "\nNSpid:");
	for (int g = 0; g < levels; g++)
		seq_put_decimal_ull(m, "\t", (unsigned)r->ns_pid[g]);
	seq_puts(m, "\nNSpgid:");
	for (int g = 0; g < levels; g++)
		seq_put_decimal_ull(m, "\t", (unsigned)r->ns_pgid[g]);
	seq_puts(m, "\nNSsid:");
	for (int g = 0; g < levels; g++)
		seq_put_decimal_ull(m, "\t", (unsigned)r->ns_sid[g]);
	seq_putc(m, '\n');
	if (r->has_mm) {
		proc_task_mem_render(m, &r->mem);
		seq_printf(m, "CoreDumping:\t%d\n", r->core_dumping ? 1 : 0);
		seq_printf(m, "THP_enabled:\t%d\n", r->thp_enabled ? 1 : 0);
	}
	seq_put_decimal_ull(m, "Threads:\t", (unsigned)r->threads);
	seq_put_decimal_ull(m, "\nSigQ:\t", r->sigq_queued);
	seq_put_decimal_ull(m, "/", r->sigq_limit);
	render_sigset_t(m, "\nSigPnd:\t", r->sig_pending);
	render_sigset_t(m, "ShdPnd:\t", r->shd_pending);
	render_sigset_t(m, "SigBlk:\t", r->sig_blocked);
	render_sigset_t(m, "SigIgn:\t", r->sig_ignored);
	render_sigset_t(m, "SigCgt:\t", r->sig_caught);
	render_cap(m, "CapInh:\t", r->cap_inheritable);
	render_cap(m, "CapPrm:\t", r->cap_permitted);
	render_cap(m, "CapEff:\t", r->cap_effective);
	render_cap(m, "CapBnd:\t", r->cap_bset);
	render_cap(m, "CapAmb:\t", r->cap_ambient);
	seq_put_decimal_ull(m, "NoNewPrivs:\t", r->no_new_privs ? 1 : 0);
	seq_put_decimal_ull(m, "\nSeccomp:\t", (unsigned)r->seccomp_mode);
	seq_put_decimal_ull(m, "\nSeccomp_filters:\t", (unsigned)r->seccomp_filters);
	seq_puts(m, "\nSpeculation_Store_Bypass:\t");
	seq_puts(m, r->store_bypass);
	seq_puts(m, "\nSpeculationIndirectBranch:\t");
	seq_puts(m, r->indirect_branch);
	seq_putc(m, '\n');
	seq_printf(m, "Cpus_allowed:\t%*pb\n", (int)r->nr_cpu_ids, r->cpus_allowed);
	seq_printf(m, "Cpus_allowed_list:\t%*pbl\n", (int)r->nr_cpu_ids, r->cpus_allowed);
	seq_put_decimal_ull(m, "voluntary_ctxt_switches:\t", r->voluntary_switches);
	seq_put_decimal_ull(m, "\nnonvoluntary_ctxt_switches:\t", r->involuntary_switches);
	seq_putc(m, '\n');
}

void proc_statm_render(struct seq_file *m, const struct proc_statm_record *r)
{
	if (!r->has_mm) {
		seq_write(m, "0 0 0 0 0 0 0\n", 14);
		return;
	}
	seq_put_decimal_ull(m, "", r->size);
	seq_put_decimal_ull(m, " ", r->resident);
	seq_put_decimal_ull(m, " ", r->shared);
	seq_put_decimal_ull(m, " ", r->text);
	seq_put_decimal_ull(m, " ", 0);
	seq_put_decimal_ull(m, " ", r->data);
	seq_put_decimal_ull(m, " ", 0);
	seq_putc(m, '\n');
}

void proc_map_render(struct seq_file *m, const struct proc_map_record *r)
{
	seq_setwidth(m, 25 + sizeof(void *) * 6 - 1);
	seq_printf(m, "%08lx-%08lx %c%c%c%c %08llx %02x:%02x %lu ", r->start, r->end, r->read ? 'r' : '-',
		   r->write ? 'w' : '-', r->exec ? 'x' : '-', r->shared ? 's' : 'p', r->offset, r->dev_major,
		   r->dev_minor, r->ino);
	if (r->name) {
		seq_pad(m, ' ');
		seq_escape(m, r->name, "\n");
	}
	seq_putc(m, '\n');
}

void proc_io_render(struct seq_file *m, const struct task_io_accounting *acct)
{
	seq_printf(m,
		   "rchar: %llu\n"
		   "wchar: %llu\n"
		   "syscr: %llu\n"
		   "syscw: %llu\n"
		   "read_bytes: %llu\n"
		   "write_bytes: %llu\n"
		   "cancelled_write_bytes: %llu\n",
		   (unsigned long long)acct->rchar, (unsigned long long)acct->wchar, (unsigned long long)acct->syscr,
		   (unsigned long long)acct->syscw, (unsigned long long)acct->read_bytes,
		   (unsigned long long)acct->write_bytes, (unsigned long long)acct->cancelled_write_bytes);
}

namespace {
void smaps_line(struct seq_file *m, const char *label, unsigned long kb, int width = 8)
{
	seq_puts(m, label);
	seq_printf(m, "%*lu kB\n", width, kb);
}

/* Two letters per area flag bit; empty names are never shown. */
constexpr const char *vm_flag_mnemonics[64] = {
	"rd", "wr", "ex", "sh", "mr", "mw", "me", "ms", "gd", "um", "pf", "??", "uw", "lo", "io", "sr",
	"rr", "dc", "de", "??", "ac", "nr", "ht", "sf", "bt", "wf", "dd", "??", "mm", "hg", "nh", "mg",
	"mt", "",   "??", "??", "??", "??", "??", "??", "??", "??", "??", "??", "??", "??", "??", "??",
	"??", "??", "??", "??", "??", "??", "??", "??", "??", "??", "??", "??", "??", "??", "??", "??",
};
} // namespace

void proc_smaps_figures_render(struct seq_file *m, const struct smaps_totals *t, bool rollup)
{
	constexpr int to_kb = 10, pss_to_kb = 10 + PSS_SHIFT;
	smaps_line(m, "Rss:            ", t->resident >> to_kb);
	smaps_line(m, "Pss:            ", (unsigned long)(t->pss >> pss_to_kb));
	if (rollup) {
		smaps_line(m, "Pss_Anon:       ", (unsigned long)(t->pss_anon >> pss_to_kb));
		smaps_line(m, "Pss_File:       ", (unsigned long)(t->pss_file >> pss_to_kb));
		smaps_line(m, "Pss_Shmem:      ", (unsigned long)(t->pss_shmem >> pss_to_kb));
	}
	smaps_line(m, "Shared_Clean:   ", t->shared_clean >> to_kb);
	smaps_line(m, "Shared_Dirty:   ", t->shared_dirty >> to_kb);
	smaps_line(m, "Private_Clean:  ", t->private_clean >> to_kb);
	smaps_line(m, "Private_Dirty:  ", t->private_dirty >> to_kb);
	smaps_line(m, "Referenced:     ", t->referenced >> to_kb);
	smaps_line(m, "Anonymous:      ", t->anonymous >> to_kb);
	smaps_line(m, "LazyFree:       ", t->lazyfree >> to_kb);
	smaps_line(m, "AnonHugePages:  ", t->anonymous_thp >> to_kb);
	smaps_line(m, "ShmemPmdMapped: ", t->shmem_thp >> to_kb);
	smaps_line(m, "FilePmdMapped:  ", t->file_thp >> to_kb);
	smaps_line(m, "Shared_Hugetlb: ", t->shared_hugetlb >> to_kb);
	smaps_line(m, "Private_Hugetlb: ", t->private_hugetlb >> to_kb, 7);
	smaps_line(m, "Swap:           ", t->swap >> to_kb);
	smaps_line(m, "SwapPss:        ", (unsigned long)(t->swap_pss >> pss_to_kb));
	smaps_line(m, "Locked:         ", (unsigned long)(t->pss_locked >> pss_to_kb));
}

void proc_smap_render(struct seq_file *m, const struct proc_smap_record *r)
{
	smaps_line(m, "Size:           ", r->size >> 10);
	smaps_line(m, "KernelPageSize: ", r->kernel_page_size >> 10);
	smaps_line(m, "MMUPageSize:    ", r->mmu_page_size >> 10);
	proc_smaps_figures_render(m, &r->totals, false);
	seq_printf(m, "THPeligible:    %d\n", r->thp_eligible ? 1 : 0);
	seq_puts(m, "VmFlags: ");
	for (unsigned i = 0; i < 64; i++)
		if ((r->vm_flags >> i) & 1 && vm_flag_mnemonics[i][0]) {
			seq_puts(m, vm_flag_mnemonics[i]);
			seq_putc(m, ' ');
		}
	seq_putc(m, '\n');
}

void proc_smaps_rollup_render(struct seq_file *m, unsigned long start, unsigned long end,
			      const struct smaps_totals *t)
{
	struct proc_map_record r = {};
	r.start = start;
	r.end = end;
	r.name = "[rollup]";
	proc_map_render(m, &r);
	proc_smaps_figures_render(m, t, true);
}

void proc_timer_render(struct seq_file *m, const struct proc_timer_record *r)
{
	static const char *const nstr[] = { "signal", "none", "thread" };
	unsigned int kind = (unsigned int)r->notify & ~4u;
	seq_printf(m, "ID: %d\n", r->id);
	seq_printf(m, "signal: %d/%px\n", r->signo, r->sigval);
	seq_printf(m, "notify: %s/%s.%d\n", kind < 3 ? nstr[kind] : "?", (r->notify & 4) ? "tid" : "pid", r->target);
	seq_printf(m, "ClockID: %d\n", r->clock);
}

void proc_numa_counts_render(struct seq_file *m, const struct proc_numa_totals *t, const bool *node_has_memory,
			     int nr_nodes, bool huge, unsigned long kernel_page_size)
{
	if (t->pages) {
		if (t->anon)
			seq_printf(m, " anon=%lu", t->anon);
		if (t->dirty)
			seq_printf(m, " dirty=%lu", t->dirty);
		if (t->pages != t->anon && t->pages != t->dirty)
			seq_printf(m, " mapped=%lu", t->pages);
		if (t->mapcount_max > 1)
			seq_printf(m, " mapmax=%lu", t->mapcount_max);
		if (t->swapcache)
			seq_printf(m, " swapcache=%lu", t->swapcache);
		if (t->active < t->pages && !huge)
			seq_printf(m, " active=%lu", t->active);
		if (t->writeback)
			seq_printf(m, " writeback=%lu", t->writeback);
		for (int n = 0; n < nr_nodes && n < PROC_NUMA_MAX_NODES; n++)
			if (node_has_memory[n] && t->node[n])
				seq_printf(m, " N%d=%lu", n, t->node[n]);
		seq_printf(m, " kernelpagesize_kB=%lu", kernel_page_size >> 10);
	}
	seq_putc(m, '\n');
}
