/* Host layer: the early-console side of the device-tree scan.  The UART
 * drivers and their table are the machine's (not built on the host): the
 * table is empty and no early console can be set up. */
#include <vemar/errno.h>
#include <vemar/serial_core.h>

extern "C" {
char host_no_earlycons[1];
int of_setup_earlycon(const struct earlycon_id *, int, const char *)
{
	return -ENODEV;
}
}

__asm__(".globl __earlycon_table\n.globl __earlycon_table_end\n"
	".set __earlycon_table, host_no_earlycons\n"
	".set __earlycon_table_end, host_no_earlycons\n");
