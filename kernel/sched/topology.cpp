/* Root domains in their least form: the virt machine's CPUs form one flat
 * domain, so every run queue belongs to the default root domain and there
 * is no hierarchy of scheduling domains to balance over. */
#include "sched.h"

void init_rootdomain(struct root_domain *rd)
{
	atomic_set(&rd->refcount, 1);
	cpumask_clear(&rd->span);
	cpumask_clear(&rd->online);
	rd->overload = 0;
	rd->overutilized = 0;
}

void rq_attach_root(struct rq *rq, struct root_domain *rd)
{
	rq->rd = rd;
	cpumask_set_cpu((unsigned)rq->cpu, &rd->span);
	if (cpumask_test_cpu((unsigned)rq->cpu, cpu_active_mask)) {
		cpumask_set_cpu((unsigned)rq->cpu, &rd->online);
		rq->online = 1;
	}
}
