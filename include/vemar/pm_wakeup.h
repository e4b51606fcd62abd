/* Wakeup sources: objects that keep the system from suspending while they
 * are active.  Registration and activation as their users call them; the
 * suspend side belongs to the driver model's power management. */
#pragma once

#include <vemar/types.h>

struct device;

struct wakeup_source {
	const char *name;
	bool active;
	unsigned long event_count;
	unsigned long relax_count;
};

__BEGIN_DECLS
struct wakeup_source *wakeup_source_register(struct device *dev, const char *name);
void wakeup_source_unregister(struct wakeup_source *ws);
void __pm_stay_awake(struct wakeup_source *ws);
void __pm_relax(struct wakeup_source *ws);
__END_DECLS
