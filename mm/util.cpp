/* Duplicating buffers and strings on top of kmalloc.  Constant strings in
 * the image's read-only data are shared instead of copied, so a name that
 * may be either kind is freed with kfree_const. */
#include <vemar/slab.h>
#include <vemar/string.h>

/* Bounds of the image's read-only data; absent (null) where no image is
 * linked, so nothing counts as read-only there. */
extern "C" char __start_rodata[] __weak, __init_begin[] __weak;

namespace {

bool is_kernel_rodata(const void *p)
{
	return __start_rodata && (const char *)p >= __start_rodata && (const char *)p < __init_begin;
}

} // namespace

void *kmemdup(const void *src, size_t len, gfp_t gfp)
{
	void *p = __kmalloc_track_caller(len, gfp, (unsigned long)__builtin_return_address(0));
	if (p && !ZERO_OR_NULL_PTR(p))
		memcpy(p, src, len);
	return p;
}

char *kmemdup_nul(const char *s, size_t len, gfp_t gfp)
{
	if (!s)
		return nullptr;
	char *buf = (char *)__kmalloc_track_caller(len + 1, gfp, (unsigned long)__builtin_return_address(0));
	if (buf) {
		memcpy(buf, s, len);
		buf[len] = '\0';
	}
	return buf;
}

char *kstrdup(const char *s, gfp_t gfp)
{
	if (!s)
		return nullptr;
	size_t len = strlen(s) + 1;
	char *buf = (char *)__kmalloc_track_caller(len, gfp, (unsigned long)__builtin_return_address(0));
	if (buf)
		memcpy(buf, s, len);
	return buf;
}

char *kstrndup(const char *s, size_t max, gfp_t gfp)
{
	if (!s)
		return nullptr;
	size_t len = strnlen(s, max);
	char *buf = (char *)__kmalloc_track_caller(len + 1, gfp, (unsigned long)__builtin_return_address(0));
	if (buf) {
		memcpy(buf, s, len);
		buf[len] = '\0';
	}
	return buf;
}

const char *kstrdup_const(const char *s, gfp_t gfp)
{
	if (is_kernel_rodata(s))
		return s;
	return kstrdup(s, gfp);
}

void kfree_const(const void *x)
{
	if (!is_kernel_rodata(x))
		kfree(x);
}
