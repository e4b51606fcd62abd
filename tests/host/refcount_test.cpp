// Saturating reference counts: every misuse kind with its value, result
// and one-shot report; the conditional decrements; dec-and-lock for
// refcounts and plain atomics, including a race of lookups against the
// final put; kref.
// stand-ins: host_printk host_slab
#include <gtest/gtest.h>
#include <atomic>
#include <string>
#include <thread>
#include <vector>
#include <vemar/refcount.h>
#include <vemar/kref.h>
#include "host_support.h"

namespace {

size_t occurrences(const std::string &hay, const std::string &needle)
{
	size_t n = 0;
	for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1))
		n++;
	return n;
}

const char SAT[] = "refcount_t: saturated; leaking memory.\n";
const char ADD0[] = "refcount_t: addition on 0; use-after-free.\n";
const char UNDER[] = "refcount_t: underflow; use-after-free.\n";
const char LEAK[] = "refcount_t: decrement hit 0; leaking memory.\n";
const char UNKNOWN[] = "refcount_t: unknown saturation event!?.\n";
constexpr unsigned SATURATED = 0xc0000000U;

/* Runs first: each kind reports only its first occurrence, so this case
 * must see every once-flag fresh. */
TEST(refcount, MisuseTableWithOneShotReports)
{
	struct row {
		const char *name;
		int start;
		int (*op)(refcount_t *); /* returns the call's result, or -1 */
		int result;
		unsigned after;
		const char *msg; /* reported the first time, or null */
	};
	const row rows[] = {
		{ "inc of 0", 0, [](refcount_t *r) { refcount_inc(r); return -1; }, -1, SATURATED, ADD0 },
		{ "inc of max", 0x7fffffff, [](refcount_t *r) { refcount_inc(r); return -1; }, -1, SATURATED, SAT },
		{ "add to negative", -5, [](refcount_t *r) { refcount_add(2, r); return -1; }, -1, SATURATED, SAT },
		{ "inc_not_zero of 0", 0, [](refcount_t *r) { return (int)refcount_inc_not_zero(r); }, 0, 0, nullptr },
		{ "inc_not_zero of max", 0x7fffffff, [](refcount_t *r) { return (int)refcount_inc_not_zero(r); }, 1,
		  SATURATED, SAT },
		{ "add_not_zero overflow", 0x7ffffff0, [](refcount_t *r) { return (int)refcount_add_not_zero(0x20, r); },
		  1, SATURATED, SAT },
		{ "dec_and_test of 1", 1, [](refcount_t *r) { return (int)refcount_dec_and_test(r); }, 1, 0, nullptr },
		{ "dec_and_test of 2", 2, [](refcount_t *r) { return (int)refcount_dec_and_test(r); }, 0, 1, nullptr },
		{ "dec_and_test of 0", 0, [](refcount_t *r) { return (int)refcount_dec_and_test(r); }, 0, SATURATED, UNDER },
		{ "dec_and_test of saturated", (int)SATURATED,
		  [](refcount_t *r) { return (int)refcount_dec_and_test(r); }, 0, SATURATED, UNDER },
		{ "sub_and_test below 0", 3, [](refcount_t *r) { return (int)refcount_sub_and_test(5, r); }, 0, SATURATED,
		  UNDER },
		{ "sub_and_test to 0", 5, [](refcount_t *r) { return (int)refcount_sub_and_test(5, r); }, 1, 0, nullptr },
		{ "dec of 1", 1, [](refcount_t *r) { refcount_dec(r); return -1; }, -1, SATURATED, LEAK },
		{ "dec of 3", 3, [](refcount_t *r) { refcount_dec(r); return -1; }, -1, 2, nullptr },
		{ "dec_if_one of 2", 2, [](refcount_t *r) { return (int)refcount_dec_if_one(r); }, 0, 2, nullptr },
		{ "dec_if_one of 1", 1, [](refcount_t *r) { return (int)refcount_dec_if_one(r); }, 1, 0, nullptr },
		{ "dec_not_one of saturated", (int)SATURATED, [](refcount_t *r) { return (int)refcount_dec_not_one(r); },
		  1, SATURATED, nullptr },
		{ "dec_not_one of 1", 1, [](refcount_t *r) { return (int)refcount_dec_not_one(r); }, 0, 1, nullptr },
		{ "dec_not_one of 5", 5, [](refcount_t *r) { return (int)refcount_dec_not_one(r); }, 1, 4, nullptr },
		/* Its own once-flag: reported although underflow was already. */
		{ "dec_not_one of 0", 0, [](refcount_t *r) { return (int)refcount_dec_not_one(r); }, 1, 0, UNDER },
		{ "unknown kind", 7,
		  [](refcount_t *r) { refcount_warn_saturate(r, (enum refcount_saturation_type)9); return -1; }, -1,
		  SATURATED, UNKNOWN },
	};
	for (int pass = 0; pass < 2; pass++) {
		for (const row &rw : rows) {
			SCOPED_TRACE(std::string(rw.name) + (pass ? " (again)" : ""));
			refcount_t r;
			refcount_set(&r, rw.start);
			host_log.clear();
			int res = rw.op(&r);
			EXPECT_EQ(res, rw.result);
			EXPECT_EQ(refcount_read(&r), rw.after);
			/* Rows sharing a kind: only the first row of the first
			 * pass reports. */
			bool first_of_kind = pass == 0 && rw.msg &&
					     (&rw == &rows[0] || std::string(rw.name) == "inc of max" ||
					      std::string(rw.name) == "inc_not_zero of max" ||
					      std::string(rw.name) == "dec_and_test of 0" ||
					      std::string(rw.name) == "dec of 1" ||
					      std::string(rw.name) == "dec_not_one of 0" ||
					      std::string(rw.name) == "unknown kind");
			if (first_of_kind)
				EXPECT_EQ(occurrences(host_log, rw.msg), 1u) << host_log;
			else
				EXPECT_EQ(host_log.find("refcount_t:"), std::string::npos) << host_log;
		}
	}
}

