// clone3's user record and its checks: the record size (64 to 4096, bytes
// past the known 88 zero), the field checks of the copy, the flag and stack
// rules of the call, and faults while reading.  kernel_clone is this test's
// own: it records the request it is given.
#include <gtest/gtest.h>
#include <cstdint>
#include <cstring>
#include <vector>
#include "host_support.h"
#include <vemar/task.h>
#include <vemar/errno.h>

namespace {
int clone_calls;
clone_request last_request;
pid_t last_set_tid[32];

// A user range that faults: reads touching it fail.
const uint8_t *fault_start, *fault_end;

struct rec {
	uint64_t flags, pidfd, child_tid, parent_tid, exit_signal, stack, stack_size, tls, set_tid, set_tid_size,
		cgroup;
};
static_assert(sizeof(rec) == 88);
} // namespace

extern "C" pid_t kernel_clone(struct clone_request *args)
{
	clone_calls++;
	last_request = *args;
	if (args->set_tid)
		memcpy(last_set_tid, args->set_tid, args->set_tid_size * sizeof(pid_t));
	return 42;
}

extern "C" unsigned long __arch_copy_from_user(void *to, const void *from, unsigned long n)
{
	auto *p = static_cast<const uint8_t *>(from);
	if (fault_start && p < fault_end && p + n > fault_start)
		return n;
	memcpy(to, from, n);
	return 0;
}

class Clone3 : public ::testing::Test {
protected:
	void SetUp() override
	{
		clone_calls = 0;
		fault_start = fault_end = nullptr;
		buf.assign(4200, 0);
	}
	rec &r() { return *reinterpret_cast<rec *>(buf.data()); }
	long call(size_t size) { return __do_sys_clone3(buf.data(), size); }
	alignas(8) std::vector<uint8_t> buf;
};

TEST_F(Clone3, RecordSizes)
{
	struct {
		size_t size;
		long expected;
	} cases[] = {
		{ 0, -EINVAL }, { 63, -EINVAL }, { 64, 42 }, { 72, 42 }, { 80, 42 }, { 88, 42 },
		{ 89, 42 }, { 4096, 42 }, { 4097, -E2BIG }, { 1UL << 32, -E2BIG },
	};
	for (auto &c : cases) {
		SetUp();
		EXPECT_EQ(call(c.size), c.expected) << "size " << c.size;
		EXPECT_EQ(clone_calls, c.expected == 42 ? 1 : 0) << "size " << c.size;
	}
}

TEST_F(Clone3, BytesPastTheKnownRecordMustBeZero)
{
	buf[88] = 1;
	EXPECT_EQ(call(96), -E2BIG);
	buf[88] = 0;
	buf[4095] = 7;
	EXPECT_EQ(call(4096), -E2BIG);
	EXPECT_EQ(call(4095), 42);
	EXPECT_EQ(clone_calls, 1);
	// A fault while checking the tail is that fault's error.
	buf[4095] = 0;
	fault_start = buf.data() + 200;
	fault_end = fault_start + 1;
	EXPECT_EQ(call(4096), -EFAULT);
	// A fault in the record itself.
	fault_start = buf.data() + 8;
	fault_end = fault_start + 1;
	EXPECT_EQ(call(64), -EFAULT);
	EXPECT_EQ(clone_calls, 1);
}

TEST_F(Clone3, ShortRecordIsZeroExtended)
{
	r().flags = CL_SHARE_VM;
	r().exit_signal = 17;
	r().set_tid = 0x1234; // past a 64-byte record: not read
	r().set_tid_size = 3;
	EXPECT_EQ(call(64), 42);
	EXPECT_EQ(last_request.flags, CL_SHARE_VM);
	EXPECT_EQ(last_request.exit_signal, 17);
	EXPECT_EQ(last_request.set_tid_size, 0u);
}

