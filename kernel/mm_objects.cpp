/* Address spaces as objects: allocation and initial state of an mm_struct,
 * its two counts (users of the mappings, and references to the record)
 * with the release stage each drives, the copy of a whole address space at
 * fork, the VMA records, and the release step of a task that gives its
 * address space up.  Mappings themselves are changed by mm/mmap.cpp. */
#include <vemar/wait.h>
#include <vemar/mm_space.h>
#include <vemar/mm.h>
#include <vemar/sched.h>
#include <vemar/slab.h>
#include <vemar/string.h>
#include <vemar/printk.h>
#include <vemar/bug.h>
#include <vemar/errno.h>
#include <vemar/cpumask.h>
#include <vemar/fs.h>
#include <vemar/file.h>
#include <vemar/uaccess.h>
#include <vemar/ptrace.h>
#include <vemar/signal_group.h>
#include <vemar/rwsem.h>
#include <vemar/err.h>

unsigned long default_dump_filter = 0x8c;

extern "C" {
/* The page-table root of a user address space (the architecture's). */
pteval_t *pgd_alloc(struct mm_struct *mm);
void pgd_free(struct mm_struct *mm, pteval_t *pgd);
}

namespace {

struct kmem_cache *mm_cachep;
struct kmem_cache *vm_area_cachep;

const char *const resident_page_types[NR_MM_COUNTERS] = {
	"MM_FILEPAGES",
	"MM_ANONPAGES",
	"MM_SWAPENTS",
	"MM_SHMEMPAGES",
};

void check_mm(struct mm_struct *mm)
{
	for (int i = 0; i < NR_MM_COUNTERS; i++) {
		long x = atomic_long_read(&mm->rss_stat[i]);
		if (unlikely(x))
			pr_alert("BUG: Bad rss-counter state mm:%p type:%s val:%ld\n", mm, resident_page_types[i], x);
	}
	if (atomic_long_read(&mm->pgtables_bytes))
		pr_alert("BUG: non-zero pgtables_bytes on freeing mm: %ld\n", atomic_long_read(&mm->pgtables_bytes));
}

void free_mm(struct mm_struct *mm)
{
	kmem_cache_free(mm_cachep, mm);
}

} // namespace

const struct vm_operations_struct dummy_vm_ops = {};

void mm_caches_init(void)
{
	/* The record is followed by a CPU mask of every possible CPU. */
	unsigned int mm_size = (unsigned int)(sizeof(struct mm_struct) + BITS_TO_LONGS(NR_CPUS) * sizeof(long));
	mm_cachep = kmem_cache_create_usercopy("mm_struct", mm_size, 64, SLAB_HWCACHE_ALIGN | SLAB_PANIC | SLAB_ACCOUNT,
					       (unsigned int)__builtin_offsetof(struct mm_struct, saved_auxv),
					       (unsigned int)sizeof(((struct mm_struct *)nullptr)->saved_auxv), nullptr);
	vm_area_cachep = kmem_cache_create("vm_area_struct", sizeof(struct vm_area_struct), 8,
					   SLAB_PANIC | SLAB_ACCOUNT, nullptr);
}

struct vm_area_struct *vm_area_alloc(struct mm_struct *mm)
{
	auto *vma = static_cast<struct vm_area_struct *>(kmem_cache_zalloc(vm_area_cachep, GFP_KERNEL));
	if (vma) {
		vma->vm_mm = mm;
		vma->vm_ops = &dummy_vm_ops;
		INIT_LIST_HEAD(&vma->anon_vma_chain);
	}
	return vma;
}

struct vm_area_struct *vm_area_dup(struct vm_area_struct *orig)
{
	auto *n = static_cast<struct vm_area_struct *>(kmem_cache_alloc(vm_area_cachep, GFP_KERNEL));
	if (n) {
		*n = *orig;
		INIT_LIST_HEAD(&n->anon_vma_chain);
		n->vm_next = n->vm_prev = nullptr;
	}
	return n;
}

void vm_area_free(struct vm_area_struct *vma)
{
	kmem_cache_free(vm_area_cachep, vma);
}

