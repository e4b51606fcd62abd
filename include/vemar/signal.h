/* Signals: set operations, sending (queueing, the forced signals raised on
 * behalf of faults), delivery and job control (get_signal and its
 * companions), masks and actions, the alternate signal stack as the frame
 * code uses it, and the copies of signal information across the user
 * boundary.  The records are in vemar/signal_types.h.
 *
 * Locking: every pending set, mask, action, job-control word and group
 * flag of a thread group changes under its sighand->siglock with
 * interrupts off; tasklist_lock is taken before a siglock, never after. */
#pragma once

#include <vemar/types.h>
#include <vemar/compiler.h>
#include <vemar/list.h>
#include <vemar/signal_types.h>
#include <vemar/signal_group.h>
#include <vemar/task.h>
#include <vemar/sched.h>
#include <asm/thread_info.h>

struct task_struct;
struct pid;
struct cred;
struct pt_regs;
struct timespec64;
struct kmem_cache;

/* ---- signal sets ----------------------------------------------------- */

static inline void sigaddset(u64 *set, int sig)
{
	*set |= sigmask(sig);
}
static inline void sigdelset(u64 *set, int sig)
{
	*set &= ~sigmask(sig);
}
static inline bool sigismember(const u64 *set, int sig)
{
	return (*set & sigmask(sig)) != 0;
}
static inline bool sigisemptyset(const u64 *set)
{
	return *set == 0;
}
static inline bool sigequalsets(const u64 *a, const u64 *b)
{
	return *a == *b;
}
static inline void sigemptyset(u64 *set)
{
	*set = 0;
}
static inline void sigfillset(u64 *set)
{
	*set = ~0ULL;
}
static inline void sigaddsetmask(u64 *set, u64 mask)
{
	*set |= mask;
}
static inline void sigdelsetmask(u64 *set, u64 mask)
{
	*set &= ~mask;
}
static inline void sigorsets(u64 *r, const u64 *a, const u64 *b)
{
	*r = *a | *b;
}
static inline void sigandsets(u64 *r, const u64 *a, const u64 *b)
{
	*r = *a & *b;
}
static inline void sigandnsets(u64 *r, const u64 *a, const u64 *b)
{
	*r = *a & ~*b;
}
static inline void signotset(u64 *set)
{
	*set = ~*set;
}
static inline void siginitset(u64 *set, u64 mask)
{
	*set = mask;
}
static inline void siginitsetinv(u64 *set, u64 mask)
{
	*set = ~mask;
}
/* Lowest signal number in the set, 0 for an empty set. */
static inline int sigfirst(u64 set)
{
	return set ? __builtin_ctzll(set) + 1 : 0;
}
static inline void init_sigpending(struct pending_set *sig)
{
	sig->signal = 0;
	INIT_LIST_HEAD(&sig->list);
}
static inline void clear_siginfo(struct ksiginfo *info)
{
	__builtin_memset(info, 0, sizeof(*info));
}

constexpr bool sig_kernel_only(int sig)
{
	return sig <= 32 && (sigmask(sig) & SIG_KERNEL_ONLY_MASK);
}
constexpr bool sig_kernel_stop(int sig)
{
	return sig <= 32 && (sigmask(sig) & SIG_KERNEL_STOP_MASK);
}
constexpr bool sig_kernel_ignore(int sig)
{
	return sig <= 32 && (sigmask(sig) & SIG_KERNEL_IGNORE_MASK);
}
constexpr bool sig_kernel_coredump(int sig)
{
	return sig <= 32 && (sigmask(sig) & SIG_KERNEL_COREDUMP_MASK);
}
/* Fatal by default: every real-time signal, and the legacy signals
 * outside the ignore-or-stop class. */
constexpr bool sig_fatal_default(int sig)
{
	return sig >= SIGRTMIN || !(sigmask(sig) & SIG_KERNEL_NOT_FATAL_MASK);
}
constexpr bool sig_synchronous(int sig)
{
	return sig <= 32 && (sigmask(sig) & SYNCHRONOUS_MASK);
}

