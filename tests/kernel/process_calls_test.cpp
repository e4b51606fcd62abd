/* The small process calls on the machine, with their user buffers in a
 * test-built address space: names and their personality adjustments, the
 * host name, the file-creation mask, limits with their permission rules,
 * usage, times, the system summary, ids, priorities, sessions, prctl,
 * personality, set_tid_address and unshare. */
#include <vemar/ktest.h>
#include <vemar/process_calls.h>
#include <vemar/resource.h>
#include <vemar/exit.h>
#include <vemar/signal.h>
#include <vemar/sched.h>
#include <vemar/task.h>
#include <vemar/kthread.h>
#include <vemar/cred.h>
#include <vemar/capability.h>
#include <vemar/utsname.h>
#include <vemar/mm_space.h>
#include <vemar/mm.h>
#include <vemar/uaccess.h>
#include <vemar/string.h>
#include <vemar/err.h>
#include <vemar/errno.h>
#include <vemar/fs_struct.h>
#include <asm/mmu_context.h>

namespace {

/* The boot task that runs the cases cannot sleep: it polls until the child
 * can be reported, then reaps it, which finds it at once. */
pid_t boot_wait(pid_t pid, int *stat)
{
	struct wait_result info;
	while (kernel_waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT, nullptr) == 0)
		schedule();
	return kernel_wait(pid, stat);
}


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
	void *at(unsigned long off) const { return (void *)(addr_ + off); }
	bool ok() const { return addr_ != 0; }
	template <typename T> T read(unsigned long off) const
	{
		T v{};
		(void)copy_from_user(&v, at(off), sizeof(v));
		return v;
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

/* Credentials without the named capability (or with other ids) for a
 * scope. */
class cred_scope {
public:
	explicit cred_scope(int drop_cap, uid_t uid = 0)
	{
		c_ = prepare_creds();
		if (!c_)
			return;
		if (drop_cap >= 0)
			cap_lower(c_->cap_effective, drop_cap);
		if (uid) {
			c_->uid = c_->euid = c_->suid = c_->fsuid = KUIDT_INIT(uid);
			c_->cap_effective = CAP_EMPTY_SET;
		}
		old_ = override_creds(c_);
	}
	~cred_scope()
	{
		if (!c_)
			return;
		revert_creds(old_);
		put_cred(c_);
	}

private:
	struct cred *c_ = nullptr;
	const struct cred *old_ = nullptr;
};

/* Sleeps until stopped: the boot task running the cases is the idle task
 * and runs only when nothing else can. */
int sleep_until_stopped(void *)
{
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (kthread_should_stop())
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
	return 0;
}

} // namespace

KTEST(process_calls, uname_and_personality)
{
	user_page u;
	KT_ASSERT(u.ok());
	KT_EXPECT_EQ(sys_newuname(u.at(0)), 0);
	struct new_utsname n = u.read<struct new_utsname>(0);
	KT_EXPECT(!strcmp(n.sysname, "Vemar"));
	KT_EXPECT(!strcmp(n.machine, "aarch64"));
	KT_EXPECT(!strcmp(n.release, utsname()->release));

	unsigned int old = (unsigned int)sys_personality(0xffffffff);
	KT_EXPECT_EQ((unsigned int)sys_personality(0xffffffff), old);	/* unchanged */
	KT_EXPECT_EQ((unsigned int)sys_personality(0x0020000 | 8), old);
	KT_EXPECT_EQ(sys_newuname(u.at(0)), 0);
	n = u.read<struct new_utsname>(0);
	KT_EXPECT(!strcmp(n.machine, "armv8l"));
	KT_EXPECT(!strncmp(n.release, "2.6.75", 6));
	KT_EXPECT_EQ((unsigned int)sys_personality(old), 0x0020000u | 8);

	KT_EXPECT_EQ(sys_newuname((void *)0x10), -EFAULT);
}

