/* /proc/devices: the registered character majors, then the block majors.
 * Positions 0 to 511 are character majors and 512 to 1023 block majors;
 * each section's heading comes before its first position. */
#include "internal.h"
#include <vemar/seq_file.h>
#include <vemar/cdev.h>
#include <vemar/init.h>

/* No block layer is built, so no block major is ever registered: the
 * section shows its heading and nothing under it. */
extern "C" __weak void blkdev_show(struct seq_file *, long) {}

namespace {
constexpr long CHRDEV_POSITIONS = 512;
constexpr long DEVINFO_POSITIONS = 1024;

int devinfo_show(struct seq_file *f, void *v)
{
	long i = *(loff_t *)v;
	if (i < CHRDEV_POSITIONS) {
		if (i == 0)
			seq_puts(f, "Character devices:\n");
		chrdev_show(f, i);
	} else {
		i -= CHRDEV_POSITIONS;
		if (i == 0)
			seq_puts(f, "\nBlock devices:\n");
		blkdev_show(f, i);
	}
	return 0;
}

void *devinfo_start(struct seq_file *, loff_t *pos)
{
	return *pos < DEVINFO_POSITIONS ? pos : nullptr;
}

void *devinfo_next(struct seq_file *, void *, loff_t *pos)
{
	++*pos;
	return *pos < DEVINFO_POSITIONS ? pos : nullptr;
}

void devinfo_stop(struct seq_file *, void *) {}

const struct seq_operations devinfo_ops = {
	.start = devinfo_start,
	.stop = devinfo_stop,
	.next = devinfo_next,
	.show = devinfo_show,
};
} // namespace

extern "C" int __init proc_devices_init(void)
{
	proc_create_seq("devices", 0, nullptr, &devinfo_ops);
	return 0;
}
fs_initcall(proc_devices_init);
