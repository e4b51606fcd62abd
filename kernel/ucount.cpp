/* Hierarchical per-user counters: one ucounts record per (user namespace,
 * uid), each charge also made against the creator of every enclosing
 * namespace up to the initial one.  The hash runs under ucounts_lock with
 * interrupts off; the counters themselves are atomic and lock-free. */
#include <vemar/user_namespace.h>
#include <vemar/cred.h>
#include <vemar/slab.h>
#include <vemar/spinlock.h>
#include <vemar/refcount.h>
#include <vemar/bug.h>
#include <vemar/init.h>

#define UCOUNTS_HASHTABLE_BITS 10
#define UCOUNTS_HASHTABLE_SIZE (1 << UCOUNTS_HASHTABLE_BITS)

struct ucounts init_ucounts = {
	.node = { nullptr, nullptr },
	.ns = &init_user_ns,
	.uid = GLOBAL_ROOT_UID,
	.count = ATOMIC_INIT(1),
	.ucount = {},
};

namespace {

constexpr long LONG_MAX_VALUE = 0x7fffffffffffffffL;

struct hlist_head ucounts_hashtable[UCOUNTS_HASHTABLE_SIZE];
DEFINE_SPINLOCK(ucounts_lock);

struct hlist_head *ucounts_hashentry(const struct user_namespace *ns, kuid_t uid)
{
	u64 key = (u64)(unsigned long)ns + __kuid_val(uid);
	return &ucounts_hashtable[(key * 0x61c8864680b583ebULL) >> (64 - UCOUNTS_HASHTABLE_BITS)];
}

struct ucounts *find_ucounts(struct user_namespace *ns, kuid_t uid, struct hlist_head *hashent)
{
	for (struct hlist_node *n = hashent->first; n; n = n->next) {
		struct ucounts *ucounts = container_of(n, struct ucounts, node);
		if (uid_eq(ucounts->uid, uid) && ucounts->ns == ns)
			return ucounts;
	}
	return nullptr;
}

void hlist_add_ucounts(struct ucounts *ucounts)
{
	struct hlist_head *hashent = ucounts_hashentry(ucounts->ns, ucounts->uid);
	spin_lock_irq(&ucounts_lock);
	hlist_add_head(&ucounts->node, hashent);
	spin_unlock_irq(&ucounts_lock);
}

/* Increments v unless it has reached u (compared as 32-bit signed). */
bool inc_below(atomic_long_t *v, int u)
{
	long c = atomic_long_read(v);
	do {
		if (unlikely(c >= u))
			return false;
	} while (!atomic_long_try_cmpxchg(v, &c, c + 1));
	return true;
}

void do_dec_rlimit_put_ucounts(struct ucounts *ucounts, struct ucounts *last, enum ucount_type type)
{
	struct ucounts *iter, *next;
	for (iter = ucounts; iter != last; iter = next) {
		long dec = atomic_long_sub_return(1, &iter->ucount[type]);
		WARN_ON_ONCE(dec < 0);
		next = iter->ns->ucounts;
		if (dec == 0)
			put_ucounts(iter);
	}
}

} // namespace

struct ucounts *get_ucounts(struct ucounts *ucounts)
{
	if (!ucounts)
		return nullptr;
	if (atomic_add_return(1, &ucounts->count) <= 0) {
		put_ucounts(ucounts);
		return nullptr;
	}
	return ucounts;
}

struct ucounts *alloc_ucounts(struct user_namespace *ns, kuid_t uid)
{
	struct hlist_head *hashent = ucounts_hashentry(ns, uid);
	struct ucounts *ucounts, *new_ucounts;

	spin_lock_irq(&ucounts_lock);
	ucounts = find_ucounts(ns, uid, hashent);
	if (!ucounts) {
		spin_unlock_irq(&ucounts_lock);

		new_ucounts = (struct ucounts *)kzalloc(sizeof(*new_ucounts), GFP_KERNEL);
		if (!new_ucounts)
			return nullptr;
		new_ucounts->ns = ns;
		new_ucounts->uid = uid;
		atomic_set(&new_ucounts->count, 1);

		spin_lock_irq(&ucounts_lock);
		ucounts = find_ucounts(ns, uid, hashent);
		if (ucounts) {
			kfree(new_ucounts);
		} else {
			hlist_add_head(&new_ucounts->node, hashent);
			get_user_ns(new_ucounts->ns);
			spin_unlock_irq(&ucounts_lock);
			return new_ucounts;
		}
	}
	if (atomic_add_return(1, &ucounts->count) <= 0) {
		/* Saturated: give the reference back and refuse. */
		atomic_dec(&ucounts->count);
		ucounts = nullptr;
	}
	spin_unlock_irq(&ucounts_lock);
	return ucounts;
}