/* Saturated counts stay saturated under racing increments and decrements. */
TEST(refcount, SaturationIsSticky)
{
	refcount_t r;
	/* Spend the once-flags first: the host's report log is not meant
	 * for concurrent writers. */
	refcount_set(&r, (int)SATURATED);
	refcount_inc(&r);
	(void)refcount_dec_and_test(&r);
	std::vector<std::thread> ts;
	for (int t = 0; t < 4; t++)
		ts.emplace_back([&, t] {
			for (int i = 0; i < 20000; i++) {
				if (t % 2)
					refcount_inc(&r);
				else
					(void)refcount_dec_and_test(&r);
			}
		});
	for (auto &t : ts)
		t.join();
	EXPECT_GE(refcount_read(&r), 0x80000000u);
	EXPECT_FALSE(refcount_dec_and_test(&r));
}

TEST(refcount, DecAndLockTakesLockOnlyAtZero)
{
	DEFINE_SPINLOCK(lock);
	refcount_t r;
	refcount_set(&r, 3);
	/* Held by us: a call that tried to take it would never return. */
	spin_lock(&lock);
	EXPECT_FALSE(refcount_dec_and_lock(&r, &lock));
	EXPECT_EQ(refcount_read(&r), 2u);
	spin_unlock(&lock);

	refcount_set(&r, 1);
	EXPECT_TRUE(refcount_dec_and_lock(&r, &lock));
	EXPECT_TRUE(spin_is_locked(&lock));
	EXPECT_EQ(refcount_read(&r), 0u);
	spin_unlock(&lock);

	unsigned long flags = 0x5a;
	refcount_set(&r, 1);
	/* The saved state is the caller's (interrupts on). */
	EXPECT_TRUE(refcount_dec_and_lock_irqsave(&r, &lock, &flags));
	EXPECT_FALSE(irqs_disabled_flags(flags));
	EXPECT_TRUE(spin_is_locked(&lock));
	spin_unlock_irqrestore(&lock, flags);

	refcount_set(&r, 2);
	EXPECT_FALSE(refcount_dec_and_lock_irqsave(&r, &lock, &flags));
	EXPECT_FALSE(spin_is_locked(&lock));
	EXPECT_EQ(refcount_read(&r), 1u);
}

