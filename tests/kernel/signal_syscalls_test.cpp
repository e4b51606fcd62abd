/* The signal system calls through their table handlers, with their user
 * records in a test-built address space: the argument error table (signal
 * numbers, set sizes, missing targets, forged codes, faults), the action
 * round trip, masks that never hold SIGKILL or SIGSTOP, sending to oneself
 * and taking the signals back with their information, suspend, the
 * alternate stack, and who kill may reach.  Every case runs in a child of
 * the case runner, a process of its own with a pid, which may sleep and
 * whose signal state ends with it. */
#include <vemar/ktest.h>
#include <vemar/syscalls.h>
#include <vemar/signal.h>
#include <vemar/exit.h>
#include <vemar/task.h>
#include <vemar/sched.h>
#include <vemar/pid.h>
#include <vemar/cred.h>
#include <vemar/capability.h>
#include <vemar/mm_space.h>
#include <vemar/mm.h>
#include <vemar/uaccess.h>
#include <vemar/string.h>
#include <vemar/err.h>
#include <vemar/errno.h>
#include <vemar/file.h>
#include <vemar/fs.h>
#include <vemar/fs_context.h>
#include <vemar/mount.h>
#include <vemar/sprintf.h>
#include "../../fs/internal.h"
#include <asm/ptrace.h>
#include <asm/mmu_context.h>

#define SIGNAL_CALLS(X)                                                                            \
	X(kill) X(tkill) X(tgkill) X(rt_sigqueueinfo) X(rt_tgsigqueueinfo) X(pidfd_send_signal)    \
	X(rt_sigaction) X(rt_sigprocmask) X(rt_sigpending) X(rt_sigtimedwait) X(rt_sigsuspend)     \
	X(sigaltstack) X(restart_syscall)
#define DECLARE_HANDLER(name) extern "C" long __arm64_sys_##name(const struct pt_regs *);
SIGNAL_CALLS(DECLARE_HANDLER)

namespace {

using handler_t = long (*)(const struct pt_regs *);

long call(handler_t h, u64 a0 = 0, u64 a1 = 0, u64 a2 = 0, u64 a3 = 0)
{
	struct pt_regs regs;
	memset(&regs, 0, sizeof(regs));
	regs.pstate = PSR_MODE_EL0t;
	regs.regs[0] = a0;
	regs.regs[1] = a1;
	regs.regs[2] = a2;
	regs.regs[3] = a3;
	return h(&regs);
}

/* A pid no task can have, and an address no user range holds. */
constexpr u64 NO_PID = PID_MAX_LIMIT + 1;
constexpr u64 KERNEL_ADDR = 0xffff000000001000UL;

/* One page of user memory in a fresh address space, for a scope. */
class user_page {
public:
	user_page()
	{
		old_mm_ = current->mm;
		old_active_ = current->active_mm;
		mm_ = mm_alloc();
		if (!mm_)
			return;
		arch_pick_mmap_layout(mm_);
		switch_to(mm_, mm_);
		addr_ = vm_mmap_pgoff(nullptr, 0, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, 0);
		if (IS_ERR_VALUE(addr_))
			addr_ = 0;
	}
	~user_page()
	{
		if (!mm_)
			return;
		sync_mm_rss(mm_);
		switch_to(old_mm_, old_active_ ? old_active_ : &init_mm);
		mmput(mm_);
	}
	u64 at(unsigned long off) const { return addr_ + off; }
	bool ok() const { return addr_ != 0; }
	template <typename T> T get(unsigned long off) const
	{
		T v{};
		(void)copy_from_user(&v, (void *)at(off), sizeof(v));
		return v;
	}
	template <typename T> bool put(unsigned long off, const T &v) const
	{
		return copy_to_user((void *)at(off), &v, sizeof(v)) == 0;
	}
	bool fill(unsigned long off, int byte, size_t n) const
	{
		u8 b[128];
		memset(b, byte, sizeof(b));
		return n <= sizeof(b) && copy_to_user((void *)at(off), b, n) == 0;
	}

private:
	void switch_to(struct mm_struct *mm, struct mm_struct *active)
	{
		struct mm_struct *prev = current->active_mm;
		vmacache_flush(current);
		current->mm = mm;
		current->active_mm = active;
		switch_mm(prev, active, current);
	}
	struct mm_struct *mm_ = nullptr, *old_mm_ = nullptr, *old_active_ = nullptr;
	unsigned long addr_ = 0;
};

/* Where the records live in the page. */
enum : unsigned long {
	ACT = 0,	/* sig_action in */
	OACT = 64,	/* sig_action out */
	SET = 128,	/* signal set in */
	OSET = 136,	/* signal set out */
	TS = 160,	/* timespec */
	SS = 192,	/* alternate stack in */
	OSS = 224,	/* alternate stack out */
	INFO = 256,	/* siginfo, 128 bytes */
};

struct child_case {
	struct ktest *kt;
	void (*body)(struct ktest *kt, const user_page &u, pid_t self);
};

/* The child counts as an ordinary process for the signal core (a kernel
 * thread's signals carry no information). */
int child_main(void *arg)
{
	auto *c = static_cast<child_case *>(arg);
	struct ktest *kt = c->kt;
	unsigned int kthread = current->flags & PF_KTHREAD;
	current->flags &= ~PF_KTHREAD;
	{
		user_page u;
		if (u.ok())
			c->body(kt, u, task_pid_vnr(current));
		else
			ktest_fail(kt, __FILE__, __LINE__, "user page");
	}
	flush_signals(current);
	current->flags |= kthread;
	/* Returning would head for user mode. */
	do_exit(0);
}

/* The runner must not sleep: it yields until the child can be reaped. */
void run_in_child(struct ktest *kt, void (*body)(struct ktest *, const user_page &, pid_t))
{
	child_case c = { kt, body };
	pid_t pid = kernel_thread(child_main, &c, SIGCHLD);
	KT_ASSERT(pid > 0);
	struct wait_result info;
	while (kernel_waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT, nullptr) == 0)
		schedule();
	/* A zero status is not stored. */
	int status = 0;
	KT_EXPECT_EQ(kernel_wait(pid, &status), pid);
	KT_EXPECT_EQ(status, 0);
}