KTEST(process_calls, host_name)
{
	user_page u;
	KT_ASSERT(u.ok());
	char saved[__NEW_UTS_LEN + 1];
	strscpy(saved, utsname()->nodename, sizeof(saved));

	/* Room for 3 bytes only: no terminator. */
	KT_EXPECT_EQ(copy_to_user(u.at(0), "(none)", 6), 0);
	KT_EXPECT_EQ(sys_sethostname((const char *)u.at(0), 6), 0);
	KT_EXPECT_EQ(clear_user(u.at(0), 16), 0);
	KT_EXPECT_EQ(sys_gethostname((char *)u.at(0), 3), 0);
	char got[8] = {};
	KT_EXPECT_EQ(copy_from_user(got, u.at(0), 4), 0);
	KT_EXPECT(!memcmp(got, "(no", 3) && got[3] == 0);
	KT_EXPECT_EQ(sys_gethostname((char *)u.at(0), -1), -EINVAL);

	char name[65];
	memset(name, 'h', sizeof(name));
	KT_EXPECT_EQ(copy_to_user(u.at(0), name, sizeof(name)), 0);
	KT_EXPECT_EQ(sys_sethostname((const char *)u.at(0), 65), -EINVAL);
	KT_EXPECT_EQ(sys_sethostname((const char *)u.at(0), 64), 0);
	KT_EXPECT_EQ(strlen(utsname()->nodename), 64u);
	{
		cred_scope c(CAP_SYS_ADMIN);
		KT_EXPECT_EQ(sys_sethostname((const char *)u.at(0), 4), -EPERM);
	}
	KT_EXPECT_EQ(copy_to_user(u.at(0), saved, strlen(saved)), 0);
	KT_EXPECT_EQ(sys_sethostname((const char *)u.at(0), (int)strlen(saved)), 0);
	KT_EXPECT(!strcmp(utsname()->nodename, saved));
}

KTEST(process_calls, umask_keeps_nine_bits)
{
	int old = (int)sys_umask(07777);
	KT_EXPECT_EQ(sys_umask(old), 0777);
	KT_EXPECT_EQ(current->fs->umask, old);
}

KTEST(process_calls, limits)
{
	user_page u;
	KT_ASSERT(u.ok());
	struct rlimit64 saved;
	KT_EXPECT_EQ(sys_getrlimit(RLIMIT_CORE, u.at(0)), 0);
	saved = u.read<struct rlimit64>(0);

	struct rlimit64 r = { 100, 50 };
	KT_EXPECT_EQ(copy_to_user(u.at(0), &r, sizeof(r)), 0);
	KT_EXPECT_EQ(sys_setrlimit(RLIMIT_CORE, u.at(0)), -EINVAL);
	KT_EXPECT_EQ(sys_setrlimit(RLIM_NLIMITS, u.at(0)), -EINVAL);

	r = { 10, 20 };
	KT_EXPECT_EQ(copy_to_user(u.at(0), &r, sizeof(r)), 0);
	KT_EXPECT_EQ(sys_setrlimit(RLIMIT_CORE, u.at(0)), 0);
	KT_EXPECT_EQ(sys_getrlimit(RLIMIT_CORE, u.at(64)), 0);
	KT_EXPECT_EQ(u.read<struct rlimit64>(64).rlim_max, 20u);
	{
		cred_scope c(CAP_SYS_RESOURCE);
		/* Lowering is allowed, raising the hard limit is not. */
		r = { 10, 15 };
		KT_EXPECT_EQ(copy_to_user(u.at(0), &r, sizeof(r)), 0);
		KT_EXPECT_EQ(sys_setrlimit(RLIMIT_CORE, u.at(0)), 0);
		r = { 10, 30 };
		KT_EXPECT_EQ(copy_to_user(u.at(0), &r, sizeof(r)), 0);
		KT_EXPECT_EQ(sys_setrlimit(RLIMIT_CORE, u.at(0)), -EPERM);
	}
	/* prlimit64 reads the old pair back. */
	KT_EXPECT_EQ(copy_to_user(u.at(0), &saved, sizeof(saved)), 0);
	KT_EXPECT_EQ(sys_prlimit64(0, RLIMIT_CORE, u.at(0), u.at(64)), 0);
	KT_EXPECT_EQ(u.read<struct rlimit64>(64).rlim_max, 15u);
	KT_EXPECT_EQ(current->signal->rlim[RLIMIT_CORE].rlim_max, saved.rlim_max);

	/* Another user's process, without the capability: refused before
	 * the limits are looked at. */
	struct task_struct *idle_kt = kthread_run(sleep_until_stopped, nullptr, "kt-prlimit");
	KT_ASSERT(!IS_ERR(idle_kt));
	{
		cred_scope c(-1, 1000);
		KT_EXPECT_EQ(sys_prlimit64(idle_kt->pid, RLIMIT_CORE, nullptr, u.at(64)), -EPERM);
		KT_EXPECT_EQ(sys_prlimit64(idle_kt->pid, 99, nullptr, u.at(64)), -EPERM);
	}
	KT_EXPECT_EQ(sys_prlimit64(idle_kt->pid, RLIMIT_NOFILE, nullptr, u.at(64)), 0);
	kthread_stop(idle_kt);
	KT_EXPECT_EQ(sys_prlimit64(0x3fffff, RLIMIT_CORE, nullptr, u.at(64)), -ESRCH);
}

