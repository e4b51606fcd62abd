/* What the files of the proc file system share: the proc inode, the
 * per-mount information, the entry tree's internals and the sysctl side's
 * hooks into inode eviction. */
#pragma once

#include <vemar/proc_fs.h>
#include <vemar/fs.h>
#include <vemar/readdir.h>
#include <vemar/dcache.h>
#include <vemar/rwlock.h>
#include <vemar/pid.h>
#include <vemar/sched.h>

#include <vemar/uaccess.h>
#include <vemar/slab.h>
#include <vemar/lib_page.h>
#include <vemar/string.h>

/* The read and write handlers of proc files fill and take kernel buffers,
 * as the in-kernel callers pass them; a buffer in the user half of the
 * address space, as the system calls pass it, is copied (a fault is -14). */
static inline bool proc_user_buffer(const void *buf) { return (long)buf >= 0; }

static inline bool proc_copy_out(char *dst, const char *src, size_t n)
{
	if (!proc_user_buffer(dst)) {
		memcpy(dst, src, n);
		return true;
	}
	return copy_to_user(dst, src, n) == 0;
}

/* Small text values: a read of len bytes of text at the file position. */
static inline long proc_read_text(char *buf, size_t count, loff_t *ppos, const char *text, size_t len)
{
	loff_t pos = *ppos;
	if (pos < 0)
		return -EINVAL;
	if ((size_t)pos >= len || !count)
		return 0;
	size_t n = len - (size_t)pos;
	if (n > count)
		n = count;
	if (!proc_copy_out(buf, text + pos, n))
		return -EFAULT;
	*ppos = pos + (loff_t)n;
	return (long)n;
}

static inline bool proc_copy_in(char *dst, const char *src, size_t n)
{
	if (!proc_user_buffer(src)) {
		memcpy(dst, src, n);
		return true;
	}
	return copy_from_user(dst, src, n) == 0;
}

/* Runs read (kernel buffer, count) → bytes for a user buffer through a
 * bounce buffer of at most a page. */
template <typename Read> long proc_read_bounced(char *buf, size_t count, Read &&read)
{
	if (!proc_user_buffer(buf))
		return read(buf, count);
	size_t len = count < PAGE_SIZE ? count : PAGE_SIZE;
	char *k = (char *)kmalloc(len ? len : 1, GFP_KERNEL);
	if (!k)
		return -ENOMEM;
	long n = read(k, len);
	if (n > 0 && copy_to_user(buf, k, (size_t)n))
		n = -EFAULT;
	kfree(k);
	return n;
}

template <typename Write> long proc_write_bounced(const char *buf, size_t count, Write &&write)
{
	if (!proc_user_buffer(buf))
		return write(buf, count);
	size_t len = count < PAGE_SIZE ? count : PAGE_SIZE;
	char *k = (char *)kmalloc(len ? len : 1, GFP_KERNEL);
	if (!k)
		return -ENOMEM;
	long n = copy_from_user(k, buf, len) ? -EFAULT : write(k, len);
	kfree(k);
	return n;
}

struct pid_namespace;
struct sysctl_header;
struct ctl_table;

using proc_get_link_t = int (*)(struct dentry *, struct path *);
using proc_show_t = int (*)(struct seq_file *, struct pid_namespace *, struct pid *, struct task_struct *);

/* The operation slot of a process inode: a link's resolver, a single-show
 * file's show routine, or a security attribute file's module name. */
union proc_op {
	proc_get_link_t proc_get_link;
	proc_show_t proc_show;
	const char *lsm;
};

struct proc_inode {
	struct pid *pid;
	unsigned int fd;
	union proc_op op;
	struct proc_dir_entry *pde;
	struct sysctl_header *sysctl_head;
	struct ctl_table *sysctl_entry;
	struct hlist_node siblings;
	const void *ns_ops;
	struct inode inode;
};

/* Per-mount information. */
struct proc_mount_info {
	struct pid_namespace *pid_ns;
	struct dentry *self;
	struct dentry *thread_self;
	kgid_t pid_gid;
	int hide_pid;
	int pidonly;
};

enum proc_hidepid { HIDEPID_OFF = 0, HIDEPID_NO_ACCESS = 1, HIDEPID_INVISIBLE = 2, HIDEPID_NOT_PTRACEABLE = 4 };

constexpr unsigned long PROC_SUPER_MAGIC = 0x9fa0;
constexpr int PROC_REMOVAL_BIAS = (int)0x80000000U;

/* Whether a task is still hashed under its own pid (not yet reaped). */
static inline bool proc_task_alive(struct task_struct *p)
{
	return pid_task(p->thread_pid, PIDTYPE_PID) == p;
}