/* Credentials of an ordinary user without capabilities, for a scope. */
class user_creds {
public:
	explicit user_creds(uid_t uid)
	{
		c_ = prepare_creds();
		if (!c_)
			return;
		c_->uid = c_->euid = c_->suid = c_->fsuid = KUIDT_INIT(uid);
		c_->cap_effective = CAP_EMPTY_SET;
		old_ = override_creds(c_);
	}
	~user_creds()
	{
		if (!c_)
			return;
		revert_creds(old_);
		put_cred(c_);
	}
	bool ok() const { return c_ != nullptr; }

private:
	struct cred *c_ = nullptr;
	const struct cred *old_ = nullptr;
};

struct sig_action action(void *handler, unsigned long flags, u64 mask)
{
	struct sig_action a = {};
	a.handler = handler;
	a.flags = flags;
	a.restorer = (void *)0x2000;
	a.mask = mask;
	return a;
}

struct ksiginfo queue_record(int sig, int code, int value)
{
	struct ksiginfo info;
	clear_siginfo(&info);
	info.si_signo = sig;
	info.si_code = code;
	info.si_pid = 77;
	info.si_int = value;
	return info;
}

struct user_timespec {
	s64 sec, nsec;
};

struct error_case {
	const char *what;
	handler_t h;
	u64 a[4];
	long want;
};

