/* Bit and variable waits on the machine: a kernel thread sleeps until a bit
 * is cleared (and not before: a wake-up with the bit still set leaves it
 * asleep), takes a bit lock that the case holds, and sleeps on a variable
 * until wake_up_var.  The boot task runs the cases and never sleeps. */
#include <vemar/ktest.h>
#include <vemar/sched.h>
#include <vemar/kthread.h>
#include <vemar/wait.h>
#include <vemar/bitops.h>

namespace {

struct bit_case {
	unsigned long word;
	int var;
	int stage;
	int ret;
	int finished;
};
bit_case bc;

int bit_waiter(void *)
{
	bc.stage = 1;
	bc.ret = out_of_line_wait_on_bit(&bc.word, 3, bit_wait, TASK_UNINTERRUPTIBLE);
	bc.stage = 2;
	__atomic_store_n(&bc.finished, 1, __ATOMIC_RELEASE);
	return 0;
}

int bit_locker(void *)
{
	bc.stage = 1;
	bc.ret = out_of_line_wait_on_bit_lock(&bc.word, 5, bit_wait, TASK_UNINTERRUPTIBLE);
	/* Taken: the bit is set again, now by this thread. */
	bc.stage = test_bit(5, &bc.word) ? 2 : -1;
	__atomic_store_n(&bc.finished, 1, __ATOMIC_RELEASE);
	return 0;
}

int var_waiter(void *)
{
	struct bit_wait_entry e;
	struct waitqueue_head *head = __var_waitqueue(&bc.var);
	init_wait_var_entry(&e, &bc.var, 0);
	bc.stage = 1;
	for (;;) {
		prepare_to_wait_event(head, &e.wq_entry, TASK_UNINTERRUPTIBLE);
		if (READ_ONCE(bc.var) == 7)
			break;
		schedule();
	}
	finish_wait(head, &e.wq_entry);
	bc.stage = 2;
	__atomic_store_n(&bc.finished, 1, __ATOMIC_RELEASE);
	return 0;
}

struct task_struct *start(int (*fn)(void *))
{
	struct task_struct *t = kthread_run(fn, nullptr, "bit-waiter");
	if (IS_ERR(t))
		return nullptr;
	if (t)
		schedule(); /* runs until it sleeps */
	return t;
}

void wait_finished(void)
{
	while (!__atomic_load_n(&bc.finished, __ATOMIC_ACQUIRE))
		schedule();
	for (int i = 0; i < 4; i++)
		schedule();
}

} // namespace

KTEST(wait_bit, waiter_sleeps_until_the_bit_clears)
{
	bc = {};
	bc.word = 1UL << 3;
	struct task_struct *t = start(bit_waiter);
	KT_ASSERT(t != nullptr);
	KT_EXPECT_EQ(bc.stage, 1);
	KT_EXPECT_EQ(t->__state, (unsigned)TASK_UNINTERRUPTIBLE);
	/* A wake-up of the bit while it is still set leaves the waiter queued. */
	wake_up_bit(&bc.word, 3);
	KT_EXPECT_EQ(t->__state, (unsigned)TASK_UNINTERRUPTIBLE);
	/* Another bit of the same word is another key. */
	clear_bit(3, &bc.word);
	smp_mb();
	wake_up_bit(&bc.word, 4);
	KT_EXPECT_EQ(t->__state, (unsigned)TASK_UNINTERRUPTIBLE);
	wake_up_bit(&bc.word, 3);
	wait_finished();
	KT_EXPECT_EQ(bc.stage, 2);
	KT_EXPECT_EQ(bc.ret, 0);
	KT_EXPECT(list_empty(&bit_waitqueue(&bc.word, 3)->head));
}

KTEST(wait_bit, bit_lock_is_handed_on_when_released)
{
	bc = {};
	bc.word = 1UL << 5; /* held by the case */
	struct task_struct *t = start(bit_locker);
	KT_ASSERT(t != nullptr);
	KT_EXPECT_EQ(bc.stage, 1);
	KT_EXPECT_EQ(t->__state, (unsigned)TASK_UNINTERRUPTIBLE);
	clear_bit_unlock(5, &bc.word);
	smp_mb();
	wake_up_bit(&bc.word, 5);
	wait_finished();
	KT_EXPECT_EQ(bc.stage, 2);
	KT_EXPECT_EQ(bc.ret, 0);
}

KTEST(wait_bit, variable_waiter_wakes_on_wake_up_var)
{
	bc = {};
	struct task_struct *t = start(var_waiter);
	KT_ASSERT(t != nullptr);
	KT_EXPECT_EQ(bc.stage, 1);
	/* A wake-up of another variable does not reach it. */
	wake_up_var(&bc.stage);
	KT_EXPECT_EQ(t->__state, (unsigned)TASK_UNINTERRUPTIBLE);
	WRITE_ONCE(bc.var, 7);
	smp_mb();
	wake_up_var(&bc.var);
	wait_finished();
	KT_EXPECT_EQ(bc.stage, 2);
}