/* ---- the pending flag and fatal signals -------------------------------- */

static inline void set_tsk_thread_flag(struct task_struct *t, int flag)
{
	__atomic_fetch_or(&t->thread_info.flags, 1UL << flag, __ATOMIC_SEQ_CST);
}
static inline void clear_tsk_thread_flag(struct task_struct *t, int flag)
{
	__atomic_fetch_and(&t->thread_info.flags, ~(1UL << flag), __ATOMIC_SEQ_CST);
}
static inline bool test_tsk_thread_flag(struct task_struct *t, int flag)
{
	return (READ_ONCE(t->thread_info.flags) >> flag) & 1;
}
static inline void set_thread_flag(int flag)
{
	set_tsk_thread_flag(current, flag);
}
static inline void clear_thread_flag(int flag)
{
	clear_tsk_thread_flag(current, flag);
}
static inline bool test_thread_flag(int flag)
{
	return test_tsk_thread_flag(current, flag);
}
static inline bool test_and_clear_thread_flag(int flag)
{
	return (__atomic_fetch_and(&current->thread_info.flags, ~(1UL << flag), __ATOMIC_SEQ_CST) >> flag) & 1;
}
static inline bool task_sigpending(struct task_struct *p)
{
	return test_tsk_thread_flag(p, TIF_SIGPENDING);
}
/* SIGKILL in the private pending set: the group is being torn down. */
static inline bool __fatal_signal_pending(struct task_struct *p)
{
	return READ_ONCE(p->pending.signal) & sigmask(SIGKILL);
}
static inline bool fatal_signal_pending(struct task_struct *p)
{
	return task_sigpending(p) && __fatal_signal_pending(p);
}
static inline bool signal_pending_state(unsigned int state, struct task_struct *p)
{
	if (!(state & (TASK_INTERRUPTIBLE | TASK_WAKEKILL)))
		return false;
	if (!signal_pending(p))
		return false;
	return (state & TASK_INTERRUPTIBLE) || __fatal_signal_pending(p);
}
static inline void set_restore_sigmask(void)
{
	set_thread_flag(TIF_RESTORE_SIGMASK);
}
static inline void clear_restore_sigmask(void)
{
	clear_thread_flag(TIF_RESTORE_SIGMASK);
}
static inline bool test_restore_sigmask(void)
{
	return test_thread_flag(TIF_RESTORE_SIGMASK);
}
static inline bool test_and_clear_restore_sigmask(void)
{
	return test_and_clear_thread_flag(TIF_RESTORE_SIGMASK);
}
/* A state a wake-up must not race with (stopped, traced). */
static inline void set_special_state(unsigned int state)
{
	unsigned long flags;
	raw_spin_lock_irqsave(&current->pi_lock, flags);
	WRITE_ONCE(current->__state, state);
	raw_spin_unlock_irqrestore(&current->pi_lock, flags);
}
static inline bool task_is_stopped(const struct task_struct *t)
{
	return READ_ONCE(t->__state) & __TASK_STOPPED;
}
static inline bool task_is_traced(const struct task_struct *t)
{
	return READ_ONCE(t->__state) & __TASK_TRACED;
}
static inline bool task_is_stopped_or_traced(const struct task_struct *t)
{
	return READ_ONCE(t->__state) & (__TASK_STOPPED | __TASK_TRACED);
}
#define TASK_TRACED (TASK_WAKEKILL | __TASK_TRACED)
#define PF_SIGNALED 0x00000400

/* The group is exiting: SIGNAL_GROUP_EXIT, or an exec or core dump is
 * killing the other threads. */
