/* CPU hot-plug states: the numbered steps a CPU passes going up (startup
 * callbacks) and, in reverse, going down (teardown callbacks), and the
 * registration of callbacks at a fixed step or in one of the two dynamic
 * ranges.  Steps up to CPUHP_BRINGUP_CPU and CPUHP_TEARDOWN_CPU run on the
 * controlling CPU; CPUHP_AP_IDLE_DEAD to CPUHP_AP_ONLINE run on the plugged
 * CPU with interrupts off and must not fail; the rest run in the plugged
 * CPU's "cpuhp/%u" thread.  Callers: every subsystem with per-CPU set-up. */
#pragma once

#include <vemar/types.h>

/* sched.h carries a stand-in number for code that only names the last state. */
#undef CPUHP_ONLINE

enum cpuhp_state {
	CPUHP_INVALID = -1,
	CPUHP_OFFLINE = 0,
	CPUHP_CREATE_THREADS = 1,
	CPUHP_PERF_PREPARE = 2,
	CPUHP_SLUB_DEAD = 11,
	CPUHP_MM_WRITEBACK_DEAD = 13,
	CPUHP_MM_DEMOTION_DEAD = 14,
	CPUHP_MM_VMSTAT_DEAD = 15,
	CPUHP_SOFTIRQ_DEAD = 16,
	CPUHP_ARM64_FPSIMD_DEAD = 19,
	CPUHP_IRQ_POLL_DEAD = 21,
	CPUHP_BLOCK_SOFTIRQ_DEAD = 22,
	CPUHP_BIO_DEAD = 23,
	CPUHP_BLK_MQ_DEAD = 26,
	CPUHP_FS_BUFF_DEAD = 27,
	CPUHP_PRINTK_DEAD = 28,
	CPUHP_MM_MEMCQ_DEAD = 29,
	CPUHP_PERCPU_CNT_DEAD = 31,
	CPUHP_RADIX_DEAD = 32,
	CPUHP_PAGE_ALLOC = 33,
	CPUHP_NET_DEV_DEAD = 34,
	CPUHP_PCI_XGENE_DEAD = 35,
	CPUHP_IOMMU_IOVA_DEAD = 36,
	CPUHP_PADATA_DEAD = 39,
	CPUHP_RANDOM_PREPARE = 40,
	CPUHP_WORKQUEUE_PREP = 41,
	CPUHP_HRTIMERS_PREPARE = 43,
	CPUHP_PROFILE_PREPARE = 44,
	CPUHP_SMPCFD_PREPARE = 46,
	CPUHP_RELAY_PREPARE = 47,
	CPUHP_SLAB_PREPARE = 48,
	CPUHP_RCUTREE_PREP = 50,
	CPUHP_XEN_EVTCHN_PREPARE = 55,
	CPUHP_TOPOLOGY_PREPARE = 59,
	CPUHP_TRACE_RB_PREPARE = 62,
	CPUHP_MM_ZS_PREPARE = 63,
	CPUHP_MM_ZSWP_MEM_PREPARE = 64,
	CPUHP_MM_ZSWP_POOL_PREPARE = 65,
	CPUHP_TIMERS_PREPARE = 68,
	CPUHP_BP_PREPARE_DYN = 70,
	CPUHP_BP_PREPARE_DYN_END = 90,
	CPUHP_BRINGUP_CPU = 91,
	CPUHP_AP_IDLE_DEAD = 92,
	CPUHP_AP_OFFLINE = 93,
	CPUHP_AP_SCHED_STARTING = 94,
	CPUHP_AP_RCUTREE_DYING = 95,
	CPUHP_AP_IRQ_GIC_STARTING = 97,
	CPUHP_AP_IRQ_APPLE_AIC_STARTING = 99,
	CPUHP_AP_IRQ_BCM2836_STARTING = 101,
	CPUHP_AP_ARM64_DEBUG_MONITORS_STARTING = 116,
	CPUHP_AP_PERF_ARM_HW_BREAKPOINT_STARTING = 117,
	CPUHP_AP_PERF_ARM_ACPI_STARTING = 118,
	CPUHP_AP_PERF_ARM_STARTING = 119,
	CPUHP_AP_ARM_ARCH_TIMER_STARTING = 122,
	CPUHP_AP_TEGRA_TIMER_STARTING = 127,
	CPUHP_AP_KVM_STARTING = 137,
	CPUHP_AP_KVM_ARM_VGIC_STARTING = 138,
	CPUHP_AP_KVM_ARM_TIMER_STARTING = 140,
	CPUHP_AP_DUMMY_TIMER_STARTING = 141,
	CPUHP_AP_ARM_XEN_STARTING = 142,
	CPUHP_AP_ARM64_ISNDEP_STARTING = 145,
	CPUHP_AP_SMPCFD_DYING = 146,
	CPUHP_AP_ONLINE = 149,
	CPUHP_TEARDOWN_CPU = 150,
	CPUHP_AP_ONLINE_IDLE = 151,
	CPUHP_AP_SCHED_WAIT_EMPTY = 152,
	CPUHP_AP_SMPBOOT_THREADS = 153,
	CPUHP_AP_IRQ_AFFINITY_ONLINE = 155,
	CPUHP_AP_BLK_MQ_ONLINE = 156,
	CPUHP_AP_PERF_ONLINE = 159,
	CPUHP_AP_PERF_ARM_CCI_ONLINE = 170,
	CPUHP_AP_PERF_ARM_HISI_DDRC_ONLINE = 172,
	CPUHP_AP_PERF_ARM_HISI_HHA_ONLINE = 173,
	CPUHP_AP_PERF_ARM_HISI_L3_ONLINE = 174,
	CPUHP_AP_PERF_ARM_HISI_PA_ONLINE = 175,
	CPUHP_AP_PERF_ARM_HISI_SLLC_ONLINE = 176,
	CPUHP_AP_PERF_ARM_APM_XGENE_ONLINE = 180,
	CPUHP_AP_WATCHDOG_ONLINE = 189,
	CPUHP_AP_WORKQUEUE_ONLINE = 190,
	CPUHP_AP_RANDOM_ONLINE = 191,
	CPUHP_AP_RCUTREE_ONLINE = 192,
	CPUHP_AP_BASE_CACHEINFO_ONLINE = 193,
	CPUHP_AP_ONLINE_DYN = 194,
	CPUHP_AP_ONLINE_DYN_END = 224,
	CPUHP_AP_MM_DEMOTION_ONLINE = 225,
	CPUHP_AP_ACTIVE = 229,
	CPUHP_ONLINE = 230,
};
#define CPUHP_ONLINE CPUHP_ONLINE

