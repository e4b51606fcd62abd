/* The records of the signal code that other records embed: the signal set,
 * the in-kernel signal information, one queued signal, a pending set, one
 * signal action and the delivery record, with the signal numbers and the
 * flag vocabularies.  No functions here (vemar/signal.h has them), so the
 * task descriptor and the thread-group record can include it.
 *
 * Host tests may see the C library's signal header in the same unit: the
 * numbers both define agree and are defined once (hence the guards); the
 * few that differ (SIGRTMIN, SIGRTMAX, MINSIGSTKSZ, sigmask and the si_
 * field names) are replaced by the kernel's.  No type here has a name the
 * library uses. */
#pragma once

#include <vemar/types.h>
#include <vemar/compiler.h>

#ifndef __user
#define __user
#endif

/* Signal numbers.  1..31 are the legacy signals (at most one instance
 * pending per set), 32..64 the real-time signals (every instance queued). */
#ifndef SIGHUP
#define SIGHUP 1
#endif
#ifndef SIGINT
#define SIGINT 2
#endif
#ifndef SIGQUIT
#define SIGQUIT 3
#endif
#ifndef SIGILL
#define SIGILL 4
#endif
#ifndef SIGTRAP
#define SIGTRAP 5
#endif
#ifndef SIGABRT
#define SIGABRT 6
#endif
#ifndef SIGIOT
#define SIGIOT 6
#endif
#ifndef SIGBUS
#define SIGBUS 7
#endif
#ifndef SIGFPE
#define SIGFPE 8
#endif
#ifndef SIGKILL
#define SIGKILL 9
#endif
#ifndef SIGUSR1
#define SIGUSR1 10
#endif
#ifndef SIGSEGV
#define SIGSEGV 11
#endif
#ifndef SIGUSR2
#define SIGUSR2 12
#endif
#ifndef SIGPIPE
#define SIGPIPE 13
#endif
#ifndef SIGALRM
#define SIGALRM 14
#endif
#ifndef SIGTERM
#define SIGTERM 15
#endif
#ifndef SIGSTKFLT
#define SIGSTKFLT 16
#endif
#ifndef SIGCHLD
#define SIGCHLD 17
#endif
#ifndef SIGCONT
#define SIGCONT 18
#endif
#ifndef SIGSTOP
#define SIGSTOP 19
#endif
#ifndef SIGTSTP
#define SIGTSTP 20
#endif
#ifndef SIGTTIN
#define SIGTTIN 21
#endif
#ifndef SIGTTOU
#define SIGTTOU 22
#endif
#ifndef SIGURG
#define SIGURG 23
#endif
#ifndef SIGXCPU
#define SIGXCPU 24
#endif
#ifndef SIGXFSZ
#define SIGXFSZ 25
#endif
#ifndef SIGVTALRM
#define SIGVTALRM 26
#endif
#ifndef SIGPROF
#define SIGPROF 27
#endif
#ifndef SIGWINCH
#define SIGWINCH 28
#endif
#ifndef SIGIO
#define SIGIO 29
#endif
#ifndef SIGPOLL
#define SIGPOLL SIGIO
#endif
#ifndef SIGPWR
#define SIGPWR 30
#endif
#ifndef SIGSYS
#define SIGSYS 31
#endif
#undef SIGRTMIN
#define SIGRTMIN 32
#undef SIGRTMAX
#define SIGRTMAX 64
#ifndef _NSIG
#define _NSIG 64
#endif

/* A signal set is one 64-bit word (u64): signal n is bit n-1. */
#undef sigmask
constexpr u64 sigmask(int sig)
{
	return 1ULL << (sig - 1);
}
constexpr bool valid_signal(unsigned long sig)
{
	return sig <= _NSIG;
}

