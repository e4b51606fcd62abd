/* The process files' layouts from fixed records: stat's 52 fields (with
 * and without trace access), status in full, statm with and without an
 * address space, and maps lines (the 72-column pad, areas without a name,
 * an escaped newline in a path, 64-bit addresses), the io counters, an
 * smaps block with its flag letters, the smaps_rollup text, the four lines
 * of a POSIX timer and the counts of a numa_maps line. */
// stand-ins: host_slab
#include <gtest/gtest.h>
#include <string>
#include <vemar/proc_pid_render.h>
#include <vemar/seq_file.h>

namespace {
template <typename F>
std::string render(F &&f)
{
	static char buf[8192];
	struct seq_file m = {};
	m.buf = buf;
	m.size = sizeof(buf);
	f(&m);
	return std::string(buf, m.count);
}

int fields_after_name(const std::string &s)
{
	size_t close = s.rfind(") ");
	int n = 2;
	for (size_t i = close + 1; i < s.size() && s[i] != '\n'; i++)
		n += s[i] == ' ';
	return n;
}

struct proc_stat_record sample_stat()
{
	struct proc_stat_record r = {};
	r.pid = 42;
	r.comm = "my (prog) x";
	r.state = 'S';
	r.ppid = 1;
	r.pgrp = 42;
	r.session = 42;
	r.tty_nr = 1025;
	r.tty_pgrp = 42;
	r.flags = 0x400100;
	r.min_flt = 100;
	r.cmin_flt = 5;
	r.maj_flt = 2;
	r.utime = 1230000000;
	r.stime = 450000000;
	r.cstime = 10000000;
	r.priority = 20;
	r.num_threads = 1;
	r.start_time = 5000000000;
	r.vsize = 1048576;
	r.rss = 30;
	r.rsslim = ~0UL;
	r.start_code = 4194304;
	r.end_code = 4198400;
	r.start_stack = 281474976710000;
	r.pending = 0x100000002ULL;
	r.blocked = 0x10000;
	r.ignored = 0x1000;
	r.caught = 0x4002;
	r.wchan = true;
	r.exit_signal = 17;
	r.cpu = 1;
	r.has_layout = true;
	r.start_data = 4202496;
	r.end_data = 4206592;
	r.start_brk = 4210688;
	r.arg_start = 281474976710100;
	r.arg_end = 281474976710120;
	r.env_start = 281474976710120;
	r.env_end = 281474976710200;
	r.permitted = true;
	return r;
}

TEST(proc_pid_render, stat_line)
{
	struct proc_stat_record r = sample_stat();
	std::string text = render([&](struct seq_file *m) { proc_stat_render(m, &r); });
	EXPECT_EQ(text, "42 (my (prog) x) S 1 42 42 1025 42 4194560 100 5 2 0 123 45 0 1 20 0 1 0 500 1048576 30 "
			"18446744073709551615 4194304 4198400 281474976710000 0 0 2 65536 4096 16386 1 0 0 17 1 0 0 "
			"0 0 0 4202496 4206592 4210688 281474976710100 281474976710120 281474976710120 "
			"281474976710200 0\n");
	EXPECT_EQ(fields_after_name(text), 52);

	/* Without trace access: code bounds 1 and 1, no stack, no wchan, no
	 * layout fields, exit code 0. */
	r.start_code = r.end_code = 1;
	r.start_stack = 0;
	r.wchan = false;
	r.has_layout = false;
	r.permitted = false;
	r.exit_code = 9;
	text = render([&](struct seq_file *m) { proc_stat_render(m, &r); });
	EXPECT_EQ(text, "42 (my (prog) x) S 1 42 42 1025 42 4194560 100 5 2 0 123 45 0 1 20 0 1 0 500 1048576 30 "
			"18446744073709551615 1 1 0 0 0 2 65536 4096 16386 0 0 0 17 1 0 0 0 0 0 0 0 0 0 0 0 0 0\n");
	EXPECT_EQ(fields_after_name(text), 52);

	/* The name is cut at 64 bytes. */
	std::string longname(80, 'n');
	r.comm = longname.c_str();
	text = render([&](struct seq_file *m) { proc_stat_render(m, &r); });
	EXPECT_EQ(text.substr(0, 4 + 64 + 2), "42 (" + std::string(64, 'n') + ") ");
}

TEST(proc_pid_render, status_text)
{
	static const unsigned long cpus = 3;
	struct proc_status_record r = {};
	r.name = "a\nb\\";
	r.has_umask = true;
	r.umask = 022;
	r.state = "S (sleeping)";
	r.tgid = r.pid = 42;
	r.ppid = 1;
	for (int i = 0; i < 4; i++) {
		r.uid[i] = 1000;
		r.gid[i] = 100;
	}
	r.fd_size = 64;
	r.ngroups = 2;
	r.groups[0] = 100;
	r.groups[1] = 10;
	r.nlevels = 1;
	r.ns_tgid[0] = r.ns_pid[0] = r.ns_pgid[0] = r.ns_sid[0] = 42;
	r.has_mm = true;
	r.mem = { 512, 256, 0, 0, 40, 20, 10, 0, 100, 33, 2, 0, 12288, 0 };
	r.thp_enabled = true;
	r.threads = 1;
	r.sigq_limit = 3000;
	r.shd_pending = 0x100;
	r.sig_blocked = 0x10000;
	r.sig_ignored = 0x1000;
	r.sig_caught = 0x180004002ULL;
	r.cap_permitted = r.cap_effective = r.cap_bset = 0x1ffffffffffULL;
	r.store_bypass = "unknown";
	r.indirect_branch = "unsupported";
	r.cpus_allowed = &cpus;
	r.nr_cpu_ids = 2;
	r.voluntary_switches = 5;
	r.involuntary_switches = 2;
	EXPECT_EQ(render([&](struct seq_file *m) { proc_status_render(m, &r); }),
		  "Name:\ta\\nb\\\\\n"
		  "Umask:\t0022\n"
		  "State:\tS (sleeping)\n"
		  "Tgid:\t42\n"
		  "Ngid:\t0\n"
		  "Pid:\t42\n"
		  "PPid:\t1\n"
		  "TracerPid:\t0\n"
		  "Uid:\t1000\t1000\t1000\t1000\n"
		  "Gid:\t100\t100\t100\t100\n"
		  "FDSize:\t64\n"
		  "Groups:\t100 10 \n"
		  "NStgid:\t42\n"
		  "NSpid:\t42\n"
		  "NSpgid:\t42\n"
		  "NSsid:\t42\n"
		  "VmPeak:\t    2048 kB\n"
		  "VmSize:\t    1024 kB\n"
		  "VmLck:\t       0 kB\n"
		  "VmPin:\t       0 kB\n"
		  "VmHWM:\t     160 kB\n"
		  "VmRSS:\t     120 kB\n"
		  "RssAnon:\t      80 kB\n"
		  "RssFile:\t      40 kB\n"
		  "RssShmem:\t       0 kB\n"
		  "VmData:\t     400 kB\n"
		  "VmStk:\t     132 kB\n"
		  "VmExe:\t       8 kB\n"
		  "VmLib:\t       0 kB\n"
		  "VmPTE:\t      12 kB\n"
		  "VmSwap:\t       0 kB\n"
		  "CoreDumping:\t0\n"
		  "THP_enabled:\t1\n"
		  "Threads:\t1\n"
		  "SigQ:\t0/3000\n"
		  "SigPnd:\t0000000000000000\n"
		  "ShdPnd:\t0000000000000100\n"
		  "SigBlk:\t0000000000010000\n"
		  "SigIgn:\t0000000000001000\n"
		  "SigCgt:\t0000000180004002\n"
		  "CapInh:\t0000000000000000\n"
		  "CapPrm:\t000001ffffffffff\n"
		  "CapEff:\t000001ffffffffff\n"
		  "CapBnd:\t000001ffffffffff\n"
		  "CapAmb:\t0000000000000000\n"
		  "NoNewPrivs:\t0\n"
		  "Seccomp:\t0\n"
		  "Seccomp_filters:\t0\n"
		  "Speculation_Store_Bypass:\tunknown\n"
		  "SpeculationIndirectBranch:\tunsupported\n"
		  "Cpus_allowed:\t3\n"
		  "Cpus_allowed_list:\t0-1\n"
		  "voluntary_ctxt_switches:\t5\n"
		  "nonvoluntary_ctxt_switches:\t2\n");

	/* A kernel thread: no umask line is kept only without a file-system
	 * context, and no memory lines without an address space. */
	r.has_umask = false;
	r.has_mm = false;
	std::string text = render([&](struct seq_file *m) { proc_status_render(m, &r); });
	EXPECT_EQ(text.find("Umask:"), std::string::npos);
	EXPECT_EQ(text.find("VmSize:"), std::string::npos);
	EXPECT_NE(text.find("NSsid:\t42\nThreads:\t1\n"), std::string::npos);
}

TEST(proc_pid_render, statm_text)
{
	struct proc_statm_record r = { true, 100, 30, 10, 5, 20 };
	EXPECT_EQ(render([&](struct seq_file *m) { proc_statm_render(m, &r); }), "100 30 10 5 0 20 0\n");
	r = {};
	EXPECT_EQ(render([&](struct seq_file *m) { proc_statm_render(m, &r); }), "0 0 0 0 0 0 0\n");
}

TEST(proc_pid_render, maps_lines)
{
	struct proc_map_record file = { 0x400000, 0x401000, true, false, true, false, 0, 0, 13, 1234, "/bin/prog" };
	std::string head = "00400000-00401000 r-xp 00000000 00:0d 1234 ";
	EXPECT_EQ(render([&](struct seq_file *m) { proc_map_render(m, &file); }),
		  head + std::string(72 - head.size(), ' ') + " /bin/prog\n");

	struct proc_map_record anon = { 0x7fff0000, 0x7fff1000, true, true, false, false, 0, 0, 0, 0, nullptr };
	EXPECT_EQ(render([&](struct seq_file *m) { proc_map_render(m, &anon); }),
		  "7fff0000-7fff1000 rw-p 00000000 00:00 0 \n");

	struct proc_map_record shared = { 0xffffffffff600000UL, 0xffffffffff601000UL, true, true, false, true,
					  0x2000, 8, 1, 77, "/a\nb" };
	head = "ffffffffff600000-ffffffffff601000 rw-s 00002000 08:01 77 ";
	EXPECT_EQ(render([&](struct seq_file *m) { proc_map_render(m, &shared); }),
		  head + std::string(72 - head.size(), ' ') + " /a\\012b\n");

	struct proc_map_record stack = { 0x7ffff000, 0x80000000, true, true, false, false, 0, 0, 0, 0, "[stack]" };
	head = "7ffff000-80000000 rw-p 00000000 00:00 0 ";
	EXPECT_EQ(render([&](struct seq_file *m) { proc_map_render(m, &stack); }),
		  head + std::string(72 - head.size(), ' ') + " [stack]\n");
}

TEST(proc_pid_render, io_counters)
{
	struct task_io_accounting acct = { 123456789012ULL, 4096, 7, 2, 0, 8192, 18446744073709551615ULL };
	EXPECT_EQ(render([&](struct seq_file *m) { proc_io_render(m, &acct); }),
		  "rchar: 123456789012\nwchar: 4096\nsyscr: 7\nsyscw: 2\nread_bytes: 0\nwrite_bytes: 8192\n"
		  "cancelled_write_bytes: 18446744073709551615\n");
	acct = {};
	EXPECT_EQ(render([&](struct seq_file *m) { proc_io_render(m, &acct); }),
		  "rchar: 0\nwchar: 0\nsyscr: 0\nsyscw: 0\nread_bytes: 0\nwrite_bytes: 0\ncancelled_write_bytes: 0\n");
}

TEST(proc_pid_render, smaps_block)
{
	struct proc_smap_record r = {};
	r.size = 20480;
	r.kernel_page_size = r.mmu_page_size = 4096;
	r.totals.resident = 12288;
	r.totals.pss = (u64)(4096 + 4096 / 3) << PSS_SHIFT; /* one page alone, one of three */
	r.totals.private_dirty = 4096;
	r.totals.shared_clean = 4096;
	r.totals.referenced = 8192;
	r.totals.anonymous = 4096;
	r.totals.private_hugetlb = 2097152;
	r.totals.pss_locked = (u64)8192 << PSS_SHIFT;
	/* read, write, mayread, maywrite, mayexec, account, the bit without a
	 * flag (11), the second architecture bit (33, never shown) and 40. */
	r.vm_flags = 0x1 | 0x2 | 0x10 | 0x20 | 0x40 | 0x100000 | 0x800 | (1UL << 33) | (1UL << 40);
	EXPECT_EQ(render([&](struct seq_file *m) { proc_smap_render(m, &r); }),
		  "Size:                 20 kB\n"
		  "KernelPageSize:        4 kB\n"
		  "MMUPageSize:           4 kB\n"
		  "Rss:                  12 kB\n"
		  "Pss:                   5 kB\n"
		  "Shared_Clean:          4 kB\n"
		  "Shared_Dirty:          0 kB\n"
		  "Private_Clean:         0 kB\n"
		  "Private_Dirty:         4 kB\n"
		  "Referenced:            8 kB\n"
		  "Anonymous:             4 kB\n"
		  "LazyFree:              0 kB\n"
		  "AnonHugePages:         0 kB\n"
		  "ShmemPmdMapped:        0 kB\n"
		  "FilePmdMapped:         0 kB\n"
		  "Shared_Hugetlb:        0 kB\n"
		  "Private_Hugetlb:    2048 kB\n"
		  "Swap:                  0 kB\n"
		  "SwapPss:               0 kB\n"
		  "Locked:                8 kB\n"
		  "THPeligible:    0\n"
		  "VmFlags: rd wr mr mw me ?? ac ?? \n");
}

TEST(proc_pid_render, smaps_rollup_text)
{
	/* No areas: a line from 0 to 0, padded to 72 columns, and zeros. */
	struct smaps_totals t = {};
	std::string head = "00000000-00000000 ---p 00000000 00:00 0 ";
	std::string zero = "Rss:                   0 kB\nPss:                   0 kB\nPss_Anon:              0 kB\n"
			   "Pss_File:              0 kB\nPss_Shmem:             0 kB\nShared_Clean:          0 kB\n"
			   "Shared_Dirty:          0 kB\nPrivate_Clean:         0 kB\nPrivate_Dirty:         0 kB\n"
			   "Referenced:            0 kB\nAnonymous:             0 kB\nLazyFree:              0 kB\n"
			   "AnonHugePages:         0 kB\nShmemPmdMapped:        0 kB\nFilePmdMapped:         0 kB\n"
			   "Shared_Hugetlb:        0 kB\nPrivate_Hugetlb:       0 kB\nSwap:                  0 kB\n"
			   "SwapPss:               0 kB\nLocked:                0 kB\n";
	EXPECT_EQ(render([&](struct seq_file *m) { proc_smaps_rollup_render(m, 0, 0, &t); }),
		  head + std::string(72 - head.size(), ' ') + " [rollup]\n" + zero);

	t.resident = 123456789UL * 1024;
	t.pss = (u64)3 * 1024 * 4096 + 4095; /* a fraction of a KiB is dropped */
	t.pss_anon = (u64)2 * 1024 << PSS_SHIFT;
	t.pss_file = (u64)1 * 1024 << PSS_SHIFT;
	std::string text = render([&](struct seq_file *m) { proc_smaps_rollup_render(m, 0x400000, 0xfffffffff000UL, &t); });
	head = "00400000-fffffffff000 ---p 00000000 00:00 0 ";
	EXPECT_EQ(text.substr(0, 82), head + std::string(72 - head.size(), ' ') + " [rollup]\n");
	EXPECT_NE(text.find("\nRss:            123456789 kB\nPss:                   3 kB\nPss_Anon:              2 kB\n"
			    "Pss_File:              1 kB\n"),
		  std::string::npos);
}

TEST(proc_pid_render, sigset_digits)
{
	EXPECT_EQ(render([](struct seq_file *m) { render_sigset_t(m, "SigPnd:\t", 0x8000000000000001ULL); }),
		  "SigPnd:\t8000000000000001\n");
}
} // namespace