KTEST(process_calls, usage_times_and_summary)
{
	user_page u;
	KT_ASSERT(u.ok());
	KT_EXPECT_EQ(sys_getrusage(5, u.at(0)), -EINVAL);
	KT_EXPECT_EQ(sys_getrusage(RUSAGE_SELF, u.at(0)), 0);
	KT_EXPECT_EQ(sys_getrusage(RUSAGE_CHILDREN, u.at(0)), 0);
	KT_EXPECT_EQ(sys_getrusage(RUSAGE_THREAD, u.at(0)), 0);
	KT_EXPECT(u.read<struct rusage>(0).ru_nvcsw + u.read<struct rusage>(0).ru_nivcsw > 0);
	KT_EXPECT(sys_times(u.at(0)) > 0);
	KT_EXPECT_EQ(sys_times((void *)0x10), -EFAULT);

	KT_EXPECT_EQ(sys_sysinfo(u.at(0)), 0);
	struct sysinfo_record s = u.read<struct sysinfo_record>(0);
	KT_EXPECT(s.uptime > 0);
	KT_EXPECT_EQ(s.mem_unit, 1u);
	KT_EXPECT(s.totalram >= s.freeram && s.freeram > 0);
	KT_EXPECT(s.totalram % 4096 == 0);
	KT_EXPECT(s.procs > 2);
}

namespace {
struct ids_seen {
	long pid, tid, ppid;
};
int report_ids(void *arg)
{
	auto *ids = static_cast<ids_seen *>(arg);
	ids->pid = sys_getpid();
	ids->tid = sys_gettid();
	ids->ppid = sys_getppid();
	do_exit(0);
}
} // namespace

KTEST(process_calls, ids_priorities_and_sessions)
{
	KT_EXPECT_EQ(sys_getpid(), 0);
	KT_EXPECT_EQ(sys_getuid(), 0);
	KT_EXPECT_EQ(sys_geteuid(), 0);
	ids_seen ids = {};
	pid_t pid = kernel_thread(report_ids, &ids, SIGCHLD);
	KT_ASSERT(pid > 0);
	KT_EXPECT_EQ(boot_wait(pid, nullptr), pid);
	KT_EXPECT_EQ(ids.pid, pid);
	KT_EXPECT_EQ(ids.tid, pid);
	KT_EXPECT_EQ(ids.ppid, 0);

	struct task_struct *idle_kt = kthread_run(sleep_until_stopped, nullptr, "kt-nice");
	KT_ASSERT(!IS_ERR(idle_kt));
	KT_EXPECT_EQ(sys_setpriority(3, 0, 0), -EINVAL);
	KT_EXPECT_EQ(sys_getpriority(0, idle_kt->pid), 20);
	KT_EXPECT_EQ(sys_setpriority(0, idle_kt->pid, 100), 0);
	KT_EXPECT_EQ(task_nice(idle_kt), 19);
	KT_EXPECT_EQ(sys_getpriority(0, idle_kt->pid), 1);
	{
		cred_scope c(-1, 1000);
		KT_EXPECT_EQ(sys_setpriority(0, idle_kt->pid, 5), -EPERM);
	}
	kthread_stop(idle_kt);
	KT_EXPECT_EQ(sys_getpriority(0, 0x3fffff), -ESRCH);

	/* The boot task leads its process group and session. */
	KT_EXPECT_EQ(sys_getpgid(0), 0);
	KT_EXPECT_EQ(sys_getsid(0), 0);
	KT_EXPECT_EQ(sys_setsid(), -EPERM);
	KT_EXPECT_EQ(sys_getpgid(0x3fffff), -ESRCH);
	KT_EXPECT_EQ(sys_setpgid(0, -1), -EINVAL);
	KT_EXPECT_EQ(sys_setpgid(0x3fffff, 0), -ESRCH);
	KT_EXPECT_EQ(sys_set_tid_address(nullptr), 0);
}

