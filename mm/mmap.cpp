/* The VMA set of an address space and the operations on whole mappings.
 *
 * Mappings are kept twice: in a list sorted by address and in a red-black
 * tree keyed by address whose nodes carry the largest free gap of their
 * subtree, so that lookups and the search for a free range are logarithmic.
 * Every change of the set goes through __vma_adjust (bounds), vma_link
 * (insertion) or the detach step of __do_munmap, all under the address
 * space's lock taken for writing.  On top of that: creating mappings
 * (do_mmap, mmap_region, the placement searches), unmapping, the program
 * break, stack growth, the teardown at exit and special mappings. */
#include <vemar/mm_space.h>
#include <vemar/mm.h>
#include <vemar/sched.h>
#include <vemar/slab.h>
#include <vemar/rbtree_augmented.h>
#include <vemar/printk.h>
#include <vemar/bug.h>
#include <vemar/err.h>
#include <vemar/errno.h>
#include <vemar/preempt.h>
#include <vemar/percpu_counter.h>
#include <vemar/fs.h>
#include <vemar/file.h>
#include <vemar/mount.h>

int sysctl_max_map_count = 65530;
unsigned long stack_guard_gap = 256UL << PAGE_SHIFT;
unsigned long mmap_min_addr = 4096;
unsigned long sysctl_user_reserve_kbytes = 1UL << 17;
unsigned long sysctl_admin_reserve_kbytes = 1UL << 13;
bool ignore_rlimit_data;
struct percpu_counter vm_committed_as;

/* Indexed by the read, write, exec and shared bits of the VMA flags.
 * Private writable mappings start read-only so that the first write
 * faults and copies. */
const pteval_t protection_map[16] = {
	0x460000000000f82UL, 0x60000000000fc3UL, 0x60000000000fc3UL, 0x60000000000fc3UL,
	0x20000000000fc3UL,  0x20000000000fc3UL, 0x20000000000fc3UL, 0x20000000000fc3UL,
	0x460000000000f82UL, 0x60000000000fc3UL, 0x68000000000fc3UL, 0x68000000000fc3UL,
	0x20000000000fc3UL,  0x20000000000fc3UL, 0x28000000000fc3UL, 0x28000000000fc3UL,
};

namespace {

constexpr unsigned long kPageSize = 1UL << PAGE_SHIFT;
constexpr unsigned long kPageMask = ~(kPageSize - 1);
constexpr pteval_t kPteGuarded = 1UL << 50;
constexpr pteval_t kAttrIndexMask = 7UL << 2;

inline unsigned long page_align(unsigned long x) { return (x + kPageSize - 1) & kPageMask; }

/* Resource limits of the task: the signal group that keeps them is not
 * built yet, so the defaults of a new process apply. */
constexpr unsigned long kRlimInfinity = ~0UL;
enum class rlim { as, data, stack, memlock };
unsigned long task_rlimit(rlim r)
{
	switch (r) {
	case rlim::stack:
		return 8UL << 20;
	case rlim::memlock:
		return 8UL << 20;
	default:
		return kRlimInfinity;
	}
}

/* The commit charge: the overcommit policy is the heuristic one, which
 * accepts every request that the machine could ever satisfy. */
int security_vm_enough_memory_mm(struct mm_struct *, long pages)
{
	percpu_counter_add(&vm_committed_as, pages);
	return 0;
}
inline void vm_unacct_memory(long pages) { percpu_counter_sub(&vm_committed_as, pages); }

inline unsigned long mm_task_size(const struct mm_struct *mm)
{
	return mm && mm->task_size ? mm->task_size : TASK_SIZE_64;
}

inline unsigned long vm_start_gap(const struct vm_area_struct *vma)
{
	unsigned long vm_start = vma->vm_start;
	if (vma->vm_flags & VM_GROWSDOWN) {
		vm_start -= stack_guard_gap;
		if (vm_start > vma->vm_start)
			vm_start = 0;
	}
	return vm_start;
}
inline unsigned long vm_end_gap(const struct vm_area_struct *vma) { return vma->vm_end; }

unsigned long vma_compute_gap(struct vm_area_struct *vma)
{
	unsigned long gap = vm_start_gap(vma);
	struct vm_area_struct *prev = vma->vm_prev;
	if (prev) {
		unsigned long prev_end = vm_end_gap(prev);
		gap = gap > prev_end ? gap - prev_end : 0;
	}
	return gap;
}

RB_DECLARE_CALLBACKS_MAX(static, vma_gap_callbacks, struct vm_area_struct, vm_rb, unsigned long, rb_subtree_gap,
			 vma_compute_gap)

inline struct vm_area_struct *rb_vma(struct rbtree_node *rb)
{
	return rb ? rb_entry(rb, struct vm_area_struct, vm_rb) : nullptr;
}

/* Recomputes one VMA's gap and carries the change up the tree. */
void vma_gap_update(struct vm_area_struct *vma)
{
	vma_gap_callbacks_propagate(&vma->vm_rb, nullptr);
}

/* Follow-up of any change to a VMA's start or to its predecessor's end:
 * its gap and that of its successor, or the highest end. */
void vma_gaps_around(struct mm_struct *mm, struct vm_area_struct *vma)
{
	vma_gap_update(vma);
	if (vma->vm_next)
		vma_gap_update(vma->vm_next);
	else
		mm->highest_vm_end = vm_end_gap(vma);
}

inline void vmacache_invalidate(struct mm_struct *mm) { mm->vmacache_seqnum++; }

void __vma_link_list(struct mm_struct *mm, struct vm_area_struct *vma, struct vm_area_struct *prev)
{
	struct vm_area_struct *next;
	vma->vm_prev = prev;
	if (prev) {
		next = prev->vm_next;
		prev->vm_next = vma;
	} else {
		next = mm->mmap;
		mm->mmap = vma;
	}
	vma->vm_next = next;
	if (next)
		next->vm_prev = vma;
}

void __vma_unlink_list(struct mm_struct *mm, struct vm_area_struct *vma)
{
	struct vm_area_struct *prev = vma->vm_prev, *next = vma->vm_next;
	if (prev)
		prev->vm_next = next;
	else
		mm->mmap = next;
	if (next)
		next->vm_prev = prev;
}

/* The tree position of [addr, end): -ENOMEM when a VMA overlaps it. */
int find_vma_links(struct mm_struct *mm, unsigned long addr, unsigned long end, struct vm_area_struct **pprev,
		   struct rbtree_node ***rb_link, struct rbtree_node **rb_parent)
{
	struct rbtree_node **link = &mm->mm_rb.rb_node, *parent = nullptr, *rb_prev = nullptr;
	while (*link) {
		parent = *link;
		struct vm_area_struct *v = rb_vma(parent);
		if (v->vm_end > addr) {
			if (v->vm_start < end)
				return -ENOMEM;
			link = &parent->rb_left;
		} else {
			rb_prev = parent;
			link = &parent->rb_right;
		}
	}
	*pprev = rb_vma(rb_prev);
	*rb_link = link;
	*rb_parent = parent;
	return 0;
}

/* Writable-mapping accounting and the file's tree of mappings live in the
 * file's page-cache mapping, under its i_mmap_rwsem. */
void __vma_link_file(struct vm_area_struct *vma)
{
	struct file *file = vma->vm_file;
	if (!file)
		return;
	struct address_space *mapping = file->f_mapping;
	down_write(&mapping->i_mmap_rwsem);
	if (vma->vm_flags & VM_SHARED)
		atomic_inc(&mapping->mmap_writable);
	vma_interval_tree_insert(vma, &mapping->mapping_vmas);
	up_write(&mapping->i_mmap_rwsem);
}

void __remove_shared_vm_struct(struct vm_area_struct *vma)
{
	struct file *file = vma->vm_file;
	if (!file)
		return;
	struct address_space *mapping = file->f_mapping;
	down_write(&mapping->i_mmap_rwsem);
	if (vma->vm_flags & VM_SHARED)
		atomic_dec(&mapping->mmap_writable);
	vma_interval_tree_remove(vma, &mapping->mapping_vmas);
	up_write(&mapping->i_mmap_rwsem);
}

void __vma_rb_erase(struct mm_struct *mm, struct vm_area_struct *vma)
{
	rb_erase_augmented(&vma->vm_rb, &mm->mm_rb, &vma_gap_callbacks);
}

void __vma_link(struct mm_struct *mm, struct vm_area_struct *vma, struct vm_area_struct *prev,
		struct rbtree_node **rb_link, struct rbtree_node *rb_parent)
{
	__vma_link_list(mm, vma, prev);
	__vma_link_rb(mm, vma, rb_link, rb_parent);
}

void __insert_vm_struct(struct mm_struct *mm, struct vm_area_struct *vma)
{
	struct vm_area_struct *prev;
	struct rbtree_node **rb_link, *rb_parent;
	if (find_vma_links(mm, vma->vm_start, vma->vm_end, &prev, &rb_link, &rb_parent))
		BUG();
	__vma_link(mm, vma, prev, rb_link, rb_parent);
	mm->map_count++;
}

void anon_vma_pre_update(struct vm_area_struct *vma)
{
	for (struct list_head *p = vma->anon_vma_chain.next; p != &vma->anon_vma_chain; p = p->next) {
		auto *avc = container_of(p, struct anon_vma_chain, same_vma);
		anon_vma_interval_tree_remove(avc, &avc->anon_vma->rb_root);
	}
}
void anon_vma_post_update(struct vm_area_struct *vma)
{
	for (struct list_head *p = vma->anon_vma_chain.next; p != &vma->anon_vma_chain; p = p->next) {
		auto *avc = container_of(p, struct anon_vma_chain, same_vma);
		anon_vma_interval_tree_insert(avc, &avc->anon_vma->rb_root);
	}
}

inline bool list_is_singular_chain(const struct vm_area_struct *vma)
{
	const struct list_head *h = &vma->anon_vma_chain;
	return h->next != h && h->next == h->prev;
}

bool is_mergeable_vma(struct vm_area_struct *vma, struct file *file, unsigned long vm_flags)
{
	if (vma->vm_flags != vm_flags)
		return false;
	if (vma->vm_file != file)
		return false;
	if (vma->vm_ops && vma->vm_ops->close)
		return false;
	return true;
}

bool is_mergeable_anon_vma(struct anon_vma *anon_vma1, struct anon_vma *anon_vma2, struct vm_area_struct *vma)
{
	if ((!anon_vma1 || !anon_vma2) && (!vma || list_is_singular_chain(vma) || list_empty(&vma->anon_vma_chain)))
		return true;
	return anon_vma1 == anon_vma2;
}

/* May [.., vm_pgoff) be joined in front of vma? */
bool can_vma_merge_before(struct vm_area_struct *vma, unsigned long vm_flags, struct anon_vma *anon_vma,
			  struct file *file, unsigned long vm_pgoff, struct mempolicy *policy)
{
	return is_mergeable_vma(vma, file, vm_flags) && vma->vm_policy == policy &&
	       is_mergeable_anon_vma(anon_vma, vma->anon_vma, vma) && vma->vm_pgoff == vm_pgoff;
}

bool can_vma_merge_after(struct vm_area_struct *vma, unsigned long vm_flags, struct anon_vma *anon_vma,
			 struct file *file, unsigned long vm_pgoff, struct mempolicy *policy)
{
	return is_mergeable_vma(vma, file, vm_flags) && vma->vm_policy == policy &&
	       is_mergeable_anon_vma(anon_vma, vma->anon_vma, vma) && vma->vm_pgoff + vma_pages(vma) == vm_pgoff;
}

bool anon_vma_compatible(struct vm_area_struct *a, struct vm_area_struct *b)
{
	return a->vm_end == b->vm_start && a->vm_policy == b->vm_policy && a->vm_file == b->vm_file &&
	       !((a->vm_flags ^ b->vm_flags) & ~(VM_READ | VM_WRITE | VM_EXEC)) &&
	       b->vm_pgoff == a->vm_pgoff + ((b->vm_start - a->vm_start) >> PAGE_SHIFT);
}

struct anon_vma *reusable_anon_vma(struct vm_area_struct *old, struct vm_area_struct *a, struct vm_area_struct *b)
{
	if (anon_vma_compatible(a, b)) {
		struct anon_vma *anon_vma = READ_ONCE(old->anon_vma);
		if (anon_vma && list_is_singular_chain(old))
			return anon_vma;
	}
	return nullptr;
}

} // namespace

