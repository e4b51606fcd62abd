/* Static keys: the enable count with its lock-free fast paths, the slow
 * paths that patch every test site of a key under jump_label_mutex, the
 * postponed (rate-limited) disable, and the boot-time sort of the image's
 * jump table by key so that a key's sites are one run of entries.
 *
 * The count is -1 while the first enable patches: concurrent enablers then
 * queue on the mutex, so none returns before the code is patched. */
#include <vemar/jump_label.h>
#include <vemar/bug.h>
#include <vemar/cpu.h>
#include <vemar/extable.h>
#include <vemar/init.h>
#include <vemar/mutex.h>
#include <vemar/printk.h>
#include <vemar/sort.h>
#include <vemar/workqueue.h>

/* The image's table and its init text (the linker script's bounds). */
extern "C" struct jump_entry __start___jump_table[] __attribute__((weak));
extern "C" struct jump_entry __stop___jump_table[] __attribute__((weak));
extern "C" char __inittext_begin[] __attribute__((weak));
extern "C" char __inittext_end[] __attribute__((weak));

bool static_key_initialized;

namespace {

DEFINE_MUTEX(jump_label_mutex);

struct jump_entry *static_key_entries(struct static_key *key)
{
	WARN_ON_ONCE(key->sites & JUMP_TYPE_LINKED);
	return (struct jump_entry *)(key->sites & ~JUMP_TYPE_MASK);
}

void static_key_set_entries(struct static_key *key, struct jump_entry *entries)
{
	unsigned long type = key->sites & JUMP_TYPE_MASK;
	key->sites = (unsigned long)entries | type;
}

void check_initialized(const char *fn, struct static_key *key)
{
	WARN(!static_key_initialized, "%s(): static key '%pS' used before call to jump_label_init()", fn, key);
}

/* 1: write the branch; 0: write the no-op. */
enum jump_label_type jump_label_type(struct jump_entry *entry)
{
	/* -1 (the first enable, patching now) counts as on. */
	bool enabled = static_key_count(jump_entry_key(entry)) > 0;
	bool branch = jump_entry_is_branch(entry);
	return (enum jump_label_type)(enabled ^ branch);
}

bool jump_entry_in_init(unsigned long addr)
{
	return __inittext_begin && addr >= (unsigned long)__inittext_begin && addr < (unsigned long)__inittext_end;
}

bool jump_label_can_update(struct jump_entry *entry, bool init)
{
	/* Init entries only while their text is still there. */
	if (!init && jump_entry_is_init(entry))
		return false;
	unsigned long code = jump_entry_code(entry);
	if (!kernel_text_address(code) && !init_kernel_text(code)) {
		if (!jump_entry_is_init(entry))
			WARN_ONCE(1, "can't patch jump_label at %pS", (void *)code);
		return false;
	}
	return true;
}

void __jump_label_update(struct static_key *key, struct jump_entry *entry, struct jump_entry *stop, bool init)
{
	for (; entry < stop && jump_entry_key(entry) == key; entry++) {
		if (jump_label_can_update(entry, init))
			arch_jump_label_transform(entry, jump_label_type(entry));
	}
}

/* Every site of the key, under jump_label_mutex.  Without loadable code
 * units every key lives in the image and its sites in the image's table. */
void jump_label_update(struct static_key *key)
{
	struct jump_entry *entry = static_key_entries(key);
	if (!entry)
		return;
	bool init = system_state < SYSTEM_RUNNING;
	__jump_label_update(key, entry, __stop___jump_table, init);
}

int jump_label_cmp(const void *a, const void *b)
{
	auto *ja = static_cast<const struct jump_entry *>(a);
	auto *jb = static_cast<const struct jump_entry *>(b);
	unsigned long ka = (unsigned long)jump_entry_key(ja), kb = (unsigned long)jump_entry_key(jb);
	if (ka != kb)
		return ka < kb ? -1 : 1;
	unsigned long ca = jump_entry_code(ja), cb = jump_entry_code(jb);
	if (ca != cb)
		return ca < cb ? -1 : 1;
	return 0;
}

/* Entries are self-relative: moving one by delta bytes moves its three
 * offsets by -delta. */
void jump_label_swap(void *a, void *b, int)
{
	auto *ja = static_cast<struct jump_entry *>(a);
	auto *jb = static_cast<struct jump_entry *>(b);
	long delta = (long)((unsigned long)a - (unsigned long)b);
	struct jump_entry tmp = *ja;
	ja->code = jb->code - (s32)delta;
	ja->target = jb->target - (s32)delta;
	ja->key = jb->key - delta;
	jb->code = tmp.code + (s32)delta;
	jb->target = tmp.target + (s32)delta;
	jb->key = tmp.key + delta;
}

void jump_label_sort_entries(struct jump_entry *start, struct jump_entry *stop)
{
	size_t n = (size_t)(stop - start);
	sort(start, n, sizeof(*start), jump_label_cmp, jump_label_swap);
}

void static_key_enable_locked(struct static_key *key)
{
	/* Under the mutex: only a 0 count patches. */
	if (atomic_read(&key->enable_count) == 0) {
		atomic_set(&key->enable_count, -1);
		jump_label_update(key);
		atomic_set_release(&key->enable_count, 1);
	}
}

} // namespace

