/* SMC Calling Convention: the register-level call through SMC or HVC, and
 * the version and conduit the PSCI probe found, for every other caller of
 * the firmware. */
#include <vemar/arm-smccc.h>
#include <vemar/printk.h>

bool smccc_trng_available;
bool smccc_has_sve_hint;
unsigned long kvm_arm_hyp_services[2];

namespace {
u32 smccc_version = ARM_SMCCC_VERSION_1_0;
enum psci_conduit smccc_conduit = PSCI_CONDUIT_NONE;
} // namespace

void arm_smccc_call(enum psci_conduit conduit, unsigned long fn, unsigned long a1, unsigned long a2,
		    unsigned long a3, struct arm_smccc_res *res)
{
	register unsigned long x0 __asm__("x0") = fn;
	register unsigned long x1 __asm__("x1") = a1;
	register unsigned long x2 __asm__("x2") = a2;
	register unsigned long x3 __asm__("x3") = a3;
	/* Up to 1.1 the convention lets the callee change x4-x17 as well. */
	if (conduit == PSCI_CONDUIT_SMC)
		__asm__ volatile("smc #0"
				 : "+r"(x0), "+r"(x1), "+r"(x2), "+r"(x3)
				 :
				 : "x4", "x5", "x6", "x7", "x8", "x9", "x10", "x11", "x12", "x13", "x14", "x15",
				   "x16", "x17", "memory");
	else if (conduit == PSCI_CONDUIT_HVC)
		__asm__ volatile("hvc #0"
				 : "+r"(x0), "+r"(x1), "+r"(x2), "+r"(x3)
				 :
				 : "x4", "x5", "x6", "x7", "x8", "x9", "x10", "x11", "x12", "x13", "x14", "x15",
				   "x16", "x17", "memory");
	else
		x0 = (unsigned long)SMCCC_RET_NOT_SUPPORTED;
	if (res) {
		res->a0 = x0;
		res->a1 = x1;
		res->a2 = x2;
		res->a3 = x3;
	}
}

void arm_smccc_version_init(u32 version, enum psci_conduit conduit)
{
	smccc_version = version;
	smccc_conduit = conduit;
	if (version >= ARM_SMCCC_VERSION_1_1) {
		struct arm_smccc_res res;
		arm_smccc_call(conduit, ARM_SMCCC_TRNG_VERSION, 0, 0, 0, &res);
		smccc_trng_available = (long)res.a0 >= 0 && res.a0 >= 0x10000;
	}
	smccc_has_sve_hint = version >= ARM_SMCCC_VERSION_1_3;
}

enum psci_conduit arm_smccc_1_1_get_conduit(void)
{
	if (smccc_version < ARM_SMCCC_VERSION_1_1)
		return PSCI_CONDUIT_NONE;
	return smccc_conduit;
}

u32 arm_smccc_get_version(void)
{
	return smccc_version;
}

bool kvm_arm_hyp_service_available(u32 func_id)
{
	if (func_id >= 128)
		return false;
	return (kvm_arm_hyp_services[func_id / 64] >> (func_id % 64)) & 1;
}