KTEST(process_calls, prctl_options)
{
	user_page u;
	KT_ASSERT(u.ok());
	KT_EXPECT_EQ(sys_prctl(1, 65, 0, 0, 0), -EINVAL);
	KT_EXPECT_EQ(sys_prctl(1, SIGUSR1, 0, 0, 0), 0);
	KT_EXPECT_EQ(sys_prctl(2, (unsigned long)u.at(0), 0, 0, 0), 0);
	KT_EXPECT_EQ(u.read<int>(0), SIGUSR1);
	KT_EXPECT_EQ(sys_prctl(1, 0, 0, 0, 0), 0);

	char saved[16];
	strscpy(saved, current->comm, sizeof(saved));
	static const char longname[] = "abcdefghijklmnopqrst";
	KT_EXPECT_EQ(copy_to_user(u.at(0), longname, sizeof(longname)), 0);
	KT_EXPECT_EQ(sys_prctl(15, (unsigned long)u.at(0), 0, 0, 0), 0);
	KT_EXPECT(!strcmp(current->comm, "abcdefghijklmno"));
	KT_EXPECT_EQ(sys_prctl(16, (unsigned long)u.at(64), 0, 0, 0), 0);
	char back[16];
	KT_EXPECT_EQ(copy_from_user(back, u.at(64), 16), 0);
	KT_EXPECT(!strcmp(back, "abcdefghijklmno"));
	strscpy(current->comm, saved, sizeof(current->comm));

	KT_EXPECT_EQ(sys_prctl(35, 15, (unsigned long)u.at(0), 0, 0), 0);
	KT_EXPECT_EQ(u.read<u32>(0), 104u);
	KT_EXPECT_EQ(sys_prctl(13, 0, 0, 0, 0), 0);
	KT_EXPECT_EQ(sys_prctl(14, 1, 0, 0, 0), -EINVAL);
	KT_EXPECT_EQ(sys_prctl(34, 0, 0, 0, 0), 2);
	KT_EXPECT_EQ(sys_prctl(39, 0, 0, 0, 0), 0);
	KT_EXPECT_EQ(sys_prctl(38, 2, 0, 0, 0), -EINVAL);
	KT_EXPECT_EQ(sys_prctl(0x7fff, 0, 0, 0, 0), -EINVAL);
	unsigned long slack = current->timer_slack_ns;
	KT_EXPECT_EQ(sys_prctl(29, 12345, 0, 0, 0), 0);
	KT_EXPECT_EQ(sys_prctl(30, 0, 0, 0, 0), 12345);
	current->timer_slack_ns = slack;
}

namespace {
struct unshare_seen {
	long none, files, bad_bit, bad_flag;
	bool same_table;
};
int try_unshare(void *arg)
{
	auto *r = static_cast<unshare_seen *>(arg);
	r->none = ksys_unshare(0);
	/* This child's file table is its own: no copy. */
	struct files_struct *files = current->files;
	r->files = ksys_unshare(CL_SHARE_FILES);
	r->same_table = current->files == files;
	r->bad_bit = ksys_unshare(1ULL << 40);
	r->bad_flag = ksys_unshare(CL_VFORK);
	do_exit(0);
}
} // namespace