static inline bool signal_group_exit(const struct signal_group *sig)
{
	return (sig->flags & SIGNAL_GROUP_EXIT) || sig->group_exit_task;
}
static inline bool thread_group_empty(struct task_struct *p)
{
	return p->signal->thread_head.next == &p->thread_node && p->signal->thread_head.prev == &p->thread_node;
}
static inline int get_nr_threads(struct task_struct *t)
{
	return t->signal->nr_threads;
}
static inline bool thread_group_leader(const struct task_struct *p)
{
	return p->exit_signal >= 0;
}
/* The next thread of p's group (circular). */
static inline struct task_struct *next_thread(const struct task_struct *p)
{
	struct list_head *n = p->thread_node.next;
	if (n == &p->signal->thread_head)
		n = n->next;
	return container_of(n, struct task_struct, thread_node);
}
#define for_each_thread(p, t)                                                            \
	for (struct list_head *__n = (p)->signal->thread_head.next;                      \
	     __n != &(p)->signal->thread_head &&                                         \
	     ((t) = container_of(__n, struct task_struct, thread_node), true);           \
	     __n = __n->next)

/* ---- the alternate signal stack ---------------------------------------- */

static inline bool __on_sig_stack(unsigned long sp)
{
	return sp > current->sas_ss_sp && sp - current->sas_ss_sp <= current->sas_ss_size;
}
/* Whether sp is on the current thread's alternate stack (never for an
 * auto-disarm stack: it is disarmed while in use). */
static inline bool on_sig_stack(unsigned long sp)
{
	if (current->sas_ss_flags & SS_AUTODISARM)
		return false;
	return __on_sig_stack(sp);
}
static inline int sas_ss_flags(unsigned long sp)
{
	if (!current->sas_ss_size)
		return SS_DISABLE;
	return on_sig_stack(sp) ? SS_ONSTACK : 0;
}
static inline void sas_ss_reset(struct task_struct *p)
{
	p->sas_ss_sp = 0;
	p->sas_ss_size = 0;
	p->sas_ss_flags = SS_DISABLE;
}
/* Where a frame for ksig goes: the top of the alternate stack when the
 * action asks for it and the thread is not already on it, else sp. */
static inline unsigned long sigsp(unsigned long sp, const struct ksignal *ksig)
{
	if ((ksig->ka.flags & SA_ONSTACK) && !sas_ss_flags(sp))
		return current->sas_ss_sp + current->sas_ss_size;
	return sp;
}

__BEGIN_DECLS

/* ---- globals and boot ---------------------------------------------------- */

extern int print_fatal_signals;
extern struct kmem_cache *sigqueue_cachep;
void signals_init(void);

/* ---- queue entries -------------------------------------------------------- */

struct sigqueue *__sigqueue_alloc(int sig, struct task_struct *t, gfp_t flags, int override_rlimit,
				  int sigqueue_flags);
void __sigqueue_free(struct sigqueue *q);
struct sigqueue *sigqueue_alloc(void);
void sigqueue_free(struct sigqueue *q);
int send_sigqueue(struct sigqueue *q, struct pid *pid, int type);

/* ---- sending -------------------------------------------------------------- */

struct sighand *__lock_task_sighand(struct task_struct *t, unsigned long *flags);
void unlock_task_sighand(struct task_struct *t, unsigned long *flags);
bool prepare_signal(int sig, struct task_struct *p, bool force);
int send_signal(int sig, struct ksiginfo *info, struct task_struct *t, int type);
int do_send_sig_info(int sig, struct ksiginfo *info, struct task_struct *p, int type);
int group_send_sig_info(int sig, struct ksiginfo *info, struct task_struct *p, int type);
int __group_send_sig_info(int sig, struct ksiginfo *info, struct task_struct *p);
int send_sig_info(int sig, struct ksiginfo *info, struct task_struct *p);
int send_sig(int sig, struct task_struct *p, int priv);
int kill_pid_info(int sig, struct ksiginfo *info, struct pid *pid);
int kill_pid(struct pid *pid, int sig, int priv);
int __kill_pgrp_info(int sig, struct ksiginfo *info, struct pid *pgrp);
int kill_pgrp(struct pid *pid, int sig, int priv);
int kill_pid_usb_asyncio(int sig, int errno_value, void __user *addr, struct pid *pid, const struct cred *cred);
int check_kill_permission(int sig, struct ksiginfo *info, struct task_struct *t);

