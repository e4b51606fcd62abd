// SPDX-License-Identifier: GPL-2.0
/* Wakeup sources before the power-management core: a named record whose
 * active flag and counts follow activation, with nothing that suspends
 * the system to hold off.  Weak: the wakeup-source code replaces
 * wakeup_source_register, wakeup_source_unregister, __pm_stay_awake and
 * __pm_relax. */
#include <vemar/pm_wakeup.h>
#include <vemar/slab.h>
#include <vemar/string.h>
#include <vemar/compiler.h>

__weak struct wakeup_source *wakeup_source_register(struct device *, const char *name)
{
	auto *ws = static_cast<struct wakeup_source *>(kzalloc(sizeof(struct wakeup_source), GFP_KERNEL));
	if (!ws)
		return nullptr;
	ws->name = kstrdup(name, GFP_KERNEL);
	if (!ws->name) {
		kfree(ws);
		return nullptr;
	}
	return ws;
}

__weak void wakeup_source_unregister(struct wakeup_source *ws)
{
	if (!ws)
		return;
	kfree(ws->name);
	kfree(ws);
}

__weak void __pm_stay_awake(struct wakeup_source *ws)
{
	if (!ws || ws->active)
		return;
	ws->active = true;
	ws->event_count++;
}

__weak void __pm_relax(struct wakeup_source *ws)
{
	if (!ws || !ws->active)
		return;
	ws->active = false;
	ws->relax_count++;
}