struct mm_struct *mm_init(struct mm_struct *mm, struct task_struct *p, struct user_namespace *user_ns)
{
	mm->mmap = nullptr;
	mm->mm_rb = {};
	mm->vmacache_seqnum = 0;
	atomic_set(&mm->mm_users, 1);
	atomic_set(&mm->mm_count, 1);
	mm->write_protect_seq = 0;
	init_rwsem(&mm->mmap_lock);
	INIT_LIST_HEAD(&mm->mmlist);
	mm->core_state = nullptr;
	atomic_long_set(&mm->pgtables_bytes, 0);
	mm->map_count = 0;
	mm->locked_vm = 0;
	atomic64_set(&mm->pinned_vm, 0);
	for (auto &c : mm->rss_stat)
		atomic_long_set(&c, 0);
	spin_lock_init(&mm->page_table_lock);
	memset(mm->cpu_bitmap, 0, BITS_TO_LONGS(NR_CPUS) * sizeof(long));
	mm->ioctx_table = nullptr;
	mm->owner = p;
	mm->exe_file = nullptr;
	mm->notifier_subscriptions = nullptr;
	atomic_set(&mm->gathers_pending, 0);
	mm->uprobes_state = nullptr;
	atomic_long_set(&mm->hugetlb_usage, 0);
	mm->highest_vm_end = 0;

	struct mm_struct *cur = current->mm;
	if (cur) {
		mm->flags = cur->flags & MMF_INIT_MASK;
		mm->def_flags = cur->def_flags & VM_NOHUGEPAGE;
	} else {
		mm->flags = default_dump_filter;
		mm->def_flags = 0;
	}

	mm->pgd = pgd_alloc(mm);
	if (!mm->pgd) {
		free_mm(mm);
		return nullptr;
	}
	atomic64_set(&mm->context.id, 0);
	atomic_set(&mm->context.pinned, 0);
	/* User namespaces join with the credentials; there is one. */
	mm->user_ns = user_ns;
	return mm;
}

struct mm_struct *mm_alloc(void)
{
	auto *mm = static_cast<struct mm_struct *>(kmem_cache_zalloc(mm_cachep, GFP_KERNEL));
	if (!mm)
		return nullptr;
	return mm_init(mm, current, nullptr);
}

void __mmdrop(struct mm_struct *mm)
{
	BUG_ON(mm == &init_mm);
	WARN_ON_ONCE(mm == current->mm);
	WARN_ON_ONCE(mm == current->active_mm);
	pgd_free(mm, mm->pgd);
	check_mm(mm);
	free_mm(mm);
}

void __mmput(struct mm_struct *mm)
{
	exit_mmap(mm);
	if (mm->exe_file) {
		allow_write_access(mm->exe_file);
		fput(mm->exe_file);
		mm->exe_file = nullptr;
	}
	if (!list_empty(&mm->mmlist))
		list_del(&mm->mmlist);
	mmdrop(mm);
}

void mmput(struct mm_struct *mm)
{
	might_sleep();
	if (atomic_dec_and_test(&mm->mm_users))
		__mmput(mm);
}

void mmput_async(struct mm_struct *mm)
{
	/* Workqueues are not built: the release runs here, which is what
	 * the work item would run. */
	if (atomic_dec_and_test(&mm->mm_users))
		__mmput(mm);
}

struct mm_struct *get_task_mm(struct task_struct *task)
{
	struct mm_struct *mm = task->mm;
	if (mm) {
		if (task->flags & PF_KTHREAD)
			mm = nullptr;
		else
			mmget(mm);
	}
	return mm;
}

/* Futexes: the robust list of a thread that exits or executes, and the
 * wake on its clear-child-tid word; weak, for builds without them. */
__BEGIN_DECLS
void futex_exit_release(struct task_struct *tsk) __weak;
void futex_exec_release(struct task_struct *tsk) __weak;
int futex_wake(u32 *uaddr, unsigned int flags, int nr_wake, u32 bitset) __weak;
__END_DECLS

void mm_release(struct task_struct *tsk, struct mm_struct *mm)
{
	/* The clear-child-tid word: zeroed and one waiter woken, unless no
	 * one else uses the address space any more. */
	if (tsk->clear_child_tid) {
		if (mm && atomic_read(&mm->mm_users) > 1 && !put_user_u32(0, tsk->clear_child_tid) && futex_wake)
			futex_wake((u32 *)tsk->clear_child_tid, 0x01U /* shared */, 1, 0xffffffffU);
		tsk->clear_child_tid = nullptr;
	}
	struct completion *vfork_done = tsk->vfork_done;
	if (vfork_done) {
		tsk->vfork_done = nullptr;
		complete(vfork_done);
	}
}

void exit_mm_release(struct task_struct *tsk, struct mm_struct *mm)
{
	if (futex_exit_release)
		futex_exit_release(tsk);
	mm_release(tsk, mm);
}

void exec_mm_release(struct task_struct *tsk, struct mm_struct *mm)
{
	if (futex_exec_release)
		futex_exec_release(tsk);
	mm_release(tsk, mm);
}

