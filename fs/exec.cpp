/* Program execution: the exec request, the copy of the argument and
 * environment strings into a fresh address space, the opening of the
 * program, the search over the registered formats (with the "#!" nesting
 * bound), the point of no return that tears down the old image
 * (begin_new_exec), and the steps the loaders call to finish the new one.
 * Also the task name, the address-space dump mode and path_noexec.
 *
 * Locks: the thread group's credential-guard mutex is held from the start
 * of the exec until setup_new_exec (or free_bprm on failure); the group's
 * exec-update lock is held for writing from the switch of address spaces
 * until setup_new_exec. */
#include <vemar/binfmts.h>
#include <vemar/file.h>
#include <vemar/fs.h>
#include <vemar/fs_struct.h>
#include <vemar/mount.h>
#include <vemar/mm_space.h>
#include <vemar/mm.h>
#include <vemar/sched.h>
#include <vemar/task.h>
#include <vemar/cred.h>
#include <vemar/user_namespace.h>
#include <vemar/slab.h>
#include <vemar/string.h>
#include <vemar/sprintf.h>
#include <vemar/printk.h>
#include <vemar/bug.h>
#include <vemar/err.h>
#include <vemar/errno.h>
#include <vemar/uaccess.h>
#include <vemar/rwlock.h>
#include <vemar/mutex.h>
#include <vemar/rwsem.h>
#include <vemar/init.h>
#include <vemar/lib_page.h>
#include <vemar/rculist.h>
#include <vemar/signal.h>
#include <vemar/syscalls.h>
#include <asm/mmu_context.h>
#include "internal.h"
#include <vemar/rseq.h>
#include "mnt_idmapping.h"

#ifndef RLIMIT_STACK
#define RLIMIT_STACK 3
#endif
#ifndef PF_RANDOMIZE
#define PF_RANDOMIZE 0x00400000
#endif
#ifndef SB_I_NOEXEC
#define SB_I_NOEXEC 0x00000002UL
#endif

__BEGIN_DECLS
/* Services of neighbouring subsystems that are not built yet: the signal
 * code's fatal-signal delivery and interval-timer flush, the architecture's
 * per-exec thread reset. */
void force_fatal_sig(int sig) __weak;
void exit_itimers(struct task_struct *tsk) __weak;
void flush_itimer_signals(void) __weak;
void flush_thread(void) __weak;
void arch_setup_new_exec(void) __weak;
__END_DECLS
extern struct kmem_cache *sighand_cachep;

int suid_dumpable = SUID_DUMP_DISABLE;

namespace {

constexpr unsigned long kPage = 4096;
constexpr unsigned long kPageMask = ~(kPage - 1);

LIST_HEAD(formats);

const char *kbasename(const char *path)
{
	const char *tail = strrchr(path, '/');
	return tail ? tail + 1 : path;
}
DEFINE_RWLOCK(binfmt_lock);

bool fatal_pending(struct task_struct *p) { return fatal_signal_pending(p); }

/* The argument arrays of an exec: user arrays of 64-bit or 32-bit
 * pointers, or kernel arrays. */
struct arg_array {
	enum class kind : u8 { user, compat, kernel } k;
	const void *base;

