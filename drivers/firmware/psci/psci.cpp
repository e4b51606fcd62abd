/* The PSCI client: the conduit and version from the device tree, the
 * operations record the CPU and idle code use, the trusted-OS placement,
 * restart and power-off.  All state is set on the boot CPU before any
 * other CPU starts; calls are made from any CPU without locks (the
 * firmware serialises them). */
#define pr_fmt(fmt) "psci: " fmt
#include <vemar/psci.h>
#include <vemar/arm-smccc.h>
#include <vemar/of.h>
#include <vemar/printk.h>
#include <vemar/errno.h>
#include <vemar/string.h>
#include <vemar/reboot.h>
#include <vemar/notifier.h>
#include <vemar/init.h>
#include <vemar/cpumask.h>
#include <asm/sysreg.h>

struct psci_operations psci_ops;
enum psci_conduit psci_conduit = PSCI_CONDUIT_NONE;

__BEGIN_DECLS
int get_logical_index(u64 mpidr);
__END_DECLS

namespace {

int resident_cpu = -1;
u32 psci_cpu_suspend_feature;
bool psci_system_reset2_supported;
struct psci_0_1_function_ids psci_0_1_ids;

unsigned long invoke_psci_fn(unsigned long fn, unsigned long a0, unsigned long a1, unsigned long a2)
{
	struct arm_smccc_res res;
	arm_smccc_call(psci_conduit, fn, a0, a1, a2, &res);
	return res.a0;
}

u32 psci_0_1_get_version(void)
{
	return 0x1; /* 0.1 */
}

u32 psci_0_2_get_version(void)
{
	return (u32)invoke_psci_fn(PSCI_0_2_FN_PSCI_VERSION, 0, 0, 0);
}

int __psci_cpu_suspend(u32 fn, u32 state, unsigned long entry)
{
	return psci_to_errno((int)invoke_psci_fn(fn, state, entry, 0));
}
int psci_0_1_cpu_suspend(u32 state, unsigned long entry) { return __psci_cpu_suspend(psci_0_1_ids.cpu_suspend, state, entry); }
int psci_0_2_cpu_suspend(u32 state, unsigned long entry) { return __psci_cpu_suspend((u32)PSCI_0_2_FN64_CPU_SUSPEND, state, entry); }

int __psci_cpu_off(u32 fn, u32 state)
{
	return psci_to_errno((int)invoke_psci_fn(fn, state, 0, 0));
}
int psci_0_1_cpu_off(u32 state) { return __psci_cpu_off(psci_0_1_ids.cpu_off, state); }
int psci_0_2_cpu_off(u32 state) { return __psci_cpu_off((u32)PSCI_0_2_FN_CPU_OFF, state); }

int __psci_cpu_on(u32 fn, unsigned long cpuid, unsigned long entry)
{
	return psci_to_errno((int)invoke_psci_fn(fn, cpuid, entry, 0));
}
int psci_0_1_cpu_on(unsigned long cpuid, unsigned long entry) { return __psci_cpu_on(psci_0_1_ids.cpu_on, cpuid, entry); }
int psci_0_2_cpu_on(unsigned long cpuid, unsigned long entry) { return __psci_cpu_on((u32)PSCI_0_2_FN64_CPU_ON, cpuid, entry); }

int __psci_migrate(u32 fn, unsigned long cpuid)
{
	return psci_to_errno((int)invoke_psci_fn(fn, cpuid, 0, 0));
}
int psci_0_1_migrate(unsigned long cpuid) { return __psci_migrate(psci_0_1_ids.migrate, cpuid); }
int psci_0_2_migrate(unsigned long cpuid) { return __psci_migrate((u32)PSCI_0_2_FN64_MIGRATE, cpuid); }

int psci_affinity_info(unsigned long target, unsigned long level)
{
	return (int)invoke_psci_fn(PSCI_0_2_FN64_AFFINITY_INFO, target, level, 0);
}

int psci_migrate_info_type(void)
{
	return (int)invoke_psci_fn(PSCI_0_2_FN_MIGRATE_INFO_TYPE, 0, 0, 0);
}

unsigned long psci_migrate_info_up_cpu(void)
{
	return invoke_psci_fn(PSCI_0_2_FN64_MIGRATE_INFO_UP_CPU, 0, 0, 0);
}

int psci_features(u32 fn)
{
	return (int)invoke_psci_fn(PSCI_1_0_FN_PSCI_FEATURES, fn, 0, 0);
}

int psci_sys_reset(struct notifier_block *, unsigned long action, void *)
{
	if ((action == REBOOT_WARM || action == REBOOT_SOFT) && psci_system_reset2_supported)
		invoke_psci_fn(PSCI_1_1_FN64_SYSTEM_RESET2, 0, 0, 0);
	else
		invoke_psci_fn(PSCI_0_2_FN_SYSTEM_RESET, 0, 0, 0);
	return NOTIFY_DONE;
}

struct notifier_block psci_sys_reset_nb = { .notifier_call = psci_sys_reset, .next = nullptr, .priority = 129 };

int get_set_conduit_method(const struct device_node *np)
{
	const char *method;
	pr_info("probing for conduit method from DT.\n");
	if (of_property_read_string(np, "method", &method)) {
		pr_warn("missing \"method\" property\n");
		return -ENXIO;
	}
	if (!strcmp("hvc", method)) {
		psci_conduit = PSCI_CONDUIT_HVC;
	} else if (!strcmp("smc", method)) {
		psci_conduit = PSCI_CONDUIT_SMC;
	} else {
		pr_warn("invalid \"method\" property: %s\n", method);
		return -EINVAL;
	}
	return 0;
}

void psci_0_2_set_functions(void)
{
	pr_info("Using standard PSCI v0.2 function IDs\n");
	psci_ops.get_version = psci_0_2_get_version;
	psci_ops.cpu_suspend = psci_0_2_cpu_suspend;
	psci_ops.cpu_off = psci_0_2_cpu_off;
	psci_ops.cpu_on = psci_0_2_cpu_on;
	psci_ops.migrate = psci_0_2_migrate;
	psci_ops.affinity_info = psci_affinity_info;
	psci_ops.migrate_info_type = psci_migrate_info_type;
	register_restart_handler(&psci_sys_reset_nb);
	pm_power_off = psci_sys_poweroff;
}

/* Where a uniprocessor trusted OS lives, if it must stay put. */
void psci_init_migrate(void)
{
	int type = psci_migrate_info_type();
	if (type == 2) {
		pr_info("Trusted OS migration not required\n");
		return;
	}
	if (type == PSCI_RET_NOT_SUPPORTED) {
		pr_info("MIGRATE_INFO_TYPE not supported.\n");
		return;
	}
	if (type != 0 && type != 1) {
		pr_err("MIGRATE_INFO_TYPE returned unknown type (%d)\n", type);
		return;
	}
	unsigned long cpuid = psci_migrate_info_up_cpu();
	if (cpuid & ~MPIDR_HWID_BITMASK) {
		pr_warn("MIGRATE_INFO_UP_CPU reported invalid physical ID (0x%lx)\n", cpuid);
		return;
	}
	resident_cpu = get_logical_index(cpuid);
	pr_info("Trusted OS resident on physical CPU 0x%lx\n", cpuid);
}

void psci_init_smccc(void)
{
	u32 ver = ARM_SMCCC_VERSION_1_0;
	if (psci_features((u32)ARM_SMCCC_VERSION_FUNC_ID) != PSCI_RET_NOT_SUPPORTED) {
		struct arm_smccc_res res;
		arm_smccc_call(psci_conduit, ARM_SMCCC_VERSION_FUNC_ID, 0, 0, 0, &res);
		if ((long)res.a0 >= (long)ARM_SMCCC_VERSION_1_1) {
			ver = (u32)res.a0;
			arm_smccc_version_init(ver, psci_conduit);
		}
	}
	pr_info("SMC Calling Convention v%d.%d\n", (int)PSCI_VERSION_MAJOR(ver), (int)PSCI_VERSION_MINOR(ver));
}

/* The KVM vendor services, only offered through HVC. */
void kvm_init_hyp_services(void)
{
	if (psci_conduit != PSCI_CONDUIT_HVC)
		return;
	struct arm_smccc_res res;
	arm_smccc_call(psci_conduit, ARM_SMCCC_VENDOR_HYP_CALL_UID_FUNC_ID, 0, 0, 0, &res);
	if ((u32)res.a0 != 0xB66FB428U || (u32)res.a1 != 0xE911C52EU || (u32)res.a2 != 0x564BCAA9U ||
	    (u32)res.a3 != 0x743A004DU)
		return;
	arm_smccc_call(psci_conduit, ARM_SMCCC_VENDOR_HYP_KVM_FEATURES_FUNC_ID, 0, 0, 0, &res);
	kvm_arm_hyp_services[0] = (u32)res.a0 | ((unsigned long)(u32)res.a1 << 32);
	kvm_arm_hyp_services[1] = (u32)res.a2 | ((unsigned long)(u32)res.a3 << 32);
	_printk(KERN_INFO "smccc: KVM: hypervisor services detected (0x%08lx 0x%08lx 0x%08lx 0x%08lx)\n", (unsigned long)(u32)res.a3,
		(unsigned long)(u32)res.a2, (unsigned long)(u32)res.a1, (unsigned long)(u32)res.a0);
}

int psci_probe(void)
{
	u32 ver = psci_0_2_get_version();
	pr_info("PSCIv%d.%d detected in firmware.\n", (int)PSCI_VERSION_MAJOR(ver), (int)PSCI_VERSION_MINOR(ver));
	if (PSCI_VERSION_MAJOR(ver) == 0 && PSCI_VERSION_MINOR(ver) < 2) {
		pr_err("Conflicting PSCI version detected.\n");
		return -EINVAL;
	}
	psci_0_2_set_functions();
	psci_init_migrate();
	if (PSCI_VERSION_MAJOR(ver) >= 1) {
		psci_init_smccc();
		int feature = psci_features((u32)PSCI_0_2_FN64_CPU_SUSPEND);
		if (feature != PSCI_RET_NOT_SUPPORTED)
			psci_cpu_suspend_feature = (u32)feature;
		/* SYSTEM_SUSPEND's operations join with system sleep. */
		if (psci_features((u32)PSCI_1_1_FN64_SYSTEM_RESET2) != PSCI_RET_NOT_SUPPORTED)
			psci_system_reset2_supported = true;
		kvm_init_hyp_services();
	}
	return 0;
}

int psci_0_1_init(const struct device_node *np)
{
	int err = get_set_conduit_method(np);
	if (err)
		return err;
	pr_info("Using PSCI v0.1 Function IDs from DT\n");
	psci_ops.get_version = psci_0_1_get_version;
	u32 id;
	if (!of_property_read_u32_index(np, "cpu_suspend", 0, &id)) {
		psci_0_1_ids.cpu_suspend = id;
		psci_ops.cpu_suspend = psci_0_1_cpu_suspend;
	}
	if (!of_property_read_u32_index(np, "cpu_off", 0, &id)) {
		psci_0_1_ids.cpu_off = id;
		psci_ops.cpu_off = psci_0_1_cpu_off;
	}
	if (!of_property_read_u32_index(np, "cpu_on", 0, &id)) {
		psci_0_1_ids.cpu_on = id;
		psci_ops.cpu_on = psci_0_1_cpu_on;
	}
	if (!of_property_read_u32_index(np, "migrate", 0, &id)) {
		psci_0_1_ids.migrate = id;
		psci_ops.migrate = psci_0_1_migrate;
	}
	return 0;
}

int psci_0_2_init(const struct device_node *np)
{
	int err = get_set_conduit_method(np);
	if (err)
		return err;
	return psci_probe();
}

int psci_1_0_init(const struct device_node *np)
{
	int err = psci_0_2_init(np);
	if (err)
		return err;
	if (psci_has_osi_support()) {
		pr_info("OSI mode supported.\n");
		/* Platform-coordinated mode until the idle code asks otherwise. */
		psci_set_osi_mode(false);
	}
	return 0;
}

struct psci_match {
	const char *compatible;
	int (*init)(const struct device_node *np);
};

/* Newest first: a node names every version it is compatible with. */
const struct psci_match psci_of_match[] = {
	{ "arm,psci-1.0", psci_1_0_init },
	{ "arm,psci-0.2", psci_0_2_init },
	{ "arm,psci", psci_0_1_init },
};

} // namespace

