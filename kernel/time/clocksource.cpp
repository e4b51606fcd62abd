/* The clock-source registry: registered counters sorted by rating, the
 * choice handed to timekeeping once boot has finished (or when the
 * administrator names one), the counter that times system suspend, and the
 * conversion pairs every time driver shares.  There is no watchdog: counters
 * are never cross-checked and never become unstable at run time. */
#include <vemar/clocksource.h>
#include <vemar/timekeeping.h>
#include <vemar/tick.h>
#include <vemar/mutex.h>
#include <vemar/printk.h>
#include <vemar/string.h>
#include <vemar/bug.h>
#include <vemar/init.h>
#include <vemar/kernel.h>
#include <vemar/errno.h>
#include <vemar/math64.h>
#include <vemar/sprintf.h>

#undef pr_fmt
#define pr_fmt(fmt) "clocksource: " fmt

namespace {

LIST_HEAD(clocksource_list);
DEFINE_MUTEX(clocksource_mutex);
struct clocksource *curr_clocksource;
struct clocksource *suspend_clocksource;
u64 suspend_start;
char override_name[32];
int finished_booting;

struct mutex_guard {
	explicit mutex_guard(struct mutex *m) : m_(m) { mutex_lock(m_); }
	~mutex_guard() { mutex_unlock(m_); }
	mutex_guard(const mutex_guard &) = delete;
	mutex_guard &operator=(const mutex_guard &) = delete;
	struct mutex *m_;
};

void clocksource_enqueue(struct clocksource *cs)
{
	struct list_head *entry = &clocksource_list;
	struct clocksource *tmp;
	/* After every entry rated higher or equal: first come, first chosen. */
	list_for_each_entry(tmp, &clocksource_list, list) {
		if (tmp->rating < cs->rating)
			break;
		entry = &tmp->list;
	}
	list_add(&cs->list, entry);
}

void warn_nonstop_ops(struct clocksource *cs)
{
	if (cs->suspend || cs->resume)
		pr_warn("Nonstop clocksource %s should not supply suspend/resume interfaces\n", cs->name);
}

void __clocksource_suspend_select(struct clocksource *cs)
{
	if (!(cs->flags & CLOCK_SOURCE_SUSPEND_NONSTOP))
		return;
	warn_nonstop_ops(cs);
	if (!suspend_clocksource || cs->rating > suspend_clocksource->rating)
		suspend_clocksource = cs;
}

void clocksource_suspend_select(bool fallback)
{
	struct clocksource *cs, *old = nullptr;
	if (fallback) {
		old = suspend_clocksource;
		suspend_clocksource = nullptr;
	}
	list_for_each_entry(cs, &clocksource_list, list) {
		if (fallback && cs == old)
			continue;
		__clocksource_suspend_select(cs);
	}
}

struct clocksource *clocksource_find_best(bool oneshot, bool skipcur)
{
	struct clocksource *cs;
	if (!finished_booting || list_empty(&clocksource_list))
		return nullptr;
	list_for_each_entry(cs, &clocksource_list, list) {
		if (skipcur && cs == curr_clocksource)
			continue;
		if (oneshot && !(cs->flags & CLOCK_SOURCE_VALID_FOR_HRES))
			continue;
		return cs;
	}
	return nullptr;
}

void __clocksource_select(bool skipcur)
{
	bool oneshot = tick_oneshot_mode_active();
	struct clocksource *best = clocksource_find_best(oneshot, skipcur);
	if (!best)
		return;
	if (override_name[0]) {
		struct clocksource *cs;
		list_for_each_entry(cs, &clocksource_list, list) {
			if (skipcur && cs == curr_clocksource)
				continue;
			if (strcmp(cs->name, override_name) != 0)
				continue;
			if (!(cs->flags & CLOCK_SOURCE_VALID_FOR_HRES) && oneshot) {
				if (cs->flags & CLOCK_SOURCE_UNSTABLE) {
					pr_warn("Override clocksource %s is unstable and not HRT compatible - cannot switch while in HRT/NOHZ mode\n",
						cs->name);
					override_name[0] = 0;
				} else {
					pr_info("Override clocksource %s is not currently HRT compatible - deferring\n",
						cs->name);
				}
			} else {
				best = cs;
			}
			break;
		}
	}
	if (curr_clocksource != best && !timekeeping_notify(best)) {
		pr_info("Switched to clocksource %s\n", best->name);
		curr_clocksource = best;
	}
}

int clocksource_unbind(struct clocksource *cs)
{
	if (cs == curr_clocksource) {
		__clocksource_select(true);
		if (curr_clocksource == cs)
			return -EBUSY;
	}
	if (cs == suspend_clocksource)
		clocksource_suspend_select(true);
	list_del_init(&cs->list);
	return 0;
}

} // namespace