	/* The pointer at index nr, null at the end, an error pointer on a
	 * fault. */
	const char *get(int nr) const
	{
		if (!base)
			return nullptr;
		if (k == kind::kernel)
			return static_cast<const char *const *>(base)[nr];
		if (k == kind::compat) {
			u32 p;
			if (copy_from_user(&p, static_cast<const u32 *>(base) + nr, sizeof(p)))
				return static_cast<const char *>(ERR_PTR(-EFAULT));
			return reinterpret_cast<const char *>((unsigned long)p);
		}
		u64 p;
		if (copy_from_user(&p, static_cast<const u64 *>(base) + nr, sizeof(p)))
			return static_cast<const char *>(ERR_PTR(-EFAULT));
		return reinterpret_cast<const char *>(p);
	}
};

int count(const arg_array &argv, int max)
{
	int i = 0;
	for (;;) {
		const char *p = argv.get(i);
		if (!p)
			break;
		if (IS_ERR(p))
			return -EFAULT;
		if (i >= max)
			return -E2BIG;
		++i;
		if (fatal_pending(current))
			return -ERESTARTNOHAND;
		cond_resched();
	}
	return i;
}

/* The stack pages so far are charged to the caller's anonymous pages, so
 * that an exec with huge arguments is visible to the memory-exhaustion
 * killer. */
void acct_arg_size(struct bprm *bprm, unsigned long pages)
{
	struct mm_struct *mm = current->mm;
	long diff = (long)(pages - bprm->vma_pages);
	if (!diff)
		return;
	bprm->vma_pages = pages;
	if (mm)
		add_mm_counter(mm, MM_ANONPAGES, diff);
}

struct page *get_arg_page(struct bprm *bprm, unsigned long pos, bool write)
{
	struct page *page;
	struct mm_struct *mm = bprm->mm;
	if (down_read_killable(&mm->mmap_lock))
		return nullptr;
	long ret = get_user_pages_remote(mm, pos, 1, write ? (FOLL_FORCE | FOLL_WRITE) : FOLL_FORCE, &page,
					 nullptr, nullptr);
	up_read(&mm->mmap_lock);
	if (ret <= 0)
		return nullptr;
	if (write)
		acct_arg_size(bprm, vma_pages(bprm->vma));
	return page;
}

void put_arg_page(struct page *page) { put_page(page); }

void free_arg_pages(struct bprm *) {}

int __bprm_mm_init(struct bprm *bprm)
{
	struct mm_struct *mm = bprm->mm;
	struct vm_area_struct *vma = vm_area_alloc(mm);
	bprm->vma = vma;
	if (!vma)
		return -ENOMEM;
	vma->vm_ops = nullptr;	/* anonymous */
	if (down_write_killable(&mm->mmap_lock)) {
		vm_area_free(vma);
		bprm->vma = nullptr;
		return -EINTR;
	}
	/* One page at the top of the address space for now: the strings go
	 * here, and setup_arg_pages moves the mapping to its final place. */
	vma->vm_end = STACK_TOP_MAX;
	vma->vm_start = vma->vm_end - kPage;
	unsigned long flags = VM_MTE_ALLOWED | VM_ACCOUNT | VM_RAND_READ | VM_SEQ_READ | VM_GROWSDOWN |
			      VM_MAYEXEC | VM_MAYWRITE | VM_MAYREAD | VM_WRITE | VM_READ;
	static_assert((VM_MTE_ALLOWED | VM_ACCOUNT | VM_RAND_READ | VM_SEQ_READ | VM_GROWSDOWN | VM_MAYEXEC |
		       VM_MAYWRITE | VM_MAYREAD | VM_WRITE | VM_READ) == 0x200118173UL);
	if (current->personality & READ_IMPLIES_EXEC)
		flags |= VM_EXEC;
	vma->vm_flags = flags;
	vma->vm_page_prot = vm_get_page_prot(flags);
	int err = insert_vm_struct(mm, vma);
	if (err) {
		up_write(&mm->mmap_lock);
		vm_area_free(vma);
		bprm->vma = nullptr;
		return err;
	}
	mm->stack_vm = mm->total_vm = 1;
	up_write(&mm->mmap_lock);
	bprm->p = vma->vm_end - sizeof(void *);
	return 0;
}

int bprm_mm_init(struct bprm *bprm)
{
	struct mm_struct *mm = bprm->mm = mm_alloc();
	if (!mm)
		return -ENOMEM;
	struct task_struct *leader = current->group_leader;
	task_lock(leader);
	bprm->rlim_stack = leader->signal->rlim[RLIMIT_STACK];
	task_unlock(leader);
	int err = __bprm_mm_init(bprm);
	if (err) {
		bprm->mm = nullptr;
		mmput(mm);
	}
	return err;
}

void free_bprm(struct bprm *bprm)
{
	if (bprm->mm) {
		acct_arg_size(bprm, 0);
		mmput(bprm->mm);
	}
	free_arg_pages(bprm);
	if (bprm->cred) {
		mutex_unlock(&current->signal->cred_guard_mutex);
		abort_creds(bprm->cred);
	}
	if (bprm->file) {
		allow_write_access(bprm->file);
		fput(bprm->file);
	}
	if (bprm->executable)
		fput(bprm->executable);
	if (bprm->interp != bprm->filename)
		kfree(bprm->interp);
	kfree(bprm->fdpath);
	kfree(bprm);
}

struct bprm *alloc_bprm(int fd, struct filename *filename)
{
	auto *bprm = static_cast<struct bprm *>(kzalloc(sizeof(struct bprm), GFP_KERNEL));
	if (!bprm)
		return static_cast<struct bprm *>(ERR_PTR(-ENOMEM));
	int err = -ENOMEM;
	if (fd == AT_FDCWD || filename->name[0] == '/') {
		bprm->filename = filename->name;
	} else {
		if (filename->name[0] == '\0')
			bprm->fdpath = kasprintf(GFP_KERNEL, "/dev/fd/%d", fd);
		else
			bprm->fdpath = kasprintf(GFP_KERNEL, "/dev/fd/%d/%s", fd, filename->name);
		if (!bprm->fdpath)
			goto out_free;
		bprm->filename = bprm->fdpath;
	}
	bprm->interp = bprm->filename;
	err = bprm_mm_init(bprm);
	if (err)
		goto out_free;
	return bprm;
out_free:
	free_bprm(bprm);
	return static_cast<struct bprm *>(ERR_PTR(err));
}

int bprm_stack_limits(struct bprm *bprm)
{
	return bprm_string_floor(bprm->rlim_stack.rlim_cur, bprm->argc, bprm->envc, bprm->p, &bprm->argmin);
}

/* Copies the strings of argv (last first) below the string pointer, from
 * user memory, page by page of the new stack. */
int copy_strings(int argc, const arg_array &argv, struct bprm *bprm)
{
	struct page *kmapped_page = nullptr;
	char *kaddr = nullptr;
	unsigned long kpos = 0;
	int ret = 0;

	while (argc-- > 0) {
		const char *str = argv.get(argc);
		if (IS_ERR(str)) {
			ret = -EFAULT;
			goto out;
		}
		long len = strnlen_user(str, MAX_ARG_STRLEN);
		if (!len) {
			ret = -EFAULT;
			goto out;
		}
		if (len > (long)MAX_ARG_STRLEN) {
			ret = -E2BIG;
			goto out;
		}
		unsigned long pos = bprm->p;
		str += len;
		bprm->p -= (unsigned long)len;
		if (bprm->p < bprm->argmin) {
			ret = -E2BIG;
			goto out;
		}
		while (len > 0) {
			unsigned long offset = pos % kPage;
			if (offset == 0)
				offset = kPage;
			unsigned long bytes = offset < (unsigned long)len ? offset : (unsigned long)len;
			offset -= bytes;
			pos -= bytes;
			str -= bytes;
			len -= (long)bytes;
			if (!kmapped_page || kpos != (pos & kPageMask)) {
				if (fatal_pending(current)) {
					ret = -ERESTARTNOHAND;
					goto out;
				}
				cond_resched();
				struct page *page = get_arg_page(bprm, pos, true);
				if (!page) {
					ret = -E2BIG;
					goto out;
				}
				if (kmapped_page)
					put_arg_page(kmapped_page);
				kmapped_page = page;
				kaddr = static_cast<char *>(page_address(kmapped_page));
				kpos = pos & kPageMask;
			}
			if (copy_from_user(kaddr + offset, str, bytes)) {
				ret = -EFAULT;
				goto out;
			}
		}
	}
out:
	if (kmapped_page)
		put_arg_page(kmapped_page);
	return ret;
}

int copy_strings_kernel(int argc, const char *const *argv, struct bprm *bprm)
{
	while (argc-- > 0) {
		int ret = copy_string_kernel(argv[argc], bprm);
		if (ret < 0)
			return ret;
		if (fatal_pending(current))
			return -ERESTARTNOHAND;
		cond_resched();
	}
	return 0;
}

/* Credentials of a set-id file: the file's owner or group becomes the
 * effective one when the mount allows it and both ids exist in the new
 * credentials' namespace. */
void bprm_fill_uid(struct bprm *bprm, struct file *file)
{
	struct inode *inode = file_inode(file);
	struct vfsmount *mnt = file->f_path.mnt;
	if (mnt->mnt_flags & MNT_NOSUID)
		return;
	umode_t mode = READ_ONCE(inode->i_mode);
	if (!(mode & (S_ISUID | S_ISGID)))
		return;
	struct user_namespace *mnt_userns = mnt_user_ns(mnt);
	inode_lock(inode);
	mode = inode->i_mode;
	kuid_t uid = i_uid_into_mnt(mnt_userns, inode);
	kgid_t gid = i_gid_into_mnt(mnt_userns, inode);
	inode_unlock(inode);
	if (!kuid_has_mapping(bprm->cred->user_ns, uid) || !kgid_has_mapping(bprm->cred->user_ns, gid))
		return;
	if (mode & S_ISUID) {
		bprm->per_clear |= PER_CLEAR_ON_SETID;
		bprm->cred->euid = uid;
	}
	if ((mode & (S_ISGID | S_IXGRP)) == (S_ISGID | S_IXGRP)) {
		bprm->per_clear |= PER_CLEAR_ON_SETID;
		bprm->cred->egid = gid;
	}
}

int bprm_creds_from_file(struct bprm *bprm)
{
	struct file *file = bprm->execfd_creds ? bprm->executable : bprm->file;
	bprm_fill_uid(bprm, file);
	return 0;
}

/* Makes the caller the only thread of its group, taking over the
 * leader's identity when it is not the leader itself.  Ending the other
 * threads is the signal code's group kill, and the leader hand-off the exit
 * code's; until both exist an exec succeeds only in a group of one, and a
 * multi-threaded caller gets -11 (past the point of no return: it dies). */
int de_thread(struct task_struct *tsk)
{
	struct signal_group *sig = tsk->signal;
	if (sig->nr_threads <= 1 && thread_group_leader(tsk))
		return 0;
	return -EAGAIN;
}

int unshare_sighand(struct task_struct *me)
{
	struct sighand *oldsighand = me->sighand;
	if (__atomic_load_n(&oldsighand->count, __ATOMIC_ACQUIRE) == 1)
		return 0;
	auto *newsighand = static_cast<struct sighand *>(kmem_cache_alloc(sighand_cachep, GFP_KERNEL));
	if (!newsighand)
		return -ENOMEM;
	newsighand->count = 1;
	write_lock_irq(&tasklist_lock);
	spin_lock(&oldsighand->siglock);
	memcpy(newsighand->action, oldsighand->action, sizeof(newsighand->action));
	me->sighand = newsighand;
	spin_unlock(&oldsighand->siglock);
	write_unlock_irq(&tasklist_lock);
	__cleanup_sighand(oldsighand);
	return 0;
}

int unshare_files(void)
{
	struct task_struct *task = current;
	struct files_struct *old = task->files, *copy = nullptr;
	int error = unshare_fd(CL_SHARE_FILES, 0xffffffffU, &copy);
	if (error || !copy)
		return error;
	task_lock(task);
	task->files = copy;
	task_unlock(task);
	put_files_struct(old);
	return 0;
}

/* The program file of an address space stays closed to writers while the
 * space exists; the exec already holds a write denial on it. */
void set_mm_exe_file(struct mm_struct *mm, struct file *new_exe)
{
	struct file *old = mm->exe_file;
	if (new_exe) {
		deny_write_access(new_exe);
		get_file(new_exe);
	}
	mm->exe_file = new_exe;
	if (old) {
		allow_write_access(old);
		fput(old);
	}
}

/* Installs the new address space in place of the old one. */
int exec_mmap(struct mm_struct *mm)
{
	struct task_struct *tsk = current;
	struct mm_struct *old_mm = current->mm;
	exec_mm_release(tsk, old_mm);
	if (old_mm)
		sync_mm_rss(old_mm);
	int ret = down_write_killable(&tsk->signal->exec_update_lock);
	if (ret)
		return ret;
	if (old_mm) {
		down_read(&old_mm->mmap_lock);
		if (old_mm->core_state) {
			up_read(&old_mm->mmap_lock);
			up_write(&tsk->signal->exec_update_lock);
			return -EINTR;
		}
	}
	task_lock(tsk);
	unsigned long irqflags = local_irq_save();
	struct mm_struct *active_mm = tsk->active_mm ? tsk->active_mm : &init_mm;
	tsk->active_mm = mm;
	tsk->mm = mm;
	switch_mm(active_mm, mm, tsk);
	local_irq_restore(irqflags);
	vmacache_flush(tsk);
	task_unlock(tsk);
	if (old_mm) {
		up_read(&old_mm->mmap_lock);
		update_hiwater_rss(old_mm);
		if (tsk->signal->maxrss < old_mm->hiwater_rss)
			tsk->signal->maxrss = old_mm->hiwater_rss;
		mmput(old_mm);
	}
	/* A kernel thread's borrowed address space needs no release: the
	 * scheduler lends it without a reference. */
	return 0;
}

/* Reads the first bytes of the file into the request's header. */
int prepare_binprm(struct bprm *bprm)
{
	memset(bprm->buf, 0, BINPRM_BUF_SIZE);
	loff_t pos = 0;
	long n = kernel_read(bprm->file, bprm->buf, BINPRM_BUF_SIZE, &pos);
	return n < 0 ? (int)n : 0;
}

bool printable(unsigned char c)
{
	return (c >= 0x20 && c <= 0x7e) || c == '\t' || c == '\n';
}

int search_binary_handler(struct bprm *bprm)
{
	int retval = prepare_binprm(bprm);
	if (retval < 0)
		return retval;
	retval = -ENOENT;
	read_lock(&binfmt_lock);
	struct binfmt *fmt;
	list_for_each_entry(fmt, &formats, lh)
	{
		read_unlock(&binfmt_lock);
		retval = fmt->load_binary(bprm);
		read_lock(&binfmt_lock);
		if (bprm->point_of_no_return || retval != -ENOEXEC) {
			read_unlock(&binfmt_lock);
			return retval;
		}
	}
	read_unlock(&binfmt_lock);
	/* No loadable modules exist, so there is no format to request for a
	 * binary header: the answer stands either way. */
	(void)printable;
	return retval;
}

int exec_binprm(struct bprm *bprm)
{
	int depth;
	for (depth = 0;; depth++) {
		if (depth >= BINFMT_MAX_PASSES)
			return -ELOOP;
		int ret = search_binary_handler(bprm);
		if (ret < 0)
			return ret;
		if (!bprm->interpreter)
			break;
		struct file *exec = bprm->file;
		bprm->file = bprm->interpreter;
		bprm->interpreter = nullptr;
		allow_write_access(exec);
		if (unlikely(bprm->have_execfd)) {
			if (bprm->executable) {
				fput(exec);
				return -ENOEXEC;
			}
			bprm->executable = exec;
		} else {
			fput(exec);
		}
	}
	return 0;
}

struct file *do_open_execat(int fd, struct filename *name, int flags)
{
	struct open_flags open_exec_flags = {
		.open_flag = O_LARGEFILE_BIT | O_RDONLY | __FMODE_EXEC_BIT,
		.mode = 0,
		.acc_mode = MAY_EXEC,
		.intent = LK_OPEN,
		.lookup_flags = LK_FOLLOW,
	};
	static_assert((O_LARGEFILE_BIT | __FMODE_EXEC_BIT) == 0x20020U);
	if ((flags & ~(AT_SYMLINK_NOFOLLOW | AT_EMPTY_PATH)) != 0)
		return static_cast<struct file *>(ERR_PTR(-EINVAL));
	if (flags & AT_SYMLINK_NOFOLLOW)
		open_exec_flags.lookup_flags &= ~LK_FOLLOW;
	if (flags & AT_EMPTY_PATH)
		open_exec_flags.lookup_flags |= LK_EMPTY;
	struct file *file = do_filp_open(fd, name, &open_exec_flags);
	if (IS_ERR(file))
		return file;
	int err = -EACCES;
	if (!S_ISREG(file_inode(file)->i_mode) || path_noexec(&file->f_path)) {
		static bool warned;
		if (!warned) {
			warned = true;
			pr_warn("exec: refusing to run a file that is not a regular file on an executable mount\n");
		}
		goto exit;
	}
	err = deny_write_access(file);
	if (err)
		goto exit;
	return file;
exit:
	fput(file);
	return static_cast<struct file *>(ERR_PTR(err));
}

void check_unsafe_exec(struct bprm *bprm)
{
	struct task_struct *p = current;
	/* Nothing traces tasks and no task sets no-new-privileges yet. */
	int n_fs = 1;
	spin_lock(&p->fs->lock);
	struct task_struct *t;
	rcu_read_lock();
	list_for_each_entry_rcu(t, &p->signal->thread_head, thread_node)
	{
		if (t != p && t->fs == p->fs)
			n_fs++;
	}
	rcu_read_unlock();
	if (p->fs->users > n_fs)
		bprm->unsafe |= LSM_UNSAFE_SHARE;
	else
		p->fs->in_exec = 1;
	spin_unlock(&p->fs->lock);
}

int bprm_execve(struct bprm *bprm, int fd, struct filename *filename, int flags)
{
	if (mutex_lock_interruptible(&current->signal->cred_guard_mutex))
		return -ERESTARTNOINTR;
	bprm->cred = prepare_exec_creds();
	if (!bprm->cred) {
		mutex_unlock(&current->signal->cred_guard_mutex);
		return -ENOMEM;
	}
	check_unsafe_exec(bprm);
	current->in_execve = 1;

	struct file *file = do_open_execat(fd, filename, flags);
	int retval = (int)PTR_ERR(file);
	if (IS_ERR(file))
		goto out_unmark;
	bprm->file = file;
	if (bprm->fdpath && get_close_on_exec((unsigned int)fd))
		bprm->interp_flags |= BINPRM_FLAGS_PATH_INACCESSIBLE;

	retval = exec_binprm(bprm);
	if (retval < 0)
		goto out;
	current->fs->in_exec = 0;
	current->in_execve = 0;
	return retval;

out:
	/* Past the point of no return the old image is gone: the task cannot
	 * go back to it. */
	if (bprm->point_of_no_return && !fatal_pending(current)) {
		if (force_fatal_sig)
			force_fatal_sig(SIGSEGV);
		else
			do_exit(SIGSEGV);
	}
out_unmark:
	current->fs->in_exec = 0;
	current->in_execve = 0;
	return retval;
}

int do_execveat_common(int fd, struct filename *filename, const arg_array &argv, const arg_array &envp,
		       int flags)
{
	if (IS_ERR(filename))
		return (int)PTR_ERR(filename);
	int retval;
	struct bprm *bprm;
	/* A set-user-id change above the process limit marked the task; the
	 * exec that follows fails while the count is still too high. */
	if ((current->flags & PF_NPROC_EXCEEDED) &&
	    is_ucounts_overlimit(current_ucounts(), UCOUNT_RLIMIT_NPROC,
				 current->signal->rlim[RLIMIT_NPROC].rlim_cur)) {
		retval = -EAGAIN;
		goto out_ret;
	}
	current->flags &= ~PF_NPROC_EXCEEDED;

	bprm = alloc_bprm(fd, filename);
	if (IS_ERR(bprm)) {
		retval = (int)PTR_ERR(bprm);
		goto out_ret;
	}
	retval = count(argv, MAX_ARG_STRINGS);
	if (retval == 0) {
		static bool warned;
		if (!warned) {
			warned = true;
			pr_warn("process '%s' launched '%s' with NULL argv: empty string added\n", current->comm,
				bprm->filename);
		}
	}
	if (retval < 0)
		goto out_free;
	bprm->argc = retval;
	retval = count(envp, MAX_ARG_STRINGS);
	if (retval < 0)
		goto out_free;
	bprm->envc = retval;
	retval = bprm_stack_limits(bprm);
	if (retval < 0)
		goto out_free;
	retval = copy_string_kernel(bprm->filename, bprm);
	if (retval < 0)
		goto out_free;
	bprm->exec = bprm->p;
	if (envp.k == arg_array::kind::kernel)
		retval = copy_strings_kernel(bprm->envc, static_cast<const char *const *>(envp.base), bprm);
	else
		retval = copy_strings(bprm->envc, envp, bprm);
	if (retval < 0)
		goto out_free;
	if (argv.k == arg_array::kind::kernel)
		retval = copy_strings_kernel(bprm->argc, static_cast<const char *const *>(argv.base), bprm);
	else
		retval = copy_strings(bprm->argc, argv, bprm);
	if (retval < 0)
		goto out_free;
	if (bprm->argc == 0) {
		retval = copy_string_kernel("", bprm);
		if (retval < 0)
			goto out_free;
		bprm->argc = 1;
	}
	retval = bprm_execve(bprm, fd, filename, flags);
out_free:
	free_bprm(bprm);
out_ret:
	putname(filename);
	return retval;
}

} // namespace

