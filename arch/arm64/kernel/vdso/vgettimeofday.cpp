/* The vDSO's clock functions: they read the time records of the "[vvar]"
 * page and the virtual counter, and fall back to the system call when the
 * records say the counter may not be read from user space. */
typedef unsigned int u32;
typedef int s32;
typedef unsigned long u64;
typedef long s64;

namespace {

struct vdso_timestamp {
	u64 sec;
	u64 nsec;
};

struct vdso_data {
	u32 seq;
	s32 mode;
	u64 last_cycles;
	u64 mask;
	u32 mult;
	u32 shift;
	struct vdso_timestamp clock_times[12];
	s32 zone_west;
	s32 zone_dst;
	u32 resolution;
	u32 reserved;
};
static_assert(sizeof(struct vdso_data) == 240);
static_assert(__builtin_offsetof(struct vdso_data, clock_times) == 0x20);
static_assert(__builtin_offsetof(struct vdso_data, zone_west) == 0xe0);

struct kernel_timespec {
	s64 tv_sec;
	long tv_nsec;
};
struct kernel_timeval {
	s64 tv_sec;
	long tv_usec;
};
struct kernel_timezone {
	int tz_minuteswest;
	int tz_dsttime;
};

constexpr s32 VDSO_CLOCKMODE_NONE = 0;
constexpr s32 VDSO_CLOCKMODE_TIMENS = 0x7fffffff;
constexpr u32 CLOCK_REALTIME = 0, CLOCK_MONOTONIC = 1, CLOCK_MONOTONIC_RAW = 4, CLOCK_REALTIME_COARSE = 5,
	      CLOCK_MONOTONIC_COARSE = 6, CLOCK_BOOTTIME = 7, CLOCK_TAI = 11;
constexpr u64 NSEC_PER_SEC = 1000000000UL;
constexpr u64 TICK_NSEC = 3333333UL;

/* Hidden: reached PC-relative, never through a GOT entry, which nothing
 * relocates in this image. */
extern "C" const struct vdso_data _vdso_data[] __attribute__((visibility("hidden")));

inline const struct vdso_data *vvar_page(int page)
{
	return reinterpret_cast<const struct vdso_data *>(reinterpret_cast<const char *>(_vdso_data) + page * 4096);
}

inline long syscall2(long nr, long a0, long a1)
{
	register long x8 __asm__("x8") = nr;
	register long x0 __asm__("x0") = a0;
	register long x1 __asm__("x1") = a1;
	__asm__ volatile("svc #0" : "+r"(x0) : "r"(x8), "r"(x1) : "memory");
	return x0;
}

inline u32 read_seq(const struct vdso_data *vd)
{
	return __atomic_load_n(&vd->seq, __ATOMIC_RELAXED);
}

inline void smp_rmb()
{
	__asm__ volatile("dmb ishld" ::: "memory");
}

inline u64 read_counter()
{
	u64 cnt, tmp;
	/* The ISB keeps the read from running ahead; the fake dependency
	 * orders it before the loads that follow. */
	__asm__ volatile("isb\n\tmrs %0, cntvct_el0\n\teor %1, %0, %0\n\tadd %1, sp, %1\n\tldr xzr, [%1]"
			 : "=r"(cnt), "=r"(tmp)
			 :
			 : "memory");
	return cnt;
}

inline void normalise(u64 &sec, u64 &ns)
{
	while (ns >= NSEC_PER_SEC) {
		ns -= NSEC_PER_SEC;
		sec++;
	}
}

/* A high-resolution clock from record vd; false: use the system call. */
bool do_hres(const struct vdso_data *vd, u32 clk, struct kernel_timespec *ts);

bool do_hres_timens(const struct vdso_data *ns_page, u32 clk, struct kernel_timespec *ts)
{
	const struct vdso_data *real = vvar_page(1) + (clk == CLOCK_MONOTONIC_RAW ? 1 : 0);
	if (!do_hres(real, clk, ts))
		return false;
	u64 sec = (u64)ts->tv_sec + ns_page->clock_times[clk].sec;
	u64 ns = (u64)ts->tv_nsec + ns_page->clock_times[clk].nsec;
	normalise(sec, ns);
	ts->tv_sec = (s64)sec;
	ts->tv_nsec = (long)ns;
	return true;
}

bool do_hres(const struct vdso_data *vd, u32 clk, struct kernel_timespec *ts)
{
	u64 sec, ns;
	u32 seq;
	do {
		while ((seq = read_seq(vd)) & 1) {
			if (vd->mode == VDSO_CLOCKMODE_TIMENS)
				return do_hres_timens(vd - (clk == CLOCK_MONOTONIC_RAW ? 1 : 0), clk, ts);
			__asm__ volatile("yield" ::: "memory");
		}
		smp_rmb();
		if (vd->mode == VDSO_CLOCKMODE_NONE)
			return false;
		u64 cycles = read_counter();
		ns = vd->clock_times[clk].nsec;
		ns += ((cycles - vd->last_cycles) & vd->mask) * vd->mult;
		ns >>= vd->shift;
		sec = vd->clock_times[clk].sec;
		smp_rmb();
	} while (seq != read_seq(vd));
	normalise(sec, ns);
	ts->tv_sec = (s64)sec;
	ts->tv_nsec = (long)ns;
	return true;
}

bool do_coarse(const struct vdso_data *vd, u32 clk, struct kernel_timespec *ts)
{
	u32 seq;
	do {
		while ((seq = read_seq(vd)) & 1) {
			if (vd->mode == VDSO_CLOCKMODE_TIMENS) {
				const struct vdso_data *real = vvar_page(1);
				if (!do_coarse(real, clk, ts))
					return false;
				u64 sec = (u64)ts->tv_sec + vd->clock_times[clk].sec;
				u64 ns = (u64)ts->tv_nsec + vd->clock_times[clk].nsec;
				normalise(sec, ns);
				ts->tv_sec = (s64)sec;
				ts->tv_nsec = (long)ns;
				return true;
			}
			__asm__ volatile("yield" ::: "memory");
		}
		smp_rmb();
		ts->tv_sec = (s64)vd->clock_times[clk].sec;
		ts->tv_nsec = (long)vd->clock_times[clk].nsec;
		smp_rmb();
	} while (seq != read_seq(vd));
	return true;
}

inline bool hres_clock(u32 clk)
{
	return clk == CLOCK_REALTIME || clk == CLOCK_MONOTONIC || clk == CLOCK_BOOTTIME || clk == CLOCK_TAI;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int __kernel_clock_gettime(int clock, struct kernel_timespec *ts)
{
	u32 clk = (u32)clock;
	if (clk < 16) {
		const struct vdso_data *vd = vvar_page(0);
		if (hres_clock(clk) && do_hres(vd, clk, ts))
			return 0;
		if (clk == CLOCK_MONOTONIC_RAW && do_hres(vd + 1, clk, ts))
			return 0;
		if ((clk == CLOCK_REALTIME_COARSE || clk == CLOCK_MONOTONIC_COARSE) && do_coarse(vd, clk, ts))
			return 0;
	}
	return (int)syscall2(113, clock, (long)ts);
}

extern "C" __attribute__((visibility("default"))) int __kernel_gettimeofday(struct kernel_timeval *tv, struct kernel_timezone *tz)
{
	if (tv) {
		struct kernel_timespec ts;
		if (!do_hres(vvar_page(0), CLOCK_REALTIME, &ts))
			return (int)syscall2(169, (long)tv, (long)tz);
		tv->tv_sec = ts.tv_sec;
		tv->tv_usec = ts.tv_nsec / 1000;
	}
	if (tz) {
		const struct vdso_data *vd = vvar_page(0);
		if (vd->mode == VDSO_CLOCKMODE_TIMENS)
			vd = vvar_page(1);
		tz->tz_minuteswest = vd->zone_west;
		tz->tz_dsttime = vd->zone_dst;
	}
	return 0;
}

extern "C" __attribute__((visibility("default"))) int __kernel_clock_getres(int clock, struct kernel_timespec *res)
{
	u32 clk = (u32)clock;
	u64 ns;
	if (clk < 16 && (hres_clock(clk) || clk == CLOCK_MONOTONIC_RAW)) {
		const struct vdso_data *vd = vvar_page(0);
		if (vd->mode == VDSO_CLOCKMODE_TIMENS)
			vd = vvar_page(1);
		ns = __atomic_load_n(&vd->resolution, __ATOMIC_RELAXED);
	} else if (clk == CLOCK_REALTIME_COARSE || clk == CLOCK_MONOTONIC_COARSE) {
		ns = TICK_NSEC;
	} else {
		return (int)syscall2(114, clock, (long)res);
	}
	if (res) {
		res->tv_sec = 0;
		res->tv_nsec = (long)ns;
	}
	return 0;
}
