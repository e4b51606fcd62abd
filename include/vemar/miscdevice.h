/* Misc character devices: single device nodes on major 10, each with a
 * fixed minor or one handed out from the dynamic range 0..127. */
#pragma once

#include <vemar/types.h>
#include <vemar/list.h>

struct file_operations;
struct device;
struct attribute_group;

#define MISC_MAJOR 10
/* Ask for a minor from the dynamic range. */
#define MISC_DYNAMIC_MINOR 255
/* How many minors the dynamic range holds (127 down to 0). */
#define DYNAMIC_MINORS 128

struct miscdevice {
	int minor;
	const char *name;
	const struct file_operations *fops;
	struct list_head list;
	struct device *parent;
	struct device *this_device;
	const struct attribute_group **groups;
	const char *nodename;
	umode_t mode;
};

__BEGIN_DECLS
int misc_register(struct miscdevice *misc);
void misc_deregister(struct miscdevice *misc);
__END_DECLS