void __vma_link_rb(struct mm_struct *mm, struct vm_area_struct *vma, struct rbtree_node **rb_link,
		   struct rbtree_node *rb_parent)
{
	if (vma->vm_next)
		vma_gap_update(vma->vm_next);
	else
		mm->highest_vm_end = vm_end_gap(vma);
	rb_link_node(&vma->vm_rb, rb_parent, rb_link);
	vma->rb_subtree_gap = 0;
	vma_gap_update(vma);
	rb_insert_augmented(&vma->vm_rb, &mm->mm_rb, &vma_gap_callbacks);
}

void vma_link(struct mm_struct *mm, struct vm_area_struct *vma, struct vm_area_struct *prev,
	      struct rbtree_node **rb_link, struct rbtree_node *rb_parent)
{
	__vma_link(mm, vma, prev, rb_link, rb_parent);
	__vma_link_file(vma);
	mm->map_count++;
}

void unlink_file_vma(struct vm_area_struct *vma)
{
	__remove_shared_vm_struct(vma);
}

struct vm_area_struct *find_vma(struct mm_struct *mm, unsigned long addr)
{
	struct vm_area_struct *vma = vmacache_find(mm, addr);
	if (vma)
		return vma;
	struct rbtree_node *rb = mm->mm_rb.rb_node;
	while (rb) {
		struct vm_area_struct *tmp = rb_vma(rb);
		if (tmp->vm_end > addr) {
			vma = tmp;
			if (tmp->vm_start <= addr)
				break;
			rb = rb->rb_left;
		} else {
			rb = rb->rb_right;
		}
	}
	if (vma)
		vmacache_update(addr, vma);
	return vma;
}

struct vm_area_struct *find_vma_prev(struct mm_struct *mm, unsigned long addr, struct vm_area_struct **pprev)
{
	struct vm_area_struct *vma = find_vma(mm, addr);
	if (vma) {
		*pprev = vma->vm_prev;
	} else {
		struct rbtree_node *rb = mm->mm_rb.rb_node;
		*pprev = nullptr;
		while (rb) {
			*pprev = rb_vma(rb);
			rb = rb->rb_right;
		}
	}
	return vma;
}

int __vma_adjust(struct vm_area_struct *vma, unsigned long start, unsigned long end, unsigned long pgoff,
		 struct vm_area_struct *insert, struct vm_area_struct *expand)
{
	struct mm_struct *mm = vma->vm_mm;
	struct vm_area_struct *next = vma->vm_next, *orig_vma = vma;
	struct anon_vma *anon_vma = nullptr;
	int remove_next = 0;
	long adjust_next = 0;

	if (next && !insert) {
		struct vm_area_struct *exporter = nullptr, *importer = nullptr;
		if (end >= next->vm_end) {
			if (next == expand) {
				/* The next VMA expands down over this one,
				 * which goes. */
				remove_next = 3;
				struct vm_area_struct *t = vma;
				vma = next;
				next = t;
			} else {
				remove_next = 1 + (end > next->vm_end);
				if (remove_next == 2)
					end = next->vm_end;
			}
			exporter = next;
			importer = vma;
			if (remove_next == 2 && !next->anon_vma)
				exporter = next->vm_next;
		} else if (end > next->vm_start) {
			adjust_next = (long)(end - next->vm_start);
			exporter = next;
			importer = vma;
		} else if (end < vma->vm_end) {
			adjust_next = -(long)(vma->vm_end - end);
			exporter = vma;
			importer = next;
		}
		if (exporter && exporter->anon_vma && !importer->anon_vma) {
			importer->anon_vma = exporter->anon_vma;
			int error = anon_vma_clone(importer, exporter);
			if (error)
				return error;
		}
	}
again:
	anon_vma = vma->anon_vma;
	if (!anon_vma && adjust_next)
		anon_vma = next->anon_vma;
	if (anon_vma) {
		down_write(&anon_vma->root->rwsem);
		anon_vma_pre_update(vma);
		if (adjust_next)
			anon_vma_pre_update(next);
	}
	__remove_shared_vm_struct(vma);
	if (adjust_next)
		__remove_shared_vm_struct(next);