TEST_F(Clone3, FieldChecks)
{
	pid_t tids[33] = { 7, 8, 9 };
	struct {
		void (*set)(rec &, pid_t *);
		size_t size;
		long expected;
	} cases[] = {
		{ [](rec &x, pid_t *t) { x.set_tid = (uintptr_t)t; x.set_tid_size = 33; }, 88, -EINVAL },
		{ [](rec &x, pid_t *t) { x.set_tid = (uintptr_t)t; x.set_tid_size = 0; }, 88, -EINVAL },
		{ [](rec &x, pid_t *) { x.set_tid = 0; x.set_tid_size = 2; }, 88, -EINVAL },
		{ [](rec &x, pid_t *) { x.exit_signal = 65; }, 88, -EINVAL },
		{ [](rec &x, pid_t *) { x.exit_signal = 64; }, 88, 42 },
		{ [](rec &x, pid_t *) { x.flags = CL_INTO_CGROUP; x.cgroup = 0x80000000ULL; }, 88, -EINVAL },
		{ [](rec &x, pid_t *) { x.flags = CL_INTO_CGROUP; x.cgroup = 3; }, 80, -EINVAL },
		{ [](rec &x, pid_t *) { x.flags = CL_INTO_CGROUP; x.cgroup = 0x7fffffff; }, 88, 42 },
		{ [](rec &x, pid_t *t) { x.set_tid = (uintptr_t)t; x.set_tid_size = 3; }, 80, 42 },
	};
	for (auto &c : cases) {
		SetUp();
		c.set(r(), tids);
		EXPECT_EQ(call(c.size), c.expected) << "case " << (&c - cases);
	}
	EXPECT_EQ(last_set_tid[0], 7);
	EXPECT_EQ(last_set_tid[2], 9);
	EXPECT_EQ(last_request.set_tid_size, 3u);
	// The pid array faults.
	SetUp();
	r().set_tid = (uintptr_t)tids;
	r().set_tid_size = 3;
	fault_start = (const uint8_t *)tids;
	fault_end = fault_start + 1;
	EXPECT_EQ(call(88), -EFAULT);
}

TEST_F(Clone3, FlagAndStackRules)
{
	struct {
		uint64_t flags, exit_signal, stack, stack_size;
		long expected;
	} cases[] = {
		{ 0x400000000ULL, 0, 0, 0, -EINVAL },
		{ 1ULL << 63, 0, 0, 0, -EINVAL },
		{ CL_DETACHED, 0, 0, 0, -EINVAL },
		{ 0x11, 0, 0, 0, -EINVAL },
		{ CL_SHARE_SIGHAND | CL_CLEAR_SIGHAND | CL_SHARE_VM, 0, 0, 0, -EINVAL },
		{ CL_CLEAR_SIGHAND, 0, 0, 0, 42 },
		{ CL_THREAD | CL_SHARE_SIGHAND | CL_SHARE_VM, 17, 0, 0, -EINVAL },
		{ CL_SAME_PARENT, 17, 0, 0, -EINVAL },
		{ CL_THREAD | CL_SHARE_SIGHAND | CL_SHARE_VM, 0, 0, 0, 42 },
		{ 0, 17, 0, 4096, -EINVAL },
		{ 0, 17, 0x10000, 0, -EINVAL },
		{ 0, 17, 0xffff000000000000ULL, 4096, -EINVAL },
		{ 0, 17, (1ULL << 48) - 4096, 8192, -EINVAL },
		{ CL_INTO_CGROUP | CL_PIDFD, 0, 0, 0, 42 },
		{ 0, 17, 0x10000, 0x4000, 42 },
	};
	for (auto &c : cases) {
		SetUp();
		r().flags = c.flags;
		r().exit_signal = c.exit_signal;
		r().stack = c.stack;
		r().stack_size = c.stack_size;
		EXPECT_EQ(call(88), c.expected) << "case " << (&c - cases);
	}
	// A valid stack (the last case) becomes its top.
	EXPECT_EQ(last_request.stack, 0x10000ul + 0x4000ul);
}

TEST(Clone, SyscallRequests)
{
	int ptid, ctid;
	clone_calls = 0;
	EXPECT_EQ(__do_sys_clone(0x1234500000000000ULL | CL_SHARE_VM | 17, 0x9000, &ptid, 0x77, &ctid), 42);
	// The upper half and the low byte are not flags.
	EXPECT_EQ(last_request.flags, (u64)CL_SHARE_VM);
	EXPECT_EQ(last_request.exit_signal, 17);
	EXPECT_EQ(last_request.stack, 0x9000ul);
	EXPECT_EQ(last_request.tls, 0x77ul);
	EXPECT_EQ(last_request.parent_tid, &ptid);
	EXPECT_EQ(last_request.pidfd, &ptid);
	EXPECT_EQ(last_request.child_tid, &ctid);
	EXPECT_EQ(__arm64_sys_vfork(nullptr), 42);
	EXPECT_EQ(last_request.flags, (u64)(CL_VFORK | CL_SHARE_VM));
	EXPECT_EQ(__arm64_sys_fork(nullptr), 42);
	EXPECT_EQ(last_request.flags, 0u);
	EXPECT_EQ(last_request.exit_signal, SIGCHLD);
	EXPECT_EQ(clone_calls, 3);
}
