/* The boot CPU's side of multiprocessor start-up.  Until now it has run on
 * the image's own copy of the static per-CPU section (offset 0); from here
 * on it uses its unit of the first chunk, which starts as a copy of that
 * section as it stood when the units were built. */
#include <vemar/smp.h>
#include <vemar/percpu.h>

void smp_prepare_boot_cpu(void)
{
	set_my_cpu_offset(per_cpu_offset(smp_processor_id()));
}