/* The fixed classes, as sets. */
#define SIG_KERNEL_ONLY_MASK 0x40100ULL	/* SIGKILL, SIGSTOP */
#define SIG_KERNEL_STOP_MASK 0x3c0000ULL	/* SIGSTOP, SIGTSTP, SIGTTIN, SIGTTOU */
#define SIG_KERNEL_IGNORE_MASK 0x8430000ULL	/* SIGCHLD, SIGCONT, SIGURG, SIGWINCH */
#define SIG_KERNEL_NOT_FATAL_MASK 0x87f0000ULL	/* 17..23 and 28 */
#define SIG_KERNEL_COREDUMP_MASK 0x418004fcULL
#define SYNCHRONOUS_MASK 0x400004d8ULL	/* SIGILL SIGTRAP SIGBUS SIGFPE SIGSEGV SIGSYS */
static_assert(SIG_KERNEL_ONLY_MASK == (sigmask(SIGKILL) | sigmask(SIGSTOP)));
static_assert(SIG_KERNEL_STOP_MASK == (sigmask(SIGSTOP) | sigmask(SIGTSTP) | sigmask(SIGTTIN) | sigmask(SIGTTOU)));
static_assert(SYNCHRONOUS_MASK == (sigmask(SIGILL) | sigmask(SIGTRAP) | sigmask(SIGBUS) | sigmask(SIGFPE) |
				   sigmask(SIGSEGV) | sigmask(SIGSYS)));

/* Signal codes (si_code).  Above 0: the kernel generated the signal. */
#ifndef SI_USER
#define SI_USER 0
#endif
#ifndef SI_KERNEL
#define SI_KERNEL 0x80
#endif
#ifndef SI_QUEUE
#define SI_QUEUE -1
#endif
#ifndef SI_TIMER
#define SI_TIMER -2
#endif
#ifndef SI_MESGQ
#define SI_MESGQ -3
#endif
#ifndef SI_ASYNCIO
#define SI_ASYNCIO -4
#endif
#ifndef SI_SIGIO
#define SI_SIGIO -5
#endif
#ifndef SI_TKILL
#define SI_TKILL -6
#endif
#ifndef SI_DETHREAD
#define SI_DETHREAD -7
#endif
#ifndef SI_ASYNCNL
#define SI_ASYNCNL -60
#endif
#define SI_FROMUSER(info) ((info)->si_code <= 0)
#define SI_FROMKERNEL(info) ((info)->si_code > 0)

