/* Static keys on the machine: the test site's instruction read back from
 * the text after each change (a NOP while off, a B to the out-of-line
 * path while on), the enable count's rules, and the postponed disable. */
#include <vemar/ktest.h>
#include <vemar/jump_label.h>
#include <vemar/delay.h>
#include <asm/insn.h>

__BEGIN_DECLS
extern struct jump_entry __start___jump_table[], __stop___jump_table[];
__END_DECLS

namespace {

DEFINE_STATIC_KEY_FALSE(kt_key);
DEFINE_STATIC_KEY_TRUE(kt_true_key);
struct deferred_static_key kt_deferred;

noinline int kt_site(void)
{
	if (static_branch_unlikely(&kt_key))
		return 1;
	return 0;
}

noinline int kt_true_site(void)
{
	if (static_branch_likely(&kt_true_key))
		return 1;
	return 0;
}

noinline int kt_deferred_site(void)
{
	if (static_branch_unlikely((struct static_key_false *)&kt_deferred.key))
		return 1;
	return 0;
}

/* The key's (first) site, from the sorted table. */
struct jump_entry *site_of(struct static_key *key)
{
	for (struct jump_entry *e = __start___jump_table; e < __stop___jump_table; e++)
		if (jump_entry_key(e) == key)
			return e;
	return nullptr;
}

u32 insn_at(struct jump_entry *e)
{
	u32 insn = 0;
	aarch64_insn_read((void *)jump_entry_code(e), &insn);
	return insn;
}

u32 branch_of(struct jump_entry *e)
{
	return aarch64_insn_gen_branch_imm(jump_entry_code(e), jump_entry_target(e), AARCH64_INSN_BRANCH_NOLINK);
}

struct result {
	int failures;
	u32 seen[8];
	int site[8];
	int count[4];
};

int patch_steps(void *arg)
{
	auto *r = static_cast<result *>(arg);
	struct jump_entry *e = site_of(&kt_key.key);
	if (!e) {
		r->failures = 1;
		return 0;
	}
	r->seen[0] = insn_at(e);
	r->site[0] = kt_site();
	/* Two enables and one disable leave the branch; the second disable
	 * restores the NOP. */
	static_branch_inc(&kt_key);
	static_branch_inc(&kt_key);
	r->count[0] = static_key_count(&kt_key.key);
	static_branch_dec(&kt_key);
	r->seen[1] = insn_at(e);
	r->site[1] = kt_site();
	static_branch_dec(&kt_key);
	r->seen[2] = insn_at(e);
	r->site[2] = kt_site();
	/* Enable twice, one disable: off. */
	static_branch_enable(&kt_key);
	static_branch_enable(&kt_key);
	r->count[1] = static_key_count(&kt_key.key);
	static_branch_disable(&kt_key);
	r->seen[3] = insn_at(e);
	r->site[3] = kt_site();
	r->count[2] = static_key_count(&kt_key.key);

	/* A default-true key tested as likely: NOP while on, branch once off. */
	struct jump_entry *t = site_of(&kt_true_key.key);
	r->seen[4] = t ? insn_at(t) : 0;
	r->site[4] = kt_true_site();
	static_branch_disable(&kt_true_key);
	r->seen[5] = t ? insn_at(t) : 0;
	r->site[5] = kt_true_site();
	static_branch_enable(&kt_true_key);
	r->site[6] = kt_true_site();
	return 0;
}

int deferred_steps(void *arg)
{
	auto *r = static_cast<result *>(arg);
	jump_label_rate_limit(&kt_deferred, 5);
	static_key_slow_inc(&kt_deferred.key);
	__static_key_slow_dec_deferred(&kt_deferred.key, &kt_deferred.work, kt_deferred.timeout);
	/* Still patched until the timeout has passed. */
	r->site[0] = kt_deferred_site();
	/* A new request within the timeout keeps it on after the postponed
	 * disable has run. */
	static_key_slow_inc(&kt_deferred.key);
	__static_key_deferred_flush(&kt_deferred.key, &kt_deferred.work);
	r->site[1] = kt_deferred_site();
	__static_key_slow_dec_deferred(&kt_deferred.key, &kt_deferred.work, kt_deferred.timeout);
	__static_key_deferred_flush(&kt_deferred.key, &kt_deferred.work);
	r->site[2] = kt_deferred_site();
	r->count[0] = static_key_count(&kt_deferred.key);
	return 0;
}

} // namespace

KTEST(jump_label, site_instruction_follows_the_key)
{
	KT_ASSERT(static_key_initialized);
	result r = {};
	KT_ASSERT(ktest_run_in_thread(patch_steps, &r));
	KT_ASSERT(r.failures == 0);
	struct jump_entry *e = site_of(&kt_key.key);
	KT_EXPECT_EQ(r.seen[0], AARCH64_INSN_NOP);
	KT_EXPECT_EQ(r.site[0], 0);
	KT_EXPECT_EQ(r.count[0], 2);
	KT_EXPECT_EQ(r.seen[1], branch_of(e));
	KT_EXPECT(aarch64_insn_is_b(r.seen[1]));
	KT_EXPECT_EQ(r.site[1], 1);
	KT_EXPECT_EQ(r.seen[2], AARCH64_INSN_NOP);
	KT_EXPECT_EQ(r.site[2], 0);
	KT_EXPECT_EQ(r.count[1], 1);
	KT_EXPECT_EQ(r.seen[3], AARCH64_INSN_NOP);
	KT_EXPECT_EQ(r.site[3], 0);
	KT_EXPECT_EQ(r.count[2], 0);

	struct jump_entry *t = site_of(&kt_true_key.key);
	KT_ASSERT(t);
	KT_EXPECT_EQ(r.seen[4], AARCH64_INSN_NOP);
	KT_EXPECT_EQ(r.site[4], 1);
	KT_EXPECT_EQ(r.seen[5], branch_of(t));
	KT_EXPECT_EQ(r.site[5], 0);
	KT_EXPECT_EQ(r.site[6], 1);
}

KTEST(jump_label, table_sorted_by_key_then_site)
{
	unsigned long n = 0;
	for (struct jump_entry *e = __start___jump_table; e + 1 < __stop___jump_table; e++, n++) {
		unsigned long k0 = (unsigned long)jump_entry_key(e), k1 = (unsigned long)jump_entry_key(e + 1);
		KT_ASSERT(k0 < k1 || (k0 == k1 && jump_entry_code(e) < jump_entry_code(e + 1)));
	}
	KT_EXPECT(n >= 2);
	/* The key points at its first entry. */
	KT_EXPECT_EQ(kt_key.key.sites & ~JUMP_TYPE_MASK, (unsigned long)site_of(&kt_key.key));
	KT_EXPECT_EQ(kt_true_key.key.sites & JUMP_TYPE_TRUE, JUMP_TYPE_TRUE);
	KT_EXPECT(jump_label_text_reserved((void *)jump_entry_code(site_of(&kt_key.key)),
					   (void *)jump_entry_code(site_of(&kt_key.key))));
}

KTEST(jump_label, deferred_disable_waits_for_its_timeout)
{
	result r = {};
	KT_ASSERT(ktest_run_in_thread(deferred_steps, &r));
	KT_EXPECT_EQ(r.site[0], 1);
	KT_EXPECT_EQ(r.site[1], 1);
	KT_EXPECT_EQ(r.site[2], 0);
	KT_EXPECT_EQ(r.count[0], 0);
}