/* ---- the format registry ------------------------------------------------ */

void __register_binfmt(struct binfmt *fmt, int insert)
{
	write_lock(&binfmt_lock);
	if (insert)
		list_add(&fmt->lh, &formats);
	else
		list_add_tail(&fmt->lh, &formats);
	write_unlock(&binfmt_lock);
}

void unregister_binfmt(struct binfmt *fmt)
{
	write_lock(&binfmt_lock);
	list_del(&fmt->lh);
	write_unlock(&binfmt_lock);
}

/* ---- small services ----------------------------------------------------- */

void __set_task_comm(struct task_struct *tsk, const char *buf, bool exec)
{
	(void)exec;
	task_lock(tsk);
	/* Readers go without the lock: the name stays NUL-terminated at every
	 * step of the copy. */
	size_t n = strnlen(buf, TASK_COMM_LEN - 1);
	size_t old = strnlen(tsk->comm, TASK_COMM_LEN - 1);
	WRITE_ONCE(tsk->comm[n < old ? n : old], '\0');
	for (size_t i = 0; i < n; i++)
		WRITE_ONCE(tsk->comm[i], buf[i]);
	for (size_t i = n; i < TASK_COMM_LEN; i++)
		WRITE_ONCE(tsk->comm[i], '\0');
	task_unlock(tsk);
}