	vma->vm_start = start;
	vma->vm_end = end;
	vma->vm_pgoff = pgoff;
	if (adjust_next) {
		next->vm_start += (unsigned long)adjust_next;
		next->vm_pgoff += (unsigned long)(adjust_next >> PAGE_SHIFT);
	}

	__vma_link_file(vma);
	if (adjust_next)
		__vma_link_file(next);
	/* The part a split cuts off maps the same file: it joins the file's
	 * tree too, or its removal later erases a node the tree never had. */
	if (insert)
		__vma_link_file(insert);
	if (anon_vma) {
		anon_vma_post_update(vma);
		if (adjust_next)
			anon_vma_post_update(next);
	}

	if (remove_next) {
		/* Out of the tree while the list still holds it, so that gap
		 * recomputation during the erase sees a consistent list. */
		__vma_rb_erase(mm, next);
		__vma_unlink_list(mm, next);
		vmacache_invalidate(mm);
		__remove_shared_vm_struct(next);
	} else if (insert) {
		__insert_vm_struct(mm, insert);
	}
	vma_gaps_around(mm, vma);
	if (insert)
		vma_gaps_around(mm, insert);

	if (anon_vma)
		up_write(&anon_vma->root->rwsem);

	if (remove_next) {
		if (next->vm_file)
			fput(next->vm_file);
		if (next->anon_vma)
			unlink_anon_vmas(next);
		mm->map_count--;
		vm_area_free(next);
		if (remove_next != 3)
			next = vma->vm_next;
		else
			next = vma;
		if (remove_next == 2) {
			remove_next = 1;
			end = next->vm_end;
			/* The second VMA goes in another pass. */
			start = vma->vm_start;
			pgoff = vma->vm_pgoff;
			next = vma->vm_next;
			adjust_next = 0;
			goto again;
		}
		if (next)
			vma_gap_update(next);
		else
			mm->highest_vm_end = vm_end_gap(vma);
	}
	(void)orig_vma;
	return 0;
}

struct vm_area_struct *vma_merge(struct mm_struct *mm, struct vm_area_struct *prev, unsigned long addr,
				 unsigned long end, unsigned long vm_flags, struct anon_vma *anon_vma,
				 struct file *file, unsigned long pgoff, struct mempolicy *policy)
{
	unsigned long pglen = (end - addr) >> PAGE_SHIFT;
	if (vm_flags & VM_SPECIAL)
		return nullptr;

	struct vm_area_struct *next = prev ? prev->vm_next : mm->mmap;
	struct vm_area_struct *area = next;
	if (area && area->vm_end == end)
		next = next->vm_next;

	int err;
	if (prev && prev->vm_end == addr && can_vma_merge_after(prev, vm_flags, anon_vma, file, pgoff, policy)) {
		if (next && end == next->vm_start &&
		    can_vma_merge_before(next, vm_flags, anon_vma, file, pgoff + pglen, policy) &&
		    is_mergeable_anon_vma(prev->anon_vma, next->anon_vma, nullptr)) {
			err = __vma_adjust(prev, prev->vm_start, next->vm_end, prev->vm_pgoff, nullptr, prev);
		} else {
			err = __vma_adjust(prev, prev->vm_start, end, prev->vm_pgoff, nullptr, prev);
		}
		return err ? nullptr : prev;
	}

	if (next && end == next->vm_start &&
	    can_vma_merge_before(next, vm_flags, anon_vma, file, pgoff + pglen, policy)) {
		if (prev && addr < prev->vm_end) {
			err = __vma_adjust(prev, prev->vm_start, addr, prev->vm_pgoff, nullptr, next);
		} else {
			err = __vma_adjust(area, addr, next->vm_end, next->vm_pgoff - pglen, nullptr, next);
			area = next;
		}
		return err ? nullptr : area;
	}
	return nullptr;
}

struct anon_vma *find_mergeable_anon_vma(struct vm_area_struct *vma)
{
	struct anon_vma *anon_vma = nullptr;
	if (vma->vm_next) {
		anon_vma = reusable_anon_vma(vma->vm_next, vma, vma->vm_next);
		if (anon_vma)
			return anon_vma;
	}
	if (vma->vm_prev)
		anon_vma = reusable_anon_vma(vma->vm_prev, vma->vm_prev, vma);
	return anon_vma;
}

int __split_vma(struct mm_struct *mm, struct vm_area_struct *vma, unsigned long addr, int new_below)
{
	if (vma->vm_ops && vma->vm_ops->may_split) {
		int err = vma->vm_ops->may_split(vma, addr);
		if (err)
			return err;
	}
	struct vm_area_struct *n = vm_area_dup(vma);
	if (!n)
		return -ENOMEM;
	if (new_below) {
		n->vm_end = addr;
	} else {
		n->vm_start = addr;
		n->vm_pgoff += (addr - vma->vm_start) >> PAGE_SHIFT;
	}
	int err = anon_vma_clone(n, vma);
	if (err) {
		vm_area_free(n);
		return err;
	}
	if (n->vm_file)
		get_file(n->vm_file);
	if (n->vm_ops && n->vm_ops->open)
		n->vm_ops->open(n);

	if (new_below)
		err = __vma_adjust(vma, addr, vma->vm_end, vma->vm_pgoff + ((addr - n->vm_start) >> PAGE_SHIFT), n,
				   nullptr);
	else
		err = __vma_adjust(vma, vma->vm_start, addr, vma->vm_pgoff, n, nullptr);
	if (!err)
		return 0;

	if (n->vm_ops && n->vm_ops->close)
		n->vm_ops->close(n);
	if (n->vm_file)
		fput(n->vm_file);
	unlink_anon_vmas(n);
	vm_area_free(n);
	return err;
}

int split_vma(struct mm_struct *mm, struct vm_area_struct *vma, unsigned long addr, int new_below)
{
	if (mm->map_count >= sysctl_max_map_count)
		return -ENOMEM;
	return __split_vma(mm, vma, addr, new_below);
}

int insert_vm_struct(struct mm_struct *mm, struct vm_area_struct *vma)
{
	struct vm_area_struct *prev;
	struct rbtree_node **rb_link, *rb_parent;
	if (find_vma_links(mm, vma->vm_start, vma->vm_end, &prev, &rb_link, &rb_parent))
		return -ENOMEM;
	if ((vma->vm_flags & VM_ACCOUNT) && security_vm_enough_memory_mm(mm, (long)vma_pages(vma)))
		return -ENOMEM;
	if (vma_is_anonymous(vma)) {
		BUG_ON(vma->anon_vma);
		vma->vm_pgoff = vma->vm_start >> PAGE_SHIFT;
	}
	vma_link(mm, vma, prev, rb_link, rb_parent);
	return 0;
}

namespace {

struct vm_area_struct *remove_vma(struct vm_area_struct *vma)
{
	struct vm_area_struct *next = vma->vm_next;
	cond_resched();
	if (vma->vm_ops && vma->vm_ops->close)
		vma->vm_ops->close(vma);
	if (vma->vm_file)
		fput(vma->vm_file);
	vm_area_free(vma);
	return next;
}

} // namespace

int validate_mm(struct mm_struct *mm)
{
	int bug = 0, count = 0;
	unsigned long highest = 0;
	struct vm_area_struct *prev = nullptr;
	struct rbtree_node *rb = rb_first(&mm->mm_rb);
	for (struct vm_area_struct *vma = mm->mmap; vma; vma = vma->vm_next) {
		count++;
		if (vma->vm_prev != prev)
			bug++;
		if (vma->vm_start >= vma->vm_end || (vma->vm_start | vma->vm_end) & (kPageSize - 1))
			bug++;
		if (prev && prev->vm_end > vma->vm_start)
			bug++;
		if (rb != &vma->vm_rb)
			bug++;
		rb = rb ? rb_next(rb) : nullptr;
		/* The subtree gap is the maximum over the subtree. */
		unsigned long max = vma_compute_gap(vma);
		if (vma->vm_rb.rb_left && rb_vma(vma->vm_rb.rb_left)->rb_subtree_gap > max)
			max = rb_vma(vma->vm_rb.rb_left)->rb_subtree_gap;
		if (vma->vm_rb.rb_right && rb_vma(vma->vm_rb.rb_right)->rb_subtree_gap > max)
			max = rb_vma(vma->vm_rb.rb_right)->rb_subtree_gap;
		if (max != vma->rb_subtree_gap)
			bug++;
		highest = vm_end_gap(vma);
		prev = vma;
	}
	if (rb)
		bug++;
	if (highest != mm->highest_vm_end)
		bug++;
	if (count != mm->map_count)
		bug++;
	return bug;
}

