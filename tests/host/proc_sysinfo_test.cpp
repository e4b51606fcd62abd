/* The system information files' layouts from fixed figures: meminfo's
 * 28-byte lines and its full text, the load-average and uptime lines, and
 * /proc/stat's CPU, interrupt and counter lines. */
// stand-ins: host_slab
#include <gtest/gtest.h>
#include <string>
#include <vemar/proc_sysinfo.h>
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

TEST(proc_sysinfo, meminfo_text)
{
	struct meminfo_figures f = {};
	f.total = 262144; /* 1 GiB */
	f.free = 200000;
	f.available = 210000;
	f.cached = 10;
	f.lru[0] = 1;
	f.lru[1] = 2;
	f.lru[2] = 3;
	f.lru[3] = 4;
	f.lru[4] = 5;
	f.slab_reclaimable = 100;
	f.slab_unreclaimable = 200;
	f.kreclaimable_misc = 7;
	f.kernel_stack_kb = 96;
	f.commit_limit = 262144;
	f.vmalloc_used = 33;
	f.percpu = 12;
	std::string text = render([&](struct seq_file *m) { meminfo_render(m, &f); });
	const char *expected =
		"MemTotal:        1048576 kB\n"
		"MemFree:          800000 kB\n"
		"MemAvailable:     840000 kB\n"
		"Buffers:               0 kB\n"
		"Cached:               40 kB\n"
		"SwapCached:            0 kB\n"
		"Active:               24 kB\n"
		"Inactive:             16 kB\n"
		"Active(anon):          8 kB\n"
		"Inactive(anon):        4 kB\n"
		"Active(file):         16 kB\n"
		"Inactive(file):       12 kB\n"
		"Unevictable:          20 kB\n"
		"Mlocked:               0 kB\n"
		"SwapTotal:             0 kB\n"
		"SwapFree:              0 kB\n"
		"Dirty:                 0 kB\n"
		"Writeback:             0 kB\n"
		"AnonPages:             0 kB\n"
		"Mapped:                0 kB\n"
		"Shmem:                 0 kB\n"
		"KReclaimable:        428 kB\n"
		"Slab:               1200 kB\n"
		"SReclaimable:        400 kB\n"
		"SUnreclaim:          800 kB\n"
		"KernelStack:          96 kB\n"
		"PageTables:            0 kB\n"
		"NFS_Unstable:          0 kB\n"
		"Bounce:                0 kB\n"
		"WritebackTmp:          0 kB\n"
		"CommitLimit:     1048576 kB\n"
		"Committed_AS:          0 kB\n"
		"VmallocTotal:   130023040 kB\n"
		"VmallocUsed:         132 kB\n"
		"VmallocChunk:          0 kB\n"
		"Percpu:               48 kB\n"
		"AnonHugePages:         0 kB\n"
		"ShmemHugePages:        0 kB\n"
		"ShmemPmdMapped:        0 kB\n"
		"FileHugePages:         0 kB\n"
		"FilePmdMapped:         0 kB\n"
		"CmaTotal:              0 kB\n"
		"CmaFree:               0 kB\n";
	EXPECT_EQ(text, expected);
	/* Every line but VmallocTotal's nine-digit value is 28 bytes. */
	size_t start = 0;
	for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
		std::string line = text.substr(start, nl - start + 1);
		if (line.rfind("VmallocTotal:", 0) != 0)
			EXPECT_EQ(line.size(), 28u) << line;
	}
}

struct loadavg_case {
	unsigned long a, b, c;
	unsigned running;
	int threads, last;
	const char *text;
};

TEST(proc_sysinfo, loadavg_and_uptime)
{
	const loadavg_case cases[] = {
		{ 0, 0, 0, 1, 20, 42, "0.00 0.00 0.00 1/20 42\n" },
		{ 2048, 1024, 2047, 3, 100, 7, "1.00 0.50 0.99 3/100 7\n" },
		{ 2048 * 12 + 1434, 10, 20480, 0, 1, 1, "12.70 0.00 10.00 0/1 1\n" },
	};
	for (const auto &c : cases) {
		unsigned long av[3] = { c.a, c.b, c.c };
		EXPECT_EQ(render([&](struct seq_file *m) { loadavg_render(m, av, c.running, c.threads, c.last); }),
			  c.text);
	}
	EXPECT_EQ(render([](struct seq_file *m) { uptime_render(m, 0, 0); }), "0.00 0.00\n");
	EXPECT_EQ(render([](struct seq_file *m) { uptime_render(m, 12345678901ULL, 999999999ULL); }),
		  "12.34 0.99\n");
}
TEST(proc_sysinfo, stat_text)
{
	const int ids[2] = { 0, 1 };
	const struct stat_cpu_times cpus[2] = {
		{ { 1000000000, 0, 300000000, 6000000000, 0, 10000000, 20000000, 0, 0, 0 } },
		{ { 230000000, 0, 200000000, 4000000000, 0, 10000000, 10000000, 0, 0, 0 } },
	};
	/* Interrupts 0, 5 and 6 counted; the numbers between read 0. */
	const unsigned int irqs[7] = { 10, 0, 0, 0, 0, 40, 7 };
	struct stat_figures f = {};
	f.sum = { { 1230000000, 0, 500000000, 10000000000, 0, 20000000, 30000000, 0, 0, 0 } };
	f.ncpus = 2;
	f.cpu_ids = ids;
	f.cpus = cpus;
	f.irq_total = 57;
	f.nr_irqs = 7;
	f.irqs = irqs;
	f.ctxt = 1234;
	f.btime = 1700000000;
	f.processes = 99;
	f.running = 1;
	f.blocked = 0;
	for (int i = 0; i < 10; i++)
		f.softirq[i] = (unsigned)i + 1;
	EXPECT_EQ(render([&](struct seq_file *m) { stat_render(m, &f); }),
		  "cpu  123 0 50 1000 0 2 3 0 0 0\n"
		  "cpu0 100 0 30 600 0 1 2 0 0 0\n"
		  "cpu1 23 0 20 400 0 1 1 0 0 0\n"
		  "intr 57 10 0 0 0 0 40 7\n"
		  "ctxt 1234\nbtime 1700000000\nprocesses 99\nprocs_running 1\nprocs_blocked 0\n"
		  "softirq 55 1 2 3 4 5 6 7 8 9 10\n");
}
} // namespace
