/* Early scanning of the flattened device tree with libfdt: the command line
 * from /chosen and the root node's identity. */
#include <vemar/of_fdt.h>
#include <vemar/string.h>
#include <vemar/init.h>
#include <libfdt.h>

void *initial_boot_params;

bool early_init_dt_scan(void *params)
{
	if (!params || fdt_check_header(params) != 0)
		return false;
	initial_boot_params = params;

	int chosen = fdt_path_offset(params, "/chosen");
	if (chosen >= 0) {
		int len;
		const char *args = (const char *)fdt_getprop(params, chosen, "bootargs", &len);
		if (args && len > 0) {
			size_t n = strnlen(args, (size_t)len);
			if (n >= COMMAND_LINE_SIZE)
				n = COMMAND_LINE_SIZE - 1;
			memcpy(boot_command_line, args, n);
			boot_command_line[n] = 0;
		}
	}
	return true;
}

const char *of_flat_dt_get_machine_name(void)
{
	const void *fdt = initial_boot_params;
	if (!fdt)
		return nullptr;
	const char *name = (const char *)fdt_getprop(fdt, 0, "model", nullptr);
	if (!name)
		name = (const char *)fdt_getprop(fdt, 0, "compatible", nullptr);
	return name;
}