/* Creating mappings. */

pteval_t vm_get_page_prot(unsigned long vm_flags)
{
	pteval_t prot = protection_map[vm_flags & (VM_READ | VM_WRITE | VM_EXEC | VM_SHARED)];
	if (vm_flags & VM_ARCH_1)
		prot |= kPteGuarded;
	if (vm_flags & VM_MTE)
		prot = (prot & ~kAttrIndexMask) | (1UL << 2);
	return prot;
}

bool vma_wants_writenotify(struct vm_area_struct *vma, pteval_t vm_page_prot)
{
	unsigned long vm_flags = vma->vm_flags;
	if ((vm_flags & (VM_WRITE | VM_SHARED)) != (VM_WRITE | VM_SHARED))
		return false;
	if (vma->vm_ops && (vma->vm_ops->page_mkwrite || vma->vm_ops->pfn_write_notify))
		return true;
	/* No file mapping can write back dirty pages yet. */
	(void)vm_page_prot;
	return false;
}

void vma_set_page_prot(struct vm_area_struct *vma)
{
	unsigned long vm_flags = vma->vm_flags;
	pteval_t old = vma->vm_page_prot;
	pteval_t prot = vm_get_page_prot(vm_flags);
	/* Keep a non-normal memory type chosen by the mapping's owner. */
	unsigned long idx = (old & kAttrIndexMask) >> 2;
	if ((idx == 2 || idx == 3 || idx == 4) && (old & (3UL << 53)) == (3UL << 53))
		prot = (prot & ~kAttrIndexMask) | (old & kAttrIndexMask);
	if (vma_wants_writenotify(vma, prot)) {
		vm_flags &= ~VM_SHARED;
		prot = vm_get_page_prot(vm_flags) | (prot & kAttrIndexMask);
	}
	WRITE_ONCE(vma->vm_page_prot, prot);
}

unsigned long vm_unmapped_area(struct vm_unmapped_area_info *info)
{
	struct mm_struct *mm = current->mm;
	struct vm_area_struct *vma;
	unsigned long length, low_limit, high_limit, gap_start, gap_end;

	length = info->length + info->align_mask;
	if (length < info->length)
		return (unsigned long)-ENOMEM;

	if (!(info->flags & VM_UNMAPPED_AREA_TOPDOWN)) {
		if (info->high_limit < length)
			return (unsigned long)-ENOMEM;
		high_limit = info->high_limit - length;
		if (info->low_limit > high_limit)
			return (unsigned long)-ENOMEM;
		low_limit = info->low_limit + length;

		if (!mm->mm_rb.rb_node)
			goto check_highest;
		vma = rb_vma(mm->mm_rb.rb_node);
		if (vma->rb_subtree_gap < length)
			goto check_highest;
		for (;;) {
			gap_end = vm_start_gap(vma);
			if (gap_end >= low_limit && vma->vm_rb.rb_left) {
				struct vm_area_struct *left = rb_vma(vma->vm_rb.rb_left);
				if (left->rb_subtree_gap >= length) {
					vma = left;
					continue;
				}
			}
			gap_start = vma->vm_prev ? vm_end_gap(vma->vm_prev) : 0;
		check_current_up:
			if (gap_start > high_limit)
				return (unsigned long)-ENOMEM;
			if (gap_end >= low_limit && gap_end > gap_start && gap_end - gap_start >= length)
				goto found_up;
			if (vma->vm_rb.rb_right) {
				struct vm_area_struct *right = rb_vma(vma->vm_rb.rb_right);
				if (right->rb_subtree_gap >= length) {
					vma = right;
					continue;
				}
			}
			for (;;) {
				struct rbtree_node *prev = &vma->vm_rb;
				if (!rb_parent(prev))
					goto check_highest;
				vma = rb_vma(rb_parent(prev));
				if (prev == vma->vm_rb.rb_left) {
					gap_start = vm_end_gap(vma->vm_prev);
					gap_end = vm_start_gap(vma);
					goto check_current_up;
				}
			}
		}
	check_highest:
		gap_start = mm->highest_vm_end;
		if (gap_start > high_limit)
			return (unsigned long)-ENOMEM;
	found_up:
		if (gap_start < info->low_limit)
			gap_start = info->low_limit;
		gap_start += (info->align_offset - gap_start) & info->align_mask;
		return gap_start;
	}

	gap_end = info->high_limit;
	if (gap_end < length)
		return (unsigned long)-ENOMEM;
	high_limit = gap_end - length;
	if (info->low_limit > high_limit)
		return (unsigned long)-ENOMEM;
	low_limit = info->low_limit + length;

	gap_start = mm->highest_vm_end;
	if (gap_start <= high_limit)
		goto found_highest;
	if (!mm->mm_rb.rb_node)
		return (unsigned long)-ENOMEM;
	vma = rb_vma(mm->mm_rb.rb_node);
	if (vma->rb_subtree_gap < length)
		return (unsigned long)-ENOMEM;
	for (;;) {
		gap_start = vma->vm_prev ? vm_end_gap(vma->vm_prev) : 0;
		if (gap_start <= high_limit && vma->vm_rb.rb_right) {
			struct vm_area_struct *right = rb_vma(vma->vm_rb.rb_right);
			if (right->rb_subtree_gap >= length) {
				vma = right;
				continue;
			}
		}
	check_current_down:
		gap_end = vm_start_gap(vma);
		if (gap_end < low_limit)
			return (unsigned long)-ENOMEM;
		if (gap_start <= high_limit && gap_end > gap_start && gap_end - gap_start >= length)
			goto found_down;
		if (vma->vm_rb.rb_left) {
			struct vm_area_struct *left = rb_vma(vma->vm_rb.rb_left);
			if (left->rb_subtree_gap >= length) {
				vma = left;
				continue;
			}
		}
		for (;;) {
			struct rbtree_node *prev = &vma->vm_rb;
			if (!rb_parent(prev))
				return (unsigned long)-ENOMEM;
			vma = rb_vma(rb_parent(prev));
			if (prev == vma->vm_rb.rb_right) {
				gap_start = vma->vm_prev ? vm_end_gap(vma->vm_prev) : 0;
				goto check_current_down;
			}
		}
	}
found_down:
	if (gap_end > info->high_limit)
		gap_end = info->high_limit;
found_highest:
	gap_end -= info->length;
	gap_end -= (gap_end - info->align_offset) & info->align_mask;
	return gap_end;
}

namespace {

/* The hint is taken when the range fits between its neighbours. */
bool hint_fits(struct mm_struct *mm, unsigned long addr, unsigned long len, unsigned long end_limit)
{
	struct vm_area_struct *prev;
	if (end_limit - len < addr || addr < mmap_min_addr)
		return false;
	struct vm_area_struct *vma = find_vma_prev(mm, addr, &prev);
	return (!vma || addr + len <= vm_start_gap(vma)) && (!prev || addr >= vm_end_gap(prev));
}

unsigned long map_window_end(unsigned long addr)
{
	return addr > DEFAULT_MAP_WINDOW_64 ? TASK_SIZE_64 : DEFAULT_MAP_WINDOW_64;
}

} // namespace

unsigned long arch_get_unmapped_area(struct file *, unsigned long addr, unsigned long len, unsigned long,
				     unsigned long flags)
{
	struct mm_struct *mm = current->mm;
	unsigned long end_limit = map_window_end(addr);
	if (len > end_limit - mmap_min_addr)
		return (unsigned long)-ENOMEM;
	if (flags & MAP_FIXED)
		return addr;
	if (addr) {
		addr = page_align(addr);
		if (hint_fits(mm, addr, len, end_limit))
			return addr;
	}
	struct vm_unmapped_area_info info = { 0, len, mm->mmap_base, end_limit, 0, 0 };
	return vm_unmapped_area(&info);
}