char *__get_task_comm(char *buf, size_t buf_size, struct task_struct *tsk)
{
	task_lock(tsk);
	/* A bounded copy: no NUL is added when the name fills the buffer,
	 * and the rest of a longer buffer is zeroed. */
	size_t i = 0;
	for (; i < buf_size && i < TASK_COMM_LEN && tsk->comm[i]; i++)
		buf[i] = tsk->comm[i];
	for (; i < buf_size; i++)
		buf[i] = '\0';
	task_unlock(tsk);
	return buf;
}

void set_dumpable(struct mm_struct *mm, int value)
{
	if (WARN_ON((unsigned int)value > SUID_DUMP_ROOT))
		return;
	unsigned long old = __atomic_load_n(&mm->flags, __ATOMIC_RELAXED), next;
	do {
		next = (old & ~((1UL << MMF_DUMPABLE_BITS) - 1)) | (unsigned long)value;
	} while (!__atomic_compare_exchange_n(&mm->flags, &old, next, false, __ATOMIC_RELAXED,
					      __ATOMIC_RELAXED));
}

int get_dumpable(struct mm_struct *mm)
{
	return (int)(__atomic_load_n(&mm->flags, __ATOMIC_RELAXED) & ((1UL << MMF_DUMPABLE_BITS) - 1));
}