void check_errors(struct ktest *kt, const user_page &u, pid_t self)
{
	const u64 s = (u64)self;
	KT_ASSERT(u.put(ACT, action((void *)0x1000, 0, 0)));
	KT_ASSERT(u.put(SET, sigmask(SIGUSR1)));
	KT_ASSERT(u.put(SS, user_sigaltstack{ (void __user *)u.at(0), 0, MINSIGSTKSZ - 1 }));
	KT_ASSERT(u.put(OSS, user_sigaltstack{ (void __user *)u.at(0), 3, MINSIGSTKSZ }));
	KT_ASSERT(u.put(INFO, queue_record(SIGUSR1, SI_USER, 0)));
	KT_ASSERT(u.put(INFO + 128, queue_record(SIGUSR1, SI_TKILL, 0)));
	KT_ASSERT(u.put(INFO + 256, queue_record(SIGUSR1, SI_QUEUE, 0)));
	KT_ASSERT(u.put(INFO + 384, queue_record(SIGUSR1, SI_KERNEL, 0)));
	KT_ASSERT(u.put(TS, user_timespec{ 0, 1000000000 }));
	KT_ASSERT(u.put(TS + 16, user_timespec{ -1, 0 }));
	const u64 act = u.at(ACT), set = u.at(SET), info = u.at(INFO);
	const error_case cases[] = {
		/* Signal numbers. */
		{ "kill 65", __arm64_sys_kill, { s, 65 }, -EINVAL },
		{ "kill -1", __arm64_sys_kill, { s, (u64)-1 }, -EINVAL },
		{ "tkill 65", __arm64_sys_tkill, { s, 65 }, -EINVAL },
		{ "tgkill 65", __arm64_sys_tgkill, { s, s, 65 }, -EINVAL },
		{ "sigqueueinfo 65", __arm64_sys_rt_sigqueueinfo, { s, 65, info + 256 }, -EINVAL },
		{ "sigaction 0", __arm64_sys_rt_sigaction, { 0, act, 0, 8 }, -EINVAL },
		{ "sigaction 65", __arm64_sys_rt_sigaction, { 65, act, 0, 8 }, -EINVAL },
		{ "sigaction SIGKILL", __arm64_sys_rt_sigaction, { SIGKILL, act, 0, 8 }, -EINVAL },
		{ "sigaction SIGSTOP", __arm64_sys_rt_sigaction, { SIGSTOP, act, 0, 8 }, -EINVAL },
		/* Thread ids that cannot be. */
		{ "tkill 0", __arm64_sys_tkill, { 0, 0 }, -EINVAL },
		{ "tgkill pid 0", __arm64_sys_tgkill, { s, 0, 0 }, -EINVAL },
		{ "tgkill tgid -1", __arm64_sys_tgkill, { (u64)-1, s, 0 }, -EINVAL },
		{ "tgsigqueueinfo tgid 0", __arm64_sys_rt_tgsigqueueinfo, { 0, s, SIGUSR1, info + 256 }, -EINVAL },
		/* Set sizes. */
		{ "sigaction size 4", __arm64_sys_rt_sigaction, { SIGUSR1, act, 0, 4 }, -EINVAL },
		{ "sigaction size 16", __arm64_sys_rt_sigaction, { SIGUSR1, 0, 0, 16 }, -EINVAL },
		{ "sigprocmask size 4", __arm64_sys_rt_sigprocmask, { 0, set, 0, 4 }, -EINVAL },
		{ "sigpending size 9", __arm64_sys_rt_sigpending, { u.at(OSET), 9 }, -EINVAL },
		{ "sigtimedwait size 16", __arm64_sys_rt_sigtimedwait, { set, 0, u.at(TS), 16 }, -EINVAL },
		{ "sigsuspend size 0", __arm64_sys_rt_sigsuspend, { set, 0 }, -EINVAL },
		/* Bad how, bad timeouts, bad stacks. */
		{ "sigprocmask how 3", __arm64_sys_rt_sigprocmask, { 3, set, 0, 8 }, -EINVAL },
		{ "sigtimedwait nsec", __arm64_sys_rt_sigtimedwait, { set, 0, u.at(TS), 8 }, -EINVAL },
		{ "sigtimedwait sec", __arm64_sys_rt_sigtimedwait, { set, 0, u.at(TS + 16), 8 }, -EINVAL },
		{ "sigaltstack small", __arm64_sys_sigaltstack, { u.at(SS), 0 }, -ENOMEM },
		{ "sigaltstack mode 3", __arm64_sys_sigaltstack, { u.at(OSS), 0 }, -EINVAL },
		/* Targets that do not exist. */
		{ "kill none", __arm64_sys_kill, { NO_PID, 0 }, -ESRCH },
		{ "kill group none", __arm64_sys_kill, { (u64)-(s64)NO_PID, 0 }, -ESRCH },
		{ "kill INT_MIN", __arm64_sys_kill, { 0x80000000U, SIGUSR1 }, -ESRCH },
		{ "tkill none", __arm64_sys_tkill, { NO_PID, 0 }, -ESRCH },
		{ "tgkill other tgid", __arm64_sys_tgkill, { NO_PID, s, 0 }, -ESRCH },
		{ "sigqueueinfo none", __arm64_sys_rt_sigqueueinfo, { NO_PID, SIGUSR1, info + 256 }, -ESRCH },
		/* Kernel and kill codes only to oneself. */
		{ "forged SI_USER", __arm64_sys_rt_sigqueueinfo, { NO_PID, SIGUSR1, info }, -EPERM },
		{ "forged SI_TKILL", __arm64_sys_rt_sigqueueinfo, { NO_PID, SIGUSR1, info + 128 }, -EPERM },
		{ "forged SI_KERNEL", __arm64_sys_rt_tgsigqueueinfo, { NO_PID, NO_PID, SIGUSR1, info + 384 }, -EPERM },
		/* pidfd_send_signal. */
		{ "pidfd flags", __arm64_sys_pidfd_send_signal, { 0, SIGUSR1, 0, 1 }, -EINVAL },
		{ "pidfd not open", __arm64_sys_pidfd_send_signal, { 1000, SIGUSR1, 0, 0 }, -EBADF },
		/* Faults. */
		{ "sigaction fault", __arm64_sys_rt_sigaction, { SIGUSR1, KERNEL_ADDR, 0, 8 }, -EFAULT },
		{ "sigprocmask fault", __arm64_sys_rt_sigprocmask, { 0, KERNEL_ADDR, 0, 8 }, -EFAULT },
		{ "sigpending fault", __arm64_sys_rt_sigpending, { KERNEL_ADDR, 8 }, -EFAULT },
		{ "sigqueueinfo fault", __arm64_sys_rt_sigqueueinfo, { s, SIGUSR1, KERNEL_ADDR }, -EFAULT },
		{ "sigtimedwait fault", __arm64_sys_rt_sigtimedwait, { set, 0, KERNEL_ADDR, 8 }, -EFAULT },
		{ "sigaltstack fault", __arm64_sys_sigaltstack, { KERNEL_ADDR, 0 }, -EFAULT },
		/* The default restart block cannot restart anything. */
		{ "restart_syscall", __arm64_sys_restart_syscall, {}, -EINTR },
	};
	const u64 blocked = current->blocked;
	const struct sig_action kill_action = current->sighand->action[SIGKILL - 1];
	const struct sig_action usr1_action = current->sighand->action[SIGUSR1 - 1];
	for (const auto &c : cases) {
		long got = call(c.h, c.a[0], c.a[1], c.a[2], c.a[3]);
		if (got != c.want) {
			ktest_printf("signal_syscalls: %s gave %ld, not %ld\n", c.what, got, c.want);
			KT_EXPECT_EQ(got, c.want);
		}
	}
	/* Nothing changed on the way. */
	KT_EXPECT_EQ(current->blocked, blocked);
	KT_EXPECT(current->sighand->action[SIGKILL - 1].handler == kill_action.handler);
	KT_EXPECT(current->sighand->action[SIGUSR1 - 1].handler == usr1_action.handler);
	KT_EXPECT_EQ(current->sas_ss_size, 0);
	KT_EXPECT_EQ(current->pending.signal | current->signal->shared_pending.signal, 0);
}

