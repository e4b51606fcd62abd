/* Capabilities: the numbered privileges a credential record holds in its
 * sets, the checks every privileged operation makes (capable, ns_capable,
 * has_capability, ...) and the user-space record of capget and capset. */
#pragma once

#include <vemar/types.h>
#include <vemar/uidgid.h>

#define CAP_CHOWN 0
#define CAP_DAC_OVERRIDE 1
#define CAP_DAC_READ_SEARCH 2
#define CAP_FOWNER 3
#define CAP_FSETID 4
#define CAP_KILL 5
#define CAP_SETGID 6
#define CAP_SETUID 7
#define CAP_SETPCAP 8
#define CAP_IMMUTABLE 9
#define CAP_NET_BIND_SERVICE 10
#define CAP_NET_BROADCAST 11
#define CAP_NET_ADMIN 12
#define CAP_NET_RAW 13
#define CAP_IPC_LOCK 14
#define CAP_IPC_OWNER 15
#define CAP_SYS_MODULE 16
#define CAP_SYS_RAWIO 17
#define CAP_SYS_CHROOT 18
#define CAP_SYS_PTRACE 19
#define CAP_SYS_PACCT 20
#define CAP_SYS_ADMIN 21
#define CAP_SYS_BOOT 22
#define CAP_SYS_NICE 23
#define CAP_SYS_RESOURCE 24
#define CAP_SYS_TIME 25
#define CAP_SYS_TTY_CONFIG 26
#define CAP_MKNOD 27
#define CAP_LEASE 28
#define CAP_AUDIT_WRITE 29
#define CAP_AUDIT_CONTROL 30
#define CAP_SETFCAP 31
#define CAP_MAC_OVERRIDE 32
#define CAP_MAC_ADMIN 33
#ifndef CAP_SYSLOG
#define CAP_SYSLOG 34
#endif
#define CAP_WAKE_ALARM 35
#define CAP_BLOCK_SUSPEND 36
#define CAP_AUDIT_READ 37
#define CAP_PERFMON 38
#define CAP_BPF 39
#define CAP_CHECKPOINT_RESTORE 40
#define CAP_LAST_CAP CAP_CHECKPOINT_RESTORE
#define cap_valid(x) ((x) >= 0 && (x) <= CAP_LAST_CAP)

/* A capability set: bit n is capability n; bits above CAP_LAST_CAP stay 0. */
typedef struct {
	u64 val;
} kernel_cap_t;
#define CAP_VALID_MASK ((1ULL << (CAP_LAST_CAP + 1)) - 1)
static_assert(CAP_VALID_MASK == 0x1ffffffffffULL);
#define CAP_EMPTY_SET (kernel_cap_t{ 0 })
#define CAP_FULL_SET (kernel_cap_t{ CAP_VALID_MASK })

static inline bool cap_raised(kernel_cap_t c, int flag) { return (c.val >> flag) & 1; }
static inline void cap_raise(kernel_cap_t &c, int flag) { c.val |= 1ULL << flag; }
static inline void cap_lower(kernel_cap_t &c, int flag) { c.val &= ~(1ULL << flag); }
static inline bool cap_isclear(kernel_cap_t c) { return c.val == 0; }
static inline bool cap_issubset(kernel_cap_t a, kernel_cap_t set) { return !(a.val & ~set.val); }

/* Options of a check, passed to the security modules. */
#define CAP_OPT_NONE 0x0
#define CAP_OPT_NOAUDIT 0x2
#define CAP_OPT_INSETID 0x4

/* The task flag that records use of privilege. */
#define PF_SUPERPRIV 0x00000100

/* capget/capset: versions of the user-space record and its layout. */
#define CAP_VERSION_1 0x19980330
#define CAP_U32S_1 1
#define CAP_VERSION_2 0x20071026
#define CAP_U32S_2 2
#define CAP_VERSION_3 0x20080522
#define CAP_U32S_3 2

struct cap_user_header {
	u32 version;
	int pid;
};
struct cap_user_data {
	u32 effective;
	u32 permitted;
	u32 inheritable;
};
static_assert(sizeof(struct cap_user_header) == 8);
static_assert(sizeof(struct cap_user_data) == 12);
typedef struct cap_user_header *cap_user_header_t;
typedef struct cap_user_data *cap_user_data_t;

struct task_struct;
struct user_namespace;
struct file;
struct inode;
struct cred;

__BEGIN_DECLS
bool capable(int cap);
bool ns_capable(struct user_namespace *ns, int cap);
bool ns_capable_noaudit(struct user_namespace *ns, int cap);
bool ns_capable_setid(struct user_namespace *ns, int cap);
bool file_ns_capable(const struct file *file, struct user_namespace *ns, int cap);
bool has_capability(struct task_struct *t, int cap);
bool has_ns_capability(struct task_struct *t, struct user_namespace *ns, int cap);
bool has_capability_noaudit(struct task_struct *t, int cap);
bool has_ns_capability_noaudit(struct task_struct *t, struct user_namespace *ns, int cap);
bool privileged_wrt_inode_uidgid(struct user_namespace *ns, struct user_namespace *mnt_userns,
				 const struct inode *inode);
bool capable_wrt_inode_uidgid(struct user_namespace *mnt_userns, const struct inode *inode, int cap);
bool ptracer_capable(struct task_struct *tsk, struct user_namespace *ns);

long sys_capget(cap_user_header_t header, cap_user_data_t dataptr);
long sys_capset(cap_user_header_t header, const cap_user_data_t data);
__END_DECLS
