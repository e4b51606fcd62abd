/* Keeping instruction fetch coherent with data the kernel writes into
 * user pages through their kernel addresses (a debugger's or the mem
 * file's writes into another process's text). */
#include <vemar/mm_space.h>
#include <vemar/bitops.h>
#include <vemar/string.h>
#include <asm/cacheflush.h>
#include <asm/cpufeature.h>

namespace {
/* Bit 0 of the instruction-cache flags: the cache may alias, so lines
 * of other virtual addresses of the same data may hold stale words. */
constexpr unsigned ICACHE_ALIASING = 0;

void sync_icache_aliases(unsigned long start, unsigned long end)
{
	caches_clean_inval_pou(start, end);
	if (test_bit(ICACHE_ALIASING, &__icache_flags))
		asm volatile("ic ialluis\n\tdsb ish\n\tisb" ::: "memory");
}
} // namespace

void copy_to_user_page(struct vm_area_struct *vma, struct page *, unsigned long, void *dst, const void *src,
		       unsigned long len)
{
	memcpy(dst, src, len);
	if (vma->vm_flags & VM_EXEC)
		sync_icache_aliases((unsigned long)dst, (unsigned long)dst + len);
}