void check_actions(struct ktest *kt, const user_page &u, pid_t)
{
	const unsigned long flags = SA_SIGINFO | SA_RESTORER | SA_ONSTACK;
	/* Unknown and kernel-only flags, and SIGKILL in the mask, do not
	 * stick. */
	KT_ASSERT(u.put(ACT, action((void *)0x1000, flags | SA_UNSUPPORTED | SA_IMMUTABLE,
				    sigmask(SIGKILL) | sigmask(SIGUSR2))));
	KT_ASSERT(u.fill(OACT, 0xaa, sizeof(struct sig_action)));
	KT_EXPECT_EQ(call(__arm64_sys_rt_sigaction, SIGUSR1, u.at(ACT), u.at(OACT), 8), 0);
	auto old = u.get<struct sig_action>(OACT);
	KT_EXPECT(old.handler == SIG_DFL_HANDLER);
	KT_EXPECT_EQ(old.flags, 0);
	KT_EXPECT_EQ(old.mask, 0);

	KT_ASSERT(u.fill(OACT, 0xaa, sizeof(struct sig_action)));
	KT_EXPECT_EQ(call(__arm64_sys_rt_sigaction, SIGUSR1, 0, u.at(OACT), 8), 0);
	old = u.get<struct sig_action>(OACT);
	KT_EXPECT(old.handler == (void *)0x1000);
	KT_EXPECT_EQ(old.flags, flags);
	KT_EXPECT(old.restorer == (void *)0x2000);
	KT_EXPECT_EQ(old.mask, sigmask(SIGUSR2));

	/* SIGKILL's action can be read, not changed; a refused change leaves
	 * the old record unwritten. */
	KT_EXPECT_EQ(call(__arm64_sys_rt_sigaction, SIGKILL, 0, u.at(OACT), 8), 0);
	KT_EXPECT(u.get<struct sig_action>(OACT).handler == current->sighand->action[SIGKILL - 1].handler);
	KT_ASSERT(u.fill(OACT, 0xaa, sizeof(struct sig_action)));
	KT_EXPECT_EQ(call(__arm64_sys_rt_sigaction, SIGSTOP, u.at(ACT), u.at(OACT), 8), -EINVAL);
	KT_EXPECT_EQ(u.get<u64>(OACT), 0xaaaaaaaaaaaaaaaaUL);

	/* Ignoring a signal drops it even while it is blocked. */
	KT_ASSERT(u.put(SET, sigmask(SIGUSR2)));
	KT_EXPECT_EQ(call(__arm64_sys_rt_sigprocmask, 0, u.at(SET), 0, 8), 0);
	KT_EXPECT_EQ(call(__arm64_sys_kill, (u64)task_tgid_vnr(current), SIGUSR2), 0);
	KT_EXPECT(sigismember(&current->signal->shared_pending.signal, SIGUSR2));
	KT_ASSERT(u.put(ACT, action(SIG_IGN_HANDLER, 0, 0)));
	KT_EXPECT_EQ(call(__arm64_sys_rt_sigaction, SIGUSR2, u.at(ACT), 0, 8), 0);
	KT_EXPECT(!sigismember(&current->signal->shared_pending.signal, SIGUSR2));
}