#ifndef ILL_ILLOPC
#define ILL_ILLOPC 1
#endif
#ifndef ILL_ILLOPN
#define ILL_ILLOPN 2
#endif
#ifndef ILL_ILLADR
#define ILL_ILLADR 3
#endif
#ifndef ILL_ILLTRP
#define ILL_ILLTRP 4
#endif
#ifndef ILL_PRVOPC
#define ILL_PRVOPC 5
#endif
#ifndef ILL_PRVREG
#define ILL_PRVREG 6
#endif
#ifndef ILL_COPROC
#define ILL_COPROC 7
#endif
#ifndef ILL_BADSTK
#define ILL_BADSTK 8
#endif
#ifndef ILL_BADIADDR
#define ILL_BADIADDR 9
#endif
#ifndef NSIGILL
#define NSIGILL 11
#endif
#ifndef FPE_INTDIV
#define FPE_INTDIV 1
#endif
#ifndef FPE_INTOVF
#define FPE_INTOVF 2
#endif
#ifndef FPE_FLTDIV
#define FPE_FLTDIV 3
#endif
#ifndef FPE_FLTOVF
#define FPE_FLTOVF 4
#endif
#ifndef FPE_FLTUND
#define FPE_FLTUND 5
#endif
#ifndef FPE_FLTRES
#define FPE_FLTRES 6
#endif
#ifndef FPE_FLTINV
#define FPE_FLTINV 7
#endif
#ifndef FPE_FLTSUB
#define FPE_FLTSUB 8
#endif
#ifndef FPE_FLTUNK
#define FPE_FLTUNK 14
#endif
#ifndef FPE_CONDTRAP
#define FPE_CONDTRAP 15
#endif
#ifndef NSIGFPE
#define NSIGFPE 15
#endif
#ifndef SEGV_MAPERR
#define SEGV_MAPERR 1
#endif
#ifndef SEGV_ACCERR
#define SEGV_ACCERR 2
#endif
#ifndef SEGV_BNDERR
#define SEGV_BNDERR 3
#endif
#ifndef SEGV_PKUERR
#define SEGV_PKUERR 4
#endif
#ifndef SEGV_MTEAERR
#define SEGV_MTEAERR 8
#endif
#ifndef SEGV_MTESERR
#define SEGV_MTESERR 9
#endif
#ifndef NSIGSEGV
#define NSIGSEGV 9
#endif
#ifndef BUS_ADRALN
#define BUS_ADRALN 1
#endif
#ifndef BUS_ADRERR
#define BUS_ADRERR 2
#endif
#ifndef BUS_OBJERR
#define BUS_OBJERR 3
#endif
#ifndef BUS_MCEERR_AR
#define BUS_MCEERR_AR 4
#endif
#ifndef BUS_MCEERR_AO
#define BUS_MCEERR_AO 5
#endif
#ifndef NSIGBUS
#define NSIGBUS 5
#endif
#ifndef TRAP_BRKPT
#define TRAP_BRKPT 1
#endif
#ifndef TRAP_TRACE
#define TRAP_TRACE 2
#endif
#ifndef TRAP_HWBKPT
#define TRAP_HWBKPT 4
#endif
#ifndef TRAP_BRANCH
#define TRAP_BRANCH 3
#endif
#ifndef TRAP_UNK
#define TRAP_UNK 5
#endif
#ifndef TRAP_PERF
#define TRAP_PERF 6
#endif
#ifndef NSIGTRAP
#define NSIGTRAP 6
#endif
#ifndef CLD_EXITED
#define CLD_EXITED 1
#endif
#ifndef CLD_KILLED
#define CLD_KILLED 2
#endif
#ifndef CLD_DUMPED
#define CLD_DUMPED 3
#endif
#ifndef CLD_TRAPPED
#define CLD_TRAPPED 4
#endif
#ifndef CLD_STOPPED
#define CLD_STOPPED 5
#endif
#ifndef CLD_CONTINUED
#define CLD_CONTINUED 6
#endif
#ifndef NSIGCHLD
#define NSIGCHLD 6
#endif
#ifndef POLL_IN
#define POLL_IN 1
#endif
#ifndef POLL_OUT
#define POLL_OUT 2
#endif
#ifndef POLL_MSG
#define POLL_MSG 3
#endif
#ifndef POLL_ERR
#define POLL_ERR 4
#endif
#ifndef POLL_PRI
#define POLL_PRI 5
#endif
#ifndef POLL_HUP
#define POLL_HUP 6
#endif
#ifndef NSIGPOLL
#define NSIGPOLL 6
#endif
#ifndef SYS_SECCOMP
#define SYS_SECCOMP 1
#endif
#ifndef SYS_USER_DISPATCH
#define SYS_USER_DISPATCH 2
#endif
#ifndef NSIGSYS
#define NSIGSYS 2
#endif

/* The layouts of the information union (siginfo_layout). */
enum siginfo_layout {
	SIL_KILL = 0,
	SIL_TIMER = 1,
	SIL_POLL = 2,
	SIL_FAULT = 3,
	SIL_FAULT_TRAPNO = 4,
	SIL_FAULT_MCEERR = 5,
	SIL_FAULT_BNDERR = 6,
	SIL_FAULT_PKUERR = 7,
	SIL_FAULT_PERF_EVENT = 8,
	SIL_CHLD = 9,
	SIL_RT = 10,
	SIL_SYS = 11,
};

union ksigval {
	int sival_int;
	void __user *sival_ptr;
};