TEST(refcount, AtomicDecAndLock)
{
	DEFINE_SPINLOCK(lock);
	const struct {
		int start;
		int result;
		int after;
	} cases[] = { { -5, 0, -6 }, { 3, 0, 2 }, { 0, 0, -1 }, { 1, 1, 0 } };
	for (auto &c : cases) {
		atomic_t a = ATOMIC_INIT(c.start);
		EXPECT_EQ(atomic_dec_and_lock(&a, &lock), c.result) << c.start;
		EXPECT_EQ(atomic_read(&a), c.after);
		EXPECT_EQ(spin_is_locked(&lock), (bool)c.result);
		if (c.result)
			spin_unlock(&lock);
	}
	atomic_t a = ATOMIC_INIT(1);
	unsigned long flags;
	EXPECT_EQ(atomic_dec_and_lock_irqsave(&a, &lock, flags), 1);
	spin_unlock_irqrestore(&lock, flags);
}

/* Lookups under the lock take references with inc_not_zero; the final put
 * goes through dec_and_lock.  The object is unpublished and freed exactly
 * once and no lookup ever gets it after its count reached zero. */
TEST(refcount, DecAndLockAgainstLookups)
{
	for (int round = 0; round < 20; round++) {
		DEFINE_SPINLOCK(lock);
		struct obj {
			refcount_t ref;
			bool dead;
		} o{ REFCOUNT_INIT(1), false };
		obj *published = &o;
		std::atomic<int> frees{ 0 }, late{ 0 };
		std::vector<std::thread> ts;
		for (int t = 0; t < 4; t++)
			ts.emplace_back([&] {
				for (int i = 0; i < 2000; i++) {
					obj *got = nullptr;
					spin_lock(&lock);
					if (published && refcount_inc_not_zero(&published->ref))
						got = published;
					spin_unlock(&lock);
					if (!got)
						break;
					if (got->dead)
						late++;
					if (refcount_dec_and_lock(&got->ref, &lock)) {
						got->dead = true;
						published = nullptr;
						frees++;
						spin_unlock(&lock);
					}
				}
			});
		/* The creator's reference goes away while the lookups run. */
		std::this_thread::yield();
		if (refcount_dec_and_lock(&o.ref, &lock)) {
			o.dead = true;
			published = nullptr;
			frees++;
			spin_unlock(&lock);
		}
		for (auto &t : ts)
			t.join();
		EXPECT_EQ(frees.load(), 1);
		EXPECT_EQ(late.load(), 0);
		EXPECT_EQ(refcount_read(&o.ref), 0u);
	}
}

struct kobj {
	struct kref kref;
	int released;
};

void kobj_release(struct kref *k)
{
	container_of(k, kobj, kref)->released++;
}

TEST(kref, ReleaseRunsOnceAtLastPut)
{
	kobj o{ KREF_INIT(1), 0 };
	kref_get(&o.kref);
	EXPECT_EQ(kref_read(&o.kref), 2u);
	EXPECT_EQ(kref_put(&o.kref, kobj_release), 0);
	EXPECT_EQ(o.released, 0);
	EXPECT_EQ(kref_put(&o.kref, kobj_release), 1);
	EXPECT_EQ(o.released, 1);
	EXPECT_EQ(kref_get_unless_zero(&o.kref), 0);

	DEFINE_SPINLOCK(lock);
	kref_init(&o.kref);
	auto release_unlock = [](struct kref *k) {
		container_of(k, kobj, kref)->released++;
	};
	EXPECT_EQ(kref_put_lock(&o.kref, release_unlock, &lock), 1);
	EXPECT_TRUE(spin_is_locked(&lock));
	spin_unlock(&lock);
	EXPECT_EQ(o.released, 2);
}

} // namespace