void check_masks_and_waits(struct ktest *kt, const user_page &u, pid_t self)
{
	const u64 s = (u64)self;
	const u64 before = current->blocked;

	/* SIGKILL and SIGSTOP are never blocked, whatever the call. */
	KT_ASSERT(u.put(SET, sigmask(SIGKILL) | sigmask(SIGSTOP) | sigmask(SIGUSR1)));
	KT_EXPECT_EQ(call(__arm64_sys_rt_sigprocmask, 0, u.at(SET), u.at(OSET), 8), 0);
	KT_EXPECT_EQ(u.get<u64>(OSET), before);
	KT_EXPECT_EQ(current->blocked, before | sigmask(SIGUSR1));
	KT_ASSERT(u.put(SET, ~0ULL));
	KT_EXPECT_EQ(call(__arm64_sys_rt_sigprocmask, 2, u.at(SET), u.at(OSET), 8), 0);
	KT_EXPECT_EQ(u.get<u64>(OSET), before | sigmask(SIGUSR1));
	KT_EXPECT_EQ(current->blocked, ~SIG_KERNEL_ONLY_MASK);
	KT_ASSERT(u.put(SET, sigmask(SIGUSR2)));
	KT_EXPECT_EQ(call(__arm64_sys_rt_sigprocmask, 1, u.at(SET), 0, 8), 0);
	KT_EXPECT_EQ(current->blocked, ~SIG_KERNEL_ONLY_MASK & ~sigmask(SIGUSR2));
	/* Without a set the mask is only read. */
	KT_EXPECT_EQ(call(__arm64_sys_rt_sigprocmask, 2, 0, u.at(OSET), 8), 0);
	KT_EXPECT_EQ(u.get<u64>(OSET), current->blocked);
	KT_ASSERT(u.put(SET, ~0ULL));
	KT_EXPECT_EQ(call(__arm64_sys_rt_sigprocmask, 2, u.at(SET), 0, 8), 0);

	/* Three sends to oneself, all blocked. */
	KT_EXPECT_EQ(call(__arm64_sys_kill, s, SIGUSR1), 0);
	KT_EXPECT_EQ(call(__arm64_sys_tgkill, s, s, SIGUSR2), 0);
	KT_ASSERT(u.put(INFO, queue_record(SIGRTMIN, SI_QUEUE, 0x1234)));
	KT_EXPECT_EQ(call(__arm64_sys_rt_sigqueueinfo, s, SIGRTMIN, u.at(INFO)), 0);
	/* The record's number is the call's. */
	KT_ASSERT(u.put(INFO, queue_record(SIGUSR1, SI_KERNEL, 0)));
	KT_EXPECT_EQ(call(__arm64_sys_rt_tgsigqueueinfo, s, s, SIGRTMIN + 1, u.at(INFO)), 0);
	KT_EXPECT_EQ(call(__arm64_sys_kill, s, 0), 0);

	const u64 all = sigmask(SIGUSR1) | sigmask(SIGUSR2) | sigmask(SIGRTMIN) | sigmask(SIGRTMIN + 1);
	KT_ASSERT(u.fill(OSET, 0xff, 8));
	KT_EXPECT_EQ(call(__arm64_sys_rt_sigpending, u.at(OSET), 8), 0);
	KT_EXPECT_EQ(u.get<u64>(OSET), all);
	/* Four bytes: the low half only. */
	KT_ASSERT(u.fill(OSET, 0xff, 8));
	KT_EXPECT_EQ(call(__arm64_sys_rt_sigpending, u.at(OSET), 4), 0);
	KT_EXPECT_EQ(u.get<u64>(OSET), 0xffffffff00000000UL | (all & 0xffffffffUL));

	/* Taken back one by one with their information. */
	struct take {
		int sig;
		int code;
		int pid;
		int value;
	};
	const take takes[] = {
		{ SIGUSR2, SI_TKILL, self, 0 },
		{ SIGUSR1, SI_USER, self, 0 },
		{ SIGRTMIN, SI_QUEUE, 77, 0x1234 },
		{ SIGRTMIN + 1, SI_KERNEL, 77, 0 },
	};
	KT_ASSERT(u.put(TS, user_timespec{ 0, 0 }));
	for (const take &t : takes) {
		KT_ASSERT(u.put(SET, sigmask(t.sig)));
		KT_ASSERT(u.fill(INFO, 0xaa, 128));
		KT_EXPECT_EQ(call(__arm64_sys_rt_sigtimedwait, u.at(SET), u.at(INFO), u.at(TS), 8), t.sig);
		auto got = u.get<struct ksiginfo>(INFO);
		KT_EXPECT_EQ(got.si_signo, t.sig);
		KT_EXPECT_EQ(got.si_code, t.code);
		KT_EXPECT_EQ(got.si_pid, t.pid);
		KT_EXPECT_EQ(got.si_uid, 0);
		if (t.value)
			KT_EXPECT_EQ(got.si_int, t.value);
		/* The tail past the kernel's record is zero. */
		KT_EXPECT_EQ(u.get<u64>(INFO + 120), 0);
	}
	/* Nothing left: at once with a zero timeout, after it otherwise. */
	KT_ASSERT(u.put(SET, all));
	KT_EXPECT_EQ(call(__arm64_sys_rt_sigtimedwait, u.at(SET), u.at(INFO), u.at(TS), 8), -EAGAIN);
	KT_ASSERT(u.put(TS, user_timespec{ 0, 2000000 }));
	KT_EXPECT_EQ(call(__arm64_sys_rt_sigtimedwait, u.at(SET), 0, u.at(TS), 8), -EAGAIN);
	KT_EXPECT_EQ(call(__arm64_sys_rt_sigpending, u.at(OSET), 8), 0);
	KT_EXPECT_EQ(u.get<u64>(OSET), 0);

	/* Suspend with a blocked signal pending that the new mask lets in:
	 * back at once, the old mask kept for the return to user mode. */
	const u64 blocked = current->blocked;
	KT_EXPECT_EQ(call(__arm64_sys_tkill, s, SIGUSR1), 0);
	KT_ASSERT(u.put(SET, sigmask(SIGKILL)));
	KT_EXPECT_EQ(call(__arm64_sys_rt_sigsuspend, u.at(SET), 8), -ERESTARTNOHAND);
	KT_EXPECT_EQ(current->blocked, 0);
	KT_EXPECT(test_restore_sigmask());
	KT_EXPECT_EQ(current->saved_sigmask, blocked);
	restore_saved_sigmask();
	KT_EXPECT_EQ(current->blocked, blocked);
	KT_ASSERT(u.put(SET, sigmask(SIGUSR1)));
	KT_ASSERT(u.put(TS, user_timespec{ 0, 0 }));
	KT_EXPECT_EQ(call(__arm64_sys_rt_sigtimedwait, u.at(SET), 0, u.at(TS), 8), SIGUSR1);
}