/* The union of the signal information; offsets are from its start, which
 * is byte 16 of the record. */
union ksiginfo_fields {
	struct {	/* kill */
		s32 _pid;
		u32 _uid;
	} _kill;
	struct {	/* timer */
		s32 _tid;
		s32 _overrun;
		union ksigval _sigval;
		s32 _sys_private;	/* never shown to users */
	} _timer;
	struct {	/* real-time */
		s32 _pid;
		u32 _uid;
		union ksigval _sigval;
	} _rt;
	struct {	/* child */
		s32 _pid;
		u32 _uid;
		s32 _status;
		s64 _utime;
		s64 _stime;
	} _sigchld;
	struct {	/* the fault layouts */
		void __user *_addr;
		union {
			s32 _trapno;
			s16 _addr_lsb;
			struct {
				char _dummy_bnd[8];
				void __user *_lower;
				void __user *_upper;
			} _addr_bnd;
			struct {
				char _dummy_pkey[8];
				u32 _pkey;
			} _addr_pkey;
			struct {
				unsigned long _data;
				u32 _type;
				u32 _flags;
			} _perf;
		};
	} _sigfault;
	struct {	/* poll */
		long _band;
		int _fd;
	} _sigpoll;
	struct {	/* sys */
		void __user *_call_addr;
		s32 _syscall;
		u32 _arch;
	} _sigsys;
};
static_assert(sizeof(union ksiginfo_fields) == 32);

/* The in-kernel signal information (48 bytes). */
struct ksiginfo {
	s32 si_signo;
	s32 si_errno;
	s32 si_code;
	union ksiginfo_fields _sifields;
};
static_assert(sizeof(struct ksiginfo) == 48);
typedef struct ksiginfo kernel_siginfo_t;

#undef si_pid
#define si_pid _sifields._kill._pid
#undef si_uid
#define si_uid _sifields._kill._uid
#undef si_tid
#define si_tid _sifields._timer._tid
#undef si_overrun
#define si_overrun _sifields._timer._overrun
#undef si_sys_private
#define si_sys_private _sifields._timer._sys_private
#undef si_status
#define si_status _sifields._sigchld._status
#undef si_utime
#define si_utime _sifields._sigchld._utime
#undef si_stime
#define si_stime _sifields._sigchld._stime
#undef si_value
#define si_value _sifields._rt._sigval
#undef si_int
#define si_int _sifields._rt._sigval.sival_int
#undef si_ptr
#define si_ptr _sifields._rt._sigval.sival_ptr
#undef si_addr
#define si_addr _sifields._sigfault._addr
#undef si_trapno
#define si_trapno _sifields._sigfault._trapno
#undef si_addr_lsb
#define si_addr_lsb _sifields._sigfault._addr_lsb
#undef si_lower
#define si_lower _sifields._sigfault._addr_bnd._lower
#undef si_upper
#define si_upper _sifields._sigfault._addr_bnd._upper
#undef si_pkey
#define si_pkey _sifields._sigfault._addr_pkey._pkey
#undef si_perf_data
#define si_perf_data _sifields._sigfault._perf._data
#undef si_perf_type
#define si_perf_type _sifields._sigfault._perf._type
#undef si_perf_flags
#define si_perf_flags _sifields._sigfault._perf._flags
#undef si_band
#define si_band _sifields._sigpoll._band
#undef si_fd
#define si_fd _sifields._sigpoll._fd
#undef si_call_addr
#define si_call_addr _sifields._sigsys._call_addr
#undef si_syscall
#define si_syscall _sifields._sigsys._syscall
#undef si_arch
#define si_arch _sifields._sigsys._arch

/* The user form of the signal information (128 bytes, 64-bit programs):
 * the 48 bytes of the kernel record, then zeros. */
