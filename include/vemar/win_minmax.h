/* Running maximum or minimum of a measurement over a sliding window, in
 * constant space: the best, second and third choice, oldest first. */
#pragma once

#include <vemar/types.h>

struct minmax_sample {
	u32 t;
	u32 v;
};

struct minmax {
	struct minmax_sample s[3];
};

__BEGIN_DECLS
u32 minmax_running_max(struct minmax *m, u32 win, u32 t, u32 meas);
u32 minmax_running_min(struct minmax *m, u32 win, u32 t, u32 meas);
__END_DECLS

static inline u32 minmax_get(const struct minmax *m)
{
	return m->s[0].v;
}

static inline u32 minmax_reset(struct minmax *m, u32 t, u32 meas)
{
	struct minmax_sample val = { t, meas };
	m->s[2] = m->s[1] = m->s[0] = val;
	return m->s[0].v;
}