void check_altstack(struct ktest *kt, const user_page &u, pid_t)
{
	/* None at first: disabled. */
	KT_ASSERT(u.fill(OSS, 0xff, sizeof(struct user_sigaltstack)));
	KT_EXPECT_EQ(call(__arm64_sys_sigaltstack, 0, u.at(OSS)), 0);
	auto old = u.get<struct user_sigaltstack>(OSS);
	KT_EXPECT(old.ss_sp == nullptr);
	KT_EXPECT_EQ(old.ss_flags, SS_DISABLE);
	KT_EXPECT_EQ(old.ss_size, 0);
	/* The padding after the flags goes out as zero. */
	KT_EXPECT_EQ(u.get<u32>(OSS + 12), 0);

	KT_ASSERT(u.put(SS, user_sigaltstack{ (void __user *)u.at(0), (int)SS_AUTODISARM, MINSIGSTKSZ }));
	KT_EXPECT_EQ(call(__arm64_sys_sigaltstack, u.at(SS), u.at(OSS)), 0);
	KT_EXPECT_EQ(u.get<struct user_sigaltstack>(OSS).ss_flags, SS_DISABLE);
	KT_EXPECT_EQ(call(__arm64_sys_sigaltstack, 0, u.at(OSS)), 0);
	old = u.get<struct user_sigaltstack>(OSS);
	KT_EXPECT_EQ((u64)old.ss_sp, u.at(0));
	KT_EXPECT_EQ(old.ss_size, MINSIGSTKSZ);
	KT_EXPECT_EQ((u32)old.ss_flags, SS_AUTODISARM);

	/* Disabling takes any size. */
	KT_ASSERT(u.put(SS, user_sigaltstack{ (void __user *)u.at(0), SS_DISABLE, 1 }));
	KT_EXPECT_EQ(call(__arm64_sys_sigaltstack, u.at(SS), 0), 0);
	KT_EXPECT_EQ(call(__arm64_sys_sigaltstack, 0, u.at(OSS)), 0);
	old = u.get<struct user_sigaltstack>(OSS);
	KT_EXPECT_EQ(old.ss_flags, SS_DISABLE);
	KT_EXPECT_EQ(old.ss_size, 0);
}