void clocks_calc_mult_shift(u32 *mult, u32 *shift, u32 from, u32 to, u32 maxsec)
{
	u64 tmp;
	u32 sft, sftacc = 32;

	/* The accuracy limit: maxsec seconds of from must still convert in
	 * 64 bits. */
	tmp = ((u64)maxsec * from) >> 32;
	while (tmp) {
		tmp >>= 1;
		sftacc--;
	}
	for (sft = 32; sft > 0; sft--) {
		tmp = (u64)to << sft;
		tmp += from / 2;
		tmp /= from;
		if ((tmp >> sftacc) == 0)
			break;
	}
	*mult = (u32)tmp;
	*shift = sft;
}

u64 clocks_calc_max_nsecs(u32 mult, u32 shift, u32 maxadj, u64 mask, u64 *max_cyc)
{
	u64 max_nsecs, max_cycles;
	max_cycles = ~0ULL / ((u64)mult + maxadj);
	if (max_cycles > mask)
		max_cycles = mask;
	max_nsecs = clocksource_cyc2ns(max_cycles, mult - maxadj, shift);
	if (max_cyc)
		*max_cyc = max_cycles;
	/* Half, as a safety margin. */
	return max_nsecs >> 1;
}

namespace {

u32 clocksource_max_adjustment(struct clocksource *cs)
{
	return (u32)((u64)cs->mult * 11 / 100);
}

bool adj_overflows(struct clocksource *cs)
{
	return ((u64)cs->mult + cs->max_adj < cs->mult) || ((u64)cs->mult + cs->max_adj > 0xffffffffULL) ||
	       (cs->mult < cs->max_adj);
}

} // namespace

void __clocksource_update_freq_scale(struct clocksource *cs, u32 scale, u32 freq)
{
	if (freq) {
		u64 sec = cs->mask;
		sec /= freq;
		sec /= scale;
		if (!sec)
			sec = 1;
		else if (sec > 600 && cs->mask > 0xffffffffULL)
			sec = 600;
		clocks_calc_mult_shift(&cs->mult, &cs->shift, freq, NSEC_PER_SEC / scale, (u32)(sec * scale));
	}

	if (scale && freq && !cs->uncertainty_margin) {
		cs->uncertainty_margin = (u32)(NSEC_PER_SEC / ((u64)scale * freq));
		if (cs->uncertainty_margin < 200000)
			cs->uncertainty_margin = 200000;
	} else if (!cs->uncertainty_margin) {
		cs->uncertainty_margin = 31250000;
	}
	WARN_ON_ONCE(cs->uncertainty_margin < 200000);

	cs->max_adj = clocksource_max_adjustment(cs);
	while (freq && adj_overflows(cs)) {
		cs->mult >>= 1;
		cs->shift--;
		cs->max_adj = clocksource_max_adjustment(cs);
	}
	WARN_ONCE(adj_overflows(cs), "timekeeping: Clocksource %s might overflow on 11%% adjustment\n", cs->name);

	cs->max_idle_ns = clocks_calc_max_nsecs(cs->mult, cs->shift, cs->max_adj, cs->mask, &cs->max_cycles);
	pr_info("%s: mask: 0x%llx max_cycles: 0x%llx, max_idle_ns: %lld ns\n", cs->name,
		(unsigned long long)cs->mask, (unsigned long long)cs->max_cycles, (long long)cs->max_idle_ns);
}