int psci_to_errno(int errno_)
{
	switch (errno_) {
	case PSCI_RET_SUCCESS:
		return 0;
	case PSCI_RET_NOT_SUPPORTED:
		return -EOPNOTSUPP;
	case PSCI_RET_INVALID_PARAMS:
		return -EINVAL;
	case PSCI_RET_DENIED:
		return -EPERM;
	default:
		return -EINVAL;
	}
}

void psci_sys_poweroff(void)
{
	invoke_psci_fn(PSCI_0_2_FN_SYSTEM_OFF, 0, 0, 0);
}

bool psci_tos_resident_on(int cpu)
{
	return cpu == resident_cpu;
}

bool psci_has_osi_support(void)
{
	return psci_cpu_suspend_feature & 1;
}

namespace {
bool psci_has_ext_power_state(void)
{
	return psci_cpu_suspend_feature & 2;
}
} // namespace

bool psci_power_state_is_valid(u32 state)
{
	const u32 valid = psci_has_ext_power_state() ? 0x4fffffffU : 0x0301ffffU;
	return !(state & ~valid);
}

bool psci_power_state_loses_context(u32 state)
{
	const u32 mask = psci_has_ext_power_state() ? (1U << 30) : (1U << 16);
	return state & mask;
}

int psci_set_osi_mode(bool enable)
{
	return psci_to_errno((int)invoke_psci_fn(PSCI_1_0_FN_SET_SUSPEND_MODE, enable ? 1 : 0, 0, 0));
}

int psci_cpu_suspend_enter(u32 state)
{
	if (!psci_ops.cpu_suspend)
		return -EOPNOTSUPP;
	if (!psci_power_state_loses_context(state))
		return psci_ops.cpu_suspend(state, 0);
	/* A state that loses the CPU's context needs the architecture's save
	 * and resume path, which CPU suspend brings. */
	return -EOPNOTSUPP;
}

struct psci_0_1_function_ids get_psci_0_1_function_ids(void)
{
	return psci_0_1_ids;
}

int __init psci_dt_init(void)
{
	for (struct device_node *np = of_find_all_nodes(nullptr); np; np = of_find_all_nodes(np)) {
		for (const auto &m : psci_of_match) {
			if (!of_device_is_compatible(np, m.compatible))
				continue;
			if (!of_device_is_available(np))
				return -ENODEV;
			return m.init(np);
		}
	}
	return -ENODEV;
}

int __init psci_acpi_init(void)
{
	/* No ACPI tables are read on this machine. */
	pr_info("is not implemented in ACPI.\n");
	return -EOPNOTSUPP;
}
