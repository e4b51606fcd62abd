// SPDX-License-Identifier: GPL-2.0
/* Signal information across the user boundary: which union member a
 * record carries (siginfo_layout), the 128-byte user forms of 64-bit and
 * 32-bit programs, and the copies in both directions. */
#include <vemar/signal.h>
#include <vemar/errno.h>
#include <vemar/string.h>
#include <vemar/uaccess.h>

namespace {

struct sicode_filter {
	unsigned char limit;
	unsigned char layout;
};

/* Codes above 0 that mean something particular for a signal, and the
 * layout they select; other signals have none. */
constexpr sicode_filter filter_of(unsigned int sig)
{
	switch (sig) {
	case SIGILL:
		return { NSIGILL, SIL_FAULT };
	case SIGFPE:
		return { NSIGFPE, SIL_FAULT };
	case SIGSEGV:
		return { NSIGSEGV, SIL_FAULT };
	case SIGBUS:
		return { NSIGBUS, SIL_FAULT };
	case SIGTRAP:
		return { NSIGTRAP, SIL_FAULT };
	case SIGCHLD:
		return { NSIGCHLD, SIL_CHLD };
	case SIGPOLL:
		return { NSIGPOLL, SIL_POLL };
	case SIGSYS:
		return { NSIGSYS, SIL_SYS };
	default:
		return { 0, SIL_KILL };
	}
}

bool known_siginfo_layout(unsigned int sig, int si_code)
{
	if (si_code == SI_KERNEL)
		return true;
	if (si_code > SI_USER) {
		sicode_filter f = filter_of(sig);
		if (f.limit)
			return si_code <= f.limit;
		return si_code <= NSIGPOLL;
	}
	return si_code >= SI_DETHREAD || si_code == SI_ASYNCNL;
}

/* The bytes of a 128-byte user record past the 48 the kernel keeps. */
constexpr unsigned long tail_size = SI_MAX_SIZE - sizeof(struct ksiginfo);

int check_user_tail_zero(const void __user *tail)
{
	unsigned char buf[tail_size];
	if (copy_from_user(buf, tail, tail_size))
		return -EFAULT;
	for (unsigned char b : buf)
		if (b)
			return -E2BIG;
	return 0;
}

inline u32 ptr_to_compat(const void __user *p)
{
	return (u32)(unsigned long)p;
}

inline void __user *compat_ptr(u32 v)
{
	return (void __user *)(unsigned long)v;
}

} // namespace

enum siginfo_layout siginfo_layout(unsigned int sig, int si_code)
{
	enum siginfo_layout layout = SIL_KILL;

	if (si_code > SI_USER && si_code < SI_KERNEL) {
		sicode_filter f = filter_of(sig);
		if (f.limit && si_code <= f.limit) {
			layout = (enum siginfo_layout)f.layout;
			if (sig == SIGBUS && (si_code == BUS_MCEERR_AR || si_code == BUS_MCEERR_AO))
				layout = SIL_FAULT_MCEERR;
			else if (sig == SIGSEGV && si_code == SEGV_BNDERR)
				layout = SIL_FAULT_BNDERR;
			else if (sig == SIGSEGV && si_code == SEGV_PKUERR)
				layout = SIL_FAULT_PKUERR;
			else if (sig == SIGTRAP && si_code == TRAP_PERF)
				layout = SIL_FAULT_PERF_EVENT;
		} else if (si_code <= NSIGPOLL) {
			layout = SIL_POLL;
		}
	} else {
		if (si_code == SI_TIMER)
			layout = SIL_TIMER;
		else if (si_code == SI_SIGIO)
			layout = SIL_POLL;
		else if (si_code < 0)
			layout = SIL_RT;
	}
	return layout;
}

int copy_siginfo_to_user(struct siginfo __user *to, const struct ksiginfo *from)
{
	char __user *expansion = (char __user *)to + sizeof(struct ksiginfo);
	if (copy_to_user(to, from, sizeof(struct ksiginfo)))
		return -EFAULT;
	if (clear_user(expansion, tail_size))
		return -EFAULT;
	return 0;
}

