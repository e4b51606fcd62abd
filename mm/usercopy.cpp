/* Hardened user-copy checks: before kernel memory is copied out to user
 * space or filled from it, the kernel range must not wrap, must not be the
 * null pointer or the zero-size marker, must lie wholly inside or wholly
 * outside the current task's stack, must stay inside the user-copy window
 * of a slab object, and must not touch the kernel's code. */
#include <vemar/uaccess.h>
#include <vemar/mm.h>
#include <vemar/sched.h>
#include <vemar/slab.h>
#include <vemar/printk.h>
#include <vemar/bug.h>
#include <vemar/init.h>
#include <vemar/kstrtox.h>
#include "slab.h"

__BEGIN_DECLS
extern char _stext[], _etext[];
__END_DECLS

namespace {

bool enable_checks = true;
bool bypass_usercopy_checks;
bool usercopy_fallback = true;

bool overlaps(unsigned long ptr, unsigned long n, unsigned long low, unsigned long high)
{
	return !(ptr + n <= low || ptr >= high);
}

} // namespace

int __init parse_hardened_usercopy(char *str)
{
	if (kstrtobool(str, &enable_checks))
		pr_warn("usercopy: Invalid option string for hardened_usercopy: '%s'\n", str);
	return 1;
}
__setup("hardened_usercopy=", parse_hardened_usercopy);

extern "C" int __init set_hardened_usercopy(void)
{
	if (!enable_checks)
		bypass_usercopy_checks = true;
	return 1;
}
late_initcall(set_hardened_usercopy);

[[noreturn]] void usercopy_abort(const char *name, const char *detail, bool to_user, unsigned long offset,
				 unsigned long len)
{
	pr_emerg("usercopy: Kernel memory %s attempt detected %s %s%s%s%s (offset %lu, size %lu)!\n",
		 to_user ? "exposure" : "overwrite", to_user ? "from" : "to", name ? name : "unknown?!",
		 detail ? " '" : "", detail ? detail : "", detail ? "'" : "", offset, len);
	BUG();
}

void usercopy_warn(const char *name, const char *detail, bool to_user, unsigned long offset, unsigned long len)
{
	WARN_ONCE(1,
		  "Bad or missing usercopy whitelist? Kernel memory %s attempt detected %s %s%s%s%s (offset %lu, size %lu)!\n",
		  to_user ? "exposure" : "overwrite", to_user ? "from" : "to", name ? name : "unknown?!",
		  detail ? " '" : "", detail ? detail : "", detail ? "'" : "", offset, len);
}

void __check_heap_object(const void *ptr, unsigned long n, struct page *page, bool to_user)
{
	auto *s = (struct kmem_cache *)page->mapping;
	unsigned long slab_start = (unsigned long)page_address(page);
	if ((unsigned long)ptr < slab_start)
		usercopy_abort("SLUB object not in SLUB page?!", nullptr, to_user, 0, n);
	unsigned long offset = ((unsigned long)ptr - slab_start) % s->size;
	if (offset >= s->user_offset && offset - s->user_offset <= s->usersize &&
	    n <= s->user_offset + s->usersize - offset)
		return;
	unsigned long object_size = (s->flags & SLAB_TYPESAFE_BY_RCU) ? s->object_end : s->size;
	if (usercopy_fallback && offset <= object_size && n <= object_size - offset) {
		usercopy_warn("SLUB object", s->name, to_user, offset, n);
		return;
	}
	usercopy_abort("SLUB object", s->name, to_user, offset, n);
}

void __check_object_size(const void *ptr, unsigned long n, bool to_user)
{
	if (bypass_usercopy_checks || !n)
		return;
	unsigned long p = (unsigned long)ptr;
	if (p + n - 1 < p)
		usercopy_abort("wrapped address", nullptr, to_user, 0, p + n);
	if (p <= 16)
		usercopy_abort("null address", nullptr, to_user, p, n);

	unsigned long stack = (unsigned long)current->stack;
	if (stack) {
		unsigned long stack_end = stack + THREAD_SIZE;
		if (!(p + n <= stack || p >= stack_end)) {
			if (p >= stack && p + n <= stack_end)
				return;
			usercopy_abort("process stack", nullptr, to_user, 0, n);
		}
	}

	if (__is_lm_address(p)) {
		struct page *page = compound_head(virt_to_page(ptr));
		if (PageSlab(page))
			__check_heap_object(ptr, n, page, to_user);
	}

	unsigned long text = (unsigned long)_stext, text_end = (unsigned long)_etext;
	if (overlaps(p, n, text, text_end))
		usercopy_abort("kernel text", nullptr, to_user, p - text, n);
	unsigned long alias = (unsigned long)__va(__pa_symbol(_stext));
	if (alias != text && overlaps(p, n, alias, alias + (text_end - text)))
		usercopy_abort("linear kernel text", nullptr, to_user, p - alias, n);
}
