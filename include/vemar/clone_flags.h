/* The clone flag vocabulary: one name per bit of the 64-bit word of a task
 * creation request, shared by the clone calls, unshare, setns and the
 * namespace code.  The low byte of the 32-bit clone word is the exit
 * signal, never a flag. */
#pragma once

#define CL_NEW_TIME_NS 0x80ULL
#define CL_SHARE_VM 0x100ULL
#define CL_SHARE_FS 0x200ULL
#define CL_SHARE_FILES 0x400ULL
#define CL_SHARE_SIGHAND 0x800ULL
#define CL_PIDFD 0x1000ULL
#define CL_PTRACE 0x2000ULL
#define CL_VFORK 0x4000ULL
#define CL_SAME_PARENT 0x8000ULL
#define CL_THREAD 0x10000ULL
#define CL_NEW_MNT_NS 0x20000ULL
#define CL_SHARE_SYSVSEM 0x40000ULL
#define CL_SET_TLS 0x80000ULL
#define CL_PARENT_SETTID 0x100000ULL
#define CL_CHILD_CLEARTID 0x200000ULL
#define CL_DETACHED 0x400000ULL
#define CL_UNTRACED 0x800000ULL
#define CL_CHILD_SETTID 0x1000000ULL
#define CL_NEW_CGROUP_NS 0x2000000ULL
#define CL_NEW_UTS_NS 0x4000000ULL
#define CL_NEW_IPC_NS 0x8000000ULL
#define CL_NEW_USER_NS 0x10000000ULL
#define CL_NEW_PID_NS 0x20000000ULL
#define CL_NEW_NET_NS 0x40000000ULL
#define CL_SHARE_IO 0x80000000ULL
#define CL_CLEAR_SIGHAND 0x100000000ULL
#define CL_INTO_CGROUP 0x200000000ULL

/* Every namespace bit except the user namespace's, and with it. */
#define CL_NS_ALL_BUT_USER                                                                  \
	(CL_NEW_TIME_NS | CL_NEW_MNT_NS | CL_NEW_CGROUP_NS | CL_NEW_UTS_NS | CL_NEW_IPC_NS | \
	 CL_NEW_PID_NS | CL_NEW_NET_NS)
#define CL_NS_ALL (CL_NS_ALL_BUT_USER | CL_NEW_USER_NS)
static_assert(CL_NS_ALL_BUT_USER == 0x6e020080ULL);
static_assert(CL_NS_ALL == 0x7e020080ULL);
