// Signal sets and classes, the user siginfo forms (offsets of every layout,
// 64-bit and 32-bit), the layout choice from signal and code, and the
// copies: 48 bytes then zeros out; the known-layout rule in; the 32-bit
// conversion.
#include <gtest/gtest.h>
#include <cstddef>
#include <cstring>
#include "host_support.h"
#include <vemar/signal.h>
#include <vemar/errno.h>

namespace {

#define OFF(type, field) offsetof(struct type, field)

// The user layouts, byte for byte.
static_assert(sizeof(struct siginfo) == 128 && sizeof(struct compat_siginfo) == 128);
static_assert(OFF(siginfo, si_signo) == 0 && OFF(siginfo, si_errno) == 4 && OFF(siginfo, si_code) == 8);
static_assert(OFF(siginfo, si_pid) == 16 && OFF(siginfo, si_uid) == 20);
static_assert(OFF(siginfo, si_tid) == 16 && OFF(siginfo, si_overrun) == 20 && OFF(siginfo, si_value) == 24 &&
	      OFF(siginfo, si_sys_private) == 32);
static_assert(OFF(siginfo, si_band) == 16 && OFF(siginfo, si_fd) == 24);
static_assert(OFF(siginfo, si_addr) == 16 && OFF(siginfo, si_trapno) == 24 && OFF(siginfo, si_addr_lsb) == 24);
static_assert(OFF(siginfo, si_lower) == 32 && OFF(siginfo, si_upper) == 40 && OFF(siginfo, si_pkey) == 32);
static_assert(OFF(siginfo, si_perf_data) == 24 && OFF(siginfo, si_perf_type) == 32 &&
	      OFF(siginfo, si_perf_flags) == 36);
static_assert(OFF(siginfo, si_status) == 24 && OFF(siginfo, si_utime) == 32 && OFF(siginfo, si_stime) == 40);
static_assert(OFF(siginfo, si_call_addr) == 16 && OFF(siginfo, si_syscall) == 24 && OFF(siginfo, si_arch) == 28);
static_assert(OFF(ksiginfo, _sifields) == 16 && sizeof(struct ksiginfo) == 48);

static_assert(OFF(compat_siginfo, _sifields._kill._pid) == 12 && OFF(compat_siginfo, _sifields._kill._uid) == 16);
static_assert(OFF(compat_siginfo, _sifields._timer._sigval) == 20);
static_assert(OFF(compat_siginfo, _sifields._sigpoll._band) == 12 && OFF(compat_siginfo, _sifields._sigpoll._fd) == 16);
static_assert(OFF(compat_siginfo, _sifields._sigfault._addr) == 12 &&
	      OFF(compat_siginfo, _sifields._sigfault._trapno) == 16 &&
	      OFF(compat_siginfo, _sifields._sigfault._addr_lsb) == 16);
static_assert(OFF(compat_siginfo, _sifields._sigfault._addr_bnd._lower) == 20 &&
	      OFF(compat_siginfo, _sifields._sigfault._addr_bnd._upper) == 24 &&
	      OFF(compat_siginfo, _sifields._sigfault._addr_pkey._pkey) == 20);
static_assert(OFF(compat_siginfo, _sifields._sigfault._perf._data) == 16 &&
	      OFF(compat_siginfo, _sifields._sigfault._perf._type) == 20 &&
	      OFF(compat_siginfo, _sifields._sigfault._perf._flags) == 24);
static_assert(OFF(compat_siginfo, _sifields._sigchld._status) == 20 &&
	      OFF(compat_siginfo, _sifields._sigchld._utime) == 24 &&
	      OFF(compat_siginfo, _sifields._sigchld._stime) == 28);
static_assert(OFF(compat_siginfo, _sifields._rt._sigval) == 20);
static_assert(OFF(compat_siginfo, _sifields._sigsys._call_addr) == 12 &&
	      OFF(compat_siginfo, _sifields._sigsys._syscall) == 16 &&
	      OFF(compat_siginfo, _sifields._sigsys._arch) == 20);

// The action and alternate-stack records of the calls.
static_assert(sizeof(struct sig_action) == 32 && OFF(sig_action, flags) == 8 && OFF(sig_action, restorer) == 16 &&
	      OFF(sig_action, mask) == 24);
static_assert(sizeof(struct user_sigaltstack) == 24 && OFF(user_sigaltstack, ss_flags) == 8 &&
	      OFF(user_sigaltstack, ss_size) == 16);
static_assert(sizeof(struct compat_user_sigaltstack) == 12);

TEST(SignalSet, Operations)
{
	u64 s = 0;
	sigaddset(&s, 1);
	sigaddset(&s, 64);
	sigaddset(&s, 10);
	EXPECT_EQ(s, 0x8000000000000201ULL);
	EXPECT_TRUE(sigismember(&s, 64));
	EXPECT_FALSE(sigismember(&s, 2));
	EXPECT_EQ(sigfirst(s), 1);
	sigdelset(&s, 1);
	EXPECT_EQ(sigfirst(s), 10);
	EXPECT_EQ(sigfirst(0), 0);
	u64 a = sigmask(3) | sigmask(4), b = sigmask(4), r;
	sigandnsets(&r, &a, &b);
	EXPECT_EQ(r, sigmask(3));
	sigorsets(&r, &a, &s);
	EXPECT_EQ(r, a | s);
	EXPECT_TRUE(sigisemptyset(&(r = 0)));
}

TEST(SignalSet, Classes)
{
	struct {
		int sig;
		bool only, stop, ignore, coredump, fatal, sync;
	} cases[] = {
		{ SIGKILL, true, false, false, false, true, false },
		{ SIGSTOP, true, true, false, false, false, false },
		{ SIGTSTP, false, true, false, false, false, false },
		{ SIGCHLD, false, false, true, false, false, false },
		{ SIGCONT, false, false, true, false, false, false },
		{ SIGWINCH, false, false, true, false, false, false },
		{ SIGSEGV, false, false, false, true, true, true },
		{ SIGSYS, false, false, false, true, true, true },
		{ SIGXFSZ, false, false, false, true, true, false },
		{ SIGUSR1, false, false, false, false, true, false },
		{ SIGPIPE, false, false, false, false, true, false },
		{ 32, false, false, false, false, true, false },
		{ 64, false, false, false, false, true, false },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.sig);
		EXPECT_EQ(sig_kernel_only(c.sig), c.only);
		EXPECT_EQ(sig_kernel_stop(c.sig), c.stop);
		EXPECT_EQ(sig_kernel_ignore(c.sig), c.ignore);
		EXPECT_EQ(sig_kernel_coredump(c.sig), c.coredump);
		EXPECT_EQ(sig_fatal_default(c.sig), c.fatal);
		EXPECT_EQ(sig_synchronous(c.sig), c.sync);
	}
}

