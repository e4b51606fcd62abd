/* signalfd: a descriptor that takes a set of signals off the reading task's
 * queues as fixed 128-byte records instead of running their handlers
 * (fs/signalfd.cpp). */
#pragma once

#include <vemar/types.h>

#ifndef __user
#define __user
#endif

#define SFD_CLOEXEC 0x80000
#define SFD_NONBLOCK 0x800

/* The record a read returns, one per dequeued signal. */
struct signalfd_siginfo {
	u32 ssi_signo;
	s32 ssi_errno;
	s32 ssi_code;
	u32 ssi_pid;
	u32 ssi_uid;
	s32 ssi_fd;
	u32 ssi_tid;
	u32 ssi_band;
	u32 ssi_overrun;
	u32 ssi_trapno;
	s32 ssi_status;
	s32 ssi_int;
	u64 ssi_ptr;
	u64 ssi_utime;
	u64 ssi_stime;
	u64 ssi_addr;
	u16 ssi_addr_lsb;
	u16 __pad2;
	s32 ssi_syscall;
	u64 ssi_call_addr;
	u32 ssi_arch;
	u8 __pad[28];
};
static_assert(sizeof(struct signalfd_siginfo) == 128);

struct sighand;
struct ksiginfo;

__BEGIN_DECLS
long sys_signalfd4(int ufd, const u64 __user *user_mask, size_t sizemask, int flags);
/* Fill the user record for one dequeued signal (fields outside its layout
 * stay zero). */
void signalfd_fill_record(struct signalfd_siginfo *new_, const struct ksiginfo *kinfo);
/* A handler table is going away: its pollers unhook themselves. */
void signalfd_cleanup(struct sighand *sighand);
__END_DECLS