namespace {

int dup_mmap(struct mm_struct *mm, struct mm_struct *oldmm)
{
	struct vm_area_struct *prev = nullptr;
	struct rbtree_node **rb_link, *rb_parent;
	int retval = 0;

	if (down_write_killable(&oldmm->mmap_lock))
		return -EINTR;
	down_write(&mm->mmap_lock);

	mm->total_vm = oldmm->total_vm;
	mm->data_vm = oldmm->data_vm;
	mm->exec_vm = oldmm->exec_vm;
	mm->stack_vm = oldmm->stack_vm;

	rb_link = &mm->mm_rb.rb_node;
	rb_parent = nullptr;
	for (struct vm_area_struct *mpnt = oldmm->mmap; mpnt; mpnt = mpnt->vm_next) {
		if (mpnt->vm_flags & VM_DONTCOPY) {
			vm_stat_account(mm, mpnt->vm_flags, -(long)vma_pages(mpnt));
			continue;
		}
		struct vm_area_struct *tmp = vm_area_dup(mpnt);
		if (!tmp) {
			retval = -ENOMEM;
			break;
		}
		tmp->vm_mm = mm;
		if (tmp->vm_flags & VM_WIPEONFORK) {
			tmp->anon_vma = nullptr;
		} else if (anon_vma_fork(tmp, mpnt)) {
			vm_area_free(tmp);
			retval = -ENOMEM;
			break;
		}
		tmp->vm_flags &= ~(VM_LOCKED | VM_LOCKONFAULT);
		/* File-backed copies join the file's tree after the source. */
		if (struct file *file = tmp->vm_file) {
			struct address_space *mapping = file->f_mapping;
			get_file(file);
			down_write(&mapping->i_mmap_rwsem);
			if (tmp->vm_flags & VM_SHARED)
				atomic_inc(&mapping->mmap_writable);
			vma_interval_tree_insert_after(tmp, mpnt, &mapping->mapping_vmas);
			up_write(&mapping->i_mmap_rwsem);
		}

		/* Linked after the previous copy, at the end of the list. */
		tmp->vm_prev = prev;
		tmp->vm_next = nullptr;
		if (prev)
			prev->vm_next = tmp;
		else
			mm->mmap = tmp;
		__vma_link_rb(mm, tmp, rb_link, rb_parent);
		rb_link = &tmp->vm_rb.rb_right;
		rb_parent = &tmp->vm_rb;
		prev = tmp;
		mm->map_count++;

		if (!(tmp->vm_flags & VM_WIPEONFORK))
			retval = copy_page_range(tmp, mpnt);
		if (tmp->vm_ops && tmp->vm_ops->open)
			tmp->vm_ops->open(tmp);
		if (retval)
			break;
	}
	up_write(&mm->mmap_lock);
	/* The parent's private pages are now read-only in its tables. */
	flush_tlb_mm(oldmm);
	up_write(&oldmm->mmap_lock);
	return retval;
}

} // namespace

struct mm_struct *dup_mm(struct task_struct *tsk, struct mm_struct *oldmm)
{
	auto *mm = static_cast<struct mm_struct *>(kmem_cache_alloc(mm_cachep, GFP_KERNEL));
	if (!mm)
		return nullptr;
	memcpy(mm, oldmm, sizeof(*mm));
	if (!mm_init(mm, tsk, mm->user_ns))
		return nullptr;

	int err = dup_mmap(mm, oldmm);
	if (err) {
		mm->binfmt = nullptr;
		mm->owner = nullptr;
		mmput(mm);
		return nullptr;
	}
	mm->hiwater_rss = get_mm_rss(mm);
	mm->hiwater_vm = mm->total_vm;
	return mm;
}

/* Another task's address space for inspection: under the group's exec
 * update lock (so that the check and the address space belong to the same
 * program), refused with -EACCES unless it is the caller's own or the
 * caller may trace the task in the given mode.  Null for a task without
 * one. */
struct mm_struct *mm_access(struct task_struct *task, unsigned int mode)
{
	int err = down_read_killable(&task->signal->exec_update_lock);
	if (err)
		return (struct mm_struct *)ERR_PTR(err);
	struct mm_struct *mm = get_task_mm(task);
	if (mm && mm != current->mm && !ptrace_may_access(task, mode)) {
		mmput(mm);
		mm = (struct mm_struct *)ERR_PTR(-EACCES);
	}
	up_read(&task->signal->exec_update_lock);
	return mm;
}
