/* Futexes: the call's operation word, the futex word's bits, the key a
 * waiter is found by and its hash, the wake-with-operation encoding, and
 * the robust list a thread registers for the kernel to walk when it dies.
 * The pure rules (key hash, operation decoding) are inline so that they
 * can be checked on their own. */
#pragma once

#include <vemar/types.h>

#ifndef __user
#define __user
#endif

struct task_struct;
struct mm_struct;

/* Commands (the low bits of the operation word). */
#define FUTEX_WAIT 0
#define FUTEX_WAKE 1
#define FUTEX_FD 2
#define FUTEX_REQUEUE 3
#define FUTEX_CMP_REQUEUE 4
#define FUTEX_WAKE_OP 5
#define FUTEX_LOCK_PI 6
#define FUTEX_UNLOCK_PI 7
#define FUTEX_TRYLOCK_PI 8
#define FUTEX_WAIT_BITSET 9
#define FUTEX_WAKE_BITSET 10
#define FUTEX_WAIT_REQUEUE_PI 11
#define FUTEX_CMP_REQUEUE_PI 12
#define FUTEX_LOCK_PI2 13

#define FUTEX_PRIVATE_FLAG 128
#define FUTEX_CLOCK_REALTIME 256
#define FUTEX_CMD_MASK (~(FUTEX_PRIVATE_FLAG | FUTEX_CLOCK_REALTIME))

#define FUTEX_BITSET_MATCH_ANY 0xffffffffU

/* The futex word of PI and robust locks. */
#define FUTEX_WAITERS 0x80000000U
#define FUTEX_OWNER_DIED 0x40000000U
#define FUTEX_TID_MASK 0x3fffffffU

/* Internal flags of a futex operation. */
#define FLAGS_SHARED 0x01U
#define FLAGS_CLOCKRT 0x02U
#define FLAGS_HAS_TIMEOUT 0x04U

/* Flags in the offset word of a key. */
#define FUT_OFF_INODE 1U
#define FUT_OFF_MMSHARED 2U

#define ROBUST_LIST_LIMIT 2048

/* The operations of the wake-with-operation encoding. */
#define FUTEX_OP_SET 0
#define FUTEX_OP_ADD 1
#define FUTEX_OP_OR 2
#define FUTEX_OP_ANDN 3
#define FUTEX_OP_XOR 4

/* What identifies one futex: (address space, page address) for private
 * and shared anonymous futexes, (inode sequence, page index) for file
 * pages; the offset word holds the in-page offset and the flags. */
union futex_key {
	struct {
		u64 i_seq;
		unsigned long pgoff;
		unsigned int offset;
	} shared;
	struct {
		struct mm_struct *mm;
		unsigned long address;
		unsigned int offset;
	} priv;
	struct {
		u64 ptr;
		unsigned long word;
		unsigned int offset;
	} both;
};
static_assert(sizeof(union futex_key) == 24);

#define FUTEX_KEY_INIT { .both = { .ptr = 0ULL, .word = 0UL, .offset = 0U } }

/* The user's robust-list head (24 bytes): the circular list through it,
 * the offset from an entry to its futex word, and the entry being taken
 * or released. */
struct robust_list {
	struct robust_list __user *next;
};
struct robust_list_head {
	struct robust_list list;
	long futex_offset;
	struct robust_list __user *list_op_pending;
};
static_assert(sizeof(struct robust_list_head) == 24);

static inline bool futex_match(const union futex_key *key1, const union futex_key *key2)
{
	return key1->both.word == key2->both.word && key1->both.ptr == key2->both.ptr &&
	       key1->both.offset == key2->both.offset;
}

static inline u32 futex_rol32(u32 w, unsigned int s) { return (w << s) | (w >> (32 - s)); }

/* Jenkins' hash of four 32-bit words (the key's first two 64-bit words),
 * seeded with the key's offset word. */
static inline u32 futex_key_hash(const union futex_key *key)
{
	u32 k[4];
	k[0] = (u32)key->both.ptr;
	k[1] = (u32)(key->both.ptr >> 32);
	k[2] = (u32)key->both.word;
	k[3] = (u32)((u64)key->both.word >> 32);
	u32 a, b, c;
	a = b = c = 0xdeadbeefU + (4U << 2) + key->both.offset;
	a += k[0];
	b += k[1];
	c += k[2];
	/* mix */
	a -= c; a ^= futex_rol32(c, 4); c += b;
	b -= a; b ^= futex_rol32(a, 6); a += c;
	c -= b; c ^= futex_rol32(b, 8); b += a;
	a -= c; a ^= futex_rol32(c, 16); c += b;
	b -= a; b ^= futex_rol32(a, 19); a += c;
	c -= b; c ^= futex_rol32(b, 4); b += a;
	a += k[3];
	/* final */
	c ^= b; c -= futex_rol32(b, 14);
	a ^= c; a -= futex_rol32(c, 11);
	b ^= a; b -= futex_rol32(a, 25);
	c ^= b; c -= futex_rol32(b, 16);
	a ^= c; a -= futex_rol32(c, 4);
	b ^= a; b -= futex_rol32(a, 14);
	c ^= b; c -= futex_rol32(b, 24);
	return c;
}

