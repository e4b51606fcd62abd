/* What task creation calls of the subsystems that own the other per-task
 * resources: credentials, namespaces, the file table and file-system
 * context, the address space, I/O contexts and pids.  Each is declared
 * under its own name; kernel/fork_interim.cpp and kernel/pid_interim.cpp
 * hold weak forms for those not built yet (kernel threads share or lack
 * all of them), which the real ones replace. */
#pragma once

#include <vemar/types.h>
#include <vemar/task.h>

struct task_struct;
struct pid;
struct pid_namespace;
struct mm_struct;

__BEGIN_DECLS
int copy_creds(struct task_struct *p, unsigned long clone_flags);
void exit_creds(struct task_struct *p);
int copy_namespaces(unsigned long flags, struct task_struct *tsk);
void exit_task_namespaces(struct task_struct *p);
int copy_files(unsigned long clone_flags, struct task_struct *tsk);
void exit_files(struct task_struct *tsk);
int copy_fs(unsigned long clone_flags, struct task_struct *tsk);
void exit_fs(struct task_struct *tsk);
int copy_mm(unsigned long clone_flags, struct task_struct *tsk);
void mmput(struct mm_struct *mm);
void exit_mm_release(struct task_struct *tsk);
int copy_io(unsigned long clone_flags, struct task_struct *tsk);
void exit_io_context(struct task_struct *tsk);
int get_unused_fd_flags(unsigned int flags);
int cpu_to_node(int cpu);

extern struct pid init_struct_pid;
struct pid *alloc_pid(struct pid_namespace *ns, pid_t *set_tid, size_t set_tid_size);
void free_pid(struct pid *pid);
void put_pid(struct pid *pid);
struct pid *get_task_pid(struct task_struct *task, enum pid_type type);
pid_t pid_nr(struct pid *pid);
pid_t pid_vnr(struct pid *pid);
void attach_pid(struct task_struct *task, enum pid_type type);
void detach_pid(struct task_struct *task, enum pid_type type);
struct pid_namespace *task_active_pid_ns(struct task_struct *tsk);
struct pid_namespace *task_pid_ns_for_children(struct task_struct *tsk);
bool pid_ns_accepts_pids(struct pid *pid);
bool is_child_reaper(struct pid *pid);
/* The number of pids in use (a count the leak checks compare). */
int nr_pids_in_use(void);
unsigned long __arch_copy_to_user(void *to, const void *from, unsigned long n);
unsigned long __arch_copy_from_user(void *to, const void *from, unsigned long n);
__END_DECLS

static inline void put_user_int(int value, int __user *uaddr)
{
	(void)__arch_copy_to_user(uaddr, &value, sizeof(value));
}