unsigned long arch_get_unmapped_area_topdown(struct file *, unsigned long addr, unsigned long len, unsigned long,
					     unsigned long flags)
{
	struct mm_struct *mm = current->mm;
	unsigned long end_limit = map_window_end(addr);
	if (len > end_limit - mmap_min_addr)
		return (unsigned long)-ENOMEM;
	if (flags & MAP_FIXED)
		return addr;
	if (addr) {
		addr = page_align(addr);
		if (hint_fits(mm, addr, len, end_limit))
			return addr;
	}
	struct vm_unmapped_area_info info = {};
	info.flags = VM_UNMAPPED_AREA_TOPDOWN;
	info.length = len;
	info.low_limit = kPageSize > mmap_min_addr ? kPageSize : mmap_min_addr;
	info.high_limit = mm->mmap_base;
	if (addr > DEFAULT_MAP_WINDOW_64)
		info.high_limit += TASK_SIZE_64 - DEFAULT_MAP_WINDOW_64;
	addr = vm_unmapped_area(&info);
	if (addr & ~kPageMask) {
		/* Nothing below the base: search upwards from the legacy
		 * start instead. */
		info.flags = 0;
		info.low_limit = 0x400000000000UL;
		info.high_limit = end_limit;
		addr = vm_unmapped_area(&info);
	}
	return addr;
}

void arch_pick_mmap_layout(struct mm_struct *mm)
{
	/* The stack's room below the top: its limit plus the guard gap, at
	 * least 128 MiB and at most five sixths of the window. */
	unsigned long gap = task_rlimit(rlim::stack) + stack_guard_gap;
	const unsigned long min_gap = 128UL << 20, max_gap = DEFAULT_MAP_WINDOW_64 / 6 * 5;
	if (gap < min_gap)
		gap = min_gap;
	if (gap > max_gap)
		gap = max_gap;
	mm->mmap_legacy_base = DEFAULT_MAP_WINDOW_64 / 3;
	mm->mmap_base = page_align(DEFAULT_MAP_WINDOW_64 - gap);
	mm->get_unmapped_area = arch_get_unmapped_area_topdown;
	mm->task_size = TASK_SIZE_64;
}

unsigned long get_unmapped_area(struct file *file, unsigned long addr, unsigned long len, unsigned long pgoff,
				unsigned long flags)
{
	struct mm_struct *mm = current->mm;
	unsigned long task_size = mm_task_size(mm);
	if (len > task_size)
		return (unsigned long)-ENOMEM;
	auto search = mm->get_unmapped_area ? mm->get_unmapped_area : arch_get_unmapped_area_topdown;
	if (file && file->f_op->get_unmapped_area)
		search = file->f_op->get_unmapped_area;
	/* Shared anonymous memory places like private anonymous memory until
	 * shared memory has its own placement. */
	if (!file && (flags & MAP_SHARED))
		pgoff = 0;
	addr = search(file, addr, len, pgoff, flags);
	if (IS_ERR_VALUE(addr))
		return addr;
	if (addr > task_size - len)
		return (unsigned long)-ENOMEM;
	if (addr & ~kPageMask)
		return (unsigned long)-EINVAL;
	return addr;
}

unsigned long mmap_region(struct file *file, unsigned long addr, unsigned long len, unsigned long vm_flags,
			  unsigned long pgoff, struct list_head *uf)
{
	struct mm_struct *mm = current->mm;
	struct vm_area_struct *vma, *prev;
	struct rbtree_node **rb_link, *rb_parent;
	unsigned long charged = 0;

	if (!may_expand_vm(mm, vm_flags, len >> PAGE_SHIFT)) {
		/* Pages of mappings about to be replaced do not count. */
		unsigned long nr_pages = 0;
		for (struct vm_area_struct *v = find_vma(mm, addr); v && v->vm_start < addr + len; v = v->vm_next) {
			unsigned long s = v->vm_start > addr ? v->vm_start : addr;
			unsigned long e = v->vm_end < addr + len ? v->vm_end : addr + len;
			nr_pages += (e - s) >> PAGE_SHIFT;
		}
		if (!may_expand_vm(mm, vm_flags, (len >> PAGE_SHIFT) - nr_pages))
			return (unsigned long)-ENOMEM;
	}

	while (find_vma_links(mm, addr, addr + len, &prev, &rb_link, &rb_parent)) {
		if (do_munmap(mm, addr, len, uf))
			return (unsigned long)-ENOMEM;
	}

	if ((vm_flags & (VM_WRITE | VM_SHARED | VM_NORESERVE)) == VM_WRITE && !(vm_flags & VM_HUGETLB)) {
		charged = len >> PAGE_SHIFT;
		if (security_vm_enough_memory_mm(mm, (long)charged))
			return (unsigned long)-ENOMEM;
		vm_flags |= VM_ACCOUNT;
	}

	vma = vma_merge(mm, prev, addr, addr + len, vm_flags, nullptr, file, pgoff, nullptr);
	if (!vma) {
		vma = vm_area_alloc(mm);
		if (!vma) {
			if (charged)
				vm_unacct_memory((long)charged);
			return (unsigned long)-ENOMEM;
		}
		vma->vm_start = addr;
		vma->vm_end = addr + len;
		vma->vm_flags = vm_flags;
		vma->vm_page_prot = vm_get_page_prot(vm_flags);
		vma->vm_pgoff = pgoff;
		if (file) {
			struct address_space *mapping = file->f_mapping;
			bool shared = vm_flags & VM_SHARED;
			if (shared) {
				int v = atomic_read(&mapping->mmap_writable);
				do {
					if (v < 0) {
						vm_area_free(vma);
						if (charged)
							vm_unacct_memory((long)charged);
						return (unsigned long)-EPERM;
					}
				} while (!__atomic_compare_exchange_n(&mapping->mmap_writable.counter, &v, v + 1, true,
								      __ATOMIC_SEQ_CST, __ATOMIC_RELAXED));
			}
			vma->vm_file = get_file(file);
			int error = file->f_op->mmap(file, vma);
			if (error) {
				vma->vm_file = nullptr;
				fput(file);
				unmap_region(mm, vma, prev, vma->vm_start, vma->vm_end);
				if (shared)
					atomic_dec(&mapping->mmap_writable);
				vm_area_free(vma);
				if (charged)
					vm_unacct_memory((long)charged);
				return (unsigned long)error;
			}
			addr = vma->vm_start;
			vm_flags = vma->vm_flags;
		} else if (vm_flags & VM_SHARED) {
			/* Shared anonymous memory needs shared memory
			 * objects; until they exist such a mapping is a
			 * mapping without operations, whose faults are bus
			 * errors. */
		} else {
			vma->vm_ops = nullptr;
		}
		vma_link(mm, vma, prev, rb_link, rb_parent);
		/* The VMA now holds its own writable-mapping count. */
		if (file && (vm_flags & VM_SHARED))
			atomic_dec(&file->f_mapping->mmap_writable);
	}

	mm->total_vm += len >> PAGE_SHIFT;
	if ((vm_flags & (VM_EXEC | VM_WRITE | VM_GROWSDOWN)) == VM_EXEC)
		mm->exec_vm += len >> PAGE_SHIFT;
	else if (vm_flags & VM_GROWSDOWN)
		mm->stack_vm += len >> PAGE_SHIFT;
	else if ((vm_flags & (VM_WRITE | VM_SHARED | VM_GROWSDOWN)) == VM_WRITE)
		mm->data_vm += len >> PAGE_SHIFT;

	if (vm_flags & VM_LOCKED) {
		if (vm_flags & VM_SPECIAL)
			vma->vm_flags &= ~(VM_LOCKED | VM_LOCKONFAULT);
		else
			mm->locked_vm += len >> PAGE_SHIFT;
	}
	vma_set_page_prot(vma);
	return addr;
}