static inline struct proc_inode *PROC_I(const struct inode *inode)
{
	return container_of(const_cast<struct inode *>(inode), struct proc_inode, inode);
}
static inline struct proc_dir_entry *PDE(const struct inode *inode) { return PROC_I(inode)->pde; }
static inline struct proc_mount_info *proc_sb_info(struct super_block *sb)
{
	return (struct proc_mount_info *)sb->s_fs_info;
}
static inline bool pde_is_permanent(const struct proc_dir_entry *pde) { return pde->flags & PROC_ENTRY_PERMANENT; }
static inline struct proc_dir_entry *pde_get(struct proc_dir_entry *pde)
{
	refcount_inc(&pde->refs);
	return pde;
}
static inline bool is_empty_pde(const struct proc_dir_entry *pde)
{
	return S_ISDIR(pde->mode) && !pde->inode_ops;
}

__BEGIN_DECLS
extern struct proc_dir_entry proc_root;
extern rwlock_t proc_subdir_lock;
extern const struct dentry_operations proc_misc_dentry_ops;
extern const struct dentry_operations proc_net_dentry_ops;
extern const struct super_operations proc_sops;
extern unsigned int self_inum;
extern unsigned int thread_self_inum;

/* generic.cpp */
void pde_put(struct proc_dir_entry *pde);
struct proc_dir_entry *pde_subdir_find(struct proc_dir_entry *dir, const char *name, unsigned int len);
struct proc_dir_entry *proc_register(struct proc_dir_entry *dir, struct proc_dir_entry *dp);
struct dentry *proc_lookup_de(struct inode *dir, struct dentry *dentry, struct proc_dir_entry *de);
struct dentry *proc_lookup(struct inode *dir, struct dentry *dentry, unsigned int flags);
int proc_readdir_de(struct file *file, struct dir_context *ctx, struct proc_dir_entry *de);
int proc_readdir(struct file *file, struct dir_context *ctx);
unsigned name_to_int(const struct name_component *qstr);
void pde_init_caches(void);
loff_t proc_dir_llseek(struct file *file, loff_t offset, int whence);
long proc_dir_read(struct file *file, char *buf, size_t count, loff_t *ppos);

/* inode.cpp */
struct inode *proc_get_inode(struct super_block *sb, struct proc_dir_entry *de);
void proc_entry_rundown(struct proc_dir_entry *de);
void proc_init_kmemcache(void);
void proc_invalidate_siblings_dcache(struct hlist_head *inodes, spinlock_t *lock);
bool use_pde(struct proc_dir_entry *pde);
void unuse_pde(struct proc_dir_entry *pde);

/* base.cpp */
using instantiate_t = struct dentry *(*)(struct dentry *, struct task_struct *, const void *);
extern const struct inode_operations proc_def_inode_operations;
extern const struct inode_operations proc_pid_link_inode_operations;
extern const struct dentry_operations pid_dentry_operations;
extern const struct file_operations proc_single_file_operations;
extern const struct file_operations proc_tgid_base_operations;
struct dentry *proc_pid_lookup(struct dentry *dentry, unsigned int flags);
int proc_pid_readdir(struct file *file, struct dir_context *ctx);
struct task_struct *get_proc_task(const struct inode *inode);
void task_dump_owner(struct task_struct *task, umode_t mode, kuid_t *ruid, kgid_t *rgid);
void pid_update_inode(struct task_struct *task, struct inode *inode);
struct inode *proc_pid_make_inode(struct super_block *sb, struct task_struct *task, umode_t mode);
int proc_setattr(struct user_namespace *mnt_userns, struct dentry *dentry, struct iattr *attr);
int pid_getattr(struct user_namespace *mnt_userns, const struct path *path, struct kstat *stat, u32 request_mask,
		unsigned int query_flags);
int pid_revalidate(struct dentry *dentry, unsigned int flags);
int pid_delete_dentry(const struct dentry *dentry);
bool has_pid_permissions(struct proc_mount_info *fs_info, struct task_struct *task, int hide_pid_min);
bool proc_fill_cache(struct file *file, struct dir_context *ctx, const char *name, unsigned int len,
		     instantiate_t instantiate, struct task_struct *task, const void *ptr);
long proc_pid_seq_read(struct file *file, char *buf, size_t size, loff_t *ppos);
struct delayed_call;
const char *proc_pid_get_link(struct dentry *dentry, struct inode *inode, struct delayed_call *done);
int proc_pid_readlink(struct dentry *dentry, char *buffer, int buflen);

/* array.cpp */
void proc_task_name(struct seq_file *m, struct task_struct *p, bool escape);
int proc_tgid_stat(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *task);
int proc_tid_stat(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *task);
int proc_pid_status(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *task);
int proc_pid_statm(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *task);
unsigned long task_statm(struct mm_struct *mm, unsigned long *shared, unsigned long *text, unsigned long *data,
			 unsigned long *resident);