TEST(proc_pid_render, timer_lines)
{
	struct {
		struct proc_timer_record r;
		const char *text;
	} rows[] = {
		{ { 0, 14, nullptr, 0, 42, 1 }, "ID: 0\nsignal: 14/0000000000000000\nnotify: signal/pid.42\nClockID: 1\n" },
		{ { 3, 10, (const void *)0xdeadbeefUL, 4, 43, 0 },
		  "ID: 3\nsignal: 10/00000000deadbeef\nnotify: signal/tid.43\nClockID: 0\n" },
		{ { 7, 0, (const void *)0x7fffffffe000UL, 1, 42, 7 },
		  "ID: 7\nsignal: 0/00007fffffffe000\nnotify: none/pid.42\nClockID: 7\n" },
		{ { 2, 34, nullptr, 2, 1, 2 }, "ID: 2\nsignal: 34/0000000000000000\nnotify: thread/pid.1\nClockID: 2\n" },
	};
	for (auto &row : rows)
		EXPECT_EQ(render([&](struct seq_file *m) { proc_timer_render(m, &row.r); }), row.text);
}

TEST(proc_pid_render, numa_counts)
{
	static struct proc_numa_totals t;
	static bool mem[4] = { true, false, true, true };
	/* No page found: only the newline. */
	t = {};
	EXPECT_EQ(render([&](struct seq_file *m) { proc_numa_counts_render(m, &t, mem, 4, false, 4096); }), "\n");
	/* All anonymous and dirty: mapped is left out; active below pages is
	 * shown; nodes without memory or without pages are left out. */
	t = {};
	t.pages = t.anon = t.dirty = 5;
	t.active = 2;
	t.mapcount_max = 1;
	t.node[0] = 3;
	t.node[1] = 1;
	t.node[3] = 2;
	EXPECT_EQ(render([&](struct seq_file *m) { proc_numa_counts_render(m, &t, mem, 4, false, 4096); }),
		  " anon=5 dirty=5 active=2 N0=3 N3=2 kernelpagesize_kB=4\n");
	/* A file area: mapped, mapmax, write-back; all pages active. */
	t = {};
	t.pages = t.active = 7;
	t.dirty = 1;
	t.writeback = 1;
	t.mapcount_max = 3;
	t.swapcache = 2;
	t.node[2] = 7;
	EXPECT_EQ(render([&](struct seq_file *m) { proc_numa_counts_render(m, &t, mem, 4, false, 4096); }),
		  " dirty=1 mapped=7 mapmax=3 swapcache=2 writeback=1 N2=7 kernelpagesize_kB=4\n");
	/* A huge-page area never shows active. */
	t = {};
	t.pages = 512;
	t.node[0] = 512;
	EXPECT_EQ(render([&](struct seq_file *m) { proc_numa_counts_render(m, &t, mem, 4, true, 2097152); }),
		  " mapped=512 N0=512 kernelpagesize_kB=2048\n");
}