int get_suid_dumpable(void)
{
	return READ_ONCE(suid_dumpable);
}

bool path_noexec(const struct path *path)
{
	return (path->mnt->mnt_flags & MNT_NOEXEC) || (path->mnt->mnt_sb->s_iflags & SB_I_NOEXEC);
}

/* ---- steps the loaders call -------------------------------------------- */

int copy_string_kernel(const char *arg, struct bprm *bprm)
{
	size_t len = strnlen(arg, MAX_ARG_STRLEN) + 1;
	if (len > MAX_ARG_STRLEN)
		return -E2BIG;
	unsigned long pos = bprm->p;
	arg += len;
	bprm->p -= len;
	if (bprm->p < bprm->argmin)
		return -E2BIG;
	while (len > 0) {
		unsigned long in_page = pos % kPage;
		unsigned long room = in_page ? in_page : kPage;
		unsigned long bytes = room < len ? room : len;
		pos -= bytes;
		arg -= bytes;
		len -= bytes;
		struct page *page = get_arg_page(bprm, pos, true);
		if (!page)
			return -E2BIG;
		memcpy(static_cast<char *>(page_address(page)) + (pos % kPage), arg, bytes);
		put_arg_page(page);
	}
	return 0;
}

int remove_arg_zero(struct bprm *bprm)
{
	if (!bprm->argc)
		return 0;
	unsigned long offset;
	do {
		offset = bprm->p & ~kPageMask;
		struct page *page = get_arg_page(bprm, bprm->p, false);
		if (!page)
			return -EFAULT;
		char *kaddr = static_cast<char *>(page_address(page));
		for (; offset < kPage && kaddr[offset]; offset++, bprm->p++)
			;
		put_arg_page(page);
	} while (offset == kPage);
	bprm->p++;
	bprm->argc--;
	return 0;
}

