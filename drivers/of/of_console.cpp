/* The device tree's say in the choice of console: the node /chosen's
 * stdout-path names becomes the preferred console when the command line
 * chose none. */
#include <vemar/of.h>
#include <vemar/console.h>

bool of_console_check(struct device_node *dn, char *name, int index)
{
	if (!dn || dn != of_stdout || console_set_on_cmdline)
		return false;
	/* The options are only read by the console's setup. */
	return !add_preferred_console(name, index, (char *)of_stdout_options);
}