unsigned long do_mmap(struct file *file, unsigned long addr, unsigned long len, unsigned long prot,
		      unsigned long flags, unsigned long pgoff, unsigned long *populate, struct list_head *uf)
{
	struct mm_struct *mm = current->mm;
	*populate = 0;
	if (!len)
		return (unsigned long)-EINVAL;

	/* Read-implies-exec personalities are not built: the personality is
	 * always the plain one. */
	if (flags & MAP_FIXED_NOREPLACE)
		flags |= MAP_FIXED;
	if (!(flags & MAP_FIXED)) {
		addr &= kPageMask;
		if (addr && addr < mmap_min_addr)
			addr = page_align(mmap_min_addr);
	}
	len = page_align(len);
	if (!len)
		return (unsigned long)-ENOMEM;
	if (pgoff + (len >> PAGE_SHIFT) < pgoff)
		return (unsigned long)-EOVERFLOW;
	if (mm->map_count > sysctl_max_map_count)
		return (unsigned long)-ENOMEM;

	/* Mapping types are checked before the placement so that a bad
	 * request leaves the address space alone. */
	unsigned long type = flags & MAP_TYPE;
	if (file) {
		if (type != MAP_SHARED && type != MAP_SHARED_VALIDATE && type != MAP_PRIVATE)
			return (unsigned long)-EINVAL;
	} else if (type != MAP_SHARED && type != MAP_PRIVATE) {
		return (unsigned long)-EINVAL;
	}

	addr = get_unmapped_area(file, addr, len, pgoff, flags);
	if (IS_ERR_VALUE(addr))
		return addr;

	if (flags & MAP_FIXED_NOREPLACE) {
		struct vm_area_struct *vma = find_vma(mm, addr);
		if (vma && vma->vm_start < addr + len)
			return (unsigned long)-EEXIST;
	}

	unsigned long vm_flags = (prot & (PROT_READ | PROT_WRITE | PROT_EXEC));
	if (flags & MAP_GROWSDOWN)
		vm_flags |= VM_GROWSDOWN;
	if (flags & MAP_LOCKED)
		vm_flags |= VM_LOCKED;
	if (flags & MAP_SYNC)
		vm_flags |= VM_SYNC;
	vm_flags |= mm->def_flags | VM_MAYREAD | VM_MAYWRITE | VM_MAYEXEC;

	if (flags & MAP_LOCKED) {
		unsigned long locked = mm->locked_vm + (len >> PAGE_SHIFT);
		if (locked > (task_rlimit(rlim::memlock) >> PAGE_SHIFT))
			return (unsigned long)-EAGAIN;
	}

	if (file) {
		struct inode *inode = file_inode(file);
		unsigned long maxbytes = (S_ISREG(inode->i_mode) || S_ISBLK(inode->i_mode) || S_ISSOCK(inode->i_mode))
						 ? 0x7fffffffffffffffUL
						 : ((file->f_mode & FMODE_UNSIGNED_OFFSET) ? 0UL : ~0UL);
		if (maxbytes && (len > maxbytes || pgoff > (maxbytes - len) >> PAGE_SHIFT))
			return (unsigned long)-EOVERFLOW;
		switch (type) {
		case MAP_SHARED:
		case MAP_SHARED_VALIDATE:
			if (type == MAP_SHARED_VALIDATE &&
			    (flags & ~(LEGACY_MAP_MASK | file->f_op->mmap_supported_flags)))
				return (unsigned long)-EOPNOTSUPP;
			if ((prot & PROT_WRITE) && !(file->f_mode & FMODE_WRITE))
				return (unsigned long)-EACCES;
			if ((prot & PROT_WRITE) && IS_SWAPFILE(inode))
				return (unsigned long)-ETXTBSY;
			if (IS_APPEND(inode) && (file->f_mode & FMODE_WRITE))
				return (unsigned long)-EACCES;
			vm_flags |= VM_SHARED | VM_MAYSHARE;
			if (!(file->f_mode & FMODE_WRITE))
				vm_flags &= ~(VM_MAYWRITE | VM_SHARED);
			[[fallthrough]];
		case MAP_PRIVATE:
			if (!(file->f_mode & FMODE_READ))
				return (unsigned long)-EACCES;
			if (file->f_path.mnt && (file->f_path.mnt->mnt_flags & MNT_NOEXEC)) {
				if (vm_flags & VM_EXEC)
					return (unsigned long)-EPERM;
				vm_flags &= ~VM_MAYEXEC;
			}
			if (!file->f_op->mmap)
				return (unsigned long)-ENODEV;
			if (vm_flags & VM_GROWSDOWN)
				return (unsigned long)-EINVAL;
			break;
		default:
			return (unsigned long)-EINVAL;
		}
	} else if (type == MAP_SHARED) {
		if (vm_flags & VM_GROWSDOWN)
			return (unsigned long)-EINVAL;
		pgoff = 0;
		vm_flags |= VM_SHARED | VM_MAYSHARE;
	} else {
		pgoff = addr >> PAGE_SHIFT;
	}
	/* Overcommit policy 0: no reserve is honoured. */
	if (flags & MAP_NORESERVE)
		vm_flags |= VM_NORESERVE;

	addr = mmap_region(file, addr, len, vm_flags, pgoff, uf);
	if (!IS_ERR_VALUE(addr) &&
	    ((vm_flags & VM_LOCKED) || (flags & (MAP_POPULATE | MAP_NONBLOCK)) == MAP_POPULATE))
		*populate = len;
	return addr;
}

unsigned long vm_mmap_pgoff(struct file *file, unsigned long addr, unsigned long len, unsigned long prot,
			    unsigned long flag, unsigned long pgoff)
{
	struct mm_struct *mm = current->mm;
	unsigned long populate;
	if (down_write_killable(&mm->mmap_lock))
		return (unsigned long)-EINTR;
	unsigned long ret = do_mmap(file, addr, len, prot, flag, pgoff, &populate, nullptr);
	up_write(&mm->mmap_lock);
	/* Pre-faulting of populated ranges joins with get-user-pages. */
	return ret;
}

unsigned long ksys_mmap_pgoff(unsigned long addr, unsigned long len, unsigned long prot, unsigned long flags,
			      unsigned long fd, unsigned long pgoff)
{
	struct file *file = nullptr;
	if (!(flags & MAP_ANONYMOUS)) {
		file = fget((unsigned int)fd);
		if (!file)
			return (unsigned long)-EBADF;
		/* No huge-page file system is built. */
		if (flags & MAP_HUGETLB) {
			fput(file);
			return (unsigned long)-EINVAL;
		}
	} else if (flags & MAP_HUGETLB) {
		return (unsigned long)-EINVAL;
	}
	unsigned long ret = vm_mmap_pgoff(file, addr, len, prot, flags, pgoff);
	if (file)
		fput(file);
	return ret;
}

void mmap_init(void)
{
	int ret = percpu_counter_init(&vm_committed_as, 0, GFP_KERNEL);
	WARN_ON(ret);
}

/* Unmapping and the break. */

bool may_expand_vm(struct mm_struct *mm, unsigned long flags, unsigned long npages)
{
	if (mm->total_vm + npages > (task_rlimit(rlim::as) >> PAGE_SHIFT))
		return false;
	if ((flags & (VM_WRITE | VM_SHARED | VM_GROWSDOWN)) == VM_WRITE &&
	    mm->data_vm + npages > (task_rlimit(rlim::data) >> PAGE_SHIFT)) {
		if (task_rlimit(rlim::data) == 0)
			return true;
		static bool warned;
		if (!warned) {
			warned = true;
			pr_warn("mmap: %s (%d): VmData %lu exceed data ulimit %lu. Update limits%s.\n", current->comm,
				current->pid, (mm->data_vm + npages) << PAGE_SHIFT, task_rlimit(rlim::data),
				ignore_rlimit_data ? "" : " or use boot option ignore_rlimit_data");
		}
		return ignore_rlimit_data;
	}
	return true;
}

void vm_stat_account(struct mm_struct *mm, unsigned long flags, long npages)
{
	mm->total_vm += (unsigned long)npages;
	if ((flags & (VM_EXEC | VM_WRITE | VM_GROWSDOWN)) == VM_EXEC)
		mm->exec_vm += (unsigned long)npages;
	else if (flags & VM_GROWSDOWN)
		mm->stack_vm += (unsigned long)npages;
	else if ((flags & (VM_WRITE | VM_SHARED | VM_GROWSDOWN)) == VM_WRITE)
		mm->data_vm += (unsigned long)npages;
}

void unmap_region(struct mm_struct *mm, struct vm_area_struct *vma, struct vm_area_struct *prev,
		  unsigned long start, unsigned long end)
{
	struct vm_area_struct *next = prev ? prev->vm_next : mm->mmap;
	struct tlb_gather tlb;
	tlb_gather_mmu(&tlb, mm);
	update_hiwater_rss(mm);
	unmap_vmas(&tlb, vma, start, end);
	bool raw = false;
	for (struct vm_area_struct *v = vma; v; v = v->vm_next)
		if (v->vm_flags & (VM_PFNMAP | VM_MIXEDMAP))
			raw = true;
	if (raw)
		tlb_flush_mmu(&tlb);
	free_pgtables(&tlb, vma, prev ? prev->vm_end : 0, next ? next->vm_start : 0);
	tlb_finish_mmu(&tlb);
}