int bprm_change_interp(const char *interp, struct bprm *bprm)
{
	if (bprm->interp != bprm->filename)
		kfree(bprm->interp);
	bprm->interp = kstrdup(interp, GFP_KERNEL);
	if (!bprm->interp) {
		bprm->interp = bprm->filename;
		return -ENOMEM;
	}
	return 0;
}

struct file *open_exec(const char *name)
{
	struct filename *filename = getname_kernel(name);
	struct file *f = static_cast<struct file *>(ERR_CAST(filename));
	if (!IS_ERR(filename)) {
		f = do_open_execat(AT_FDCWD, filename, 0);
		putname(filename);
	}
	return f;
}

void would_dump(struct bprm *bprm, struct file *file)
{
	struct inode *inode = file_inode(file);
	struct user_namespace *mnt_userns = mnt_user_ns(file->f_path.mnt);
	if (inode_permission(mnt_userns, inode, MAY_READ) < 0) {
		bprm->interp_flags |= BINPRM_FLAGS_ENFORCE_NONDUMP;
		/* The new space belongs to the nearest namespace that is
		 * privileged over the file. */
		struct user_namespace *old = bprm->mm->user_ns, *user_ns = old;
		while (user_ns && user_ns != &init_user_ns && !privileged_wrt_inode_uidgid(user_ns, mnt_userns, inode))
			user_ns = user_ns->parent;
		if (user_ns && old != user_ns) {
			bprm->mm->user_ns = get_user_ns(user_ns);
			if (old)
				put_user_ns(old);
		}
	}
}

void set_binfmt(struct binfmt *fmt)
{
	/* Formats are built in: there is no module to pin. */
	current->mm->binfmt = fmt;
}

