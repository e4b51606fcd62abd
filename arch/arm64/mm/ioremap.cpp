/* The architecture's side of boot-time remapping: its windows live in the
 * fixmap, whose tables exist from the first C code on. */
#include <vemar/early_ioremap.h>
#include <vemar/init.h>

void __init early_ioremap_init(void)
{
	early_ioremap_setup();
}