TEST(Siginfo, Layout)
{
	struct {
		int sig, code;
		enum siginfo_layout layout;
	} cases[] = {
		{ SIGSEGV, 1, SIL_FAULT },     { SIGSEGV, 3, SIL_FAULT_BNDERR },  { SIGSEGV, 4, SIL_FAULT_PKUERR },
		{ SIGSEGV, 9, SIL_FAULT },     { SIGSEGV, 10, SIL_KILL },         { SIGSEGV, 6, SIL_FAULT },
		{ SIGBUS, 4, SIL_FAULT_MCEERR }, { SIGBUS, 5, SIL_FAULT_MCEERR }, { SIGBUS, 6, SIL_POLL },
		{ SIGTRAP, 6, SIL_FAULT_PERF_EVENT }, { SIGTRAP, 1, SIL_FAULT },  { SIGILL, 11, SIL_FAULT },
		{ SIGILL, 12, SIL_KILL },      { SIGFPE, 15, SIL_FAULT },         { SIGCHLD, 1, SIL_CHLD },
		{ SIGCHLD, 6, SIL_CHLD },      { SIGCHLD, 7, SIL_KILL },          { SIGPOLL, 2, SIL_POLL },
		{ SIGSYS, 1, SIL_SYS },        { SIGSYS, 3, SIL_POLL },           { 40, 3, SIL_POLL },
		{ 40, 7, SIL_KILL },           { SIGUSR1, 1, SIL_POLL },          { SIGUSR1, -1, SIL_RT },
		{ SIGUSR1, -2, SIL_TIMER },    { SIGUSR1, -5, SIL_POLL },         { SIGUSR1, -6, SIL_RT },
		{ SIGUSR1, 0, SIL_KILL },      { SIGSEGV, 0x80, SIL_KILL },       { SIGSEGV, 200, SIL_KILL },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.sig * 1000 + c.code);
		EXPECT_EQ(siginfo_layout(c.sig, c.code), c.layout);
	}
}

