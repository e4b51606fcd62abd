/* Per-user accounts: one record per kernel uid, shared by every credential
 * record of that uid, holding what other subsystems charge to a user.  The
 * hash and the final put run under uidhash_lock with interrupts off. */
#include <vemar/user_namespace.h>
#include <vemar/cred.h>
#include <vemar/slab.h>
#include <vemar/spinlock.h>
#include <vemar/refcount.h>
#include <vemar/init.h>
#include <vemar/jiffies.h>
#include <vemar/panic.h>

#define UIDHASH_BITS 7
#define UIDHASH_SZ (1 << UIDHASH_BITS)
#define UIDHASH_MASK (UIDHASH_SZ - 1)

struct user_account root_user = {
	.__count = REFCOUNT_INIT(1),
	.unix_inflight = 0,
	.pipe_bufs = ATOMIC_LONG_INIT(0),
	.uidhash_node = { nullptr, nullptr },
	.uid = GLOBAL_ROOT_UID,
	.locked_vm = ATOMIC_LONG_INIT(0),
	.ratelimit = { .lock = __SPIN_LOCK_UNLOCKED(root_user.ratelimit.lock), .interval = HZ, .burst = 100,
		       .printed = 0, .missed = 0, .begin = 0, .flags = RATELIMIT_MSG_ON_RELEASE },
};

namespace {

struct kmem_cache *uid_cachep;
struct hlist_head uidhash_table[UIDHASH_SZ];
DEFINE_SPINLOCK(uidhash_lock);

struct hlist_head *uidhashentry(kuid_t uid)
{
	uid_t u = __kuid_val(uid);
	return &uidhash_table[(u + (u >> UIDHASH_BITS)) & UIDHASH_MASK];
}

void uid_hash_insert(struct user_account *up, struct hlist_head *hashent)
{
	hlist_add_head(&up->uidhash_node, hashent);
}

struct user_account *uid_hash_find(kuid_t uid, struct hlist_head *hashent)
{
	for (struct hlist_node *n = hashent->first; n; n = n->next) {
		struct user_account *user = container_of(n, struct user_account, uidhash_node);
		if (uid_eq(user->uid, uid)) {
			refcount_inc(&user->__count);
			return user;
		}
	}
	return nullptr;
}

/* Called with uidhash_lock held and interrupts saved in flags. */
void free_user(struct user_account *up, unsigned long flags)
{
	hlist_del_init(&up->uidhash_node);
	spin_unlock_irqrestore(&uidhash_lock, flags);
	percpu_counter_destroy(&up->epoll_watches);
	kmem_cache_free(uid_cachep, up);
}

} // namespace

struct user_account *find_user(kuid_t uid)
{
	unsigned long flags;
	spin_lock_irqsave(&uidhash_lock, flags);
	struct user_account *ret = uid_hash_find(uid, uidhashentry(uid));
	spin_unlock_irqrestore(&uidhash_lock, flags);
	return ret;
}

void free_uid(struct user_account *up)
{
	unsigned long flags;
	if (!up)
		return;
	if (refcount_dec_and_lock_irqsave(&up->__count, &uidhash_lock, &flags))
		free_user(up, flags);
}

struct user_account *alloc_uid(kuid_t uid)
{
	struct hlist_head *hashent = uidhashentry(uid);
	struct user_account *up, *new_user;

	spin_lock_irq(&uidhash_lock);
	up = uid_hash_find(uid, hashent);
	spin_unlock_irq(&uidhash_lock);
	if (up)
		return up;

	new_user = (struct user_account *)kmem_cache_zalloc(uid_cachep, GFP_KERNEL);
	if (!new_user)
		return nullptr;
	new_user->uid = uid;
	refcount_set(&new_user->__count, 1);
	if (percpu_counter_init(&new_user->epoll_watches, 0, GFP_KERNEL)) {
		kmem_cache_free(uid_cachep, new_user);
		return nullptr;
	}
	ratelimit_state_init(&new_user->ratelimit, HZ, 100);
	new_user->ratelimit.flags = RATELIMIT_MSG_ON_RELEASE;

	/* Another task may have made the record meanwhile: one record wins. */
	spin_lock_irq(&uidhash_lock);
	up = uid_hash_find(uid, hashent);
	if (up) {
		spin_unlock_irq(&uidhash_lock);
		percpu_counter_destroy(&new_user->epoll_watches);
		kmem_cache_free(uid_cachep, new_user);
		return up;
	}
	uid_hash_insert(new_user, hashent);
	spin_unlock_irq(&uidhash_lock);
	return new_user;
}

void uid_cache_init(void)
{
	uid_cachep = kmem_cache_create("uid_cache", sizeof(struct user_account), 0,
				       SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
	if (percpu_counter_init(&root_user.epoll_watches, 0, GFP_KERNEL))
		panic("root user's epoll counter allocation failed\n");
	spin_lock_irq(&uidhash_lock);
	uid_hash_insert(&root_user, uidhashentry(GLOBAL_ROOT_UID));
	spin_unlock_irq(&uidhash_lock);
}

extern "C" int __init uid_cache_initcall(void)
{
	uid_cache_init();
	return 0;
}
subsys_initcall(uid_cache_initcall);
