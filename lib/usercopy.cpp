/* Whether a user buffer is all zero: the tail of an extensible structure
 * passed by a newer caller must be, for an older kernel to accept it. */
#include <vemar/uaccess.h>

int check_zeroed_user(const void *from, size_t size)
{
	if (!size)
		return 1;
	unsigned long addr = uaccess_untag((unsigned long)from);
	unsigned long align = addr & 7;
	const char *p = (const char *)(addr - align);
	size += align;
	if (!access_ok(p, size))
		return -EFAULT;
	u64 val;
	if (__arch_get_user_u64(&val, p))
		return -EFAULT;
	/* Bytes below the start do not count. */
	if (align)
		val &= ~0ULL << (8 * align);
	while (size > 8) {
		if (val)
			return 0;
		p += 8;
		size -= 8;
		if (__arch_get_user_u64(&val, p))
			return -EFAULT;
	}
	if (size < 8)
		val &= ~0ULL >> (8 * (8 - size));
	return val == 0;
}