TEST(Siginfo, CopyToUser)
{
	struct ksiginfo k;
	clear_siginfo(&k);
	k.si_signo = SIGUSR1;
	k.si_code = SI_QUEUE;
	k.si_pid = 7;
	k.si_uid = 1000;
	k.si_int = 0x1234;
	unsigned char out[128];
	memset(out, 0xa5, sizeof(out));
	ASSERT_EQ(copy_siginfo_to_user((struct siginfo *)out, &k), 0);
	EXPECT_EQ(memcmp(out, &k, 48), 0);
	for (int i = 48; i < 128; i++)
		ASSERT_EQ(out[i], 0) << i;
}

TEST(Siginfo, CopyFromUserKnownLayouts)
{
	struct {
		int sig, code;
		bool known;
	} cases[] = {
		{ SIGUSR1, 0x80, true }, { SIGSEGV, 9, true },   { SIGSEGV, 10, false }, { SIGUSR1, 6, true },
		{ SIGUSR1, 7, false },   { SIGUSR1, -7, true },  { SIGUSR1, -8, false }, { SIGUSR1, -60, true },
		{ SIGUSR1, 0, true },    { SIGCHLD, 6, true },   { SIGCHLD, 7, false },  { SIGSYS, 2, true },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.sig * 1000 + c.code);
		struct siginfo u;
		memset(&u, 0, sizeof(u));
		u.si_signo = c.sig;
		u.si_code = c.code;
		u._si_pad[20] = 1; // past the 48 kept bytes
		struct ksiginfo k;
		EXPECT_EQ(copy_siginfo_from_user(&k, &u), c.known ? 0 : -E2BIG);
		u._si_pad[20] = 0;
		EXPECT_EQ(copy_siginfo_from_user(&k, &u), 0);
		EXPECT_EQ(k.si_code, c.code);
	}
}

TEST(Siginfo, To32Bit)
{
	struct ksiginfo k;
	clear_siginfo(&k);
	k.si_signo = SIGSEGV;
	k.si_code = SEGV_BNDERR;
	k.si_addr = (void *)0x1000;
	k.si_lower = (void *)0x2000;
	k.si_upper = (void *)0x3000;
	struct compat_siginfo c;
	copy_siginfo_to_external32(&c, &k);
	const unsigned char *b = (const unsigned char *)&c;
	u32 w[3];
	memcpy(w, b + 12, 12);
	EXPECT_EQ(w[0], 0x1000u);
	memcpy(w, b + 20, 8);
	EXPECT_EQ(w[0], 0x2000u);
	EXPECT_EQ(w[1], 0x3000u);

	clear_siginfo(&k);
	k.si_signo = SIGCHLD;
	k.si_code = CLD_EXITED;
	k.si_pid = 5;
	k.si_uid = 6;
	k.si_status = 7;
	k.si_utime = 8;
	k.si_stime = 9;
	copy_siginfo_to_external32(&c, &k);
	s32 v[5];
	memcpy(v, b + 12, sizeof(v));
	EXPECT_EQ(v[0], 5);
	EXPECT_EQ(v[1], 6);
	EXPECT_EQ(v[2], 7);
	EXPECT_EQ(v[3], 8);
	EXPECT_EQ(v[4], 9);

	// And back.
	struct ksiginfo back;
	ASSERT_EQ(post_copy_siginfo_from_user32(&back, &c), 0);
	EXPECT_EQ(back.si_pid, 5);
	EXPECT_EQ(back.si_status, 7);
	EXPECT_EQ(back.si_stime, 9);
}

} // namespace