void put_ucounts(struct ucounts *ucounts)
{
	unsigned long flags;
	if (!ucounts)
		return;
	if (_atomic_dec_and_lock_irqsave(&ucounts->count, &ucounts_lock, &flags)) {
		hlist_del_init(&ucounts->node);
		spin_unlock_irqrestore(&ucounts_lock, flags);
		put_user_ns(ucounts->ns);
		kfree(ucounts);
	}
}

struct ucounts *inc_ucount(struct user_namespace *ns, kuid_t uid, enum ucount_type type)
{
	struct ucounts *ucounts, *iter, *bad;
	struct user_namespace *tns;

	ucounts = alloc_ucounts(ns, uid);
	if (!ucounts)
		return nullptr;
	for (iter = ucounts; iter; iter = tns->ucounts) {
		tns = iter->ns;
		long max = READ_ONCE(tns->ucount_max[type]);
		if (!inc_below(&iter->ucount[type], (int)max))
			goto fail;
	}
	return ucounts;
fail:
	bad = iter;
	for (iter = ucounts; iter != bad; iter = iter->ns->ucounts)
		atomic_long_dec(&iter->ucount[type]);
	put_ucounts(ucounts);
	return nullptr;
}

void dec_ucount(struct ucounts *ucounts, enum ucount_type type)
{
	for (struct ucounts *iter = ucounts; iter; iter = iter->ns->ucounts) {
		/* Decrement unless already zero: a counter never goes negative. */
		long c = atomic_long_read(&iter->ucount[type]);
		bool done = false;
		while (c > 0 && !(done = atomic_long_try_cmpxchg(&iter->ucount[type], &c, c - 1)))
			;
		WARN_ON_ONCE(!done);
	}
	put_ucounts(ucounts);
}

long inc_rlimit_ucounts(struct ucounts *ucounts, enum ucount_type type, long v)
{
	long ret = 0, max = LONG_MAX_VALUE;

	for (struct ucounts *iter = ucounts; iter; iter = iter->ns->ucounts) {
		long new_val = atomic_long_add_return(v, &iter->ucount[type]);
		if (new_val < 0 || new_val > max)
			ret = LONG_MAX_VALUE;
		else if (iter == ucounts)
			ret = new_val;
		max = get_userns_rlimit_max(iter->ns, type);
	}
	return ret;
}

bool dec_rlimit_ucounts(struct ucounts *ucounts, enum ucount_type type, long v)
{
	long ret = 0;

	for (struct ucounts *iter = ucounts; iter; iter = iter->ns->ucounts) {
		long dec = atomic_long_sub_return(v, &iter->ucount[type]);
		WARN_ON_ONCE(dec < 0);
		if (iter == ucounts)
			ret = dec;
	}
	return ucounts && ret == 0;
}

long inc_rlimit_get_ucounts(struct ucounts *ucounts, enum ucount_type type)
{
	long max = LONG_MAX_VALUE, ret = 0;
	struct ucounts *iter;

	for (iter = ucounts; iter; iter = iter->ns->ucounts) {
		long new_val = atomic_long_add_return(1, &iter->ucount[type]);
		if (new_val < 0 || new_val > max)
			goto dec_unwind;
		if (iter == ucounts)
			ret = new_val;
		max = get_userns_rlimit_max(iter->ns, type);
		/* The first unit charged at a level holds a reference on it. */
		if (new_val != 1)
			continue;
		if (!get_ucounts(iter))
			goto dec_unwind;
	}
	return ret;
dec_unwind:
	WARN_ON_ONCE(atomic_long_sub_return(1, &iter->ucount[type]) < 0);
	do_dec_rlimit_put_ucounts(ucounts, iter, type);
	return 0;
}

void dec_rlimit_put_ucounts(struct ucounts *ucounts, enum ucount_type type)
{
	do_dec_rlimit_put_ucounts(ucounts, nullptr, type);
}

bool is_ucounts_overlimit(struct ucounts *ucounts, enum ucount_type type, unsigned long rlimit)
{
	long max = rlimit > (unsigned long)LONG_MAX_VALUE ? LONG_MAX_VALUE : (long)rlimit;

	for (struct ucounts *iter = ucounts; iter; iter = iter->ns->ucounts) {
		long val = atomic_long_read(&iter->ucount[type]);
		if (val < 0 || val > max)
			return true;
		max = get_userns_rlimit_max(iter->ns, type);
	}
	return false;
}

/* The "user" directory of /proc/sys with the initial namespace's limits
 * (kernel/user_sysctl.cpp). */
void user_sysctl_init(void);

void user_namespace_sysctl_init(void)
{
	user_sysctl_init();
	hlist_add_ucounts(&init_ucounts);
	inc_rlimit_ucounts(&init_ucounts, UCOUNT_RLIMIT_NPROC, 1);
}

extern "C" int __init user_namespace_sysctl_initcall(void)
{
	user_namespace_sysctl_init();
	return 0;
}
subsys_initcall(user_namespace_sysctl_initcall);