#define SI_MAX_SIZE 128
struct siginfo {
	union {
		struct {
			s32 si_signo;
			s32 si_errno;
			s32 si_code;
			union ksiginfo_fields _sifields;
		};
		int _si_pad[SI_MAX_SIZE / sizeof(int)];
	};
};
static_assert(sizeof(struct siginfo) == SI_MAX_SIZE);

/* The 32-bit user form (128 bytes, union at byte 12). */
struct compat_siginfo {
	s32 si_signo;
	s32 si_errno;
	s32 si_code;
	union {
		s32 _pad[(SI_MAX_SIZE / sizeof(int)) - 3];
		struct {
			s32 _pid;
			u32 _uid;
		} _kill;
		struct {
			s32 _tid;
			s32 _overrun;
			s32 _sigval;
			s32 _sys_private;
		} _timer;
		struct {
			s32 _pid;
			u32 _uid;
			s32 _sigval;
		} _rt;
		struct {
			s32 _pid;
			u32 _uid;
			s32 _status;
			s32 _utime;
			s32 _stime;
		} _sigchld;
		struct {
			u32 _addr;
			union {
				s32 _trapno;
				s16 _addr_lsb;
				struct {
					char _dummy_bnd[4];
					u32 _lower;
					u32 _upper;
				} _addr_bnd;
				struct {
					char _dummy_pkey[4];
					u32 _pkey;
				} _addr_pkey;
				struct {
					u32 _data;
					u32 _type;
					u32 _flags;
				} _perf;
			};
		} _sigfault;
		struct {
			s32 _band;
			s32 _fd;
		} _sigpoll;
		struct {
			u32 _call_addr;
			s32 _syscall;
			u32 _arch;
		} _sigsys;
	} _sifields;
};
static_assert(sizeof(struct compat_siginfo) == SI_MAX_SIZE);

/* Instead of an information record, a sender may pass one of these. */
#define SEND_SIG_NOINFO ((struct ksiginfo *)0)
#define SEND_SIG_PRIV ((struct ksiginfo *)1)
#define is_si_special(info) ((unsigned long)(info) <= 1UL)

struct ucounts;

/* One queued signal (slab "sigqueue"). */
#define SIGQUEUE_PREALLOC 0x1
struct sigqueue {
	struct list_head list;
	int flags;
	struct ksiginfo info;
	struct ucounts *ucounts;
};

/* Queued signals and the set of signals pending in them. */
struct pending_set {
	struct list_head list;
	u64 signal;
};

/* Handler values of a signal action. */
#define SIG_DFL_HANDLER ((void *)0)
#define SIG_IGN_HANDLER ((void *)1)
#define SIG_KTHREAD_HANDLER ((void *)2)
#define SIG_KTHREAD_KERNEL_HANDLER ((void *)3)

/* Action flags. */
#ifndef SA_NOCLDSTOP
#define SA_NOCLDSTOP 0x00000001UL
#endif
#ifndef SA_NOCLDWAIT
#define SA_NOCLDWAIT 0x00000002UL
#endif
#ifndef SA_SIGINFO
#define SA_SIGINFO 0x00000004UL
#endif
#ifndef SA_UNSUPPORTED
#define SA_UNSUPPORTED 0x00000400UL
#endif
#ifndef SA_EXPOSE_TAGBITS
#define SA_EXPOSE_TAGBITS 0x00000800UL
#endif
#define SA_IMMUTABLE 0x00800000UL
#ifndef SA_RESTORER
#define SA_RESTORER 0x04000000UL
#endif
#ifndef SA_ONSTACK
#define SA_ONSTACK 0x08000000UL
#endif
#ifndef SA_RESTART
#define SA_RESTART 0x10000000UL
#endif
#ifndef SA_NODEFER
#define SA_NODEFER 0x40000000UL
#endif
#ifndef SA_RESETHAND
#define SA_RESETHAND 0x80000000UL
#endif
/* The flags a program may set and read back. */
#define SA_UAPI_FLAGS 0xdc000807UL

