/* Cost of the pipe's hot path in guest instructions: one task writing and
 * then reading one byte, and two kernel threads passing one byte back and
 * forth over two pipes (each round is two writes, two reads and the
 * wake-ups and switches between them).  Under "-icount shift=0" the
 * counter delta is an exact instruction count; the cases check that the
 * bytes arrived, never the speed. */
#include <vemar/ktest.h>
#include <vemar/file.h>
#include <vemar/fs.h>
#include <vemar/pipe_fs_i.h>
#include <vemar/kthread.h>
#include <vemar/sched.h>
#include <vemar/task_work.h>
#include <asm/sysreg.h>

namespace {
u64 now(void)
{
	isb();
	return read_sysreg(cntvct_el0);
}

u64 to_insns(u64 ticks)
{
	u64 freq = read_sysreg(cntfrq_el0);
	return freq ? ticks * 1000000000ULL / freq : 0;
}

void ensure_pipefs()
{
	struct fs_type *t = get_fs_type("pipefs");
	if (t)
		put_filesystem(t);
	else
		init_pipe_fs();
}

constexpr int kRounds = 5000;

struct pingpong {
	struct file *ab[2], *ba[2];
	int finished;
	int errors;
	u64 t0, t1;
} pp;

int bench_ping(void *)
{
	char c = 'p';
	pp.t0 = now();
	for (int i = 0; i < kRounds; i++) {
		if (kernel_write(pp.ab[1], &c, 1, nullptr) != 1 || kernel_read(pp.ba[0], &c, 1, nullptr) != 1)
			pp.errors++;
	}
	pp.t1 = now();
	__atomic_fetch_add(&pp.finished, 1, __ATOMIC_RELEASE);
	return 0;
}

int bench_pong(void *)
{
	char c;
	for (int i = 0; i < kRounds; i++) {
		if (kernel_read(pp.ab[0], &c, 1, nullptr) != 1 || kernel_write(pp.ba[1], &c, 1, nullptr) != 1)
			pp.errors++;
	}
	__atomic_fetch_add(&pp.finished, 1, __ATOMIC_RELEASE);
	return 0;
}
} // namespace

KTEST(bench, pipe_write_read_1byte)
{
	constexpr int kOps = 20000;
	struct file *p[2];
	ensure_pipefs();
	KT_ASSERT(create_pipe_files(p, 0) == 0);
	char c = 'x';
	int bad = 0;
	u64 t0 = now();
	for (int i = 0; i < kOps; i++) {
		if (kernel_write(p[1], &c, 1, nullptr) != 1 || kernel_read(p[0], &c, 1, nullptr) != 1)
			bad++;
	}
	u64 t1 = now();
	KT_EXPECT_EQ(bad, 0);
	fput(p[0]);
	fput(p[1]);
	task_work_run();
	flush_delayed_fput();
	u64 insns = to_insns(t1 - t0);
	ktest_printf("bench: pipe_write_read_1byte %d pairs %llu instructions (%llu per pair)\n", kOps, insns,
		     insns / kOps);
}

KTEST(bench, pipe_pingpong_1byte)
{
	ensure_pipefs();
	KT_ASSERT(create_pipe_files(pp.ab, 0) == 0);
	KT_ASSERT(create_pipe_files(pp.ba, 0) == 0);
	pp.finished = 0;
	pp.errors = 0;
	KT_ASSERT(kthread_run(bench_pong, nullptr, "bench-pipe-pong"));
	schedule();
	KT_ASSERT(kthread_run(bench_ping, nullptr, "bench-pipe-ping"));
	while (__atomic_load_n(&pp.finished, __ATOMIC_ACQUIRE) < 2)
		schedule();
	KT_EXPECT_EQ(pp.errors, 0);
	struct file *all[] = {pp.ab[0], pp.ab[1], pp.ba[0], pp.ba[1]};
	for (struct file *f : all)
		fput(f);
	task_work_run();
	flush_delayed_fput();
	u64 insns = to_insns(pp.t1 - pp.t0);
	ktest_printf("bench: pipe_pingpong_1byte %d round trips %llu instructions (%llu per one-way write+read)\n",
		     kRounds, insns, insns / (2 * kRounds));
}
