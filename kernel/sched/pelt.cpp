/* Per-entity load tracking: time is cut into periods of 1024 units of
 * 1024 ns, and a period k periods back weighs y^k with y^32 = 1/2.  Each
 * signal is a sum kept in step with that decay and an average derived from
 * it when a period boundary passes.  All updates of a queue and its
 * entities run under the run-queue lock. */
#include "pelt.h"

/* floor((2^32 - 1) * y^n), y = 0.5^(1/32). */
const u32 runnable_avg_yN_inv[32] = {
	0xffffffff, 0xfa83b2da, 0xf5257d14, 0xefe4b99a, 0xeac0c6e6, 0xe5b906e6, 0xe0ccdeeb, 0xdbfbb796,
	0xd744fcc9, 0xd2a81d91, 0xce248c14, 0xc9b9bd85, 0xc5672a10, 0xc12c4cc9, 0xbd08a39e, 0xb8fbaf46,
	0xb504f333, 0xb123f581, 0xad583ee9, 0xa9a15ab4, 0xa5fed6a9, 0xa2704302, 0x9ef5325f, 0x9b8d39b9,
	0x9837f050, 0x94f4efa8, 0x91c3d373, 0x8ea4398a, 0x8b95c1e3, 0x88980e80, 0x85aac367, 0x82cd8698,
};

namespace {

/* Signals are cleared after this many periods. */
constexpr u64 LOAD_AVG_CLEAR_PERIODS = LOAD_AVG_PERIOD * 63;
static_assert(LOAD_AVG_CLEAR_PERIODS == 2016);

inline u64 mul_u64_u32_shr(u64 a, u32 mul, unsigned int shift)
{
	return (u64)(((unsigned __int128)a * mul) >> shift);
}

} // namespace

u64 decay_load(u64 val, u64 n)
{
	if (unlikely(n > LOAD_AVG_CLEAR_PERIODS))
		return 0;
	unsigned int local_n = (unsigned int)n;
	if (unlikely(local_n >= LOAD_AVG_PERIOD)) {
		val >>= local_n / LOAD_AVG_PERIOD;
		local_n %= LOAD_AVG_PERIOD;
	}
	return mul_u64_u32_shr(val, runnable_avg_yN_inv[local_n], 32);
}

/* The rest of the first period decayed, the full periods in between and
 * the start of the current one. */
u32 __accumulate_pelt_segments(u64 periods, u32 d1, u32 d3)
{
	u32 c1 = (u32)decay_load((u64)d1, periods);
	u32 c2 = LOAD_AVG_MAX - (u32)decay_load(LOAD_AVG_MAX, periods) - 1024;
	return c1 + c2 + d3;
}

int ___update_load_sum(u64 now, struct sched_avg *sa, unsigned long load, unsigned long runnable, int running)
{
	return pelt::update_load_sum(now, sa, load, runnable, running);
}

void ___update_load_avg(struct sched_avg *sa, unsigned long load)
{
	pelt::update_load_avg(sa, load);
}

int __update_load_avg_blocked_se(u64 now, struct sched_entity *se)
{
	if (___update_load_sum(now, &se->avg, 0, 0, 0)) {
		___update_load_avg(&se->avg, scale_load_down(se->load.weight));
		return 1;
	}
	return 0;
}

int __update_load_avg_se(u64 now, struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	return pelt::update_se(now, cfs_rq, se);
}

int __update_load_avg_cfs_rq(u64 now, struct cfs_rq *cfs_rq)
{
	return pelt::update_cfs_rq(now, cfs_rq);
}

int update_rt_rq_load_avg(u64 now, struct rq *rq, int running)
{
	if (___update_load_sum(now, &rq->avg_rt, (unsigned long)running, (unsigned long)running, running)) {
		___update_load_avg(&rq->avg_rt, 1);
		return 1;
	}
	return 0;
}

int update_dl_rq_load_avg(u64 now, struct rq *rq, int running)
{
	if (___update_load_sum(now, &rq->avg_dl, (unsigned long)running, (unsigned long)running, running)) {
		___update_load_avg(&rq->avg_dl, 1);
		return 1;
	}
	return 0;
}

void init_entity_runnable_average(struct sched_entity *se)
{
	struct sched_avg *sa = &se->avg;
	__builtin_memset(sa, 0, sizeof(*sa));
	/* A task starts with full load; a group entity with none. */
	if (!se->my_q)
		sa->load_avg = scale_load_down(se->load.weight);
}
