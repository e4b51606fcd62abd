/* The driver model's start-up: the top-level sysfs objects, then the
 * device-tree core and the platform bus. */
#include "base.h"
#include <vemar/init.h>
#include <vemar/errno.h>

struct kobject *firmware_kobj;
struct kobject *hypervisor_kobj;

int firmware_init(void)
{
	firmware_kobj = kobject_create_and_add("firmware", nullptr);
	return firmware_kobj ? 0 : -ENOMEM;
}

int hypervisor_init(void)
{
	hypervisor_kobj = kobject_create_and_add("hypervisor", nullptr);
	return hypervisor_kobj ? 0 : -ENOMEM;
}

/* The no-op backing device, the auxiliary bus, the CPU and container
 * subsystems join here as they are built. */
void driver_init(void)
{
	devtmpfs_init();
	devices_init();
	buses_init();
	classes_init();
	firmware_init();
	hypervisor_init();
	platform_bus_init();
}
