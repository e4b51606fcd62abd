/* Seed words for the random-number driver: the CPU's RNDR register when the
 * CPU implements it (ID_AA64ISAR0_EL1.RNDR), and the system counter. */
#include <vemar/archrandom.h>
#include <asm/arch_timer.h>
#include <asm/ptrace.h>
#include <vemar/irqdesc.h>

namespace {

int rndr_state; /* 0 unknown, 1 present, -1 absent */

bool cpu_has_rndr(void)
{
	if (!rndr_state) {
		u64 isar0;
		asm volatile("mrs %0, id_aa64isar0_el1" : "=r"(isar0));
		rndr_state = ((isar0 >> 60) & 0xf) ? 1 : -1;
	}
	return rndr_state > 0;
}

} // namespace

bool arch_get_random_seed_u64(u64 *v)
{
	if (!cpu_has_rndr())
		return false;
	u64 val, nzcv;
	/* RNDR sets Z (and returns 0) when no random number is available. */
	asm volatile("mrs %0, s3_3_c2_c4_0\n\tmrs %1, nzcv" : "=r"(val), "=r"(nzcv));
	if (nzcv & (1UL << 30))
		return false;
	*v = val;
	return true;
}

unsigned long random_get_entropy(void)
{
	if (!arch_timer_read_counter)
		return 0;
	return (unsigned long)arch_timer_read_counter();
}

unsigned long random_irq_ip(void)
{
	struct pt_regs *regs = get_irq_regs();
	return regs ? instruction_pointer(regs) : 0;
}
