/* Host layer: page descriptors for library code over pages.  A fixed
 * region of "physical memory" has one descriptor per page, consecutive as
 * in the kernel, so frame numbers tell contiguity and page_address is
 * arithmetic.  Allocation is first-fit over aligned runs.  For tests of
 * library code that want these in place of the real page allocator. */
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>
#include <vemar/lib_page.h>

struct page {
	unsigned long flags;
	unsigned int order;
	bool used;
};

namespace {

constexpr unsigned long region_pages = 8192;
/* Frame numbers start here so that 0 is never a valid frame. */
constexpr unsigned long first_pfn = 0x40000;
char *region;
std::vector<struct page> descs;
std::mutex lock;

void setup()
{
	if (region)
		return;
	region = (char *)aligned_alloc(PAGE_SIZE, region_pages * PAGE_SIZE);
	descs.assign(region_pages, page{});
}

} // namespace

extern "C" {

__attribute__((weak)) void *page_address(const struct page *page)
{
	return region + (size_t)(page - descs.data()) * PAGE_SIZE;
}

__attribute__((weak)) struct page *virt_to_page(const void *addr)
{
	std::lock_guard<std::mutex> g(lock);
	setup();
	size_t idx = (size_t)((const char *)addr - region) / PAGE_SIZE;
	return idx < region_pages ? &descs[idx] : nullptr;
}

__attribute__((weak)) unsigned long page_to_pfn(const struct page *page)
{
	return first_pfn + (unsigned long)(page - descs.data());
}

__attribute__((weak)) struct page *pfn_to_page(unsigned long pfn)
{
	return &descs[pfn - first_pfn];
}

__attribute__((weak)) struct page *alloc_pages(gfp_t gfp, unsigned int order)
{
	std::lock_guard<std::mutex> g(lock);
	setup();
	unsigned long n = 1UL << order;
	for (unsigned long i = 0; i + n <= region_pages; i += n) {
		bool free_run = true;
		for (unsigned long k = i; k < i + n && free_run; k++)
			free_run = !descs[k].used;
		if (!free_run)
			continue;
		for (unsigned long k = i; k < i + n; k++)
			descs[k].used = true;
		descs[i].order = order;
		if (gfp & __GFP_ZERO)
			memset(region + i * PAGE_SIZE, 0, n * PAGE_SIZE);
		return &descs[i];
	}
	return nullptr;
}

__attribute__((weak)) void __free_pages(struct page *page, unsigned int order)
{
	std::lock_guard<std::mutex> g(lock);
	for (unsigned long k = 0; k < (1UL << order); k++)
		page[k].used = false;
}

__attribute__((weak)) void flush_dcache_page(struct page *) {}

} // extern "C"