/* The forced signals, all to the current task unless named otherwise. */
int force_sig_info(struct ksiginfo *info);
int force_sig(int sig);
void force_fatal_sig(int sig);
void force_exit_sig(int sig);
void force_sigsegv(int sig);
int force_sig_fault(int sig, int code, void __user *addr);
int force_sig_fault_to_task(int sig, int code, void __user *addr, struct task_struct *t);
int force_sig_fault_trapno(int sig, int code, void __user *addr, int trapno);
int force_sig_mceerr(int code, void __user *addr, short lsb);
int force_sig_bnderr(void __user *addr, void __user *lower, void __user *upper);
int force_sig_pkuerr(void __user *addr, u32 pkey);
int force_sig_ptrace_errno_trap(int errno_value, void __user *addr);
void force_sig_seccomp(int syscall, int reason, bool force_coredump);
int send_sig_fault(int sig, int code, void __user *addr, struct task_struct *t);
int send_sig_fault_trapno(int sig, int code, void __user *addr, int trapno, struct task_struct *t);
int send_sig_mceerr(int code, void __user *addr, short lsb, struct task_struct *t);
int send_sig_perf(void __user *addr, u32 type, u64 sig_data);

/* ---- delivery and job control ------------------------------------------ */

bool get_signal(struct ksignal *ksig);
void signal_setup_done(int failed, struct ksignal *ksig, int stepping);
int dequeue_signal(struct task_struct *task, u64 *mask, struct ksiginfo *info);
bool do_signal_stop(int signr);
void ptrace_notify(int exit_code);
void ptrace_do_notify(int signr, int exit_code, int why);
void ptrace_trap_notify(struct task_struct *t);
bool do_notify_parent(struct task_struct *tsk, int sig);
void do_notify_parent_cldstop(struct task_struct *tsk, bool for_ptracer, int why);
void exit_signals(struct task_struct *tsk);
int zap_other_threads(struct task_struct *p);
void recalc_sigpending(void);
bool recalc_sigpending_tsk(struct task_struct *t);
void recalc_sigpending_and_wake(struct task_struct *t);
void signal_wake_up_state(struct task_struct *t, unsigned int state);
bool task_set_jobctl_pending(struct task_struct *task, unsigned long mask);
void task_clear_jobctl_pending(struct task_struct *task, unsigned long mask);
void task_clear_jobctl_trapping(struct task_struct *task);
void task_join_group_stop(struct task_struct *task);
void flush_sigqueue(struct pending_set *queue);
void flush_sigqueue_mask(u64 *mask, struct pending_set *s);
void flush_signals(struct task_struct *t);
void flush_itimer_signals(void);
void ignore_signals(struct task_struct *t);
void flush_signal_handlers(struct task_struct *t, int force_default);
bool unhandled_signal(struct task_struct *tsk, int sig);
/* Whether the process group of the current task is orphaned (exit code). */
bool is_current_pgrp_orphaned(void);
/* Ends the thread group with the code (exit code); does not return. */
void do_group_exit(int exit_code) __noreturn;
/* Wakes the waiters of parent's child-exit queue (wait). */
void __wake_up_parent(struct task_struct *p, struct task_struct *parent);
/* Writes a core file for the signal (the file layer). */
void do_coredump(const struct ksiginfo *siginfo);
/* The current task's user registers (the architecture). */
unsigned long current_user_stack_pointer(void);
unsigned long current_user_pc(void);
void show_user_regs_of_current(void);

/* ---- masks, actions, waits ---------------------------------------------- */