int __clocksource_register_scale(struct clocksource *cs, u32 scale, u32 freq)
{
	if (WARN_ON_ONCE((unsigned int)cs->id >= CSID_MAX))
		cs->id = CSID_GENERIC;
	if ((unsigned int)cs->vdso_mode >= VDSO_CLOCKMODE_MAX) {
		pr_warn("clocksource %s registered with invalid VDSO mode %d. Disabling VDSO support.\n", cs->name,
			(int)cs->vdso_mode);
		cs->vdso_mode = VDSO_CLOCKMODE_NONE;
	}
	__clocksource_update_freq_scale(cs, scale, freq);

	mutex_guard guard(&clocksource_mutex);
	clocksource_enqueue(cs);
	if (cs->flags & CLOCK_SOURCE_IS_CONTINUOUS)
		cs->flags |= CLOCK_SOURCE_VALID_FOR_HRES;
	__clocksource_select(false);
	__clocksource_suspend_select(cs);
	return 0;
}

void clocksource_change_rating(struct clocksource *cs, int rating)
{
	mutex_guard guard(&clocksource_mutex);
	list_del(&cs->list);
	cs->rating = rating;
	clocksource_enqueue(cs);
	__clocksource_select(false);
	clocksource_suspend_select(false);
}

int clocksource_unregister(struct clocksource *cs)
{
	mutex_guard guard(&clocksource_mutex);
	if (!list_empty(&cs->list) && cs->list.next)
		return clocksource_unbind(cs);
	return 0;
}

void clocksource_suspend(void)
{
	struct clocksource *cs;
	list_for_each_entry_reverse(cs, &clocksource_list, list)
		if (cs->suspend)
			cs->suspend(cs);
}

void clocksource_resume(void)
{
	struct clocksource *cs;
	list_for_each_entry(cs, &clocksource_list, list)
		if (cs->resume)
			cs->resume(cs);
}

void clocksource_start_suspend_timing(struct clocksource *cs, u64 start_cycles)
{
	if (!suspend_clocksource)
		return;
	if (suspend_clocksource == cs) {
		suspend_start = start_cycles;
		return;
	}
	if (suspend_clocksource->enable && suspend_clocksource->enable(suspend_clocksource)) {
		WARN_ONCE(1, "clocksource: Failed to enable the non-suspend-able clocksource.\n");
		return;
	}
	suspend_start = suspend_clocksource->read(suspend_clocksource);
}

u64 clocksource_stop_suspend_timing(struct clocksource *cs, u64 cycle_now)
{
	u64 now, nsec = 0;
	if (!suspend_clocksource)
		return 0;
	now = suspend_clocksource == cs ? cycle_now : suspend_clocksource->read(suspend_clocksource);
	if (now > suspend_start) {
		u64 delta = (now - suspend_start) & suspend_clocksource->mask;
		nsec = (u64)(((unsigned __int128)delta * suspend_clocksource->mult) >> suspend_clocksource->shift);
	}
	if (suspend_clocksource != cs && suspend_clocksource->disable)
		suspend_clocksource->disable(suspend_clocksource);
	return nsec;
}

int __init clocksource_done_booting(void)
{
	mutex_guard guard(&clocksource_mutex);
	curr_clocksource = clocksource_default_clock();
	finished_booting = 1;
	__clocksource_select(false);
	return 0;
}
fs_initcall(clocksource_done_booting);

ssize_t sysfs_get_uname(const char *buf, char *dst, size_t cnt)
{
	size_t ret = cnt;
	if (!cnt || cnt >= 32)
		return -EINVAL;
	if (buf[cnt - 1] == '\n')
		cnt--;
	if (cnt > 0)
		memcpy(dst, buf, cnt);
	dst[cnt] = 0;
	return (ssize_t)ret;
}

