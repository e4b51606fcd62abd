/* What the C libraries linked into the image (device tree, compression,
 * hashing) expect of a C library: the stack-protector guard and its failure
 * hook, number parsing, and the allocator behind their default memory
 * hooks (the kernel's callers hand them the kernel allocator instead).  Their own code is compiled with a
 * global guard, unlike the kernel's per-task canary. */
#include <vemar/types.h>
#include <vemar/panic.h>
#include <vemar/string.h>
#include <vemar/slab.h>

__BEGIN_DECLS
unsigned long __stack_chk_guard = 0x595e9fbd94fda766UL;
void __stack_chk_fail(void) __noreturn;
unsigned long strtoul(const char *nptr, char **endptr, int base);
void *malloc(size_t size);
void *calloc(size_t nmemb, size_t size);
void free(void *ptr);
__END_DECLS

void __stack_chk_fail(void)
{
	panic("stack-protector: Kernel stack is corrupted in: %pB", __builtin_return_address(0));
}

unsigned long strtoul(const char *nptr, char **endptr, int base)
{
	const char *s = nptr;
	while (*s == ' ' || (*s >= '\t' && *s <= '\r'))
		s++;
	bool neg = false;
	if (*s == '+' || *s == '-')
		neg = *s++ == '-';
	if ((base == 0 || base == 16) && s[0] == '0' && (s[1] | 0x20) == 'x' &&
	    ((s[2] >= '0' && s[2] <= '9') || ((s[2] | 0x20) >= 'a' && (s[2] | 0x20) <= 'f'))) {
		s += 2;
		base = 16;
	} else if (base == 0) {
		base = s[0] == '0' ? 8 : 10;
	}
	unsigned long v = 0;
	bool overflow = false, any = false;
	for (;; s++) {
		unsigned d;
		if (*s >= '0' && *s <= '9')
			d = (unsigned)(*s - '0');
		else if ((*s | 0x20) >= 'a' && (*s | 0x20) <= 'z')
			d = (unsigned)((*s | 0x20) - 'a' + 10);
		else
			break;
		if (d >= (unsigned)base)
			break;
		any = true;
		if (__builtin_mul_overflow(v, (unsigned long)base, &v) || __builtin_add_overflow(v, d, &v))
			overflow = true;
	}
	if (endptr)
		*endptr = (char *)(any ? s : nptr);
	if (overflow)
		return ~0UL;
	return neg ? -v : v;
}

void *malloc(size_t size)
{
	return kvmalloc(size, GFP_KERNEL);
}

void *calloc(size_t nmemb, size_t size)
{
	size_t bytes;
	if (__builtin_mul_overflow(nmemb, size, &bytes))
		return nullptr;
	return kvzalloc(bytes, GFP_KERNEL);
}

void free(void *ptr)
{
	kvfree(ptr);
}