void jump_label_lock(void)
{
	mutex_lock(&jump_label_mutex);
}

void jump_label_unlock(void)
{
	mutex_unlock(&jump_label_mutex);
}

int static_key_count(struct static_key *key)
{
	int n = atomic_read(&key->enable_count);
	return n < 0 ? 1 : n;
}

void static_key_slow_inc_cpuslocked(struct static_key *key)
{
	check_initialized(__func__, key);
	lockdep_assert_cpus_held();
	/* Fast path: another request while the key is on. */
	for (int v = atomic_read(&key->enable_count); v > 0;) {
		if (atomic_try_cmpxchg(&key->enable_count, &v, v + 1))
			return;
	}
	jump_label_lock();
	if (atomic_read(&key->enable_count) == 0)
		static_key_enable_locked(key);
	else
		atomic_inc(&key->enable_count);
	jump_label_unlock();
}

void static_key_slow_inc(struct static_key *key)
{
	cpus_read_lock();
	static_key_slow_inc_cpuslocked(key);
	cpus_read_unlock();
}

void static_key_slow_dec_cpuslocked(struct static_key *key)
{
	check_initialized(__func__, key);
	lockdep_assert_cpus_held();
	/* Without the mutex unless this is the last request. */
	for (int v = atomic_read(&key->enable_count); v != 1;) {
		if (v <= 0) {
			WARN(1, "jump label: negative count!\n");
			return;
		}
		if (atomic_try_cmpxchg(&key->enable_count, &v, v - 1))
			return;
	}
	jump_label_lock();
	if (atomic_dec_and_test(&key->enable_count))
		jump_label_update(key);
	jump_label_unlock();
}

void static_key_slow_dec(struct static_key *key)
{
	cpus_read_lock();
	static_key_slow_dec_cpuslocked(key);
	cpus_read_unlock();
}

void static_key_enable_cpuslocked(struct static_key *key)
{
	check_initialized(__func__, key);
	lockdep_assert_cpus_held();
	if (atomic_read(&key->enable_count) > 0) {
		WARN_ON_ONCE(atomic_read(&key->enable_count) != 1);
		return;
	}
	jump_label_lock();
	static_key_enable_locked(key);
	jump_label_unlock();
}

void static_key_enable(struct static_key *key)
{
	cpus_read_lock();
	static_key_enable_cpuslocked(key);
	cpus_read_unlock();
}

void static_key_disable_cpuslocked(struct static_key *key)
{
	check_initialized(__func__, key);
	lockdep_assert_cpus_held();
	if (atomic_read(&key->enable_count) != 1) {
		WARN_ON_ONCE(atomic_read(&key->enable_count) != 0);
		return;
	}
	jump_label_lock();
	if (atomic_cmpxchg(&key->enable_count, 1, 0) == 1)
		jump_label_update(key);
	jump_label_unlock();
}

void static_key_disable(struct static_key *key)
{
	cpus_read_lock();
	static_key_disable_cpuslocked(key);
	cpus_read_unlock();
}

void jump_label_update_timeout(struct work_item *work)
{
	struct deferred_static_key *key = container_of(work, struct deferred_static_key, work.work);
	static_key_slow_dec(&key->key);
}

void jump_label_rate_limit(struct deferred_static_key *key, unsigned long rl)
{
	check_initialized(__func__, &key->key);
	key->timeout = rl;
	INIT_DELAYED_WORK(&key->work, jump_label_update_timeout);
}

void __static_key_slow_dec_deferred(struct static_key *key, struct delayed_work *work, unsigned long timeout)
{
	check_initialized(__func__, key);
	/* Not the last request: drop it now.  The last one waits. */
	for (int v = atomic_read(&key->enable_count); v > 1;) {
		if (atomic_try_cmpxchg(&key->enable_count, &v, v - 1))
			return;
	}
	queue_delayed_work(system_wq, work, timeout);
}

void __static_key_deferred_flush(void *key, struct delayed_work *work)
{
	check_initialized(__func__, static_cast<struct static_key *>(key));
	flush_delayed_work(work);
}

/* The architecture's hook for sites left as no-ops needs nothing here; no
 * code unit but the image exists to apply it to. */
void jump_label_apply_nops(struct module *)
{
}

int jump_label_text_reserved(void *start, void *end)
{
	for (struct jump_entry *e = __start___jump_table; e < __stop___jump_table; e++) {
		unsigned long code = jump_entry_code(e);
		if (code <= (unsigned long)end && code + JUMP_LABEL_NOP_SIZE > (unsigned long)start)
			return 1;
	}
	return 0;
}

void __init jump_label_init(void)
{
	if (static_key_initialized)
		return;
	struct jump_entry *start = __start___jump_table, *stop = __stop___jump_table;

	cpus_read_lock();
	jump_label_lock();
	jump_label_sort_entries(start, stop);

	struct static_key *key = nullptr;
	for (struct jump_entry *iter = start; iter < stop; iter++) {
		struct static_key *iterk = jump_entry_key(iter);
		jump_entry_set_init(iter, jump_entry_in_init(jump_entry_code(iter)));
		if (iterk == key)
			continue;
		key = iterk;
		static_key_set_entries(key, iter);
	}
	static_key_initialized = true;
	jump_label_unlock();
	cpus_read_unlock();
}
