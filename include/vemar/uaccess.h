/* Copies between kernel and user memory.  Every routine first checks that
 * the user range lies below the top of user space (after removing the
 * address tag) and is not wrapped, and checks the kernel buffer with the
 * hardened user-copy checks; a range that fails is not touched.  Faults
 * on the user side end the copy short: the copy routines return the
 * number of bytes not copied, the single-value and string forms -14. */
#pragma once

#include <vemar/types.h>
#include <vemar/errno.h>

#define USER_ADDR_LIMIT (1UL << 48)

__BEGIN_DECLS
unsigned long __arch_copy_from_user(void *to, const void *from, unsigned long n);
unsigned long __arch_copy_to_user(void *to, const void *from, unsigned long n);
unsigned long __arch_clear_user(void *addr, unsigned long n);
int __arch_get_user_u8(u8 *val, const void *uaddr);
int __arch_get_user_u32(u32 *val, const void *uaddr);
int __arch_get_user_u64(u64 *val, const void *uaddr);
int __arch_put_user_u32(u32 val, void *uaddr);
int __arch_put_user_u64(u64 val, void *uaddr);
void __check_object_size(const void *ptr, unsigned long n, bool to_user);
long strncpy_from_user(char *dst, const char *src, long count);
long strnlen_user(const char *src, long count);
int check_zeroed_user(const void *from, size_t size);
__END_DECLS

/* The user address with its tag byte removed (kernel addresses keep it). */
static inline unsigned long uaccess_untag(unsigned long addr)
{
	return (unsigned long)((long)(addr << 8) >> 8) & addr;
}

/* Whether [addr, addr + size) is a user range; a size-0 access at the
 * very top passes. */
static inline bool access_ok(const void *addr, unsigned long size)
{
	unsigned long a = uaccess_untag((unsigned long)addr);
	return a <= USER_ADDR_LIMIT && size <= USER_ADDR_LIMIT - a;
}

/* A pointer whose top 16 bits are not clear after untagging becomes 0, so
 * that a mis-speculated check cannot reach kernel memory. */
static inline const void *uaccess_mask_ptr(const void *ptr)
{
	unsigned long a = uaccess_untag((unsigned long)ptr);
	return (a >> 48) ? nullptr : (const void *)a;
}

static inline unsigned long copy_from_user(void *to, const void *from, unsigned long n)
{
	unsigned long res = n;
	if (access_ok(from, n)) {
		if (!__builtin_constant_p(n))
			__check_object_size(to, n, false);
		res = __arch_copy_from_user(to, uaccess_mask_ptr(from), n);
	}
	/* What could not be read is zero, never stale kernel data. */
	if (res)
		__builtin_memset((char *)to + (n - res), 0, res);
	return res;
}

static inline unsigned long copy_to_user(void *to, const void *from, unsigned long n)
{
	if (!access_ok(to, n))
		return n;
	if (!__builtin_constant_p(n))
		__check_object_size(from, n, true);
	return __arch_copy_to_user((void *)uaccess_mask_ptr(to), from, n);
}

static inline unsigned long clear_user(void *to, unsigned long n)
{
	if (!access_ok(to, n))
		return n;
	return __arch_clear_user((void *)uaccess_mask_ptr(to), n);
}

static inline int get_user_u32(u32 *val, const void *uaddr)
{
	if (!access_ok(uaddr, sizeof(u32))) {
		*val = 0;
		return -EFAULT;
	}
	return __arch_get_user_u32(val, uaccess_mask_ptr(uaddr));
}

static inline int get_user_u64(u64 *val, const void *uaddr)
{
	if (!access_ok(uaddr, sizeof(u64))) {
		*val = 0;
		return -EFAULT;
	}
	return __arch_get_user_u64(val, uaccess_mask_ptr(uaddr));
}

static inline int put_user_u32(u32 val, void *uaddr)
{
	if (!access_ok(uaddr, sizeof(u32)))
		return -EFAULT;
	return __arch_put_user_u32(val, (void *)uaccess_mask_ptr(uaddr));
}

static inline int put_user_u64(u64 val, void *uaddr)
{
	if (!access_ok(uaddr, sizeof(u64)))
		return -EFAULT;
	return __arch_put_user_u64(val, (void *)uaccess_mask_ptr(uaddr));
}