int __do_munmap(struct mm_struct *mm, unsigned long start, size_t len, struct list_head *uf, bool downgrade)
{
	unsigned long task_size = mm_task_size(mm);
	if ((start & ~kPageMask) || start > task_size || len > task_size - start)
		return -EINVAL;
	len = page_align(len);
	unsigned long end = start + len;
	if (len == 0)
		return -EINVAL;

	struct vm_area_struct *vma = find_vma(mm, start);
	if (!vma)
		return 0;
	struct vm_area_struct *prev = vma->vm_prev;
	if (vma->vm_start >= end)
		return 0;

	if (start > vma->vm_start) {
		/* A range in the middle leaves one VMA more behind. */
		if (end < vma->vm_end && mm->map_count >= sysctl_max_map_count)
			return -ENOMEM;
		int error = __split_vma(mm, vma, start, 0);
		if (error)
			return error;
		prev = vma;
	}
	struct vm_area_struct *last = find_vma(mm, end);
	if (last && end > last->vm_start) {
		int error = __split_vma(mm, last, end, 1);
		if (error)
			return error;
	}
	vma = prev ? prev->vm_next : mm->mmap;
	(void)uf;

	if (mm->locked_vm) {
		for (struct vm_area_struct *tmp = vma; tmp && tmp->vm_start < end; tmp = tmp->vm_next) {
			if (tmp->vm_flags & VM_LOCKED) {
				mm->locked_vm -= vma_pages(tmp);
				tmp->vm_flags &= ~(VM_LOCKED | VM_LOCKONFAULT);
			}
		}
	}

	/* Detach [vma, tail) from the tree and the list. */
	struct vm_area_struct *tail = vma;
	int count = 0;
	while (tail && tail->vm_start < end) {
		__vma_rb_erase(mm, tail);
		mm->map_count--;
		count++;
		tail = tail->vm_next;
	}
	struct vm_area_struct *lastv = tail ? tail->vm_prev : nullptr;
	if (!tail) {
		lastv = vma;
		while (lastv->vm_next)
			lastv = lastv->vm_next;
	}
	vma->vm_prev = nullptr;
	lastv->vm_next = nullptr;
	if (prev)
		prev->vm_next = tail;
	else
		mm->mmap = tail;
	if (tail) {
		tail->vm_prev = prev;
		vma_gap_update(tail);
	} else {
		mm->highest_vm_end = prev ? vm_end_gap(prev) : 0;
	}
	vmacache_invalidate(mm);

	int ret = 0;
	if (downgrade && !(tail && (tail->vm_flags & VM_GROWSDOWN))) {
		downgrade_write(&mm->mmap_lock);
		ret = 1;
	}

	unmap_region(mm, vma, prev, start, end);

	update_hiwater_vm(mm);
	long nr_accounted = 0;
	while (vma) {
		long nrpages = (long)vma_pages(vma);
		if (vma->vm_flags & VM_ACCOUNT)
			nr_accounted += nrpages;
		vm_stat_account(mm, vma->vm_flags, -nrpages);
		vma = remove_vma(vma);
	}
	vm_unacct_memory(nr_accounted);
	(void)count;
	return ret;
}

int do_munmap(struct mm_struct *mm, unsigned long start, size_t len, struct list_head *uf)
{
	return __do_munmap(mm, start, len, uf, false);
}

int __vm_munmap(unsigned long start, size_t len, bool downgrade)
{
	struct mm_struct *mm = current->mm;
	if (down_write_killable(&mm->mmap_lock))
		return -EINTR;
	int ret = __do_munmap(mm, start, len, nullptr, downgrade);
	if (ret == 1) {
		up_read(&mm->mmap_lock);
		ret = 0;
	} else {
		up_write(&mm->mmap_lock);
	}
	return ret;
}

int vm_munmap(unsigned long start, size_t len)
{
	return __vm_munmap(start, len, false);
}

namespace {

int do_brk_flags(unsigned long addr, unsigned long len, unsigned long flags, struct list_head *uf)
{
	struct mm_struct *mm = current->mm;
	struct vm_area_struct *vma, *prev;
	struct rbtree_node **rb_link, *rb_parent;

	if ((flags & ~VM_EXEC) != 0)
		return -EINVAL;
	flags |= VM_DATA_DEFAULT_FLAGS | VM_ACCOUNT | mm->def_flags;

	unsigned long mapped = get_unmapped_area(nullptr, addr, len, 0, MAP_FIXED);
	if (IS_ERR_VALUE(mapped))
		return (int)mapped;
	if ((mm->def_flags & VM_LOCKED) && mm->locked_vm + (len >> PAGE_SHIFT) > (task_rlimit(rlim::memlock) >> PAGE_SHIFT))
		return -EAGAIN;

	while (find_vma_links(mm, addr, addr + len, &prev, &rb_link, &rb_parent)) {
		if (do_munmap(mm, addr, len, uf))
			return -ENOMEM;
	}
	if (!may_expand_vm(mm, flags, len >> PAGE_SHIFT))
		return -ENOMEM;
	if (mm->map_count > sysctl_max_map_count)
		return -ENOMEM;
	if (security_vm_enough_memory_mm(mm, (long)(len >> PAGE_SHIFT)))
		return -ENOMEM;

	vma = vma_merge(mm, prev, addr, addr + len, flags, nullptr, nullptr, addr >> PAGE_SHIFT, nullptr);
	if (!vma) {
		vma = vm_area_alloc(mm);
		if (!vma) {
			vm_unacct_memory((long)(len >> PAGE_SHIFT));
			return -ENOMEM;
		}
		vma->vm_start = addr;
		vma->vm_end = addr + len;
		vma->vm_pgoff = addr >> PAGE_SHIFT;
		vma->vm_flags = flags;
		vma->vm_page_prot = vm_get_page_prot(flags);
		vma->vm_ops = nullptr;
		vma_link(mm, vma, prev, rb_link, rb_parent);
	}
	mm->total_vm += len >> PAGE_SHIFT;
	mm->data_vm += len >> PAGE_SHIFT;
	if (flags & VM_LOCKED)
		mm->locked_vm += len >> PAGE_SHIFT;
	return 0;
}

} // namespace

unsigned long do_sys_brk(unsigned long brk)
{
	struct mm_struct *mm = current->mm;
	if (down_write_killable(&mm->mmap_lock))
		return (unsigned long)-EINTR;
	unsigned long origbrk = mm->brk, retval;
	bool downgraded = false;

	if (brk < mm->start_brk)
		goto out;
	if (brk - mm->start_brk + (mm->end_data - mm->start_data) > task_rlimit(rlim::data))
		goto out;
	{
		unsigned long newbrk = page_align(brk), oldbrk = page_align(mm->brk);
		if (oldbrk == newbrk) {
			mm->brk = brk;
			goto success;
		}
		if (brk <= mm->brk) {
			mm->brk = brk;
			int ret = __do_munmap(mm, newbrk, oldbrk - newbrk, nullptr, true);
			if (ret < 0) {
				mm->brk = origbrk;
				goto out;
			}
			if (ret == 1)
				downgraded = true;
			goto success;
		}
		struct vm_area_struct *next = find_vma(mm, oldbrk);
		if (next && newbrk + kPageSize > vm_start_gap(next))
			goto out;
		if (do_brk_flags(oldbrk, newbrk - oldbrk, 0, nullptr) < 0)
			goto out;
		mm->brk = brk;
	}
success:
	if (downgraded)
		up_read(&mm->mmap_lock);
	else
		up_write(&mm->mmap_lock);
	return brk;
out:
	retval = origbrk;
	up_write(&mm->mmap_lock);
	return retval;
}

int vm_brk_flags(unsigned long addr, unsigned long request, unsigned long flags)
{
	struct mm_struct *mm = current->mm;
	unsigned long len = page_align(request);
	if (len < request)
		return -ENOMEM;
	if (!len)
		return 0;
	if (down_write_killable(&mm->mmap_lock))
		return -EINTR;
	int ret = do_brk_flags(addr, len, flags, nullptr);
	up_write(&mm->mmap_lock);
	return ret;
}