/* The number of buckets: 256 per possible CPU, a power of two. */
static inline unsigned long futex_hash_size(unsigned int possible_cpus)
{
	unsigned long n = 256UL * (possible_cpus ? possible_cpus : 1);
	unsigned long p = 1;
	while (p < n)
		p <<= 1;
	return p;
}

/* A decoded wake-with-operation word. */
struct futex_wake_op_code {
	int op;
	int cmp;
	int oparg;
	int cmparg;
	bool shift;
	int shift_count; /* the count as given, for the warning */
};

static inline int futex_sign_extend12(unsigned int v)
{
	return (int)(v << 20) >> 20;
}

/* Decodes value3 of the wake-with-operation call; false for an operation
 * or comparison outside the table (the call answers -38).  A shift count
 * outside 0-31 is masked; shift_count keeps it for the report. */
static inline bool futex_decode_wake_op(u32 encoded_op, struct futex_wake_op_code *c)
{
	c->op = (int)((encoded_op >> 28) & 7);
	c->cmp = (int)((encoded_op >> 24) & 15);
	c->oparg = futex_sign_extend12((encoded_op >> 12) & 0xfff);
	c->cmparg = futex_sign_extend12(encoded_op & 0xfff);
	c->shift = encoded_op & 0x80000000U;
	c->shift_count = c->oparg;
	if (c->op > 4 || c->cmp > 5)
		return false;
	if (c->shift)
		c->oparg = (int)(1U << (c->oparg & 31));
	return true;
}

static inline bool futex_wake_op_shift_bad(const struct futex_wake_op_code *c)
{
	return c->shift && (c->shift_count < 0 || c->shift_count > 31);
}

/* The comparison of the old word with the argument. */
static inline bool futex_wake_op_compare(const struct futex_wake_op_code *c, int oldval)
{
	switch (c->cmp) {
	case 0:
		return oldval == c->cmparg;
	case 1:
		return oldval != c->cmparg;
	case 2:
		return oldval < c->cmparg;
	case 3:
		return oldval <= c->cmparg;
	case 4:
		return oldval > c->cmparg;
	default:
		return oldval >= c->cmparg;
	}
}

/* Whether a command takes a timeout pointer (the others read value2 from
 * the same argument). */
static inline bool futex_cmd_has_timeout(int cmd)
{
	return cmd == FUTEX_WAIT || cmd == FUTEX_LOCK_PI || cmd == FUTEX_LOCK_PI2 || cmd == FUTEX_WAIT_BITSET ||
	       cmd == FUTEX_WAIT_REQUEUE_PI;
}

/* The real-time clock flag is accepted only with these commands. */
static inline bool futex_clockrt_allowed(int cmd)
{
	return cmd == FUTEX_WAIT_BITSET || cmd == FUTEX_WAIT_REQUEUE_PI || cmd == FUTEX_LOCK_PI2;
}

__BEGIN_DECLS
/* The architecture's atomic operations on the futex word in user memory
 * (arch/arm64/lib/futex_atomic.cpp).  Both report a fault (-14) instead of
 * faulting the page in, so they may run under a bucket lock; the caller
 * disables preemption so that the fault handler takes the fix-up at once.
 * cmpxchg: *uval = the old word, the new value stored only when it was
 * oldval.  op: applies op with oparg, *oval = the old word; -38 for an
 * unknown op. */
int futex_atomic_cmpxchg_inatomic(u32 *uval, u32 __user *uaddr, u32 oldval, u32 newval);
int arch_futex_atomic_op_inuser(int op, u32 oparg, int *oval, u32 __user *uaddr);
long do_futex(u32 __user *uaddr, int op, u32 val, s64 *timeout, u32 __user *uaddr2, u32 val2, u32 val3);
int futex_wake(u32 __user *uaddr, unsigned int flags, int nr_wake, u32 bitset);
void futex_exit_release(struct task_struct *tsk);
void futex_exec_release(struct task_struct *tsk);
__END_DECLS