int do_sigaction(int sig, struct sig_action *act, struct sig_action *oact);
#ifndef _SIGNAL_H	/* a hosted test unit has the C library's instead */
int sigprocmask(int how, u64 *set, u64 *oldset);
int sigsuspend(u64 *set);
#endif
void set_current_blocked(u64 *newset);
void __set_current_blocked(const u64 *newset);
/* Installs a mask with siglock held, handing the signals that become
 * blocked to the other threads. */
void __set_task_blocked(struct task_struct *tsk, const u64 *newset);
int set_user_sigmask(const u64 __user *umask, size_t sigsetsize);
int set_compat_user_sigmask(const void __user *umask, size_t sigsetsize);
void do_sigpending(u64 *set);
int do_sigtimedwait(const u64 *which, struct ksiginfo *info, const struct timespec64 *ts);
void kernel_sigaction(int sig, void *handler);
long do_no_restart_syscall(struct restart_block *parm);

/* ---- the alternate stack, as sigaltstack and the frame code use it ------- */

int do_sigaltstack(const struct user_sigaltstack *ss, struct user_sigaltstack *oss, unsigned long sp, size_t min_ss_size);
int restore_altstack(const struct user_sigaltstack __user *uss);
int __save_altstack(struct user_sigaltstack __user *uss, unsigned long sp);
int compat_restore_altstack(const struct compat_user_sigaltstack __user *uss);
int __compat_save_altstack(struct compat_user_sigaltstack __user *uss, unsigned long sp);

/* ---- signal information ------------------------------------------------- */

enum siginfo_layout siginfo_layout(unsigned int sig, int si_code);
int copy_siginfo_to_user(struct siginfo __user *to, const struct ksiginfo *from);
int copy_siginfo_from_user(struct ksiginfo *to, const struct siginfo __user *from);
void copy_siginfo_to_external32(struct compat_siginfo *to, const struct ksiginfo *from);
int __copy_siginfo_to_user32(struct compat_siginfo __user *to, const struct ksiginfo *from);
int copy_siginfo_from_user32(struct ksiginfo *to, const struct compat_siginfo __user *from);
int __copy_siginfo_from_user32(int signo, struct ksiginfo *to, const struct compat_siginfo __user *from);
int post_copy_siginfo_from_user32(struct ksiginfo *to, const struct compat_siginfo *from);

__END_DECLS

/* Sets t's pending flag and wakes it from an interruptible sleep (also
 * from a killable one when fatal). */
static inline void signal_wake_up(struct task_struct *t, bool fatal)
{
	signal_wake_up_state(t, fatal ? TASK_WAKEKILL : 0);
}
static inline void restore_saved_sigmask(void)
{
	if (test_and_clear_restore_sigmask())
		__set_current_blocked(&current->saved_sigmask);
}
static inline u64 *sigmask_to_save(void)
{
	return test_restore_sigmask() ? &current->saved_sigmask : &current->blocked;
}
static inline void copy_siginfo(struct ksiginfo *to, const struct ksiginfo *from)
{
	__builtin_memcpy(to, from, sizeof(*to));
}
static inline bool sigkill_pending(struct task_struct *tsk)
{
	return sigismember(&tsk->pending.signal, SIGKILL) ||
	       sigismember(&tsk->signal->shared_pending.signal, SIGKILL);
}

static inline bool same_thread_group(const struct task_struct *a, const struct task_struct *b)
{
	return a->signal == b->signal;
}
/* The init task of the initial pid namespace. */
static inline bool is_global_init(const struct task_struct *t)
{
	return t->tgid == 1;
}
static inline u64 task_rlimit(const struct task_struct *t, unsigned int limit)
{
	return READ_ONCE(t->signal->rlim[limit].rlim_cur);
}
static inline struct pid *task_pgrp(const struct task_struct *t)
{
	return t->signal->pids[PIDTYPE_PGID];
}
static inline struct pid *task_session(const struct task_struct *t)
{
	return t->signal->pids[PIDTYPE_SID];
}
static inline struct pid *task_tgid(const struct task_struct *t)
{
	return t->signal->pids[PIDTYPE_TGID];
}
