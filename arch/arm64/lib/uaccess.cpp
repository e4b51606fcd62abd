/* The kernel's only accesses to user memory: copies in both directions,
 * clearing, and single loads for the string helpers, all through the
 * unprivileged load and store instructions (so that PAN stays on and the
 * hardware checks the user's permissions).  Every such instruction has an
 * exception-table entry whose fix-up reports the fault instead of
 * oopsing.  Also the page clear and copy routines. */
#include <vemar/types.h>
#include <asm/extable.h>
#include <asm/sysreg.h>
#include "uaccess_template.h"

namespace {

/* One unprivileged access of 1, 2, 4 or 8 bytes: 0, or -14 on a fault. */
#define DEFINE_USER_LOAD(name, insn, reg)                                                  \
	inline int name(u64 *val, const void *addr)                                        \
	{                                                                                  \
		int err = 0;                                                               \
		u64 v;                                                                     \
		__asm__ volatile(".Lul_ld%=: " insn " " reg "[v], [%[a]]\n"                 \
				 "	b .Lul_done%=\n"                                    \
				 ".Lul_fix%=: mov %w[e], #-14\n"                           \
				 "	mov %[v], #0\n"                                     \
				 ".Lul_done%=:\n" __ASM_EXTABLE(".Lul_ld%=", ".Lul_fix%=")   \
				 : [v] "=&r"(v), [e] "+r"(err)                              \
				 : [a] "r"(addr)                                            \
				 : "memory");                                               \
		*val = v;                                                                  \
		return err;                                                                \
	}
DEFINE_USER_LOAD(user_ld8, "ldtrb", "%w")
DEFINE_USER_LOAD(user_ld16, "ldtrh", "%w")
DEFINE_USER_LOAD(user_ld32, "ldtr", "%w")
DEFINE_USER_LOAD(user_ld64, "ldtr", "%x")

#define DEFINE_USER_STORE(name, insn, reg)                                                 \
	inline int name(void *addr, u64 v)                                                 \
	{                                                                                  \
		int err = 0;                                                               \
		__asm__ volatile(".Lus_st%=: " insn " " reg "[v], [%[a]]\n"                 \
				 "	b .Lus_done%=\n"                                    \
				 ".Lus_fix%=: mov %w[e], #-14\n"                           \
				 ".Lus_done%=:\n" __ASM_EXTABLE(".Lus_st%=", ".Lus_fix%=")   \
				 : [e] "+r"(err)                                            \
				 : [a] "r"(addr), [v] "r"(v)                                \
				 : "memory");                                               \
		return err;                                                                \
	}
DEFINE_USER_STORE(user_st8, "sttrb", "%w")
DEFINE_USER_STORE(user_st16, "sttrh", "%w")
DEFINE_USER_STORE(user_st32, "sttr", "%w")
DEFINE_USER_STORE(user_st64, "sttr", "%x")

struct user_side {
	static bool load(unsigned int size, const char *p, u64 *lo, u64 *hi)
	{
		*hi = 0;
		switch (size) {
		case 1:
			return !user_ld8(lo, p);
		case 2:
			return !user_ld16(lo, p);
		case 4:
			return !user_ld32(lo, p);
		case 8:
			return !user_ld64(lo, p);
		default:
			return !user_ld64(lo, p) && !user_ld64(hi, p + 8);
		}
	}
	static bool store(unsigned int size, char *p, u64 lo, u64 hi)
	{
		switch (size) {
		case 1:
			return !user_st8(p, lo);
		case 2:
			return !user_st16(p, lo);
		case 4:
			return !user_st32(p, lo);
		case 8:
			return !user_st64(p, lo);
		default:
			return !user_st64(p, lo) && !user_st64(p + 8, hi);
		}
	}
};

} // namespace

extern "C" {

unsigned long __arch_copy_from_user(void *to, const void *from, unsigned long n)
{
	return uaccess_impl::copy_template<user_side, uaccess_impl::kernel_side>((char *)to, (const char *)from, n);
}

unsigned long __arch_copy_to_user(void *to, const void *from, unsigned long n)
{
	return uaccess_impl::copy_template<uaccess_impl::kernel_side, user_side>((char *)to, (const char *)from, n);
}

unsigned long __arch_clear_user(void *addr, unsigned long n)
{
	return uaccess_impl::clear_template<user_side>((char *)addr, n);
}

int __arch_get_user_u8(u8 *val, const void *uaddr)
{
	u64 v;
	int err = user_ld8(&v, uaddr);
	*val = (u8)v;
	return err;
}

int __arch_get_user_u32(u32 *val, const void *uaddr)
{
	u64 v;
	int err = user_ld32(&v, uaddr);
	*val = (u32)v;
	return err;
}

int __arch_get_user_u64(u64 *val, const void *uaddr)
{
	return user_ld64(val, uaddr);
}

int __arch_put_user_u32(u32 val, void *uaddr)
{
	return user_st32(uaddr, val);
}

int __arch_put_user_u64(u64 val, void *uaddr)
{
	return user_st64(uaddr, val);
}

void clear_page(void *addr)
{
	u64 dczid = read_sysreg(dczid_el0);
	if (!(dczid & (1UL << 4))) {
		unsigned long block = 4UL << (dczid & 0xf);
		for (char *p = (char *)addr; p < (char *)addr + 4096; p += block)
			__asm__ volatile("dc zva, %0" ::"r"(p) : "memory");
		return;
	}
	for (char *p = (char *)addr; p < (char *)addr + 4096; p += 64)
		__asm__ volatile("stnp xzr, xzr, [%0]\n\tstnp xzr, xzr, [%0, #16]\n\t"
				 "stnp xzr, xzr, [%0, #32]\n\tstnp xzr, xzr, [%0, #48]" ::"r"(p)
				 : "memory");
}

void copy_page(void *to, const void *from)
{
	const u64 *s = (const u64 *)from;
	u64 *d = (u64 *)to;
	for (int i = 0; i < 512; i += 16) {
		__asm__ volatile("ldp x2, x3, [%1]\n\tldp x4, x5, [%1, #16]\n\t"
				 "ldp x6, x7, [%1, #32]\n\tldp x8, x9, [%1, #48]\n\t"
				 "stnp x2, x3, [%0]\n\tstnp x4, x5, [%0, #16]\n\t"
				 "stnp x6, x7, [%0, #32]\n\tstnp x8, x9, [%0, #48]\n\t"
				 "ldp x2, x3, [%1, #64]\n\tldp x4, x5, [%1, #80]\n\t"
				 "ldp x6, x7, [%1, #96]\n\tldp x8, x9, [%1, #112]\n\t"
				 "stnp x2, x3, [%0, #64]\n\tstnp x4, x5, [%0, #80]\n\t"
				 "stnp x6, x7, [%0, #96]\n\tstnp x8, x9, [%0, #112]"
				 ::"r"(d + i), "r"(s + i)
				 : "x2", "x3", "x4", "x5", "x6", "x7", "x8", "x9", "memory");
	}
}

}