/* kill with a signal of 0 only checks: safe to aim at every process. */
void check_kill_reach(struct ktest *kt, const user_page &, pid_t self)
{
	KT_EXPECT_EQ(call(__arm64_sys_kill, (u64)self, 0), 0);
	/* Everyone but init and the caller: there are kernel threads. */
	KT_EXPECT_EQ(call(__arm64_sys_kill, (u64)-1, 0), 0);
	user_creds other(1000);
	KT_ASSERT(other.ok());
	KT_EXPECT_EQ(call(__arm64_sys_kill, 1, 0), -EPERM);
	KT_EXPECT_EQ(call(__arm64_sys_tkill, 2, 0), -EPERM);
	KT_EXPECT_EQ(call(__arm64_sys_tgkill, 2, 2, 0), -EPERM);
	/* Refused everywhere: still 0, as some process was there. */
	KT_EXPECT_EQ(call(__arm64_sys_kill, (u64)-1, 0), 0);
	/* Its own signals need no permission. */
	KT_EXPECT_EQ(call(__arm64_sys_kill, (u64)self, 0), 0);
}

/* A descriptor over a file of a private proc mount, for a scope. */
class proc_fd {
public:
	proc_fd(struct vfsmount *mnt, const char *name, int flags)
	{
		struct path p;
		if (vfs_path_lookup(mnt->mnt_root, mnt, name, LK_FOLLOW, &p))
			return;
		struct file *f = dentry_open(&p, flags, current_cred());
		path_put(&p);
		if (IS_ERR(f))
			return;
		fd_ = get_unused_fd_flags(0);
		if (fd_ < 0)
			fput(f);
		else
			fd_install((unsigned int)fd_, f);
	}
	~proc_fd()
	{
		if (fd_ >= 0)
			close_fd((unsigned int)fd_);
	}
	int fd() const { return fd_; }

private:
	int fd_ = -1;
};

struct vfsmount *mount_proc()
{
	struct fs_type *type = get_fs_type("proc");
	if (!type)
		return nullptr;
	struct fs_context *fc = fs_context_for_mount(type, 0);
	put_filesystem(type);
	if (IS_ERR(fc))
		return nullptr;
	struct vfsmount *mnt = fc_mount(fc);
	put_fs_context(fc);
	return IS_ERR(mnt) ? nullptr : mnt;
}