int vm_brk(unsigned long addr, unsigned long len)
{
	return vm_brk_flags(addr, len, 0);
}

int expand_downwards(struct vm_area_struct *vma, unsigned long address)
{
	struct mm_struct *mm = vma->vm_mm;
	struct vm_area_struct *prev;
	int error = 0;

	address &= kPageMask;
	if (address < mmap_min_addr)
		return -EPERM;
	prev = vma->vm_prev;
	if (prev && !(prev->vm_flags & VM_GROWSDOWN) && (prev->vm_flags & (VM_READ | VM_WRITE | VM_EXEC))) {
		if (address - prev->vm_end < stack_guard_gap || address < prev->vm_end)
			return -ENOMEM;
	}
	if (anon_vma_prepare(vma))
		return -ENOMEM;

	down_write(&vma->anon_vma->root->rwsem);
	if (address < vma->vm_start) {
		unsigned long size = vma->vm_end - address;
		unsigned long grow = (vma->vm_start - address) >> PAGE_SHIFT;
		error = -ENOMEM;
		if (grow <= vma->vm_pgoff) {
			if (!may_expand_vm(mm, vma->vm_flags, grow))
				goto out;
			if (size > task_rlimit(rlim::stack))
				goto out;
			if ((vma->vm_flags & VM_LOCKED) &&
			    mm->locked_vm + grow > (task_rlimit(rlim::memlock) >> PAGE_SHIFT))
				goto out;
			if (security_vm_enough_memory_mm(mm, (long)grow))
				goto out;
			error = 0;
			spin_lock(&mm->page_table_lock);
			if (vma->vm_flags & VM_LOCKED)
				mm->locked_vm += grow;
			vm_stat_account(mm, vma->vm_flags, (long)grow);
			anon_vma_pre_update(vma);
			vma->vm_start = address;
			vma->vm_pgoff -= grow;
			anon_vma_post_update(vma);
			vma_gap_update(vma);
			spin_unlock(&mm->page_table_lock);
		}
	}
out:
	up_write(&vma->anon_vma->root->rwsem);
	return error;
}

int expand_stack(struct vm_area_struct *vma, unsigned long address)
{
	return expand_downwards(vma, address);
}

struct vm_area_struct *find_extend_vma(struct mm_struct *mm, unsigned long addr)
{
	addr &= kPageMask;
	struct vm_area_struct *vma = find_vma(mm, addr);
	if (!vma)
		return nullptr;
	if (vma->vm_start <= addr)
		return vma;
	if (!(vma->vm_flags & VM_GROWSDOWN))
		return nullptr;
	if (expand_stack(vma, addr))
		return nullptr;
	return vma;
}

void exit_mmap(struct mm_struct *mm)
{
	struct vm_area_struct *vma;
	if (mm->locked_vm) {
		for (vma = mm->mmap; vma; vma = vma->vm_next) {
			if (vma->vm_flags & VM_LOCKED) {
				mm->locked_vm -= vma_pages(vma);
				vma->vm_flags &= ~(VM_LOCKED | VM_LOCKONFAULT);
			}
		}
	}
	vma = mm->mmap;
	if (!vma)
		return;
	struct tlb_gather tlb;
	tlb_gather_mmu_fullmm(&tlb, mm);
	unmap_vmas(&tlb, vma, 0, ~0UL);
	free_pgtables(&tlb, vma, 0, 0);
	tlb_finish_mmu(&tlb);

	long nr_accounted = 0;
	while (vma) {
		if (vma->vm_flags & VM_ACCOUNT)
			nr_accounted += (long)vma_pages(vma);
		vma = remove_vma(vma);
	}
	mm->mmap = nullptr;
	mm->mm_rb = {};
	mm->map_count = 0;
	mm->highest_vm_end = 0;
	vmacache_invalidate(mm);
	vm_unacct_memory(nr_accounted);
}

/* Special mappings. */

namespace {

void special_mapping_close(struct vm_area_struct *) {}

const char *special_mapping_name(struct vm_area_struct *vma)
{
	return static_cast<const struct vm_special_mapping *>(vma->vm_private_data)->name;
}

int special_mapping_split(struct vm_area_struct *, unsigned long)
{
	return -EINVAL;
}

int special_mapping_mremap(struct vm_area_struct *new_vma)
{
	auto *sm = static_cast<const struct vm_special_mapping *>(new_vma->vm_private_data);
	if (WARN_ON_ONCE(current->mm != new_vma->vm_mm))
		return -EFAULT;
	if (sm->mremap)
		return sm->mremap(sm, new_vma);
	return 0;
}

vm_fault_t special_mapping_fault(struct fault_desc *vmf);

const struct vm_operations_struct special_mapping_vmops = {
	.open = nullptr,
	.close = special_mapping_close,
	.may_split = special_mapping_split,
	.mremap = special_mapping_mremap,
	.protection_check = nullptr,
	.fault = special_mapping_fault,
	.huge_entry_fault = nullptr,
	.map_pages = nullptr,
	.pagesize = nullptr,
	.page_mkwrite = nullptr,
	.pfn_write_notify = nullptr,
	.access = nullptr,
	.name = special_mapping_name,
};

const struct vm_operations_struct legacy_special_mapping_vmops = {
	.open = nullptr,
	.close = special_mapping_close,
	.may_split = nullptr,
	.mremap = nullptr,
	.protection_check = nullptr,
	.fault = special_mapping_fault,
};

vm_fault_t special_mapping_fault(struct fault_desc *vmf)
{
	struct vm_area_struct *vma = vmf->vma;
	struct page **pages;
	if (vma->vm_ops == &legacy_special_mapping_vmops) {
		pages = static_cast<struct page **>(vma->vm_private_data);
	} else {
		auto *sm = static_cast<const struct vm_special_mapping *>(vma->vm_private_data);
		if (sm->fault)
			return sm->fault(sm, vma, vmf);
		pages = sm->pages;
	}
	for (unsigned long pgoff = vmf->pgoff; pgoff && *pages; ++pages)
		pgoff--;
	if (*pages) {
		struct page *page = *pages;
		get_page(page);
		vmf->page = page;
		return 0;
	}
	return VM_FAULT_SIGBUS;
}

struct vm_area_struct *__install_special_mapping(struct mm_struct *mm, unsigned long addr, unsigned long len,
						 unsigned long vm_flags, void *priv,
						 const struct vm_operations_struct *ops)
{
	struct vm_area_struct *vma = vm_area_alloc(mm);
	if (!vma)
		return (struct vm_area_struct *)ERR_PTR(-ENOMEM);
	vma->vm_start = addr;
	vma->vm_end = addr + len;
	vma->vm_flags = vm_flags | mm->def_flags | VM_DONTEXPAND;
	vma->vm_page_prot = vm_get_page_prot(vma->vm_flags);
	vma->vm_ops = ops;
	vma->vm_private_data = priv;
	int ret = insert_vm_struct(mm, vma);
	if (ret) {
		vm_area_free(vma);
		return (struct vm_area_struct *)ERR_PTR(ret);
	}
	vm_stat_account(mm, vma->vm_flags, (long)(len >> PAGE_SHIFT));
	return vma;
}

} // namespace

bool vma_is_special_mapping(const struct vm_area_struct *vma, const struct vm_special_mapping *sm)
{
	return vma->vm_private_data == sm &&
	       (vma->vm_ops == &special_mapping_vmops || vma->vm_ops == &legacy_special_mapping_vmops);
}

struct vm_area_struct *_install_special_mapping(struct mm_struct *mm, unsigned long addr, unsigned long len,
						unsigned long vm_flags, const struct vm_special_mapping *sm)
{
	return __install_special_mapping(mm, addr, len, vm_flags, (void *)sm, &special_mapping_vmops);
}

int install_special_mapping(struct mm_struct *mm, unsigned long addr, unsigned long len, unsigned long vm_flags,
			    struct page **pages)
{
	struct vm_area_struct *vma =
		__install_special_mapping(mm, addr, len, vm_flags, (void *)pages, &legacy_special_mapping_vmops);
	return IS_ERR(vma) ? (int)PTR_ERR(vma) : 0;
}