int begin_new_exec(struct bprm *bprm)
{
	struct task_struct *me = current;
	int retval = bprm_creds_from_file(bprm);
	if (retval)
		return retval;

	bprm->point_of_no_return = 1;

	retval = de_thread(me);
	if (retval)
		goto out;
	retval = unshare_files();
	if (retval)
		goto out;
	set_mm_exe_file(bprm->mm, bprm->file);

	would_dump(bprm, bprm->file);
	if (bprm->have_execfd)
		would_dump(bprm, bprm->executable);

	acct_arg_size(bprm, 0);
	retval = exec_mmap(bprm->mm);
	if (retval)
		goto out;
	bprm->mm = nullptr;
	/* The new program registers its own restartable-sequence area. */
	rseq_execve(me);

	/* The process's POSIX timers end with the old program; the
	 * interval timers stay. */
	if (exit_itimers)
		exit_itimers(me);
	if (flush_itimer_signals)
		flush_itimer_signals();

	retval = unshare_sighand(me);
	if (retval)
		goto out_unlock;

	me->flags &= ~(PF_RANDOMIZE | PF_FORKNOEXEC | PF_KTHREAD | PF_NOFREEZE | PF_NO_SETAFFINITY);
	if (flush_thread)
		flush_thread();
	me->personality &= ~bprm->per_clear;

	do_close_on_exec(me->files);

	if (bprm->secureexec) {
		me->pdeath_signal = 0;
		if (bprm->rlim_stack.rlim_cur > SECURE_EXEC_STACK_LIMIT)
			bprm->rlim_stack.rlim_cur = SECURE_EXEC_STACK_LIMIT;
	}
	sas_ss_reset(me);

	if ((bprm->interp_flags & BINPRM_FLAGS_ENFORCE_NONDUMP) || !uid_eq(bprm->cred->uid, bprm->cred->euid) ||
	    !gid_eq(bprm->cred->gid, bprm->cred->egid))
		set_dumpable(me->mm, suid_dumpable);
	else
		set_dumpable(me->mm, SUID_DUMP_USER);

	__set_task_comm(me, kbasename(bprm->filename), true);
	WRITE_ONCE(me->self_exec_id, me->self_exec_id + 1);
	/* Every handled signal goes back to its default action; ignored
	 * ones stay ignored. */
	flush_signal_handlers(me, 0);

	retval = set_cred_ucounts(bprm->cred);
	if (retval < 0)
		goto out_unlock;
	commit_creds(bprm->cred);
	bprm->cred = nullptr;

	if (bprm->have_execfd) {
		retval = get_unused_fd_flags(0);
		if (retval < 0)
			goto out_unlock;
		fd_install((unsigned int)retval, bprm->executable);
		bprm->executable = nullptr;
		bprm->execfd = retval;
	}
	return 0;

out_unlock:
	up_write(&me->signal->exec_update_lock);
out:
	return retval;
}

void setup_new_exec(struct bprm *bprm)
{
	(void)bprm;
	struct task_struct *me = current;
	arch_pick_mmap_layout(me->mm);
	if (arch_setup_new_exec)
		arch_setup_new_exec();
	me->mm->task_size = TASK_SIZE_64;
	up_write(&me->signal->exec_update_lock);
	mutex_unlock(&me->signal->cred_guard_mutex);
}

namespace {

/* Moves the stack mapping down by shift bytes: extend it over both ranges,
 * move the entries, free the tables no longer covered, shrink it. */
int shift_arg_pages(struct vm_area_struct *vma, unsigned long shift)
{
	struct mm_struct *mm = vma->vm_mm;
	unsigned long old_start = vma->vm_start, old_end = vma->vm_end;
	unsigned long length = old_end - old_start;
	unsigned long new_start = old_start - shift, new_end = old_end - shift;
	BUG_ON(new_start > new_end);
	if (vma != find_vma(mm, new_start))
		return -EFAULT;
	if (__vma_adjust(vma, new_start, old_end, vma->vm_pgoff, nullptr, nullptr))
		return -ENOMEM;
	if (length != move_page_tables(vma, old_start, vma, new_start, length, false))
		return -ENOMEM;
	struct tlb_gather tlb;
	tlb_gather_mmu(&tlb, mm);
	unsigned long ceiling = vma->vm_next ? vma->vm_next->vm_start : 0;
	if (new_end > old_start)
		free_pgd_range(&tlb, new_end, old_end, new_end, ceiling);
	else
		free_pgd_range(&tlb, old_start, old_end, new_end, ceiling);
	tlb_finish_mmu(&tlb);
	__vma_adjust(vma, new_start, new_end, vma->vm_pgoff, nullptr, nullptr);
	return 0;
}

} // namespace