int copy_siginfo_from_user(struct ksiginfo *to, const struct siginfo __user *from)
{
	if (copy_from_user(to, from, sizeof(struct ksiginfo)))
		return -EFAULT;
	if (unlikely(!known_siginfo_layout((unsigned int)to->si_signo, to->si_code)))
		return check_user_tail_zero((const char __user *)from + sizeof(struct ksiginfo));
	return 0;
}

void copy_siginfo_to_external32(struct compat_siginfo *to, const struct ksiginfo *from)
{
	memset(to, 0, sizeof(*to));
	to->si_signo = from->si_signo;
	to->si_errno = from->si_errno;
	to->si_code = from->si_code;
	auto &f = from->_sifields;
	auto &t = to->_sifields;
	switch (siginfo_layout((unsigned int)from->si_signo, from->si_code)) {
	case SIL_KILL:
		t._kill._pid = f._kill._pid;
		t._kill._uid = f._kill._uid;
		break;
	case SIL_TIMER:
		t._timer._tid = f._timer._tid;
		t._timer._overrun = f._timer._overrun;
		t._timer._sigval = f._timer._sigval.sival_int;
		break;
	case SIL_POLL:
		t._sigpoll._band = (s32)f._sigpoll._band;
		t._sigpoll._fd = f._sigpoll._fd;
		break;
	case SIL_FAULT:
		t._sigfault._addr = ptr_to_compat(f._sigfault._addr);
		break;
	case SIL_FAULT_TRAPNO:
		t._sigfault._addr = ptr_to_compat(f._sigfault._addr);
		t._sigfault._trapno = f._sigfault._trapno;
		break;
	case SIL_FAULT_MCEERR:
		t._sigfault._addr = ptr_to_compat(f._sigfault._addr);
		t._sigfault._addr_lsb = f._sigfault._addr_lsb;
		break;
	case SIL_FAULT_BNDERR:
		t._sigfault._addr = ptr_to_compat(f._sigfault._addr);
		t._sigfault._addr_bnd._lower = ptr_to_compat(f._sigfault._addr_bnd._lower);
		t._sigfault._addr_bnd._upper = ptr_to_compat(f._sigfault._addr_bnd._upper);
		break;
	case SIL_FAULT_PKUERR:
		t._sigfault._addr = ptr_to_compat(f._sigfault._addr);
		t._sigfault._addr_pkey._pkey = f._sigfault._addr_pkey._pkey;
		break;
	case SIL_FAULT_PERF_EVENT:
		t._sigfault._addr = ptr_to_compat(f._sigfault._addr);
		t._sigfault._perf._data = (u32)f._sigfault._perf._data;
		t._sigfault._perf._type = f._sigfault._perf._type;
		t._sigfault._perf._flags = f._sigfault._perf._flags;
		break;
	case SIL_CHLD:
		t._sigchld._pid = f._sigchld._pid;
		t._sigchld._uid = f._sigchld._uid;
		t._sigchld._status = f._sigchld._status;
		t._sigchld._utime = (s32)f._sigchld._utime;
		t._sigchld._stime = (s32)f._sigchld._stime;
		break;
	case SIL_RT:
		t._rt._pid = f._rt._pid;
		t._rt._uid = f._rt._uid;
		t._rt._sigval = f._rt._sigval.sival_int;
		break;
	case SIL_SYS:
		t._sigsys._call_addr = ptr_to_compat(f._sigsys._call_addr);
		t._sigsys._syscall = f._sigsys._syscall;
		t._sigsys._arch = f._sigsys._arch;
		break;
	}
}

int __copy_siginfo_to_user32(struct compat_siginfo __user *to, const struct ksiginfo *from)
{
	struct compat_siginfo n;
	copy_siginfo_to_external32(&n, from);
	if (copy_to_user(to, &n, sizeof(n)))
		return -EFAULT;
	return 0;
}

