// Bit and variable waits: which of the 256 shared queues a word and bit or
// a variable select (the top 8 bits of the golden-ratio product), and the
// key test that keeps a waiter of another word, bit or a still-set bit
// asleep on a shared queue.  No task is woken: only the refusing paths of
// the wake functions run.
#include <gtest/gtest.h>
#include <vemar/wait.h>
#include <vemar/sched.h>

namespace {

constexpr uint64_t kGolden = 0x61C8864680B583EBULL;

unsigned int expected_index(uint64_t v)
{
	return (unsigned int)((v * kGolden) >> 56);
}

// The variable at address 0 selects entry 0: the table's base.
struct waitqueue_head *table_base()
{
	return __var_waitqueue(nullptr);
}

} // namespace

TEST(WaitBit, WordAndBitSelectTheHashedQueue)
{
	wait_bit_init();
	static unsigned long words[4];
	struct {
		void *word;
		int bit;
	} cases[] = {
		{&words[0], 0}, {&words[0], 1}, {&words[1], 63}, {&words[3], 7}, {(void *)0x1000, -1}, {(void *)0x40, 5},
	};
	for (auto &c : cases) {
		uint64_t v = ((uint64_t)(uintptr_t)c.word << 6) | (uint64_t)(int64_t)c.bit;
		EXPECT_EQ(bit_waitqueue(c.word, c.bit) - table_base(), (long)expected_index(v))
			<< c.word << " bit " << c.bit;
	}
	for (uintptr_t a : {0x1000UL, 0xffff800008123450UL, 0x40UL}) {
		EXPECT_EQ(__var_waitqueue((void *)a) - table_base(), (long)expected_index(a));
	}
}

TEST(WaitBit, WakeFunctionsRefuseOtherKeysAndSetBits)
{
	static unsigned long word = 1UL << 2;
	struct bit_wait_entry e {};
	e.key.flags = &word;
	e.key.bit_nr = 2;
	INIT_LIST_HEAD(&e.wq_entry.entry);
	struct bit_key other_bit = {&word, 3, 0};
	struct bit_key other_word = {&e, 2, 0};
	struct bit_key same = {&word, 2, 0};
	EXPECT_EQ(wake_bit_function(&e.wq_entry, TASK_NORMAL, 0, &other_bit), 0);
	EXPECT_EQ(wake_bit_function(&e.wq_entry, TASK_NORMAL, 0, &other_word), 0);
	// The right key, but the bit is still set: stays asleep and queued.
	EXPECT_EQ(wake_bit_function(&e.wq_entry, TASK_NORMAL, 0, &same), 0);
	struct bit_key var_other = {&word, -1, 0};
	e.key.bit_nr = -1;
	e.key.flags = &e;
	EXPECT_EQ(var_wake_function(&e.wq_entry, TASK_NORMAL, 0, &var_other), 0);
	EXPECT_TRUE(list_empty(&e.wq_entry.entry));
}