int setup_arg_pages(struct bprm *bprm, unsigned long stack_top, int executable_stack)
{
	struct mm_struct *mm = current->mm;
	struct vm_area_struct *vma = bprm->vma;
	stack_top = (stack_top + kPage - 1) & kPageMask;
	if (stack_top < mmap_min_addr || vma->vm_end - vma->vm_start >= stack_top - mmap_min_addr)
		return -ENOMEM;
	unsigned long stack_shift = vma->vm_end - stack_top;
	bprm->p -= stack_shift;
	mm->arg_start = bprm->p;
	if (bprm->loader)
		bprm->loader -= stack_shift;
	bprm->exec -= stack_shift;

	if (down_write_killable(&mm->mmap_lock))
		return -EINTR;
	int ret = 0;
	unsigned long vm_flags = VM_READ | VM_WRITE | VM_MAYREAD | VM_MAYWRITE | VM_MAYEXEC | VM_GROWSDOWN |
				 VM_ACCOUNT | VM_MTE_ALLOWED;
	static_assert((VM_READ | VM_WRITE | VM_MAYREAD | VM_MAYWRITE | VM_MAYEXEC | VM_GROWSDOWN | VM_ACCOUNT |
		       VM_MTE_ALLOWED) == 0x200100173UL);
	if (executable_stack == EXSTACK_ENABLE_X)
		vm_flags |= VM_EXEC;
	else if (executable_stack == EXSTACK_DEFAULT && (current->personality & READ_IMPLIES_EXEC))
		vm_flags |= VM_EXEC;
	vm_flags |= mm->def_flags;
	vm_flags |= VM_SEQ_READ | VM_RAND_READ;
	/* The strings are in place with writable entries; an executable
	 * stack only widens what later faults map. */
	vma->vm_flags = vm_flags;
	vma->vm_page_prot = vm_get_page_prot(vm_flags);
	if (vm_flags & VM_EXEC) {
		static bool warned;
		if (!warned) {
			warned = true;
			pr_warn("process '%s' started with executable stack\n", bprm->filename);
		}
	}
	if (stack_shift) {
		ret = shift_arg_pages(vma, stack_shift);
		if (ret)
			goto out_unlock;
	}
	vma->vm_flags &= ~(VM_SEQ_READ | VM_RAND_READ);
	{
		unsigned long stack_expand = STACK_GROWTH_ALLOWANCE;
		unsigned long stack_size = vma->vm_end - vma->vm_start;
		unsigned long rlim_stack = bprm->rlim_stack.rlim_cur & kPageMask;
		unsigned long stack_base;
		mm->start_stack = bprm->p;
		if (stack_size + stack_expand > rlim_stack)
			stack_base = vma->vm_end - rlim_stack;
		else
			stack_base = vma->vm_start - stack_expand;
		if (stack_base < vma->vm_start && expand_stack(vma, stack_base))
			ret = -EFAULT;
	}
out_unlock:
	up_write(&mm->mmap_lock);
	return ret;
}

void finalize_exec(struct bprm *bprm)
{
	task_lock(current->group_leader);
	current->signal->rlim[RLIMIT_STACK] = bprm->rlim_stack;
	task_unlock(current->group_leader);
}

/* ---- the entry points --------------------------------------------------- */

int kernel_execve(const char *kernel_filename, const char *const *argv, const char *const *envp)
{
	struct filename *filename = getname_kernel(kernel_filename);
	if (IS_ERR(filename))
		return (int)PTR_ERR(filename);
	int fd = AT_FDCWD;
	int retval;
	struct bprm *bprm = alloc_bprm(fd, filename);
	arg_array kargv{ arg_array::kind::kernel, argv }, kenvp{ arg_array::kind::kernel, envp };
	if (IS_ERR(bprm)) {
		retval = (int)PTR_ERR(bprm);
		goto out_ret;
	}
	retval = count(kargv, MAX_ARG_STRINGS);
	if (WARN_ON_ONCE(retval == 0))
		retval = -EINVAL;
	if (retval < 0)
		goto out_free;
	bprm->argc = retval;
	retval = count(kenvp, MAX_ARG_STRINGS);
	if (retval < 0)
		goto out_free;
	bprm->envc = retval;
	retval = bprm_stack_limits(bprm);
	if (retval < 0)
		goto out_free;
	retval = copy_string_kernel(bprm->filename, bprm);
	if (retval < 0)
		goto out_free;
	bprm->exec = bprm->p;
	retval = copy_strings_kernel(bprm->envc, envp, bprm);
	if (retval < 0)
		goto out_free;
	retval = copy_strings_kernel(bprm->argc, argv, bprm);
	if (retval < 0)
		goto out_free;
	retval = bprm_execve(bprm, fd, filename, 0);
out_free:
	free_bprm(bprm);
out_ret:
	putname(filename);
	return retval;
}

long do_execveat_user(int fd, const char *filename, const char *const *argv, const char *const *envp, int flags)
{
	int lookup_flags = (flags & AT_EMPTY_PATH) ? LK_EMPTY : 0;
	return do_execveat_common(fd, getname_flags(filename, lookup_flags, nullptr),
				  arg_array{ arg_array::kind::user, argv }, arg_array{ arg_array::kind::user, envp },
				  flags);
}

long do_compat_execveat_user(int fd, const char *filename, const u32 *argv, const u32 *envp, int flags)
{
	int lookup_flags = (flags & AT_EMPTY_PATH) ? LK_EMPTY : 0;
	return do_execveat_common(fd, getname_flags(filename, lookup_flags, nullptr),
				  arg_array{ arg_array::kind::compat, argv },
				  arg_array{ arg_array::kind::compat, envp }, flags);
}

SYSCALL_DEFINE3(execve, const char __user *, filename, const char __user *const __user *, argv,
		const char __user *const __user *, envp)
{
	return do_execveat_user(AT_FDCWD, filename, argv, envp, 0);
}

SYSCALL_DEFINE5(execveat, int, fd, const char __user *, filename, const char __user *const __user *, argv,
		const char __user *const __user *, envp, int, flags)
{
	return do_execveat_user(fd, filename, argv, envp, flags);
}
