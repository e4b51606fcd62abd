// SPDX-License-Identifier: GPL-2.0
/* The clone system calls: fork, vfork, clone and clone3 with its user
 * record, each building a creation request for kernel_clone. */
#include <vemar/task.h>
#include <vemar/sched.h>
#include <vemar/string.h>
#include <vemar/errno.h>
#include <vemar/compiler.h>
#include "fork_interim.h"

namespace {

/* clone3's record: little-endian 64-bit fields at fixed offsets. */
struct clone_args {
	u64 flags;
	u64 pidfd;
	u64 child_tid;
	u64 parent_tid;
	u64 exit_signal;
	u64 stack;
	u64 stack_size;
	u64 tls;
	u64 set_tid;
	u64 set_tid_size;
	u64 cgroup;
};
static_assert(sizeof(struct clone_args) == CLONE_ARGS_SIZE_VER2);
static_assert(__builtin_offsetof(struct clone_args, set_tid) == CLONE_ARGS_SIZE_VER0);
static_assert(__builtin_offsetof(struct clone_args, cgroup) == CLONE_ARGS_SIZE_VER1);

constexpr size_t kClone3MaxSize = 4096;
/* User addresses: the lower half of the 48-bit address space. */
constexpr unsigned long kUserTop = 1UL << 48;

/* 1 when user bytes [from, from + size) are all zero, 0 when one is not,
 * -EFAULT when they cannot be read. */
int check_zeroed_user(const u8 __user *from, size_t size)
{
	u8 buf[64];
	while (size) {
		size_t n = size < sizeof(buf) ? size : sizeof(buf);
		if (__arch_copy_from_user(buf, from, n))
			return -EFAULT;
		for (size_t i = 0; i < n; i++)
			if (buf[i])
				return 0;
		from += n;
		size -= n;
	}
	return 1;
}

bool user_range_ok(u64 addr, u64 size)
{
	return addr <= kUserTop && size <= kUserTop - addr;
}

} // namespace

int copy_clone_args_from_user(struct clone_request *kargs, const void __user *uargs, size_t usize)
{
	struct clone_args args = {};
	pid_t *kset_tid = kargs->set_tid;

	if (usize > kClone3MaxSize)
		return -E2BIG;
	if (usize < CLONE_ARGS_SIZE_VER0)
		return -EINVAL;
	size_t ksize = sizeof(args);
	if (usize > ksize) {
		int ret = check_zeroed_user((const u8 __user *)uargs + ksize, usize - ksize);
		if (ret <= 0)
			return ret ? ret : -E2BIG;
	}
	if (__arch_copy_from_user(&args, uargs, usize < ksize ? usize : ksize))
		return -EFAULT;

	if (args.set_tid_size > MAX_SET_TID)
		return -EINVAL;
	if (!args.set_tid && args.set_tid_size > 0)
		return -EINVAL;
	if (args.set_tid && args.set_tid_size == 0)
		return -EINVAL;
	if (args.exit_signal > 64)
		return -EINVAL;
	if ((args.flags & CL_INTO_CGROUP) && (args.cgroup > 0x7fffffffULL || usize < CLONE_ARGS_SIZE_VER2))
		return -EINVAL;

	kargs->flags = args.flags;
	kargs->pidfd = (int __user *)(uintptr_t)args.pidfd;
	kargs->child_tid = (int __user *)(uintptr_t)args.child_tid;
	kargs->parent_tid = (int __user *)(uintptr_t)args.parent_tid;
	kargs->exit_signal = (int)args.exit_signal;
	kargs->stack = args.stack;
	kargs->stack_size = args.stack_size;
	kargs->tls = args.tls;
	kargs->set_tid_size = args.set_tid_size;
	kargs->cgroup = (int)args.cgroup;
	kargs->set_tid = kset_tid;

	if (args.set_tid &&
	    __arch_copy_from_user(kset_tid, (const void __user *)(uintptr_t)args.set_tid,
				  args.set_tid_size * sizeof(pid_t)))
		return -EFAULT;
	return 0;
}

bool clone3_args_valid(struct clone_request *kargs)
{
	/* All known flags, the low byte excluded: it is the exit signal. */
	if (kargs->flags & ~(CL_INTO_CGROUP | CL_CLEAR_SIGHAND | 0xffffffffUL))
		return false;
	if (kargs->flags & (CL_DETACHED | CL_SIGNAL_MASK))
		return false;
	if ((kargs->flags & (CL_SHARE_SIGHAND | CL_CLEAR_SIGHAND)) == (CL_SHARE_SIGHAND | CL_CLEAR_SIGHAND))
		return false;
	if ((kargs->flags & (CL_THREAD | CL_SAME_PARENT)) && kargs->exit_signal)
		return false;
	if (!kargs->stack) {
		if (kargs->stack_size)
			return false;
	} else {
		if (!kargs->stack_size)
			return false;
		if (!user_range_ok(kargs->stack, kargs->stack_size))
			return false;
		kargs->stack += kargs->stack_size;
	}
	return true;
}

long __do_sys_clone3(void __user *uargs, size_t size)
{
	pid_t set_tid[MAX_SET_TID];
	struct clone_request kargs = {};
	kargs.set_tid = set_tid;
	int err = copy_clone_args_from_user(&kargs, uargs, size);
	if (err)
		return err;
	if (!clone3_args_valid(&kargs))
		return -EINVAL;
	return kernel_clone(&kargs);
}

long __do_sys_clone(unsigned long clone_flags, unsigned long newsp, int __user *parent_tidptr,
		    unsigned long tls, int __user *child_tidptr)
{
	struct clone_request args = {};
	args.flags = (clone_flags & 0xffffffffUL) & ~CL_SIGNAL_MASK;
	args.pidfd = parent_tidptr;
	args.child_tid = child_tidptr;
	args.parent_tid = parent_tidptr;
	args.exit_signal = (int)(clone_flags & CL_SIGNAL_MASK);
	args.stack = newsp;
	args.tls = tls;
	return kernel_clone(&args);
}

namespace {
/* The system-call arguments: the frame begins with x0 to x30. */
inline u64 arg(const struct pt_regs *regs, int n)
{
	return reinterpret_cast<const u64 *>(regs)[n];
}
} // namespace

long __arm64_sys_clone(const struct pt_regs *regs)
{
	return __do_sys_clone(arg(regs, 0), arg(regs, 1), (int __user *)arg(regs, 2), arg(regs, 3),
			      (int __user *)arg(regs, 4));
}

long __arm64_sys_clone3(const struct pt_regs *regs)
{
	return __do_sys_clone3((void __user *)arg(regs, 0), arg(regs, 1));
}

long __arm64_sys_fork(const struct pt_regs *)
{
	struct clone_request args = {};
	args.exit_signal = SIGCHLD;
	return kernel_clone(&args);
}

long __arm64_sys_vfork(const struct pt_regs *)
{
	struct clone_request args = {};
	args.flags = CL_VFORK | CL_SHARE_VM;
	args.exit_signal = SIGCHLD;
	return kernel_clone(&args);
}
