/* Clock sources: free-running counters that timekeeping reads between
 * ticks.  Drivers register them with a rating; the registry
 * (kernel/time/clocksource.cpp) picks the best once boot has finished and
 * hands it to timekeeping.  "jiffies" is the default clock. */
#pragma once

#include <vemar/types.h>
#include <vemar/list.h>

struct module;

enum clocksource_ids {
	CSID_GENERIC = 0,
	CSID_ARM_ARCH_COUNTER,
	CSID_MAX,
};

enum vdso_clock_mode {
	VDSO_CLOCKMODE_NONE = 0,
	VDSO_CLOCKMODE_ARCHTIMER,
	VDSO_CLOCKMODE_ARCHTIMER_NOCOMPAT,
	VDSO_CLOCKMODE_MAX,
};

#define CLOCK_SOURCE_IS_CONTINUOUS 0x01UL
#define CLOCK_SOURCE_VALID_FOR_HRES 0x20UL
#define CLOCK_SOURCE_UNSTABLE 0x40UL
#define CLOCK_SOURCE_SUSPEND_NONSTOP 0x80UL

struct clocksource {
	u64 (*read)(struct clocksource *cs);
	u64 mask;
	u32 mult;
	u32 shift;
	u64 max_idle_ns;
	u32 max_adj;
	u32 uncertainty_margin;
	u64 max_cycles;
	const char *name;
	struct list_head list;
	int rating;
	enum clocksource_ids id;
	enum vdso_clock_mode vdso_mode;
	unsigned long flags;
	int (*enable)(struct clocksource *cs);
	void (*disable)(struct clocksource *cs);
	void (*suspend)(struct clocksource *cs);
	void (*resume)(struct clocksource *cs);
	void (*mark_unstable)(struct clocksource *cs);
	void (*tick_stable)(struct clocksource *cs);
	struct module *owner;
};

#define CLOCKSOURCE_MASK(bits) ((u64)((bits) < 64 ? ((1ULL << (bits)) - 1) : ~0ULL))

/* A driver's own nanosecond clock on a counter. */
struct cyclecounter {
	u64 (*read)(const struct cyclecounter *cc);
	u64 mask;
	u32 mult;
	u32 shift;
};

struct timecounter {
	const struct cyclecounter *cc;
	u64 cycle_last;
	u64 nsec;
	u64 mask;
	u64 frac;
};

__BEGIN_DECLS
int __clocksource_register_scale(struct clocksource *cs, u32 scale, u32 freq);
void __clocksource_update_freq_scale(struct clocksource *cs, u32 scale, u32 freq);
int clocksource_unregister(struct clocksource *cs);
void clocksource_change_rating(struct clocksource *cs, int rating);
void clocks_calc_mult_shift(u32 *mult, u32 *shift, u32 from, u32 to, u32 maxsec);
u64 clocks_calc_max_nsecs(u32 mult, u32 shift, u32 maxadj, u64 mask, u64 *max_cycles);
void clocksource_suspend(void);
void clocksource_resume(void);
void clocksource_start_suspend_timing(struct clocksource *cs, u64 start_cycles);
u64 clocksource_stop_suspend_timing(struct clocksource *cs, u64 now);
struct clocksource *clocksource_default_clock(void);
ssize_t sysfs_get_uname(const char *buf, char *dst, size_t cnt);
/* The administrator's choice (the current_clocksource file). */
ssize_t clocksource_override_store(const char *buf, size_t count);
ssize_t clocksource_current_show(char *buf, size_t size);
ssize_t clocksource_available_show(char *buf, size_t size);
ssize_t clocksource_unbind_store(const char *buf, size_t count);
int clocksource_done_booting(void);
int init_jiffies_clocksource(void);

void timecounter_init(struct timecounter *tc, const struct cyclecounter *cc, u64 start_tstamp);
u64 timecounter_read(struct timecounter *tc);
u64 timecounter_cyc2time(const struct timecounter *tc, u64 cycle_tstamp);
__END_DECLS

static inline int clocksource_register_hz(struct clocksource *cs, u32 hz)
{
	return __clocksource_register_scale(cs, 1, hz);
}
static inline int clocksource_register_khz(struct clocksource *cs, u32 khz)
{
	return __clocksource_register_scale(cs, 1000, khz);
}
static inline int __clocksource_register(struct clocksource *cs)
{
	return __clocksource_register_scale(cs, 1, 0);
}
static inline s64 clocksource_cyc2ns(u64 cycles, u32 mult, u32 shift)
{
	return (s64)((cycles * mult) >> shift);
}
