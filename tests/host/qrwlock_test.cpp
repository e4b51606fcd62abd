// Queued reader-writer lock: the count word in each specified state, the
// try-locks, a reader in interrupt context overtaking a waiting writer but
// not a holding one, and readers and writers from many emulated CPUs.
#include <gtest/gtest.h>
#include <atomic>
#include <thread>
#include <vector>
#include <vemar/rwlock.h>
#include <vemar/preempt.h>
#include <vemar/percpu.h>

namespace {

u32 counts(rwlock_t *l)
{
	return __atomic_load_n(&l->counts, __ATOMIC_ACQUIRE);
}

TEST(qrwlock, WordStates)
{
	DEFINE_RWLOCK(l);
	read_lock(&l);
	EXPECT_EQ(counts(&l), 0x200U);
	read_lock(&l);
	EXPECT_EQ(counts(&l), 0x400U);
	EXPECT_EQ(_raw_write_trylock(&l), 0);
	read_unlock(&l);
	read_unlock(&l);
	EXPECT_EQ(counts(&l), 0U);
	write_lock(&l);
	EXPECT_EQ(counts(&l), 0xffU);
	EXPECT_EQ(_raw_read_trylock(&l), 0);
	EXPECT_EQ(counts(&l), 0xffU);
	write_unlock(&l);
	EXPECT_EQ(counts(&l), 0U);
}

TEST(qrwlock, ReadTrylockWithWaitingWriterLeavesWord)
{
	DEFINE_RWLOCK(l);
	l.counts = _QW_WAITING;
	EXPECT_EQ(_raw_read_trylock(&l), 0);
	EXPECT_EQ(counts(&l), 0x100U);
	l.counts = 0;
	EXPECT_EQ(_raw_write_trylock(&l), 1);
	EXPECT_EQ(counts(&l), 0xffU);
}

// A reader holds the lock, a writer waits (0x100 set): a task-context
// reader queues behind the writer, an interrupt-context reader gets in.
TEST(qrwlock, InterruptReaderOvertakesWaitingWriter)
{
	DEFINE_RWLOCK(l);
	host_set_cpu(0);
	read_lock(&l);
	std::atomic<bool> writer_in{ false };
	std::thread w([&] {
		host_set_cpu(1);
		write_lock(&l);
		writer_in = true;
		write_unlock(&l);
	});
	for (int i = 0; i < 20000000 && counts(&l) != (0x200U | _QW_WAITING); i++)
		std::this_thread::yield();
	ASSERT_EQ(counts(&l), 0x200U | _QW_WAITING);

	// Hardware-interrupt context on this CPU.
	unsigned long saved = preempt_count();
	preempt_count_set(saved + HARDIRQ_OFFSET);
	read_lock(&l);
	EXPECT_EQ(counts(&l), 0x400U | _QW_WAITING);
	read_unlock(&l);
	preempt_count_set(saved);
	EXPECT_FALSE(writer_in.load());

	read_unlock(&l);
	w.join();
	EXPECT_TRUE(writer_in.load());
	EXPECT_EQ(counts(&l), 0U);
}

TEST(qrwlock, InterruptReaderWaitsForHoldingWriter)
{
	DEFINE_RWLOCK(l);
	host_set_cpu(0);
	write_lock(&l);
	std::atomic<bool> reader_in{ false };
	// The host threads share one task: its count says hardware interrupt.
	unsigned long saved = preempt_count();
	preempt_count_set(saved + HARDIRQ_OFFSET);
	std::thread r([&] {
		host_set_cpu(1);
		read_lock(&l);
		reader_in = true;
		read_unlock(&l);
	});
	for (int i = 0; i < 1000; i++)
		std::this_thread::yield();
	EXPECT_FALSE(reader_in.load());
	// The interrupt reader keeps its bias while it waits for the writer.
	for (int i = 0; i < 20000000 && counts(&l) != 0xffU + _QR_BIAS; i++)
		std::this_thread::yield();
	EXPECT_EQ(counts(&l), 0xffU + _QR_BIAS);
	write_unlock(&l);
	r.join();
	preempt_count_set(saved);
	EXPECT_TRUE(reader_in.load());
	EXPECT_EQ(counts(&l), 0U);
}

TEST(qrwlock, ReadersAndWritersManyCpus)
{
	constexpr int kThreads = 8, kIters = 5000;
	DEFINE_RWLOCK(l);
	long value = 0;
	std::atomic<int> writers_inside{ 0 }, readers_inside{ 0 };
	std::atomic<bool> bad{ false };
	std::vector<std::thread> ts;
	for (int i = 0; i < kThreads; i++)
		ts.emplace_back([&, i] {
			host_set_cpu((unsigned)i);
			for (int k = 0; k < kIters; k++) {
				if ((k + i) % 4 == 0) {
					write_lock(&l);
					if (writers_inside++ != 0 || readers_inside.load() != 0)
						bad = true;
					value++;
					writers_inside--;
					write_unlock(&l);
				} else {
					read_lock(&l);
					readers_inside++;
					if (writers_inside.load() != 0)
						bad = true;
					readers_inside--;
					read_unlock(&l);
				}
			}
		});
	for (auto &t : ts)
		t.join();
	EXPECT_FALSE(bad.load());
	EXPECT_EQ(value, (long)kThreads * kIters / 4);
	EXPECT_EQ(counts(&l), 0U);
}

} // namespace