/* fd.cpp */
extern const struct inode_operations proc_fd_inode_operations;
extern const struct file_operations proc_fd_operations;
extern const struct inode_operations proc_fdinfo_inode_operations;
extern const struct file_operations proc_fdinfo_operations;
int proc_fd_permission(struct user_namespace *mnt_userns, struct inode *inode, int mask);

/* map_files.cpp */
extern const struct inode_operations proc_map_files_inode_operations;
extern const struct file_operations proc_map_files_operations;

/* pid_mem.cpp */
extern const struct file_operations proc_pid_cmdline_ops;
extern const struct file_operations proc_environ_operations;
extern const struct file_operations proc_auxv_operations;
extern const struct file_operations proc_mem_operations;
struct mm_struct *proc_mem_open(struct inode *inode, unsigned int mode);
loff_t mem_lseek(struct file *file, loff_t offset, int orig);

/* pid_info.cpp: process information files */
int proc_pid_limits(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *task);
int proc_pid_personality(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *task);
int proc_pid_schedstat(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *task);
int proc_pid_wchan(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *task);
int proc_tgid_io_accounting(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *task);
int proc_tid_io_accounting(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *task);
int proc_pid_syscall(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *task);
int proc_pid_stack(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *task);
int proc_oom_score(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *task);
extern const struct file_operations proc_pid_set_comm_operations;
extern const struct file_operations proc_oom_adj_operations;
extern const struct file_operations proc_oom_score_adj_operations;
extern const struct file_operations proc_tid_children_operations;
extern const struct file_operations proc_timers_operations;

/* pid_ctl.cpp: control files of other subsystems' settings */
extern const struct file_operations proc_uid_map_operations;
extern const struct file_operations proc_gid_map_operations;
extern const struct file_operations proc_projid_map_operations;
extern const struct file_operations proc_setgroups_operations;
extern const struct file_operations proc_coredump_filter_operations;
extern const struct file_operations proc_pid_set_timerslack_ns_operations;

/* namespaces.cpp */
extern const struct inode_operations proc_ns_dir_inode_operations;
extern const struct file_operations proc_ns_dir_operations;

/* ../proc_namespace.cpp: the mount listings */
extern const struct file_operations proc_mounts_operations;
extern const struct file_operations proc_mountinfo_operations;
extern const struct file_operations proc_mountstats_operations;

/* stat.cpp */
u64 proc_idle_time_sum(void);

/* task_mmu.cpp */
extern const struct file_operations proc_pid_maps_operations;
extern const struct file_operations proc_pid_smaps_operations;
extern const struct file_operations proc_pid_smaps_rollup_operations;
extern const struct file_operations proc_pid_numa_maps_operations;
extern const struct file_operations proc_pagemap_operations;
extern const struct file_operations proc_clear_refs_operations;

/* task_mmu_pages.cpp */
struct smaps_totals;
struct vm_area_struct;
void smap_gather_stats(struct vm_area_struct *vma, struct smaps_totals *mss, unsigned long start);
struct proc_numa_totals;
void numa_gather_area(struct vm_area_struct *vma, struct proc_numa_totals *md);
/* One read call of pagemap: the entries filled (pos) of the buffer's
 * capacity (len), and whether frame numbers are shown. */
struct pagemap_reader {
	int pos;
	int len;
	u64 *buffer;
	bool show_pfn;
};
/* The walk's result when the buffer is full. */
constexpr int PM_END_OF_BUFFER = 1;
/* Fills entries for [start, end), under the map lock held for reading:
 * 0, PM_END_OF_BUFFER or a walk error. */
int pagemap_walk(struct mm_struct *mm, unsigned long start, unsigned long end, struct pagemap_reader *pm);
enum clear_refs_types {
	CLEAR_REFS_ALL = 1,
	CLEAR_REFS_ANON,
	CLEAR_REFS_MAPPED,
	CLEAR_REFS_SOFT_DIRTY,
	CLEAR_REFS_MM_HIWATER_RSS,
	CLEAR_REFS_LAST,
};
/* Clears the referenced state of the areas the kind selects (or resets
 * the dirty tracking), under the map lock held for writing. */
void clear_refs_walk(struct mm_struct *mm, int type);

/* root.cpp */
int proc_show_options(struct seq_file *seq, struct dentry *root);

/* self.cpp */
int proc_setup_self(struct super_block *sb);
int proc_setup_thread_self(struct super_block *sb);
void proc_self_init(void);
void proc_thread_self_init(void);

/* proc_sysctl.cpp */
int proc_sys_init(void);
void proc_sys_evict_inode(struct inode *inode, struct sysctl_header *head);
__END_DECLS