/* pidfd_send_signal over /proc/<pid> directories (the only pid files so
 * far); any other file is refused. */
void check_pidfd(struct ktest *kt, const user_page &u, pid_t self)
{
	struct vfsmount *mnt = mount_proc();
	KT_ASSERT(mnt);
	char name[16];
	snprintf(name, sizeof(name), "%d", self);
	{
		proc_fd me(mnt, name, O_RDONLY | O_DIRECTORY), init(mnt, "1", O_RDONLY | O_DIRECTORY);
		proc_fd other(mnt, "meminfo", O_RDONLY);
		KT_ASSERT(me.fd() >= 0 && init.fd() >= 0 && other.fd() >= 0);
		const u64 blocked = current->blocked;
		u64 usr1 = sigmask(SIGUSR1);
		sigprocmask(0, &usr1, nullptr);

		KT_EXPECT_EQ(call(__arm64_sys_pidfd_send_signal, (u64)other.fd(), SIGUSR1, 0, 0), -EBADF);
		KT_EXPECT_EQ(call(__arm64_sys_pidfd_send_signal, (u64)me.fd(), 65, 0, 0), -EINVAL);
		KT_EXPECT_EQ(call(__arm64_sys_pidfd_send_signal, (u64)init.fd(), 0, 0, 0), 0);
		/* The record's number must be the call's; kernel codes only to
		 * oneself. */
		KT_ASSERT(u.put(INFO, queue_record(SIGUSR2, SI_QUEUE, 5)));
		KT_EXPECT_EQ(call(__arm64_sys_pidfd_send_signal, (u64)me.fd(), SIGUSR1, u.at(INFO), 0), -EINVAL);
		KT_ASSERT(u.put(INFO, queue_record(SIGUSR1, SI_KERNEL, 5)));
		KT_EXPECT_EQ(call(__arm64_sys_pidfd_send_signal, (u64)init.fd(), SIGUSR1, u.at(INFO), 0), -EPERM);
		KT_EXPECT_EQ(call(__arm64_sys_pidfd_send_signal, (u64)me.fd(), SIGUSR1, KERNEL_ADDR, 0), -EFAULT);
		KT_EXPECT(!sigismember(&current->signal->shared_pending.signal, SIGUSR1));
		/* Without a record it is kill's. */
		KT_EXPECT_EQ(call(__arm64_sys_pidfd_send_signal, (u64)me.fd(), SIGUSR1, 0, 0), 0);
		struct ksiginfo info;
		u64 none = 0;
		spin_lock_irq(&current->sighand->siglock);
		int sig = dequeue_signal(current, &none, &info);
		spin_unlock_irq(&current->sighand->siglock);
		KT_EXPECT_EQ(sig, SIGUSR1);
		KT_EXPECT_EQ(info.si_code, SI_USER);
		KT_EXPECT_EQ(info.si_pid, self);
		/* To oneself a kernel code passes. */
		KT_EXPECT_EQ(call(__arm64_sys_pidfd_send_signal, (u64)me.fd(), SIGUSR1, u.at(INFO), 0), 0);
		spin_lock_irq(&current->sighand->siglock);
		sig = dequeue_signal(current, &none, &info);
		spin_unlock_irq(&current->sighand->siglock);
		KT_EXPECT_EQ(sig, SIGUSR1);
		KT_EXPECT_EQ(info.si_code, SI_KERNEL);
		KT_EXPECT_EQ(info.si_int, 5);
		sigprocmask(2, const_cast<u64 *>(&blocked), nullptr);
	}
	kern_unmount(mnt);
}

} // namespace

KTEST(signal_syscalls, argument_errors)
{
	run_in_child(kt, check_errors);
}

KTEST(signal_syscalls, action_round_trip)
{
	run_in_child(kt, check_actions);
}

KTEST(signal_syscalls, masks_pending_and_waits)
{
	run_in_child(kt, check_masks_and_waits);
}

KTEST(signal_syscalls, alternate_stack)
{
	run_in_child(kt, check_altstack);
}

KTEST(signal_syscalls, kill_reach_and_permission)
{
	run_in_child(kt, check_kill_reach);
}

KTEST(signal_syscalls, pidfd_over_proc_directories)
{
	run_in_child(kt, check_pidfd);
}
