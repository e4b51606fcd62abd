// The signalfd record: 128 bytes at the fixed offsets, and for each
// signal-information layout exactly its fields filled, the rest zero.
#include <gtest/gtest.h>
#include <cstddef>
#include <cstring>
#include "host_support.h"
#include <vemar/signal.h>
#include <vemar/signalfd.h>

namespace {

#define OFF(field) offsetof(struct signalfd_siginfo, field)
static_assert(OFF(ssi_signo) == 0 && OFF(ssi_errno) == 4 && OFF(ssi_code) == 8 && OFF(ssi_pid) == 12 &&
	      OFF(ssi_uid) == 16 && OFF(ssi_fd) == 20 && OFF(ssi_tid) == 24 && OFF(ssi_band) == 28 &&
	      OFF(ssi_overrun) == 32 && OFF(ssi_trapno) == 36 && OFF(ssi_status) == 40 && OFF(ssi_int) == 44 &&
	      OFF(ssi_ptr) == 48 && OFF(ssi_utime) == 56 && OFF(ssi_stime) == 64 && OFF(ssi_addr) == 72 &&
	      OFF(ssi_addr_lsb) == 80 && OFF(ssi_syscall) == 84 && OFF(ssi_call_addr) == 88 && OFF(ssi_arch) == 96);

// A kernel record with every byte of the union set, so that a field the
// layout does not name would show up in the output.
struct ksiginfo full(int sig, int code)
{
	struct ksiginfo k;
	memset(&k, 0x5a, sizeof(k));
	k.si_signo = sig;
	k.si_errno = 3;
	k.si_code = code;
	return k;
}

// The bytes of the record outside the named fields (and the three
// always-filled ones) must be zero.
void expect_only(const struct signalfd_siginfo &r, std::initializer_list<std::pair<size_t, size_t>> fields)
{
	const unsigned char *b = reinterpret_cast<const unsigned char *>(&r);
	for (size_t i = 12; i < sizeof(r); i++) {
		bool named = false;
		for (auto &f : fields)
			named |= i >= f.first && i < f.first + f.second;
		if (!named)
			EXPECT_EQ(b[i], 0) << "byte " << i;
	}
}

TEST(Signalfd, KillAndQueuedLayouts)
{
	struct signalfd_siginfo r;
	struct ksiginfo k = full(SIGUSR1, SI_USER);
	k.si_pid = 41;
	k.si_uid = 1000;
	signalfd_fill_record(&r, &k);
	EXPECT_EQ(r.ssi_signo, (u32)SIGUSR1);
	EXPECT_EQ(r.ssi_errno, 3);
	EXPECT_EQ(r.ssi_code, SI_USER);
	EXPECT_EQ(r.ssi_pid, 41u);
	EXPECT_EQ(r.ssi_uid, 1000u);
	expect_only(r, { { OFF(ssi_pid), 4 }, { OFF(ssi_uid), 4 } });

	k = full(34, SI_QUEUE);
	k.si_pid = 7;
	k.si_uid = 0;
	k.si_ptr = (void *)0x1234567890;
	signalfd_fill_record(&r, &k);
	EXPECT_EQ(r.ssi_pid, 7u);
	EXPECT_EQ(r.ssi_ptr, 0x1234567890u);
	EXPECT_EQ(r.ssi_int, 0x34567890);
	expect_only(r, { { OFF(ssi_pid), 4 }, { OFF(ssi_uid), 4 }, { OFF(ssi_ptr), 8 }, { OFF(ssi_int), 4 } });
}

TEST(Signalfd, TimerChildPollAndSysLayouts)
{
	struct signalfd_siginfo r;
	struct ksiginfo k = full(SIGALRM, SI_TIMER);
	k.si_tid = 5;
	k.si_overrun = 2;
	k.si_ptr = (void *)0x77;
	signalfd_fill_record(&r, &k);
	EXPECT_EQ(r.ssi_tid, 5u);
	EXPECT_EQ(r.ssi_overrun, 2u);
	EXPECT_EQ(r.ssi_int, 0x77);
	expect_only(r, { { OFF(ssi_tid), 4 }, { OFF(ssi_overrun), 4 }, { OFF(ssi_ptr), 8 }, { OFF(ssi_int), 4 } });

	k = full(SIGCHLD, CLD_EXITED);
	k.si_pid = 9;
	k.si_uid = 2;
	k.si_status = 7;
	k.si_utime = 11;
	k.si_stime = 12;
	signalfd_fill_record(&r, &k);
	EXPECT_EQ(r.ssi_status, 7);
	EXPECT_EQ(r.ssi_utime, 11u);
	EXPECT_EQ(r.ssi_stime, 12u);
	expect_only(r, { { OFF(ssi_pid), 4 }, { OFF(ssi_uid), 4 }, { OFF(ssi_status), 4 }, { OFF(ssi_utime), 8 },
			 { OFF(ssi_stime), 8 } });

	k = full(SIGIO, POLL_IN);
	k.si_band = 0x41;
	k.si_fd = 6;
	signalfd_fill_record(&r, &k);
	EXPECT_EQ(r.ssi_band, 0x41u);
	EXPECT_EQ(r.ssi_fd, 6);
	expect_only(r, { { OFF(ssi_band), 4 }, { OFF(ssi_fd), 4 } });

	k = full(SIGSYS, SYS_SECCOMP);
	k.si_call_addr = (void *)0x4000;
	k.si_syscall = 172;
	k.si_arch = 0xc00000b7;
	signalfd_fill_record(&r, &k);
	EXPECT_EQ(r.ssi_call_addr, 0x4000u);
	EXPECT_EQ(r.ssi_syscall, 172);
	EXPECT_EQ(r.ssi_arch, 0xc00000b7u);
	expect_only(r, { { OFF(ssi_call_addr), 8 }, { OFF(ssi_syscall), 4 }, { OFF(ssi_arch), 4 } });
}

TEST(Signalfd, FaultLayouts)
{
	struct signalfd_siginfo r;
	struct ksiginfo k = full(SIGSEGV, SEGV_MAPERR);
	k.si_addr = (void *)0xdead0;
	signalfd_fill_record(&r, &k);
	EXPECT_EQ(r.ssi_addr, 0xdead0u);
	expect_only(r, { { OFF(ssi_addr), 8 } });

	k = full(SIGBUS, BUS_MCEERR_AR);
	k.si_addr = (void *)0x1000;
	k.si_addr_lsb = 12;
	signalfd_fill_record(&r, &k);
	EXPECT_EQ(r.ssi_addr, 0x1000u);
	EXPECT_EQ(r.ssi_addr_lsb, 12);
	expect_only(r, { { OFF(ssi_addr), 8 }, { OFF(ssi_addr_lsb), 2 } });
}

} // namespace
