/* The SMC Calling Convention as its callers see it: the conduit and the
 * version found while PSCI was probed. */
#pragma once

#include <vemar/types.h>
#include <vemar/psci.h>

#define ARM_SMCCC_VERSION_1_0 0x10000U
#define ARM_SMCCC_VERSION_1_1 0x10001U
#define ARM_SMCCC_VERSION_1_2 0x10002U
#define ARM_SMCCC_VERSION_1_3 0x10003U

#define ARM_SMCCC_VERSION_FUNC_ID 0x80000000UL
#define ARM_SMCCC_ARCH_FEATURES_FUNC_ID 0x80000001UL
#define ARM_SMCCC_ARCH_SOC_ID 0x80000002UL
#define ARM_SMCCC_TRNG_VERSION 0x84000050UL
#define ARM_SMCCC_VENDOR_HYP_CALL_UID_FUNC_ID 0x8600FF01UL
#define ARM_SMCCC_VENDOR_HYP_KVM_FEATURES_FUNC_ID 0x86000000UL

#define SMCCC_RET_NOT_SUPPORTED (-1)

struct arm_smccc_res {
	unsigned long a0, a1, a2, a3;
};

__BEGIN_DECLS
/* One call through the given conduit: function id and three arguments in,
 * four result registers out. */
void arm_smccc_call(enum psci_conduit conduit, unsigned long fn, unsigned long a1, unsigned long a2,
		    unsigned long a3, struct arm_smccc_res *res);
enum psci_conduit arm_smccc_1_1_get_conduit(void);
u32 arm_smccc_get_version(void);
void arm_smccc_version_init(u32 version, enum psci_conduit conduit);
bool kvm_arm_hyp_service_available(u32 func_id);
extern bool smccc_trng_available;
extern bool smccc_has_sve_hint;
extern unsigned long kvm_arm_hyp_services[2];
__END_DECLS