/* Number of entries of the step table. */
#define CPUHP_NR_STATES 231
static_assert(CPUHP_ONLINE + 1 == CPUHP_NR_STATES);
static_assert(CPUHP_BP_PREPARE_DYN_END - CPUHP_BP_PREPARE_DYN + 1 == 21);
static_assert(CPUHP_AP_ONLINE_DYN_END - CPUHP_AP_ONLINE_DYN + 1 == 31);

struct hlist_node;

/* A single-instance step's callback takes the CPU; a multi-instance step's
 * also takes the instance node embedded in its user's object. */
typedef int (*cpuhp_single_cb_t)(unsigned int cpu);
typedef int (*cpuhp_multi_cb_t)(unsigned int cpu, struct hlist_node *node);

__BEGIN_DECLS
int __cpuhp_setup_state(int state, const char *name, bool invoke, cpuhp_single_cb_t startup,
			cpuhp_single_cb_t teardown, bool multi_instance);
int __cpuhp_setup_state_cpuslocked(int state, const char *name, bool invoke,
				   cpuhp_single_cb_t startup, cpuhp_single_cb_t teardown,
				   bool multi_instance);
void __cpuhp_remove_state(int state, bool invoke);
void __cpuhp_remove_state_cpuslocked(int state, bool invoke);
int __cpuhp_state_add_instance(int state, struct hlist_node *node, bool invoke);
int __cpuhp_state_add_instance_cpuslocked(int state, struct hlist_node *node, bool invoke);
int __cpuhp_state_remove_instance(int state, struct hlist_node *node, bool invoke);
__END_DECLS

/* Registers a step and runs its startup on the CPUs already past it. */
static inline int cpuhp_setup_state(int state, const char *name, cpuhp_single_cb_t startup,
				    cpuhp_single_cb_t teardown)
{
	return __cpuhp_setup_state(state, name, true, startup, teardown, false);
}

static inline int cpuhp_setup_state_cpuslocked(int state, const char *name,
					       cpuhp_single_cb_t startup,
					       cpuhp_single_cb_t teardown)
{
	return __cpuhp_setup_state_cpuslocked(state, name, true, startup, teardown, false);
}

/* Registers a step without running anything now. */
static inline int cpuhp_setup_state_nocalls(int state, const char *name,
					    cpuhp_single_cb_t startup, cpuhp_single_cb_t teardown)
{
	return __cpuhp_setup_state(state, name, false, startup, teardown, false);
}

static inline int cpuhp_setup_state_nocalls_cpuslocked(int state, const char *name,
						       cpuhp_single_cb_t startup,
						       cpuhp_single_cb_t teardown)
{
	return __cpuhp_setup_state_cpuslocked(state, name, false, startup, teardown, false);
}

/* Registers a multi-instance step; instances are added separately. */
static inline int cpuhp_setup_state_multi(int state, const char *name, cpuhp_multi_cb_t startup,
					  cpuhp_multi_cb_t teardown)
{
	return __cpuhp_setup_state(state, name, false, (cpuhp_single_cb_t)(void *)startup,
				   (cpuhp_single_cb_t)(void *)teardown, true);
}

static inline void cpuhp_remove_state(int state) { __cpuhp_remove_state(state, true); }
static inline void cpuhp_remove_state_nocalls(int state) { __cpuhp_remove_state(state, false); }
static inline void cpuhp_remove_state_nocalls_cpuslocked(int state)
{
	__cpuhp_remove_state_cpuslocked(state, false);
}
static inline void cpuhp_remove_multi_state(int state) { __cpuhp_remove_state(state, false); }

static inline int cpuhp_state_add_instance(int state, struct hlist_node *node)
{
	return __cpuhp_state_add_instance(state, node, true);
}
static inline int cpuhp_state_add_instance_nocalls(int state, struct hlist_node *node)
{
	return __cpuhp_state_add_instance(state, node, false);
}
static inline int cpuhp_state_remove_instance(int state, struct hlist_node *node)
{
	return __cpuhp_state_remove_instance(state, node, true);
}
static inline int cpuhp_state_remove_instance_nocalls(int state, struct hlist_node *node)
{
	return __cpuhp_state_remove_instance(state, node, false);
}
