/* The boot-time probe of the interrupt controllers: the device-tree table
 * of the built-in drivers, run parents first.  ACPI-described controllers
 * come with the ACPI table code. */
#include <vemar/irqchip.h>
#include <vemar/of_irq.h>
#include <vemar/init.h>

__BEGIN_DECLS
extern const struct of_device_id __irqchip_of_table[];
__END_DECLS

namespace {
/* Ends the table; the linker puts it after every driver's entry. */
const struct of_device_id irqchip_of_match_end __section("__irqchip_of_table_end") __used __aligned(8) = {};
} // namespace

void __init irqchip_init(void)
{
	of_irq_init(__irqchip_of_table);
}
