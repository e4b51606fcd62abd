// The message path: level and continuation prefixes, newline handling,
// length limits, suppression, deferred output from NMI-like and scheduler
// contexts, the rate limit, the printk CPU lock, and concurrent printers
// whose every line reaches the console exactly once.
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <vemar/printk.h>
#include <vemar/console.h>
#include <vemar/irq_work.h>
#include <asm/percpu.h>
#include <asm/irqflags.h>
#include "../../kernel/printk/printk_ringbuffer.h"
#include "host_printk_env.h"

extern printk_ringbuffer *prb;

namespace {

std::mutex out_lock;
std::string out;

void capture_write(struct console *, const char *s, unsigned int n)
{
	std::lock_guard<std::mutex> g(out_lock);
	out.append(s, n);
}

struct console capture = {
	.name = "cap",
	.write = capture_write,
	.index = 0,
};

struct Printk : ::testing::Test {
	void SetUp() override
	{
		printk_time = false;
		register_console(&capture);
		out.clear();
	}
	void TearDown() override
	{
		unregister_console(&capture);
		printk_time = true;
		host_task_id = 1;
		host_in_nmi = false;
	}
};

struct record {
	std::string text;
	int level;
	int flags;
	u32 caller;
	bool ok;
};

/* The newest readable record. */
record last_record()
{
	static char buf[2048];
	log_record_info info;
	log_record r;
	prb_rec_init_rd(&r, &info, buf, sizeof(buf));
	u64 next = prb_next_seq(prb);
	if (!next || !prb_read_valid(prb, next - 1, &r))
		return { "", -1, 0, 0, false };
	return { std::string(buf, info.text_length), info.level, info.flags, info.caller, true };
}

TEST_F(Printk, PrefixesGiveLevelAndAreNotStored)
{
	struct {
		const char *fmt;
		const char *text;
		int level;
	} cases[] = {
		{ "\0013text\n", "text", 3 },
		{ "\0014\0016x\n", "x", 4 },
		{ "plain\n", "plain", 4 },
		{ "\0017dbg\n", "dbg", 7 },
		{ "\0010\n", "", 0 },
		{ "\001zbad\n", "\001zbad", 4 },
		{ "two\n\n", "two\n", 4 },
	};
	for (auto &c : cases) {
		_printk(c.fmt, 0);
		record r = last_record();
		ASSERT_TRUE(r.ok);
		EXPECT_EQ(r.text, c.text) << c.fmt;
		EXPECT_EQ(r.level, c.level) << c.fmt;
		EXPECT_TRUE(r.flags & LOG_NEWLINE);
		EXPECT_FALSE(r.flags & LOG_CONT);
	}
}

TEST_F(Printk, ContinuationExtendsOnlyTheSameTasksOpenRecord)
{
	host_task_id = 11;
	pr_info("part1");
	pr_cont(" part2");
	pr_cont(" part3\n");
	record r = last_record();
	EXPECT_EQ(r.text, "part1 part2 part3");
	EXPECT_EQ(r.level, 6);
	EXPECT_EQ(r.caller, 11u);
	EXPECT_TRUE(r.flags & LOG_NEWLINE);
	EXPECT_EQ(out, "part1 part2 part3\n");

	pr_info("open");
	host_task_id = 12;
	pr_cont("other\n");
	r = last_record();
	EXPECT_EQ(r.text, "other");
	EXPECT_EQ(r.caller, 12u);
	EXPECT_TRUE(r.flags & LOG_CONT);
	host_task_id = 11;
	/* The open record was closed by the newer one. */
	pr_cont("late\n");
	r = last_record();
	EXPECT_EQ(r.text, "late");
	EXPECT_TRUE(r.flags & LOG_CONT);
}

TEST_F(Printk, CallerOutsideTaskContextIsTheCpu)
{
	host_task_id = -1;
	host_set_cpu(3);
	pr_info("from irq\n");
	host_set_cpu(0);
	EXPECT_EQ(last_record().caller, 0x80000003u);
}

TEST_F(Printk, LongMessagesAreCutNeverOverflowing)
{
	std::string big(5000, 'x');
	int n = _printk("%s\n", big.c_str());
	EXPECT_EQ(n, 991);
	/* The cut text lost its newline: the record stays open until the
	 * next one closes it. */
	EXPECT_EQ(out, "");
	pr_info("next\n");
	static char buf[2048];
	log_record_info info;
	log_record rec;
	prb_rec_init_rd(&rec, &info, buf, sizeof(buf));
	ASSERT_TRUE(prb_read_valid(prb, prb_next_seq(prb) - 2, &rec));
	EXPECT_EQ(std::string(buf, info.text_length), std::string(991, 'x'));
	EXPECT_FALSE(info.flags & LOG_NEWLINE);
	/* The console line holds the whole text plus its newline. */
	EXPECT_EQ(out, std::string(991, 'x') + "\nnext\n");
	n = _printk("%s\n", std::string(990, 'y').c_str());
	EXPECT_EQ(n, 990);
	EXPECT_TRUE(last_record().flags & LOG_NEWLINE);
}

TEST_F(Printk, SuppressedMessagesAreDropped)
{
	u64 before = prb_next_seq(prb);
	suppress_printk = 1;
	EXPECT_EQ(_printk("gone\n"), 0);
	suppress_printk = 0;
	EXPECT_EQ(prb_next_seq(prb), before);
	EXPECT_EQ(out, "");
}

TEST_F(Printk, NmiAndSchedulerMessagesAreStoredAndPrintedLater)
{
	setup_log_buf(0); /* per-CPU wake-up work becomes usable */
	host_in_nmi = true;
	pr_info("from nmi\n");
	host_in_nmi = false;
	EXPECT_EQ(last_record().text, "from nmi");
	EXPECT_EQ(out, "");
	printk_deferred(KERN_INFO "deferred\n");
	EXPECT_EQ(out, "");
	local_irq_disable();
	irq_work_run();
	local_irq_enable();
	EXPECT_EQ(out, "from nmi\ndeferred\n");
}

TEST_F(Printk, TimedRatelimit)
{
	unsigned long word = 0;
	host_clock_ns = 1000000000ULL;
	EXPECT_TRUE(printk_timed_ratelimit(&word, 1000));
	EXPECT_NE(word, 0ul);
	EXPECT_FALSE(printk_timed_ratelimit(&word, 1000));
	host_clock_ns += 500000000ULL;
	EXPECT_FALSE(printk_timed_ratelimit(&word, 1000));
	host_clock_ns += 600000000ULL;
	EXPECT_TRUE(printk_timed_ratelimit(&word, 1000));
}

TEST_F(Printk, CpuLockNestsOnOneCpuAndExcludesOthers)
{
	EXPECT_EQ(__printk_cpu_trylock(), 1);
	EXPECT_EQ(__printk_cpu_trylock(), 1);
	int other = -1;
	std::thread([&] {
		host_set_cpu(1);
		other = __printk_cpu_trylock();
	}).join();
	EXPECT_EQ(other, 0);
	__printk_cpu_unlock();
	std::thread([&] {
		host_set_cpu(1);
		other = __printk_cpu_trylock();
	}).join();
	EXPECT_EQ(other, 0);
	__printk_cpu_unlock();
	std::thread([&] {
		host_set_cpu(1);
		other = __printk_cpu_trylock();
		__printk_cpu_unlock();
	}).join();
	EXPECT_EQ(other, 1);
}

TEST_F(Printk, MessagesFromAConsoleDriverAreDeferred)
{
	static int calls;
	static struct console noisy = {};
	memcpy(noisy.name, "noisy", 6);
	noisy.write = [](struct console *, const char *s, unsigned n) {
		/* Would recurse into the console loop if not deferred. */
		if (calls++ == 0)
			pr_info("from driver\n");
	};
	register_console(&noisy);
	pr_info("trigger\n");
	unregister_console(&noisy);
	EXPECT_NE(out.find("trigger\n"), std::string::npos);
	EXPECT_NE(out.find("from driver\n"), std::string::npos);
}

TEST_F(Printk, ConcurrentPrintersEachLineExactlyOnce)
{
	constexpr int threads = 4, lines = 100;
	/* Other CPUs only run after start-up set up the per-CPU state (the
	 * early recursion counter is shared and not atomic). */
	setup_log_buf(0);
	std::vector<std::thread> ts;
	for (int t = 0; t < threads; t++) {
		ts.emplace_back([t] {
			host_set_cpu((unsigned)t + 1);
			host_task_id = 100 + t;
			for (int i = 0; i < lines; i++)
				pr_info("t%d line %d\n", t, i);
		});
	}
	for (auto &th : ts)
		th.join();
	std::map<std::string, int> seen;
	size_t pos = 0;
	while (pos < out.size()) {
		size_t nl = out.find('\n', pos);
		ASSERT_NE(nl, std::string::npos);
		seen[out.substr(pos, nl - pos)]++;
		pos = nl + 1;
	}
	for (int t = 0; t < threads; t++)
		for (int i = 0; i < lines; i++)
			EXPECT_EQ(seen["t" + std::to_string(t) + " line " + std::to_string(i)], 1);
	EXPECT_EQ(seen.size(), (size_t)threads * lines);
	for (auto &[k, v] : seen)
		if (v != 1 || k.rfind("t", 0) != 0)
			ADD_FAILURE() << "unexpected line '" << k << "' x" << v;
}

TEST(IrqWork, QueueingTwiceRunsOnceAndRequeueFromTheFunctionRunsAgain)
{
	static int runs;
	static bool requeue;
	static struct irq_work w;
	init_irq_work(&w, [](struct irq_work *self) {
		runs++;
		if (requeue) {
			requeue = false;
			EXPECT_TRUE(irq_work_queue(self));
		}
	});
	EXPECT_TRUE(irq_work_queue(&w));
	EXPECT_FALSE(irq_work_queue(&w));
	local_irq_disable();
	irq_work_run();
	local_irq_enable();
	EXPECT_EQ(runs, 1);
	EXPECT_FALSE(irq_work_is_busy(&w));

	requeue = true;
	EXPECT_TRUE(irq_work_queue(&w));
	local_irq_disable();
	irq_work_run();
	EXPECT_TRUE(irq_work_is_pending(&w));
	irq_work_run();
	local_irq_enable();
	irq_work_sync(&w);
	EXPECT_EQ(runs, 3);
	EXPECT_EQ(atomic_read(&w.flags), (int)(IRQW_TYPE_IRQ_WORK << IRQW_TYPE_SHIFT));
}

TEST(IrqWork, LazyItemWaitsForTheTick)
{
	static int runs;
	static struct irq_work w = IRQ_WORK_INIT_LAZY([](struct irq_work *) { runs++; });
	EXPECT_TRUE(irq_work_queue(&w));
	EXPECT_TRUE(irq_work_needs_cpu());
	irq_work_tick();
	EXPECT_EQ(runs, 1);
	EXPECT_FALSE(irq_work_needs_cpu());
}

} // namespace