ssize_t clocksource_override_store(const char *buf, size_t count)
{
	mutex_guard guard(&clocksource_mutex);
	ssize_t ret = sysfs_get_uname(buf, override_name, count);
	if (ret >= 0)
		__clocksource_select(false);
	return ret;
}

ssize_t clocksource_current_show(char *buf, size_t size)
{
	mutex_guard guard(&clocksource_mutex);
	return snprintf(buf, size, "%s\n", curr_clocksource ? curr_clocksource->name : "");
}

ssize_t clocksource_available_show(char *buf, size_t size)
{
	mutex_guard guard(&clocksource_mutex);
	struct clocksource *cs;
	size_t count = 0;
	bool oneshot = tick_oneshot_mode_active();
	size_t limit = size < 4096 ? size : 4096;
	list_for_each_entry(cs, &clocksource_list, list) {
		if (oneshot && !(cs->flags & CLOCK_SOURCE_VALID_FOR_HRES))
			continue;
		if (count + 1 < limit)
			count += (size_t)snprintf(buf + count, limit - count - 1, "%s ", cs->name);
		if (count > limit - 2)
			count = limit - 2;
	}
	count += (size_t)snprintf(buf + count, limit - count, "\n");
	return (ssize_t)count;
}

ssize_t clocksource_unbind_store(const char *buf, size_t count)
{
	char name[32];
	ssize_t ret = sysfs_get_uname(buf, name, count);
	if (ret < 0)
		return ret;
	struct clocksource *cs;
	mutex_guard guard(&clocksource_mutex);
	ret = -ENODEV;
	list_for_each_entry(cs, &clocksource_list, list) {
		if (strcmp(cs->name, name))
			continue;
		ret = clocksource_unbind(cs);
		break;
	}
	return ret ? ret : (ssize_t)count;
}

namespace {

int __init boot_override_clocksource(char *str)
{
	mutex_guard guard(&clocksource_mutex);
	if (str)
		strscpy(override_name, str, sizeof(override_name));
	return 1;
}

int __init boot_override_clock(char *str)
{
	if (!strcmp(str, "pmtmr")) {
		pr_warn("clock=pmtmr is deprecated - use clocksource=acpi_pm\n");
		return boot_override_clocksource((char *)"acpi_pm");
	}
	pr_warn("clock= boot option is deprecated - use clocksource=xyz\n");
	return boot_override_clocksource(str);
}

} // namespace

__setup("clocksource=", boot_override_clocksource);
__setup("clock=", boot_override_clock);

/* Time counters. */
void timecounter_init(struct timecounter *tc, const struct cyclecounter *cc, u64 start_tstamp)
{
	tc->cc = cc;
	tc->cycle_last = cc->read(cc);
	tc->nsec = start_tstamp;
	tc->mask = (1ULL << cc->shift) - 1;
	tc->frac = 0;
}

u64 timecounter_read(struct timecounter *tc)
{
	u64 now = tc->cc->read(tc->cc);
	u64 delta = (now - tc->cycle_last) & tc->cc->mask;
	u64 t = tc->frac + delta * tc->cc->mult;
	tc->frac = t & tc->mask;
	tc->nsec += t >> tc->cc->shift;
	tc->cycle_last = now;
	return tc->nsec;
}

u64 timecounter_cyc2time(const struct timecounter *tc, u64 cycle_tstamp)
{
	const struct cyclecounter *cc = tc->cc;
	u64 delta = (cycle_tstamp - tc->cycle_last) & cc->mask;
	if (delta > cc->mask / 2) {
		delta = (tc->cycle_last - cycle_tstamp) & cc->mask;
		return tc->nsec - ((delta * cc->mult - tc->frac) >> cc->shift);
	}
	return tc->nsec + ((tc->frac + delta * cc->mult) >> cc->shift);
}
