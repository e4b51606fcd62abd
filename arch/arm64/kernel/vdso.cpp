/* The vDSO and its data page: the embedded image's page list, the
 * "[vvar]" and "[vdso]" mappings of every new 64-bit program, the data
 * page's fault handler and the move hook. */
#include <vemar/init.h>
#include <vemar/errno.h>
#include <vemar/err.h>
#include <vemar/printk.h>
#include <vemar/sched.h>
#include <vemar/slab.h>
#include <vemar/rwsem.h>
#include <vemar/mm.h>
#include <vemar/mm_space.h>
#include <vemar/lib_page.h>
#include <vemar/bug.h>
#include <asm/memory.h>
#include <asm/processor.h>
#include <asm/vdso.h>

extern "C" const char vdso_start[], vdso_end[];

/* One page of time records, read by user code under the sequence count. */
union vdso_data_store {
	struct vdso_data data[2];
	u8 page[4096];
};
static_assert(sizeof(struct vdso_data) == 240);

static union vdso_data_store vdso_data_store __aligned(4096);
struct vdso_data *vdso_data = vdso_data_store.data;

namespace {

vm_fault_t vvar_fault(const struct vm_special_mapping *, struct vm_area_struct *vma, struct fault_desc *vmf)
{
	/* No time namespaces exist: page 0 is the data page, page 1 is not
	 * mappable. */
	if (vma->vm_mm != current->mm)
		WARN(1, "vvar_page accessed remotely");
	if (vmf->pgoff != 0)
		return VM_FAULT_SIGBUS;
	unsigned long pfn = __pa_symbol(&vdso_data_store) >> PAGE_SHIFT;
	return vmf_insert_pfn(vma, vmf->address, pfn);
}

int vdso_mremap(const struct vm_special_mapping *, struct vm_area_struct *new_vma)
{
	current->mm->context.vdso = (void *)new_vma->vm_start;
	return 0;
}

struct vm_special_mapping vvar_map = { "[vvar]", nullptr, vvar_fault, nullptr };
struct vm_special_mapping vdso_map = { "[vdso]", nullptr, nullptr, vdso_mremap };
unsigned long vdso_pages;

constexpr unsigned long VVAR_SIZE = 2 * PAGE_SIZE;

} // namespace

extern "C" int __init vdso_init(void)
{
	if (__builtin_memcmp(vdso_start, "\x7f" "ELF", 4)) {
		pr_err("vDSO is not a valid ELF object!\n");
		return -EINVAL;
	}
	vdso_pages = (unsigned long)(vdso_end - vdso_start) >> PAGE_SHIFT;
	auto **pages = static_cast<struct page **>(kcalloc(vdso_pages, sizeof(struct page *), GFP_KERNEL));
	if (!pages)
		return -ENOMEM;
	unsigned long pfn = __pa_symbol(vdso_start) >> PAGE_SHIFT;
	for (unsigned long i = 0; i < vdso_pages; i++)
		pages[i] = pfn_to_page(pfn + i);
	vdso_map.pages = pages;
	return 0;
}
arch_initcall(vdso_init);

int arch_setup_additional_pages(struct bprm *, int)
{
	struct mm_struct *mm = current->mm;
	if (down_write_killable(&mm->mmap_lock))
		return -EINTR;
	unsigned long len = vdso_pages << PAGE_SHIFT;
	long ret = 0;
	unsigned long base = get_unmapped_area(nullptr, 0, len + VVAR_SIZE, 0, 0);
	struct vm_area_struct *vma;
	if (IS_ERR_VALUE(base)) {
		ret = (long)base;
		goto fail;
	}
	vma = _install_special_mapping(mm, base, VVAR_SIZE, VM_READ | VM_MAYREAD | VM_PFNMAP, &vvar_map);
	if (IS_ERR(vma)) {
		ret = PTR_ERR(vma);
		goto fail;
	}
	base += VVAR_SIZE;
	mm->context.vdso = (void *)base;
	vma = _install_special_mapping(mm, base, len, VM_READ | VM_EXEC | VM_MAYREAD | VM_MAYWRITE | VM_MAYEXEC,
				       &vdso_map);
	if (IS_ERR(vma)) {
		ret = PTR_ERR(vma);
		goto fail;
	}
	up_write(&mm->mmap_lock);
	return 0;
fail:
	mm->context.vdso = nullptr;
	up_write(&mm->mmap_lock);
	return (int)ret;
}
