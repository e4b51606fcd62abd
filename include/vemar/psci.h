/* PSCI firmware calls: the driver set up from the device tree during
 * architecture set-up, and the early call that needs only the flattened
 * tree's conduit (the panic and test paths use it). */
#pragma once

#include <vemar/types.h>

#define PSCI_0_2_FN_PSCI_VERSION 0x84000000UL
#define PSCI_0_2_FN64_CPU_SUSPEND 0xC4000001UL
#define PSCI_0_2_FN_CPU_OFF 0x84000002UL
#define PSCI_0_2_FN64_CPU_ON 0xC4000003UL
#define PSCI_0_2_FN64_AFFINITY_INFO 0xC4000004UL
#define PSCI_0_2_FN64_MIGRATE 0xC4000005UL
#define PSCI_0_2_FN_MIGRATE_INFO_TYPE 0x84000006UL
#define PSCI_0_2_FN64_MIGRATE_INFO_UP_CPU 0xC4000007UL
#define PSCI_0_2_FN_SYSTEM_OFF 0x84000008UL
#define PSCI_0_2_FN_SYSTEM_RESET 0x84000009UL
#define PSCI_1_0_FN_PSCI_FEATURES 0x8400000AUL
#define PSCI_1_0_FN64_SYSTEM_SUSPEND 0xC400000EUL
#define PSCI_1_0_FN_SET_SUSPEND_MODE 0x8400000FUL
#define PSCI_1_1_FN64_SYSTEM_RESET2 0xC4000012UL

#define PSCI_RET_SUCCESS 0
#define PSCI_RET_NOT_SUPPORTED (-1)
#define PSCI_RET_INVALID_PARAMS (-2)
#define PSCI_RET_DENIED (-3)

#define PSCI_0_2_AFFINITY_LEVEL_ON 0
#define PSCI_0_2_AFFINITY_LEVEL_OFF 1
#define PSCI_0_2_POWER_STATE_TYPE_SHIFT 16

#define PSCI_VERSION_MAJOR(v) (((v) >> 16) & 0xffff)
#define PSCI_VERSION_MINOR(v) ((v) & 0xffff)

enum psci_conduit {
	PSCI_CONDUIT_NONE = 0,
	PSCI_CONDUIT_SMC = 1,
	PSCI_CONDUIT_HVC = 2,
};

/* What the architecture and idle code call; a null slot is not provided. */
struct psci_operations {
	u32 (*get_version)(void);
	int (*cpu_suspend)(u32 state, unsigned long entry_point);
	int (*cpu_off)(u32 state);
	int (*cpu_on)(unsigned long cpuid, unsigned long entry_point);
	int (*migrate)(unsigned long cpuid);
	int (*affinity_info)(unsigned long target_affinity, unsigned long lowest_affinity_level);
	int (*migrate_info_type)(void);
};

struct psci_0_1_function_ids {
	u32 cpu_suspend;
	u32 cpu_on;
	u32 cpu_off;
	u32 migrate;
};

__BEGIN_DECLS
extern struct psci_operations psci_ops;
extern enum psci_conduit psci_conduit;

/* Issues PSCI function fn with no arguments; returns x0, or -19 (no
 * device) when the device tree names no PSCI conduit. */
long psci_early_call(unsigned long fn);

int psci_dt_init(void);
int psci_acpi_init(void);
bool psci_tos_resident_on(int cpu);
bool psci_has_osi_support(void);
bool psci_power_state_is_valid(u32 state);
bool psci_power_state_loses_context(u32 state);
int psci_set_osi_mode(bool enable);
int psci_cpu_suspend_enter(u32 state);
struct psci_0_1_function_ids get_psci_0_1_function_ids(void);
void psci_sys_poweroff(void);
/* Translates a PSCI status to an error number. */
int psci_to_errno(int errno_);
__END_DECLS
