/* The timer probe at start-up: every device-tree node that matches an
 * entry of the timer table is initialised by that entry's function. */
#include <vemar/of.h>
#include <vemar/printk.h>
#include <vemar/errno.h>
#include <vemar/init.h>

__BEGIN_DECLS
int arch_timer_of_init(struct device_node *np);
void timer_probe(void);
__END_DECLS

namespace {

struct timer_of_entry {
	const char *compatible;
	int (*init)(struct device_node *np);
};

constexpr timer_of_entry timer_of_table[] = {
	{ "arm,armv7-timer", arch_timer_of_init },
	{ "arm,armv8-timer", arch_timer_of_init },
};

} // namespace

void __init timer_probe(void)
{
	unsigned int timers = 0;
	for (struct device_node *np = of_find_all_nodes(nullptr); np; np = of_find_all_nodes(np)) {
		/* The first entry a node matches initialises it, once. */
		const timer_of_entry *match = nullptr;
		for (const auto &e : timer_of_table)
			if (of_device_is_compatible(np, e.compatible)) {
				match = &e;
				break;
			}
		if (!match || !of_device_is_available(np))
			continue;
		int ret = match->init(np);
		if (ret) {
			if (ret != -EPROBE_DEFER)
				pr_err("Failed to initialize '%s': %d\n", np->full_name, ret);
			continue;
		}
		timers++;
	}
	if (!timers)
		pr_crit("%s: no matching timers found\n", __func__);
}