/* One signal action: handler, flags, restorer, blocked mask. */
struct sig_action {
	void *handler;
	unsigned long flags;
	void *restorer;
	u64 mask;
};
static_assert(sizeof(struct sig_action) == 32);

/* What get_signal hands the frame code: the action to run, its
 * information and the signal number. */
struct ksignal {
	struct sig_action ka;
	struct ksiginfo info;
	int sig;
};

/* The alternate signal stack (user record, 64-bit: 24 bytes). */
#ifndef SS_ONSTACK
#define SS_ONSTACK 1
#endif
#ifndef SS_DISABLE
#define SS_DISABLE 2
#endif
#ifndef SS_AUTODISARM
#define SS_AUTODISARM 0x80000000U
#endif
#define SS_FLAG_BITS SS_AUTODISARM
#undef MINSIGSTKSZ
#define MINSIGSTKSZ 5120
#define COMPAT_MINSIGSTKSZ 2048
struct user_sigaltstack {
	void __user *ss_sp;
	int ss_flags;
	unsigned long ss_size;
};
static_assert(sizeof(struct user_sigaltstack) == 24);
struct compat_user_sigaltstack {
	u32 ss_sp;
	s32 ss_flags;
	u32 ss_size;
};
static_assert(sizeof(struct compat_user_sigaltstack) == 12);

/* The job-control word of a thread (jobctl). */
#define JOBCTL_STOP_SIGMASK 0xffffUL
#define JOBCTL_STOP_DEQUEUED 0x10000UL
#define JOBCTL_STOP_PENDING 0x20000UL
#define JOBCTL_STOP_CONSUME 0x40000UL
#define JOBCTL_TRAP_STOP 0x80000UL
#define JOBCTL_TRAP_NOTIFY 0x100000UL
#define JOBCTL_TRAPPING 0x200000UL
#define JOBCTL_LISTENING 0x400000UL
#define JOBCTL_TRAP_FREEZE 0x800000UL
#define JOBCTL_TRAP_MASK (JOBCTL_TRAP_STOP | JOBCTL_TRAP_NOTIFY)
#define JOBCTL_PENDING_MASK (JOBCTL_STOP_PENDING | JOBCTL_TRAP_MASK)
static_assert(JOBCTL_PENDING_MASK == 0x1a0000UL && JOBCTL_TRAP_MASK == 0x180000UL);

/* The ptrace word of a task (0: not traced). */
#define PT_PTRACED 0x00000001U
#define PT_SEIZED 0x00010000U

/* Flags of the thread-group record (signal_group.flags). */
#define SIGNAL_STOP_STOPPED 0x01
#define SIGNAL_STOP_CONTINUED 0x02
#define SIGNAL_GROUP_EXIT 0x04
#define SIGNAL_GROUP_COREDUMP 0x08
#define SIGNAL_CLD_STOPPED 0x10
#define SIGNAL_CLD_CONTINUED 0x20
#define SIGNAL_CLD_MASK (SIGNAL_CLD_STOPPED | SIGNAL_CLD_CONTINUED)
#define SIGNAL_STOP_MASK (SIGNAL_CLD_MASK | SIGNAL_STOP_STOPPED | SIGNAL_STOP_CONTINUED)
#define SIGNAL_UNKILLABLE 0x40

/* How a blocking call is restarted (restart_syscall runs fn). */
struct restart_block {
	unsigned long arch_data;
	long (*fn)(struct restart_block *);
	union {
		struct {
			u32 __user *uaddr;
			u32 val;
			u32 flags;
			u32 bitset;
			u64 time;
			u32 __user *uaddr2;
		} futex;
		struct {
			int clockid;
			int type;
			void __user *rmtp;
			u64 expires;
		} nanosleep;
		struct {
			void __user *ufds;
			int nfds;
			int has_timeout;
			unsigned long tv_sec;
			unsigned long tv_nsec;
		} poll;
	};
};