int post_copy_siginfo_from_user32(struct ksiginfo *to, const struct compat_siginfo *from)
{
	clear_siginfo(to);
	to->si_signo = from->si_signo;
	to->si_errno = from->si_errno;
	to->si_code = from->si_code;
	auto &f = from->_sifields;
	auto &t = to->_sifields;
	if (unlikely(!known_siginfo_layout((unsigned int)from->si_signo, from->si_code))) {
		/* Unknown: the union is taken as given, the rest must be zero. */
		const unsigned char *tail = (const unsigned char *)from + sizeof(struct ksiginfo);
		for (unsigned long i = 0; i < tail_size; i++)
			if (tail[i])
				return -E2BIG;
		memcpy(&t, &f, sizeof(t));
		return 0;
	}
	switch (siginfo_layout((unsigned int)from->si_signo, from->si_code)) {
	case SIL_KILL:
		t._kill._pid = f._kill._pid;
		t._kill._uid = f._kill._uid;
		break;
	case SIL_TIMER:
		t._timer._tid = f._timer._tid;
		t._timer._overrun = f._timer._overrun;
		t._timer._sigval.sival_int = f._timer._sigval;
		break;
	case SIL_POLL:
		t._sigpoll._band = f._sigpoll._band;
		t._sigpoll._fd = f._sigpoll._fd;
		break;
	case SIL_FAULT:
		t._sigfault._addr = compat_ptr(f._sigfault._addr);
		break;
	case SIL_FAULT_TRAPNO:
		t._sigfault._addr = compat_ptr(f._sigfault._addr);
		t._sigfault._trapno = f._sigfault._trapno;
		break;
	case SIL_FAULT_MCEERR:
		t._sigfault._addr = compat_ptr(f._sigfault._addr);
		t._sigfault._addr_lsb = f._sigfault._addr_lsb;
		break;
	case SIL_FAULT_BNDERR:
		t._sigfault._addr = compat_ptr(f._sigfault._addr);
		t._sigfault._addr_bnd._lower = compat_ptr(f._sigfault._addr_bnd._lower);
		t._sigfault._addr_bnd._upper = compat_ptr(f._sigfault._addr_bnd._upper);
		break;
	case SIL_FAULT_PKUERR:
		t._sigfault._addr = compat_ptr(f._sigfault._addr);
		t._sigfault._addr_pkey._pkey = f._sigfault._addr_pkey._pkey;
		break;
	case SIL_FAULT_PERF_EVENT:
		t._sigfault._addr = compat_ptr(f._sigfault._addr);
		t._sigfault._perf._data = f._sigfault._perf._data;
		t._sigfault._perf._type = f._sigfault._perf._type;
		t._sigfault._perf._flags = f._sigfault._perf._flags;
		break;
	case SIL_CHLD:
		t._sigchld._pid = f._sigchld._pid;
		t._sigchld._uid = f._sigchld._uid;
		t._sigchld._status = f._sigchld._status;
		t._sigchld._utime = f._sigchld._utime;
		t._sigchld._stime = f._sigchld._stime;
		break;
	case SIL_RT:
		t._rt._pid = f._rt._pid;
		t._rt._uid = f._rt._uid;
		t._rt._sigval.sival_int = f._rt._sigval;
		break;
	case SIL_SYS:
		t._sigsys._call_addr = compat_ptr(f._sigsys._call_addr);
		t._sigsys._syscall = f._sigsys._syscall;
		t._sigsys._arch = f._sigsys._arch;
		break;
	}
	return 0;
}

int __copy_siginfo_from_user32(int signo, struct ksiginfo *to, const struct compat_siginfo __user *ufrom)
{
	struct compat_siginfo from;
	if (copy_from_user(&from, ufrom, sizeof(from)))
		return -EFAULT;
	from.si_signo = signo;
	return post_copy_siginfo_from_user32(to, &from);
}

int copy_siginfo_from_user32(struct ksiginfo *to, const struct compat_siginfo __user *ufrom)
{
	struct compat_siginfo from;
	if (copy_from_user(&from, ufrom, sizeof(from)))
		return -EFAULT;
	return post_copy_siginfo_from_user32(to, &from);
}
