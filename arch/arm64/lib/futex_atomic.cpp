/* The futex word's atomic operations on user memory, as exclusive
 * load/store loops whose accesses have exception-table fix-ups. */
#include <asm/futex.h>
#include <asm/alternative.h>
#include <asm/extable.h>
#include <vemar/uaccess.h>
#include <vemar/errno.h>

namespace {

/* Privileged access never (PAN) refuses the kernel's own loads and stores
 * to user memory; the exclusive loops below are such accesses, so PAN is
 * lifted for the loop's few instructions on systems that have it.  An
 * exception taken meanwhile sets PAN on entry and restores this state on
 * return. */
struct privileged_uaccess {
	privileged_uaccess()
	{
		__asm__ volatile(ALTERNATIVE("nop", ".inst 0xd500409f", ARM64_CAP_PAN) ::: "memory");
	}
	~privileged_uaccess()
	{
		__asm__ volatile(ALTERNATIVE("nop", ".inst 0xd500419f", ARM64_CAP_PAN) ::: "memory");
	}
	privileged_uaccess(const privileged_uaccess &) = delete;
	privileged_uaccess &operator=(const privileged_uaccess &) = delete;
};

#define FUTEX_ATOMIC_OP(name, insn)                                                        \
	inline int name(u32 oparg, int *oval, u32 *uaddr)                                  \
	{                                                                                  \
		int err = 0;                                                               \
		u32 oldval, newval, tmp;                                                   \
		privileged_uaccess pan;                                                   \
		__asm__ volatile("	prfm pstl1strm, [%[a]]\n"                           \
				 ".Lfo_ld%=: ldxr %w[ov], [%[a]]\n"                      \
				 "	" insn " %w[nv], %w[ov], %w[arg]\n"               \
				 ".Lfo_st%=: stlxr %w[tmp], %w[nv], [%[a]]\n"            \
				 "	cbnz %w[tmp], .Lfo_ld%=\n"                           \
				 "	dmb ish\n"                                          \
				 "	b .Lfo_done%=\n"                                    \
				 ".Lfo_fix%=: mov %w[e], #-14\n"                          \
				 ".Lfo_done%=:\n" __ASM_EXTABLE(".Lfo_ld%=", ".Lfo_fix%=")  \
					 __ASM_EXTABLE(".Lfo_st%=", ".Lfo_fix%=")          \
				 : [e] "+r"(err), [ov] "=&r"(oldval), [nv] "=&r"(newval),  \
				   [tmp] "=&r"(tmp)                                          \
				 : [a] "r"(uaddr), [arg] "r"(oparg)                          \
				 : "memory");                                               \
		if (!err)                                                                  \
			*oval = (int)oldval;                                               \
		return err;                                                                \
	}

FUTEX_ATOMIC_OP(op_add, "add")
FUTEX_ATOMIC_OP(op_or, "orr")
FUTEX_ATOMIC_OP(op_andn, "bic")
FUTEX_ATOMIC_OP(op_xor, "eor")

/* Set: the new word is the operand itself. */
inline int op_set(u32 oparg, int *oval, u32 *uaddr)
{
	int err = 0;
	u32 oldval, tmp;
	privileged_uaccess pan;
	__asm__ volatile("	prfm pstl1strm, [%[a]]\n"
			 ".Lfs_ld%=: ldxr %w[ov], [%[a]]\n"
			 ".Lfs_st%=: stlxr %w[tmp], %w[arg], [%[a]]\n"
			 "	cbnz %w[tmp], .Lfs_ld%=\n"
			 "	dmb ish\n"
			 "	b .Lfs_done%=\n"
			 ".Lfs_fix%=: mov %w[e], #-14\n"
			 ".Lfs_done%=:\n" __ASM_EXTABLE(".Lfs_ld%=", ".Lfs_fix%=")
				 __ASM_EXTABLE(".Lfs_st%=", ".Lfs_fix%=")
			 : [e] "+r"(err), [ov] "=&r"(oldval), [tmp] "=&r"(tmp)
			 : [a] "r"(uaddr), [arg] "r"(oparg)
			 : "memory");
	if (!err)
		*oval = (int)oldval;
	return err;
}

inline u32 *user_word(u32 *uaddr)
{
	if (!access_ok(uaddr, sizeof(u32)))
		return nullptr;
	return (u32 *)uaccess_mask_ptr(uaddr);
}

} // namespace

int futex_atomic_cmpxchg_inatomic(u32 *uval, u32 *uaddr, u32 oldval, u32 newval)
{
	u32 *p = user_word(uaddr);
	if (!p)
		return -EFAULT;
	int err = 0;
	u32 val, tmp;
	privileged_uaccess pan;
	__asm__ volatile("	prfm pstl1strm, [%[a]]\n"
			 ".Lfc_ld%=: ldxr %w[val], [%[a]]\n"
			 "	cmp %w[val], %w[ov]\n"
			 "	b.ne .Lfc_done%=\n"
			 ".Lfc_st%=: stlxr %w[tmp], %w[nv], [%[a]]\n"
			 "	cbnz %w[tmp], .Lfc_ld%=\n"
			 "	dmb ish\n"
			 "	b .Lfc_done%=\n"
			 ".Lfc_fix%=: mov %w[e], #-14\n"
			 ".Lfc_done%=:\n" __ASM_EXTABLE(".Lfc_ld%=", ".Lfc_fix%=")
				 __ASM_EXTABLE(".Lfc_st%=", ".Lfc_fix%=")
			 : [e] "+r"(err), [val] "=&r"(val), [tmp] "=&r"(tmp)
			 : [a] "r"(p), [ov] "r"(oldval), [nv] "r"(newval)
			 : "memory", "cc");
	if (!err)
		*uval = val;
	return err;
}

int arch_futex_atomic_op_inuser(int op, u32 oparg, int *oval, u32 *uaddr)
{
	u32 *p = user_word(uaddr);
	if (!p)
		return -EFAULT;
	switch (op) {
	case FUTEX_OP_SET:
		return op_set(oparg, oval, p);
	case FUTEX_OP_ADD:
		return op_add(oparg, oval, p);
	case FUTEX_OP_OR:
		return op_or(oparg, oval, p);
	case FUTEX_OP_ANDN:
		return op_andn(oparg, oval, p);
	case FUTEX_OP_XOR:
		return op_xor(oparg, oval, p);
	default:
		return -ENOSYS;
	}
}
