/* The state the early boot code leaves behind: exception level and boot mode
 * flags, the EL2 stub's answers, the image's relocation and BSS. */
#include <vemar/ktest.h>
#include <vemar/sched.h>
#include <vemar/of_fdt.h>
#include <vemar/init.h>
#include <vemar/string.h>
#include <vemar/cpumask.h>
#include <asm/sysreg.h>
#include <asm/memory.h>

__BEGIN_DECLS
extern u32 __boot_cpu_mode[2];
extern u64 vabits_actual;
extern u64 boot_args[4];
extern phys_addr_t __fdt_pointer;
extern char _text[], _end[], __bss_start[], __bss_stop[];
extern u64 __hyp_set_vectors(phys_addr_t vectors);
extern u64 __hyp_reset_vectors(void);
__END_DECLS

namespace {
int bss_probe;
} // namespace

KTEST(boot, exception_level)
{
	u64 el = (read_sysreg(CurrentEL) >> 2) & 3;
	u64 vh = (read_sysreg(id_aa64mmfr1_el1) >> 8) & 0xf;
	ktest_printf("ktest: boot: CurrentEL=%u mode=%x,%x vhe=%u\n", (unsigned)el, __boot_cpu_mode[0],
		     __boot_cpu_mode[1], (unsigned)vh);
	if (__boot_cpu_mode[0] == BOOT_CPU_MODE_EL1) {
		/* Entered at EL1: both flags say so, and no move to EL2. */
		KT_EXPECT_EQ(__boot_cpu_mode[1], BOOT_CPU_MODE_EL1);
		KT_EXPECT_EQ(el, 1);
	} else {
		KT_EXPECT_EQ(__boot_cpu_mode[0], BOOT_CPU_MODE_EL2);
		KT_EXPECT_EQ(__boot_cpu_mode[1], BOOT_CPU_MODE_EL2);
		KT_EXPECT_EQ(el, vh ? 2 : 1);
	}
}

/* Entered at EL2 on a CPU without VHE the kernel stays at EL1 and the stub
 * answers calls 0 to 2; anything else is refused. */
KTEST(boot, hyp_stub_calls)
{
	u64 el = (read_sysreg(CurrentEL) >> 2) & 3;
	if (__boot_cpu_mode[0] != BOOT_CPU_MODE_EL2 || el != 1)
		KT_SKIP("not entered at EL2 without VHE");
	KT_EXPECT_EQ(__hyp_reset_vectors(), 0);
	register u64 x0 __asm__("x0") = 7;
	__asm__ volatile("hvc #0" : "+r"(x0)::"x1", "x2", "x3", "memory");
	KT_EXPECT_EQ(x0, HVC_STUB_ERR);
	x0 = HVC_VHE_RESTART;
	__asm__ volatile("hvc #0" : "+r"(x0)::"x1", "x2", "x3", "memory");
	KT_EXPECT_EQ(x0, HVC_STUB_ERR);
}

KTEST(boot, image_placement)
{
	extern u64 kimage_voffset;
	u64 va = (u64)_text;
	u64 pa = va - kimage_voffset;
	/* The image keeps its physical offset within 2 MiB in its virtual address. */
	KT_EXPECT_EQ(va & (MIN_KIMG_ALIGN - 1), pa & (MIN_KIMG_ALIGN - 1));
	KT_EXPECT_EQ(va - (pa & (MIN_KIMG_ALIGN - 1)), KIMAGE_VADDR);
	KT_EXPECT_EQ(vabits_actual, 48);
	KT_EXPECT_EQ(boot_args[0], __fdt_pointer);
	KT_EXPECT(get_early_fdt_ptr() != nullptr);
}

KTEST(boot, relocated_pointers)
{
	/* Absolute pointers read as zero in the file; after relocation they
	 * point into the running image. */
	static const char *const self = "relocated";
	KT_EXPECT((u64)self >= (u64)_text && (u64)self < (u64)_end);
	KT_EXPECT_EQ(strcmp(self, "relocated"), 0);
	KT_EXPECT(init_task.stack == (void *)init_stack);
}

KTEST(boot, bss_cleared)
{
	KT_EXPECT_EQ(bss_probe, 0);
	KT_EXPECT((u64)&bss_probe >= (u64)__bss_start && (u64)&bss_probe < (u64)__bss_stop);
	KT_EXPECT_EQ(*end_of_stack(&init_task), STACK_END_MAGIC);
}

KTEST(boot, boot_cpu_state)
{
	/* The boot CPU is online, active, present and possible from the start. */
	KT_EXPECT(cpu_online(0));
	KT_EXPECT(cpumask_test_cpu(0, cpu_active_mask));
	KT_EXPECT(cpumask_test_cpu(0, cpu_present_mask));
	KT_EXPECT(cpumask_test_cpu(0, cpu_possible_mask));
	KT_EXPECT_EQ(__boot_cpu_id, 0);
}