KTEST(process_calls, unshare_rules)
{
	unshare_seen r = { 1, 1, 0, 0, false };
	pid_t pid = kernel_thread(try_unshare, &r, SIGCHLD);
	KT_ASSERT(pid > 0);
	KT_EXPECT_EQ(boot_wait(pid, nullptr), pid);
	KT_EXPECT_EQ(r.none, 0);
	KT_EXPECT_EQ(r.files, 0);
	KT_EXPECT(r.same_table);
	KT_EXPECT_EQ(r.bad_bit, -EINVAL);
	KT_EXPECT_EQ(r.bad_flag, -EINVAL);
}

namespace {
struct setid_seen {
	long res_root, caps_after, setuid_saved, ids1[3], setreuid_real, ids2[3], setreuid_other, ids3[3];
	long setfsuid_bad, fsuid_after, setuid_denied, setgid_denied, setresgid_own;
};
void ids_now(long out[3])
{
	const struct cred *c = current_cred();
	out[0] = c->uid.val;
	out[1] = c->euid.val;
	out[2] = c->suid.val;
}
int try_setid(void *arg)
{
	auto *r = static_cast<setid_seen *>(arg);
	/* Root sets all three: leaving root drops the capabilities. */
	r->res_root = sys_setresuid(1000, 1000, 2000);
	r->caps_after = (long)current_cred()->cap_effective.val;
	/* To the saved id: the effective id only. */
	r->setuid_saved = sys_setuid(2000);
	ids_now(r->ids1);
	/* Effective back to the real id: the saved id stays. */
	r->setreuid_real = sys_setreuid((uid_t)-1, 1000);
	ids_now(r->ids2);
	/* Another permitted effective id: the saved id follows it. */
	r->setreuid_other = sys_setreuid((uid_t)-1, 2000);
	ids_now(r->ids3);
	r->setfsuid_bad = sys_setfsuid((uid_t)-1);
	r->fsuid_after = current_cred()->fsuid.val;
	r->setuid_denied = sys_setuid(3000);
	r->setgid_denied = sys_setgid(5);
	r->setresgid_own = sys_setresgid((gid_t)-1, 0, (gid_t)-1);
	do_exit(0);
}
} // namespace

KTEST(process_calls, identity_changes)
{
	setid_seen r = {};
	pid_t pid = kernel_thread(try_setid, &r, SIGCHLD);
	KT_ASSERT(pid > 0);
	KT_EXPECT_EQ(boot_wait(pid, nullptr), pid);
	KT_EXPECT_EQ(r.res_root, 0);
	KT_EXPECT_EQ(r.caps_after, 0);
	KT_EXPECT_EQ(r.setuid_saved, 0);
	KT_EXPECT_EQ(r.ids1[0], 1000);
	KT_EXPECT_EQ(r.ids1[1], 2000);
	KT_EXPECT_EQ(r.ids1[2], 2000);
	KT_EXPECT_EQ(r.setreuid_real, 0);
	KT_EXPECT_EQ(r.ids2[1], 1000);
	KT_EXPECT_EQ(r.ids2[2], 2000);
	KT_EXPECT_EQ(r.setreuid_other, 0);
	KT_EXPECT_EQ(r.ids3[1], 2000);
	KT_EXPECT_EQ(r.ids3[2], 2000);
	KT_EXPECT_EQ(r.setfsuid_bad, 2000);
	KT_EXPECT_EQ(r.fsuid_after, 2000);
	KT_EXPECT_EQ(r.setuid_denied, -EPERM);
	KT_EXPECT_EQ(r.setgid_denied, -EPERM);
	KT_EXPECT_EQ(r.setresgid_own, 0);
	/* The boot task kept its own. */
	KT_EXPECT(uid_eq(current_euid(), GLOBAL_ROOT_UID));
}
