/* The clock tree.  Every registered clock is a clk_core on exactly one of:
 * its parent's children, clk_root_list (no parents at all) or
 * clk_orphan_list (its parent is not there yet).  prepare_lock (a mutex)
 * guards the topology and every sleeping operation; enable_lock (a
 * spinlock with interrupts off) guards enable counts and the topology as
 * seen from atomic context.  Both may be taken again by their owner, so a
 * provider's operation may call back into the consumer interface. */
#include <vemar/clk-provider.h>
#include <vemar/init.h>
#include <vemar/clk.h>
#include <vemar/clkdev.h>
#include <vemar/device.h>
#include <vemar/of.h>
#include <vemar/slab.h>
#include <vemar/string.h>
#include <vemar/list.h>
#include <vemar/kref.h>
#include <vemar/mutex.h>
#include <vemar/spinlock.h>
#include <vemar/printk.h>
#include <vemar/bug.h>
#include <vemar/err.h>
#include <vemar/errno.h>
#include <asm/current.h>
#include "clk.h"

struct clk_parent_map {
	const struct clk_hw *hw;
	struct clk_core *core;
	const char *fw_name;
	const char *name;
	int index;
};

struct clk_core {
	const char *name;
	const struct clk_ops *ops;
	struct clk_hw *hw;
	struct module *owner;
	struct device *dev;
	struct device_node *of_node;
	struct clk_core *parent;
	struct clk_parent_map *parents;
	u8 num_parents;
	u8 new_parent_index;
	unsigned long rate;
	unsigned long req_rate;
	unsigned long new_rate;
	struct clk_core *new_parent;
	struct clk_core *new_child;
	unsigned long flags;
	bool orphan;
	bool rpm_enabled;
	unsigned int enable_count;
	unsigned int prepare_count;
	unsigned int protect_count;
	unsigned long min_rate;
	unsigned long max_rate;
	unsigned long accuracy;
	int phase;
	struct clk_duty duty;
	struct list_head children;
	struct list_head child_node;
	struct list_head clks;
	unsigned int notifier_count;
	struct dentry *dentry;
	struct list_head debug_node;
	struct kref ref;
};

struct clk {
	struct clk_core *core;
	struct device *dev;
	const char *dev_id;
	const char *con_id;
	unsigned long min_rate;
	unsigned long max_rate;
	unsigned int exclusive_count;
	struct list_head clks_node;
};

namespace {

DEFINE_MUTEX(prepare_lock);
DEFINE_SPINLOCK(enable_lock);
struct task_struct *prepare_owner;
struct task_struct *enable_owner;
int prepare_refcnt;
int enable_refcnt;

LIST_HEAD(clk_root_list);
LIST_HEAD(clk_orphan_list);
struct list_head *const all_lists[] = { &clk_root_list, &clk_orphan_list };

void clk_prepare_lock()
{
	if (!mutex_trylock(&prepare_lock)) {
		if (prepare_owner == current) {
			prepare_refcnt++;
			return;
		}
		mutex_lock(&prepare_lock);
	}
	WARN_ON_ONCE(prepare_owner != nullptr);
	WARN_ON_ONCE(prepare_refcnt != 0);
	prepare_owner = current;
	prepare_refcnt = 1;
}

void clk_prepare_unlock()
{
	WARN_ON_ONCE(prepare_owner != current);
	WARN_ON_ONCE(prepare_refcnt == 0);
	if (--prepare_refcnt)
		return;
	prepare_owner = nullptr;
	mutex_unlock(&prepare_lock);
}

unsigned long clk_enable_lock()
{
	unsigned long flags;
	flags = local_irq_save();
	if (!spin_trylock(&enable_lock)) {
		if (enable_owner == current) {
			local_irq_restore(flags);
			enable_refcnt++;
			return flags;
		}
		local_irq_restore(flags);
		spin_lock_irqsave(&enable_lock, flags);
	}
	WARN_ON_ONCE(enable_owner != nullptr);
	WARN_ON_ONCE(enable_refcnt != 0);
	enable_owner = current;
	enable_refcnt = 1;
	return flags;
}

void clk_enable_unlock(unsigned long flags)
{
	WARN_ON_ONCE(enable_owner != current);
	WARN_ON_ONCE(enable_refcnt == 0);
	if (--enable_refcnt)
		return;
	enable_owner = nullptr;
	spin_unlock_irqrestore(&enable_lock, flags);
}

struct prepare_guard {
	prepare_guard() { clk_prepare_lock(); }
	~prepare_guard() { clk_prepare_unlock(); }
	prepare_guard(const prepare_guard &) = delete;
	prepare_guard &operator=(const prepare_guard &) = delete;
};

struct clk_core *to_core(struct list_head *node)
{
	return container_of(node, struct clk_core, child_node);
}

#define for_each_child(child, core)                                                    \
	for (struct list_head *__pos = (core)->children.next;                           \
	     __pos != &(core)->children && ((child) = to_core(__pos), true); __pos = __pos->next)

/* Depth first through one subtree. */
struct clk_core *lookup_subtree(const char *name, struct clk_core *core)
{
	if (!strcmp(core->name, name))
		return core;
	struct clk_core *child;
	for_each_child(child, core) {
		struct clk_core *ret = lookup_subtree(name, child);
		if (ret)
			return ret;
	}
	return nullptr;
}

struct clk_core *clk_core_lookup(const char *name)
{
	if (!name)
		return nullptr;
	for (struct list_head *head : all_lists)
		for (struct list_head *p = head->next; p != head; p = p->next) {
			struct clk_core *ret = lookup_subtree(name, to_core(p));
			if (ret)
				return ret;
		}
	return nullptr;
}

void clk_core_unprepare(struct clk_core *core);
void clk_core_disable(struct clk_core *core);

bool clk_core_rate_is_protected(struct clk_core *core)
{
	return core->protect_count;
}

bool clk_core_is_prepared(struct clk_core *core)
{
	if (!core->ops->is_prepared)
		return core->prepare_count;
	return core->ops->is_prepared(core->hw);
}

bool clk_core_is_enabled(struct clk_core *core)
{
	if (!core->ops->is_enabled)
		return core->enable_count;
	return core->ops->is_enabled(core->hw);
}

/* Rate protection: a protected clock holds one protection on its parent. */
void clk_core_rate_unprotect(struct clk_core *core)
{
	if (!core)
		return;
	if (WARN(core->protect_count == 0, "%s already unprotected\n", core->name))
		return;
	if (--core->protect_count > 0)
		return;
	clk_core_rate_unprotect(core->parent);
}

void clk_core_rate_protect(struct clk_core *core)
{
	if (!core)
		return;
	if (core->protect_count == 0)
		clk_core_rate_protect(core->parent);
	core->protect_count++;
}

void clk_core_rate_restore_protect(struct clk_core *core, unsigned int count)
{
	if (!core || !count)
		return;
	clk_core_rate_protect(core);
	core->protect_count = count;
}

int clk_core_prepare(struct clk_core *core)
{
	if (!core)
		return 0;
	if (core->prepare_count == 0) {
		int ret = clk_core_prepare(core->parent);
		if (ret)
			return ret;
		if (core->ops->prepare)
			ret = core->ops->prepare(core->hw);
		if (ret) {
			clk_core_unprepare(core->parent);
			return ret;
		}
	}
	core->prepare_count++;
	/* A rate-gated clock may only change rate while unprepared. */
	if (core->flags & CLK_SET_RATE_GATE)
		clk_core_rate_protect(core);
	return 0;
}


void clk_core_unprepare(struct clk_core *core)
{
	if (!core)
		return;
	if (WARN(core->prepare_count == 0, "%s already unprepared\n", core->name))
		return;
	if (WARN(core->prepare_count == 1 && (core->flags & CLK_IS_CRITICAL), "Unpreparing critical %s\n",
		 core->name))
		return;
	if (core->flags & CLK_SET_RATE_GATE)
		clk_core_rate_unprotect(core);
	if (--core->prepare_count > 0)
		return;
	WARN(core->enable_count > 0, "Unpreparing enabled %s\n", core->name);
	if (core->ops->unprepare)
		core->ops->unprepare(core->hw);
	clk_core_unprepare(core->parent);
}

int clk_core_prepare_lock(struct clk_core *core)
{
	prepare_guard g;
	return clk_core_prepare(core);
}

void clk_core_unprepare_lock(struct clk_core *core)
{
	prepare_guard g;
	clk_core_unprepare(core);
}

int clk_core_enable(struct clk_core *core)
{
	if (!core)
		return 0;
	if (WARN(core->prepare_count == 0, "Enabling unprepared %s\n", core->name))
		return -ESHUTDOWN;
	if (core->enable_count == 0) {
		int ret = clk_core_enable(core->parent);
		if (ret)
			return ret;
		if (core->ops->enable)
			ret = core->ops->enable(core->hw);
		if (ret) {
			clk_core_disable(core->parent);
			return ret;
		}
	}
	core->enable_count++;
	return 0;
}


void clk_core_disable(struct clk_core *core)
{
	if (!core)
		return;
	if (WARN(core->enable_count == 0, "%s already disabled\n", core->name))
		return;
	if (WARN(core->enable_count == 1 && (core->flags & CLK_IS_CRITICAL), "Disabling critical %s\n",
		 core->name))
		return;
	if (--core->enable_count > 0)
		return;
	if (core->ops->disable)
		core->ops->disable(core->hw);
	clk_core_disable(core->parent);
}

int clk_core_enable_lock(struct clk_core *core)
{
	unsigned long flags = clk_enable_lock();
	int ret = clk_core_enable(core);
	clk_enable_unlock(flags);
	return ret;
}

void clk_core_disable_lock(struct clk_core *core)
{
	unsigned long flags = clk_enable_lock();
	clk_core_disable(core);
	clk_enable_unlock(flags);
}

int clk_core_prepare_enable(struct clk_core *core)
{
	int ret = clk_core_prepare_lock(core);
	if (ret)
		return ret;
	ret = clk_core_enable_lock(core);
	if (ret)
		clk_core_unprepare_lock(core);
	return ret;
}

void clk_core_disable_unprepare(struct clk_core *core)
{
	clk_core_disable_lock(core);
	clk_core_unprepare_lock(core);
}

/* Rates. */
unsigned long clk_core_get_rate_nolock(struct clk_core *core)
{
	if (!core)
		return 0;
	if (!core->num_parents || core->parent)
		return core->rate;
	/* Parents exist but none is resolved: no meaningful rate. */
	return 0;
}

unsigned long clk_recalc(struct clk_core *core, unsigned long parent_rate)
{
	if (core->ops->recalc_rate)
		return core->ops->recalc_rate(core->hw, parent_rate);
	return parent_rate;
}

void __clk_recalc_rates(struct clk_core *core, bool update_req)
{
	unsigned long parent_rate = core->parent ? core->parent->rate : 0;
	core->rate = clk_recalc(core, parent_rate);
	if (update_req)
		core->req_rate = core->rate;
	struct clk_core *child;
	for_each_child(child, core)
		__clk_recalc_rates(child, update_req);
}

void __clk_recalc_accuracies(struct clk_core *core)
{
	unsigned long parent_accuracy = core->parent ? core->parent->accuracy : 0;
	if (core->ops->recalc_accuracy)
		core->accuracy = core->ops->recalc_accuracy(core->hw, parent_accuracy);
	else
		core->accuracy = parent_accuracy;
	struct clk_core *child;
	for_each_child(child, core)
		__clk_recalc_accuracies(child);
}

void clk_core_get_boundaries(struct clk_core *core, unsigned long *min_rate, unsigned long *max_rate)
{
	*min_rate = core->min_rate;
	*max_rate = core->max_rate;
	for (struct list_head *p = core->clks.next; p != &core->clks; p = p->next) {
		struct clk *c = container_of(p, struct clk, clks_node);
		if (c->min_rate > *min_rate)
			*min_rate = c->min_rate;
		if (c->max_rate < *max_rate)
			*max_rate = c->max_rate;
	}
}

bool clk_core_can_round(struct clk_core *core)
{
	return core->ops->determine_rate || core->ops->round_rate;
}

void clk_core_init_rate_req(struct clk_core *core, struct clk_rate_request *req, unsigned long rate)
{
	*req = {};
	req->rate = rate;
	if (!core)
		return;
	clk_core_get_boundaries(core, &req->min_rate, &req->max_rate);
	if (core->parent) {
		req->best_parent_hw = core->parent->hw;
		req->best_parent_rate = core->parent->rate;
	}
}

int clk_core_determine_round_nolock(struct clk_core *core, struct clk_rate_request *req)
{
	if (clk_core_rate_is_protected(core)) {
		req->rate = core->rate;
	} else if (core->ops->determine_rate) {
		return core->ops->determine_rate(core->hw, req);
	} else if (core->ops->round_rate) {
		long rate = core->ops->round_rate(core->hw, req->rate, &req->best_parent_rate);
		if (rate < 0)
			return (int)rate;
		req->rate = (unsigned long)rate;
	} else {
		return -EINVAL;
	}
	return 0;
}

int clk_core_round_rate_nolock(struct clk_core *core, struct clk_rate_request *req)
{
	if (!core) {
		req->rate = 0;
		return 0;
	}
	req->best_parent_hw = core->parent ? core->parent->hw : nullptr;
	req->best_parent_rate = core->parent ? core->parent->rate : 0;
	if (clk_core_can_round(core))
		return clk_core_determine_round_nolock(core, req);
	if (core->flags & CLK_SET_RATE_PARENT) {
		struct clk_rate_request parent_req = *req;
		int ret = clk_core_round_rate_nolock(core->parent, &parent_req);
		req->best_parent_rate = parent_req.rate;
		req->rate = parent_req.rate;
		return ret;
	}
	req->rate = core->rate;
	return 0;
}

} // namespace

/* Parent resolution: the slot's hw, the provider node's "clocks" entry, the
 * clkdev table, then a global name. */
static struct clk_core *clk_core_get(struct clk_core *core, u8 p_index)
{
	const char *name = core->parents[p_index].fw_name;
	int index = core->parents[p_index].index;
	struct clk_hw *hw = (struct clk_hw *)ERR_PTR(-ENOENT);
	struct device *dev = core->dev;
	const char *dev_id = dev ? dev_name(dev) : nullptr;
	struct device_node *np = core->of_node;

	if (np && (name || index >= 0))
		hw = of_clk_get_hw(np, index, name);
	if (IS_ERR(hw) && name && (!np || PTR_ERR(hw) == -ENOENT))
		hw = clk_find_hw(dev_id, name);
	if (IS_ERR(hw))
		return (struct clk_core *)hw;
	if (!hw)
		return nullptr;
	return hw->core;
}

static void clk_core_fill_parent_index(struct clk_core *core, u8 index)
{
	struct clk_parent_map *entry = &core->parents[index];
	struct clk_core *parent;
	if (entry->hw) {
		parent = entry->hw->core;
	} else {
		parent = clk_core_get(core, index);
		if (PTR_ERR(parent) == -ENOENT && entry->name)
			parent = clk_core_lookup(entry->name);
	}
	if (!IS_ERR_OR_NULL(parent))
		entry->core = parent;
}

static struct clk_core *clk_core_get_parent_by_index(struct clk_core *core, u8 index)
{
	if (!core || index >= core->num_parents || !core->parents)
		return nullptr;
	if (!core->parents[index].core)
		clk_core_fill_parent_index(core, index);
	return core->parents[index].core;
}

static struct clk_core *__clk_init_parent(struct clk_core *core)
{
	u8 index = 0;
	if (core->num_parents > 1 && core->ops->get_parent)
		index = core->ops->get_parent(core->hw);
	return clk_core_get_parent_by_index(core, index);
}

static int clk_fetch_parent_index(struct clk_core *core, struct clk_core *parent)
{
	if (!parent)
		return -EINVAL;
	int i;
	for (i = 0; i < core->num_parents; i++) {
		struct clk_parent_map *slot = &core->parents[i];
		if (slot->core == parent)
			return i;
		if (slot->core)
			continue;
		if (slot->hw) {
			if (slot->hw == parent->hw)
				break;
			continue;
		}
		if (parent == clk_core_get(core, (u8)i))
			break;
		if (slot->name && !strcmp(parent->name, slot->name))
			break;
	}
	if (i == core->num_parents)
		return -EINVAL;
	core->parents[i].core = parent;
	return i;
}

static void clk_core_update_orphan_status(struct clk_core *core, bool is_orphan)
{
	core->orphan = is_orphan;
	struct clk_core *child;
	for_each_child(child, core)
		clk_core_update_orphan_status(child, is_orphan);
}

/* Re-links under enable_lock. */
static void clk_reparent(struct clk_core *core, struct clk_core *new_parent)
{
	bool was_orphan = core->orphan;
	list_del_init(&core->child_node);
	if (new_parent) {
		bool becomes_orphan = new_parent->orphan;
		if (new_parent->new_child == core)
			new_parent->new_child = nullptr;
		list_add(&core->child_node, &new_parent->children);
		if (was_orphan != becomes_orphan)
			clk_core_update_orphan_status(core, becomes_orphan);
	} else {
		list_add(&core->child_node, &clk_orphan_list);
		if (!was_orphan)
			clk_core_update_orphan_status(core, true);
	}
	core->parent = new_parent;
}

/* Keeps the path powered while the clock moves: a prepared clock takes
 * the new parent's counts and one extra enable of its own first. */
static struct clk_core *__clk_set_parent_before(struct clk_core *core, struct clk_core *parent)
{
	struct clk_core *old_parent = core->parent;
	if (core->flags & CLK_OPS_PARENT_ENABLE) {
		clk_core_prepare_enable(old_parent);
		clk_core_prepare_enable(parent);
	}
	if (core->prepare_count) {
		clk_core_prepare_enable(parent);
		clk_core_enable_lock(core);
	}
	unsigned long flags = clk_enable_lock();
	clk_reparent(core, parent);
	clk_enable_unlock(flags);
	return old_parent;
}

static void __clk_set_parent_after(struct clk_core *core, struct clk_core *parent, struct clk_core *old_parent)
{
	if (core->prepare_count) {
		clk_core_disable_lock(core);
		clk_core_disable_unprepare(old_parent);
	}
	if (core->flags & CLK_OPS_PARENT_ENABLE) {
		clk_core_disable_unprepare(parent);
		clk_core_disable_unprepare(old_parent);
	}
}

static int __clk_set_parent(struct clk_core *core, struct clk_core *parent, u8 p_index)
{
	struct clk_core *old_parent = __clk_set_parent_before(core, parent);
	int ret = 0;
	if (parent && core->ops->set_parent)
		ret = core->ops->set_parent(core->hw, p_index);
	if (ret) {
		unsigned long flags = clk_enable_lock();
		clk_reparent(core, old_parent);
		clk_enable_unlock(flags);
		__clk_set_parent_after(core, old_parent, parent);
		return ret;
	}
	__clk_set_parent_after(core, parent, old_parent);
	return 0;
}

static void clk_core_reparent_orphans_nolock()
{
	struct list_head *p = clk_orphan_list.next;
	while (p != &clk_orphan_list) {
		struct list_head *next = p->next;
		struct clk_core *orphan = to_core(p);
		struct clk_core *parent = __clk_init_parent(orphan);
		if (parent) {
			/* The bracketing moves a critical orphan's counts onto
			 * its new parent. */
			__clk_set_parent_before(orphan, parent);
			__clk_set_parent_after(orphan, parent, nullptr);
			__clk_recalc_accuracies(orphan);
			__clk_recalc_rates(orphan, true);
		}
		p = next;
	}
}

void clk_core_reparent_orphans(void)
{
	prepare_guard g;
	clk_core_reparent_orphans_nolock();
}

/* The rate change: computed bottom-up into the pending fields, applied from
 * the top. */
static void clk_calc_subtree(struct clk_core *core, unsigned long new_rate, struct clk_core *new_parent, u8 p_index)
{
	core->new_rate = new_rate;
	core->new_parent = new_parent;
	core->new_parent_index = p_index;
	core->new_child = nullptr;
	if (new_parent && new_parent != core->parent)
		new_parent->new_child = core;
	struct clk_core *child;
	for_each_child(child, core) {
		child->new_rate = clk_recalc(child, new_rate);
		clk_calc_subtree(child, child->new_rate, nullptr, 0);
	}
}

static struct clk_core *clk_calc_new_rates(struct clk_core *core, unsigned long rate)
{
	if (IS_ERR_OR_NULL(core))
		return nullptr;
	struct clk_core *top = core, *old_parent, *parent;
	parent = old_parent = core->parent;
	unsigned long best_parent_rate = parent ? parent->rate : 0, new_rate, min_rate, max_rate;
	int p_index = 0;
	clk_core_get_boundaries(core, &min_rate, &max_rate);

	if (clk_core_can_round(core)) {
		struct clk_rate_request req;
		clk_core_init_rate_req(core, &req, rate);
		if (clk_core_determine_round_nolock(core, &req) < 0)
			return nullptr;
		best_parent_rate = req.best_parent_rate;
		new_rate = req.rate;
		parent = req.best_parent_hw ? req.best_parent_hw->core : nullptr;
		if (new_rate < min_rate || new_rate > max_rate)
			return nullptr;
	} else if (!parent || !(core->flags & CLK_SET_RATE_PARENT)) {
		core->new_rate = core->rate;
		return nullptr;
	} else {
		top = clk_calc_new_rates(parent, rate);
		new_rate = parent->new_rate;
		clk_calc_subtree(core, new_rate, parent, (u8)p_index);
		return top;
	}

	if (parent != old_parent && (core->flags & CLK_SET_PARENT_GATE) && core->prepare_count)
		return nullptr;
	if (parent && core->num_parents > 1) {
		p_index = clk_fetch_parent_index(core, parent);
		if (p_index < 0)
			return nullptr;
	}
	if ((core->flags & CLK_SET_RATE_PARENT) && parent && best_parent_rate != parent->rate)
		top = clk_calc_new_rates(parent, best_parent_rate);
	clk_calc_subtree(core, new_rate, parent, (u8)p_index);
	return top;
}

static void clk_change_rate(struct clk_core *core)
{
	struct clk_core *parent = nullptr;
	unsigned long best_parent_rate = 0;
	bool skip_set_rate = false;

	if (core->new_parent) {
		parent = core->new_parent;
		best_parent_rate = core->new_parent->rate;
	} else if (core->parent) {
		parent = core->parent;
		best_parent_rate = core->parent->rate;
	}
	if (core->flags & CLK_SET_RATE_UNGATE) {
		clk_core_prepare(core);
		clk_core_enable_lock(core);
	}
	if (core->new_parent && core->new_parent != core->parent) {
		struct clk_core *old_parent = __clk_set_parent_before(core, core->new_parent);
		if (core->ops->set_rate_and_parent) {
			skip_set_rate = true;
			core->ops->set_rate_and_parent(core->hw, core->new_rate, best_parent_rate,
						       core->new_parent_index);
		} else if (core->ops->set_parent) {
			core->ops->set_parent(core->hw, core->new_parent_index);
		}
		__clk_set_parent_after(core, core->new_parent, old_parent);
	}
	if (core->flags & CLK_OPS_PARENT_ENABLE)
		clk_core_prepare_enable(parent);
	if (!skip_set_rate && core->ops->set_rate)
		core->ops->set_rate(core->hw, core->new_rate, best_parent_rate);
	core->rate = clk_recalc(core, best_parent_rate);
	if (core->flags & CLK_SET_RATE_UNGATE) {
		clk_core_disable_lock(core);
		clk_core_unprepare(core);
	}
	if (core->flags & CLK_OPS_PARENT_ENABLE)
		clk_core_disable_unprepare(parent);
	if (core->flags & CLK_RECALC_NEW_RATES)
		(void)clk_calc_new_rates(core, core->new_rate);

	struct list_head *p = core->children.next;
	while (p != &core->children) {
		struct list_head *next = p->next;
		struct clk_core *child = to_core(p);
		/* A child moving to another parent is handled there. */
		if (!child->new_parent || child->new_parent == core)
			clk_change_rate(child);
		p = next;
	}
	if (core->new_child)
		clk_change_rate(core->new_child);
}

static unsigned long clk_core_req_round_rate_nolock(struct clk_core *core, unsigned long req_rate)
{
	if (!core)
		return 0;
	/* The rate the clock would take if it could be freely set. */
	unsigned int cnt = core->protect_count;
	while (core->protect_count)
		clk_core_rate_unprotect(core);
	struct clk_rate_request req;
	clk_core_init_rate_req(core, &req, req_rate);
	int ret = clk_core_round_rate_nolock(core, &req);
	clk_core_rate_restore_protect(core, cnt);
	return ret ? 0 : req.rate;
}

static int clk_core_set_rate_nolock(struct clk_core *core, unsigned long req_rate)
{
	if (!core)
		return 0;
	unsigned long rate = clk_core_req_round_rate_nolock(core, req_rate);
	if (rate == clk_core_get_rate_nolock(core))
		return 0;
	if (clk_core_rate_is_protected(core))
		return -EBUSY;
	struct clk_core *top = clk_calc_new_rates(core, req_rate);
	if (!top)
		return -EINVAL;
	clk_change_rate(top);
	core->req_rate = req_rate;
	return 0;
}

static int clk_core_set_parent_nolock(struct clk_core *core, struct clk_core *parent)
{
	if (!core || core->parent == parent)
		return 0;
	if (core->num_parents > 1 && !core->ops->set_parent)
		return -EPERM;
	if ((core->flags & CLK_SET_PARENT_GATE) && core->prepare_count)
		return -EBUSY;
	if (clk_core_rate_is_protected(core))
		return -EBUSY;
	int p_index = 0;
	if (parent) {
		p_index = clk_fetch_parent_index(core, parent);
		if (p_index < 0)
			return p_index;
	}
	int ret = __clk_set_parent(core, parent, (u8)p_index);
	__clk_recalc_rates(core, true);
	if (!ret)
		__clk_recalc_accuracies(core);
	return ret;
}

/* Consumer interface. */

int clk_prepare(struct clk *clk)
{
	if (!clk)
		return 0;
	return clk_core_prepare_lock(clk->core);
}

void clk_unprepare(struct clk *clk)
{
	if (IS_ERR_OR_NULL(clk))
		return;
	clk_core_unprepare_lock(clk->core);
}

int clk_enable(struct clk *clk)
{
	if (!clk)
		return 0;
	return clk_core_enable_lock(clk->core);
}

void clk_disable(struct clk *clk)
{
	if (IS_ERR_OR_NULL(clk))
		return;
	clk_core_disable_lock(clk->core);
}

bool __clk_is_enabled(struct clk *clk)
{
	return clk && clk_core_is_enabled(clk->core);
}

bool clk_is_enabled_when_prepared(struct clk *clk)
{
	return clk && !(clk->core->ops->enable && clk->core->ops->disable);
}

int clk_rate_exclusive_get(struct clk *clk)
{
	if (!clk)
		return 0;
	prepare_guard g;
	clk_core_rate_protect(clk->core);
	clk->exclusive_count++;
	return 0;
}

void clk_rate_exclusive_put(struct clk *clk)
{
	if (!clk)
		return;
	prepare_guard g;
	if (WARN_ON(clk->exclusive_count <= 0))
		return;
	clk_core_rate_unprotect(clk->core);
	clk->exclusive_count--;
}

unsigned long clk_get_rate(struct clk *clk)
{
	if (!clk)
		return 0;
	prepare_guard g;
	if (clk->core->flags & CLK_GET_RATE_NOCACHE)
		__clk_recalc_rates(clk->core, false);
	return clk_core_get_rate_nolock(clk->core);
}

long clk_round_rate(struct clk *clk, unsigned long rate)
{
	if (!clk)
		return 0;
	prepare_guard g;
	if (clk->exclusive_count)
		clk_core_rate_unprotect(clk->core);
	struct clk_rate_request req;
	clk_core_init_rate_req(clk->core, &req, rate);
	int ret = clk_core_round_rate_nolock(clk->core, &req);
	if (clk->exclusive_count)
		clk_core_rate_protect(clk->core);
	return ret ? ret : (long)req.rate;
}

int clk_set_rate(struct clk *clk, unsigned long rate)
{
	if (!clk)
		return 0;
	prepare_guard g;
	if (clk->exclusive_count)
		clk_core_rate_unprotect(clk->core);
	int ret = clk_core_set_rate_nolock(clk->core, rate);
	if (clk->exclusive_count)
		clk_core_rate_protect(clk->core);
	return ret;
}

int clk_set_rate_range(struct clk *clk, unsigned long min, unsigned long max)
{
	if (!clk)
		return 0;
	if (min > max) {
		pr_err("%s: clk %s dev %s con %s: invalid range [%lu, %lu]\n", "clk_set_rate_range", clk->core->name,
		       clk->dev_id, clk->con_id, min, max);
		return -EINVAL;
	}
	prepare_guard g;
	struct clk_core *core = clk->core;
	if (clk->exclusive_count)
		clk_core_rate_unprotect(core);
	unsigned long old_min = clk->min_rate, old_max = clk->max_rate;
	clk->min_rate = min;
	clk->max_rate = max;
	int ret = 0;
	unsigned long cmin, cmax;
	clk_core_get_boundaries(core, &cmin, &cmax);
	if (cmin > cmax) {
		ret = -EINVAL;
	} else {
		unsigned long rate = clk_core_get_rate_nolock(core);
		if (rate < min || rate > max) {
			ret = clk_core_set_rate_nolock(core, rate < min ? min : max);
			if (ret) {
				clk->min_rate = old_min;
				clk->max_rate = old_max;
			}
		}
	}
	if (clk->exclusive_count)
		clk_core_rate_protect(core);
	return ret;
}

int clk_set_min_rate(struct clk *clk, unsigned long rate)
{
	return clk ? clk_set_rate_range(clk, rate, clk->max_rate) : 0;
}

int clk_set_max_rate(struct clk *clk, unsigned long rate)
{
	return clk ? clk_set_rate_range(clk, clk->min_rate, rate) : 0;
}

struct clk *clk_get_parent(struct clk *clk)
{
	if (!clk)
		return nullptr;
	prepare_guard g;
	struct clk_core *parent = clk->core->parent;
	return parent ? parent->hw->clk : nullptr;
}

int clk_set_parent(struct clk *clk, struct clk *parent)
{
	if (!clk)
		return 0;
	prepare_guard g;
	if (clk->exclusive_count)
		clk_core_rate_unprotect(clk->core);
	int ret = clk_core_set_parent_nolock(clk->core, parent ? parent->core : nullptr);
	if (clk->exclusive_count)
		clk_core_rate_protect(clk->core);
	return ret;
}

long clk_get_accuracy(struct clk *clk)
{
	if (!clk)
		return 0;
	prepare_guard g;
	if (clk->core->flags & CLK_GET_ACCURACY_NOCACHE)
		__clk_recalc_accuracies(clk->core);
	return (long)clk->core->accuracy;
}

bool clk_has_parent(const struct clk *clk, const struct clk *parent)
{
	if (!clk || !parent)
		return true;
	struct clk_core *core = clk->core, *pcore = parent->core;
	if (core->parent == pcore)
		return true;
	for (unsigned int i = 0; i < core->num_parents; i++)
		if (core->parents[i].name && !strcmp(core->parents[i].name, pcore->name))
			return true;
	return false;
}

bool clk_is_match(const struct clk *p, const struct clk *q)
{
	if (p == q)
		return true;
	return !IS_ERR_OR_NULL(p) && !IS_ERR_OR_NULL(q) && p->core == q->core;
}

/* Provider-side accessors. */

const char *__clk_get_name(const struct clk *clk)
{
	return clk ? clk->core->name : nullptr;
}

const char *clk_hw_get_name(const struct clk_hw *hw)
{
	return hw->core->name;
}

struct clk_hw *__clk_get_hw(struct clk *clk)
{
	return clk ? clk->core->hw : nullptr;
}

unsigned int clk_hw_get_num_parents(const struct clk_hw *hw)
{
	return hw->core->num_parents;
}

struct clk_hw *clk_hw_get_parent(const struct clk_hw *hw)
{
	return hw->core->parent ? hw->core->parent->hw : nullptr;
}

struct clk_hw *clk_hw_get_parent_by_index(const struct clk_hw *hw, unsigned int index)
{
	if (index >= 256)
		return nullptr;
	struct clk_core *parent = clk_core_get_parent_by_index(hw->core, (u8)index);
	return parent ? parent->hw : nullptr;
}

int clk_hw_get_parent_index(struct clk_hw *hw)
{
	struct clk_hw *parent = clk_hw_get_parent(hw);
	if (WARN_ON(parent == nullptr))
		return -EINVAL;
	return clk_fetch_parent_index(hw->core, parent->core);
}

unsigned long clk_hw_get_rate(const struct clk_hw *hw)
{
	return hw->core ? clk_core_get_rate_nolock(hw->core) : 0;
}

unsigned long clk_hw_get_flags(const struct clk_hw *hw)
{
	return hw->core->flags;
}

bool clk_hw_rate_is_protected(const struct clk_hw *hw)
{
	return clk_core_rate_is_protected(hw->core);
}

bool clk_hw_is_prepared(const struct clk_hw *hw)
{
	return clk_core_is_prepared(hw->core);
}

bool clk_hw_is_enabled(const struct clk_hw *hw)
{
	return clk_core_is_enabled(hw->core);
}

unsigned int __clk_get_enable_count(struct clk *clk)
{
	return clk ? clk->core->enable_count : 0;
}

void clk_hw_set_rate_range(struct clk_hw *hw, unsigned long min_rate, unsigned long max_rate)
{
	hw->core->min_rate = min_rate;
	hw->core->max_rate = max_rate;
}

struct clk *__clk_lookup(const char *name)
{
	struct clk_core *core = clk_core_lookup(name);
	return core ? core->hw->clk : nullptr;
}

int of_clk_detect_critical(struct device_node *np, int index, unsigned long *flags)
{
	if (!np || !flags)
		return -EINVAL;
	int len;
	const u8 *p = (const u8 *)of_get_property(np, "clock-critical", &len);
	for (int i = 0; p && i + 4 <= len; i += 4) {
		u32 v = (u32)p[i] << 24 | (u32)p[i + 1] << 16 | (u32)p[i + 2] << 8 | p[i + 3];
		if (v == (u32)index)
			*flags |= CLK_IS_CRITICAL;
	}
	return 0;
}

unsigned long clk_hw_round_rate(struct clk_hw *hw, unsigned long rate)
{
	struct clk_rate_request req;
	clk_core_init_rate_req(hw->core, &req, rate);
	if (clk_core_round_rate_nolock(hw->core, &req))
		return 0;
	return req.rate;
}

int __clk_determine_rate(struct clk_hw *hw, struct clk_rate_request *req)
{
	if (!hw) {
		req->rate = 0;
		return 0;
	}
	return clk_core_round_rate_nolock(hw->core, req);
}

int clk_hw_set_parent(struct clk_hw *hw, struct clk_hw *parent)
{
	return clk_core_set_parent_nolock(hw->core, parent ? parent->core : nullptr);
}

/* Consumer handles. */

static struct clk *alloc_clk(struct clk_core *core, const char *dev_id, const char *con_id)
{
	auto *clk = (struct clk *)kzalloc(sizeof(struct clk), GFP_KERNEL);
	if (!clk)
		return (struct clk *)ERR_PTR(-ENOMEM);
	clk->core = core;
	clk->dev_id = dev_id;
	clk->con_id = kstrdup_const(con_id, GFP_KERNEL);
	clk->max_rate = ~0UL;
	INIT_LIST_HEAD(&clk->clks_node);
	return clk;
}

static void free_clk(struct clk *clk)
{
	kfree_const(clk->con_id);
	kfree(clk);
}

static void clk_core_link_consumer(struct clk_core *core, struct clk *clk)
{
	prepare_guard g;
	list_add(&clk->clks_node, &core->clks);
}

static void clk_core_unlink_consumer(struct clk *clk)
{
	list_del_init(&clk->clks_node);
}

struct clk *clk_hw_create_clk(struct device *dev, struct clk_hw *hw, const char *dev_id, const char *con_id)
{
	if (IS_ERR_OR_NULL(hw))
		return (struct clk *)hw;
	struct clk_core *core = hw->core;
	if (!core)
		return (struct clk *)ERR_PTR(-ENOENT);
	struct clk *clk = alloc_clk(core, dev_id, con_id);
	if (IS_ERR(clk))
		return clk;
	clk->dev = dev;
	kref_get(&core->ref);
	clk_core_link_consumer(core, clk);
	return clk;
}

struct clk *clk_hw_get_clk(struct clk_hw *hw, const char *con_id)
{
	struct device *dev = hw->core->dev;
	return clk_hw_create_clk(dev, hw, dev ? dev_name(dev) : nullptr, con_id);
}

static void __clk_release(struct kref *ref)
{
	struct clk_core *core = container_of(ref, struct clk_core, ref);
	for (unsigned int i = 0; i < core->num_parents; i++) {
		kfree_const(core->parents[i].name);
		kfree_const(core->parents[i].fw_name);
	}
	kfree(core->parents);
	kfree_const(core->name);
	kfree(core);
}

void __clk_put(struct clk *clk)
{
	if (IS_ERR_OR_NULL(clk)) {
		WARN_ON_ONCE(IS_ERR(clk));
		return;
	}
	{
		prepare_guard g;
		/* Claims left behind by the consumer go with its handle. */
		if (WARN_ON(clk->exclusive_count)) {
			clk->core->protect_count -= (clk->exclusive_count - 1);
			clk_core_rate_unprotect(clk->core);
			clk->exclusive_count = 0;
		}
		clk_core_unlink_consumer(clk);
		if (clk->min_rate > clk->core->req_rate || clk->max_rate < clk->core->req_rate)
			clk_core_set_rate_nolock(clk->core, clk->core->req_rate);
	}
	kref_put(&clk->core->ref, __clk_release);
	free_clk(clk);
}

/* Registration. */

static int clk_cpy_name(const char **dst, const char *src, bool must_exist)
{
	*dst = nullptr;
	if (!src)
		return must_exist ? -EINVAL : 0;
	*dst = kstrdup_const(src, GFP_KERNEL);
	return *dst ? 0 : -ENOMEM;
}

static int clk_core_populate_parent_map(struct clk_core *core, const struct clk_init_data *init)
{
	u8 num_parents = init->num_parents;
	if (!num_parents)
		return 0;
	auto *parents = (struct clk_parent_map *)kcalloc(num_parents, sizeof(struct clk_parent_map), GFP_KERNEL);
	core->parents = parents;
	if (!parents)
		return -ENOMEM;
	int ret = 0;
	for (u8 i = 0; i < num_parents; i++) {
		struct clk_parent_map *parent = &parents[i];
		parent->index = -1;
		if (init->parent_names) {
			if (!init->parent_names[i]) {
				WARN(1, "%s: invalid NULL in %s's .parent_names\n", "clk_core_populate_parent_map",
				     core->name);
				ret = -EINVAL;
			} else {
				ret = clk_cpy_name(&parent->name, init->parent_names[i], true);
			}
		} else if (init->parent_data) {
			parent->hw = init->parent_data[i].hw;
			parent->index = init->parent_data[i].index;
			ret = clk_cpy_name(&parent->fw_name, init->parent_data[i].fw_name, false);
			if (!ret)
				ret = clk_cpy_name(&parent->name, init->parent_data[i].name, false);
		} else if (init->parent_hws) {
			parent->hw = init->parent_hws[i];
		} else {
			WARN(1, "Must specify parents if num_parents > 0\n");
			ret = -EINVAL;
		}
		if (ret) {
			for (u8 k = 0; k <= i; k++) {
				kfree_const(parents[k].name);
				kfree_const(parents[k].fw_name);
			}
			kfree(parents);
			core->parents = nullptr;
			return ret;
		}
	}
	return 0;
}

static void clk_core_free_parent_map(struct clk_core *core)
{
	if (!core->parents)
		return;
	for (unsigned int i = 0; i < core->num_parents; i++) {
		kfree_const(core->parents[i].name);
		kfree_const(core->parents[i].fw_name);
	}
	kfree(core->parents);
	core->parents = nullptr;
}

static int __clk_core_init(struct clk_core *core)
{
	prepare_guard g;
	int ret = 0;
	struct clk_core *parent;
	unsigned long rate;
	const struct clk_ops *ops = core->ops;

	core->hw->core = core;
	if (clk_core_lookup(core->name)) {
		ret = -EEXIST;
		goto out;
	}
	if (ops->set_rate && !((ops->round_rate || ops->determine_rate) && ops->recalc_rate)) {
		pr_err("%s: %s must implement .round_rate or .determine_rate in addition to .recalc_rate\n",
		       "__clk_core_init", core->name);
		ret = -EINVAL;
		goto out;
	}
	if (ops->set_parent && !ops->get_parent) {
		pr_err("%s: %s must implement .get_parent & .set_parent\n", "__clk_core_init", core->name);
		ret = -EINVAL;
		goto out;
	}
	if (core->num_parents > 1 && !ops->get_parent) {
		pr_err("%s: %s must implement .get_parent as it has multi parents\n", "__clk_core_init", core->name);
		ret = -EINVAL;
		goto out;
	}
	if (ops->set_rate_and_parent && !(ops->set_parent && ops->set_rate)) {
		pr_err("%s: %s must implement .set_parent & .set_rate\n", "__clk_core_init", core->name);
		ret = -EINVAL;
		goto out;
	}
	if (ops->init) {
		ret = ops->init(core->hw);
		if (ret)
			goto out;
	}

	parent = core->parent = __clk_init_parent(core);
	if (parent) {
		list_add(&core->child_node, &parent->children);
		core->orphan = parent->orphan;
	} else if (!core->num_parents) {
		list_add(&core->child_node, &clk_root_list);
		core->orphan = false;
	} else {
		list_add(&core->child_node, &clk_orphan_list);
		core->orphan = true;
	}

	if (ops->recalc_accuracy)
		core->accuracy = ops->recalc_accuracy(core->hw, parent ? parent->accuracy : 0);
	else
		core->accuracy = parent ? parent->accuracy : 0;

	if (ops->get_phase) {
		ret = ops->get_phase(core->hw);
		if (ret < 0) {
			pr_warn("%s: Failed to get phase for clk '%s'\n", "__clk_core_init", core->name);
			goto out;
		}
		core->phase = ret;
		ret = 0;
	}

	/* Duty cycle: the provider's, the parent's when it follows it, else
	 * one half. */
	core->duty = { 1, 2 };
	if (ops->get_duty_cycle) {
		struct clk_duty d = { 1, 2 };
		if (!ops->get_duty_cycle(core->hw, &d))
			core->duty = d;
	} else if ((core->flags & CLK_DUTY_CYCLE_PARENT) && parent) {
		core->duty = parent->duty;
	}

	if (ops->recalc_rate)
		rate = ops->recalc_rate(core->hw, clk_core_get_rate_nolock(parent));
	else if (parent)
		rate = parent->rate;
	else
		rate = 0;
	core->rate = core->req_rate = rate;

	if (core->flags & CLK_IS_CRITICAL) {
		ret = clk_core_prepare(core);
		if (ret) {
			pr_warn("%s: critical clk '%s' failed to prepare\n", "__clk_core_init", core->name);
			goto out;
		}
		ret = clk_core_enable_lock(core);
		if (ret) {
			pr_warn("%s: critical clk '%s' failed to enable\n", "__clk_core_init", core->name);
			clk_core_unprepare(core);
			goto out;
		}
	}

	clk_core_reparent_orphans_nolock();
	kref_init(&core->ref);
out:
	if (ret) {
		unsigned long flags = clk_enable_lock();
		list_del_init(&core->child_node);
		clk_enable_unlock(flags);
		core->hw->core = nullptr;
	}
	return ret;
}

static struct clk *__clk_register(struct device *dev, struct device_node *np, struct clk_hw *hw)
{
	const struct clk_init_data *init = hw->init;
	hw->init = nullptr;
	int ret;
	auto *core = (struct clk_core *)kzalloc(sizeof(struct clk_core), GFP_KERNEL);
	if (!core) {
		ret = -ENOMEM;
		goto fail_out;
	}
	INIT_LIST_HEAD(&core->children);
	INIT_LIST_HEAD(&core->child_node);
	INIT_LIST_HEAD(&core->clks);
	INIT_LIST_HEAD(&core->debug_node);
	core->name = kstrdup_const(init->name, GFP_KERNEL);
	if (!core->name) {
		ret = -ENOMEM;
		goto fail_name;
	}
	if (WARN_ON(!init->ops)) {
		ret = -EINVAL;
		goto fail_ops;
	}
	core->ops = init->ops;
	/* Runtime power management of providers is not built: no provider
	 * device is ever suspended under its clocks. */
	core->rpm_enabled = false;
	core->dev = dev;
	core->of_node = np;
	core->hw = hw;
	core->flags = init->flags;
	core->num_parents = init->num_parents;
	core->min_rate = 0;
	core->max_rate = ~0UL;

	ret = clk_core_populate_parent_map(core, init);
	if (ret)
		goto fail_parents;

	hw->clk = alloc_clk(core, nullptr, nullptr);
	if (IS_ERR(hw->clk)) {
		ret = (int)PTR_ERR(hw->clk);
		goto fail_create_clk;
	}
	/* The provider's own handle pins nothing. */
	clk_core_link_consumer(core, hw->clk);

	ret = __clk_core_init(core);
	if (!ret)
		return hw->clk;

	{
		prepare_guard g;
		clk_core_unlink_consumer(hw->clk);
	}
	free_clk(hw->clk);
	hw->clk = nullptr;
fail_create_clk:
	clk_core_free_parent_map(core);
fail_parents:
fail_ops:
	kfree_const(core->name);
fail_name:
	kfree(core);
fail_out:
	hw->core = nullptr;
	return (struct clk *)ERR_PTR(ret);
}

struct clk *clk_register(struct device *dev, struct clk_hw *hw)
{
	return __clk_register(dev, dev ? dev->of_node : nullptr, hw);
}

int clk_hw_register(struct device *dev, struct clk_hw *hw)
{
	return (int)PTR_ERR_OR_ZERO(__clk_register(dev, dev ? dev->of_node : nullptr, hw));
}

int of_clk_hw_register(struct device_node *node, struct clk_hw *hw)
{
	return (int)PTR_ERR_OR_ZERO(__clk_register(nullptr, node, hw));
}

/* What a clock whose provider has gone does. */
static int clk_nodrv_prepare_enable(struct clk_hw *)
{
	return -ENXIO;
}
static void clk_nodrv_disable_unprepare(struct clk_hw *)
{
}
static int clk_nodrv_set_rate(struct clk_hw *, unsigned long, unsigned long)
{
	return -ENXIO;
}
static int clk_nodrv_set_parent(struct clk_hw *, u8)
{
	return -ENXIO;
}

static const struct clk_ops clk_nodrv_ops = {
	.prepare = clk_nodrv_prepare_enable,
	.unprepare = clk_nodrv_disable_unprepare,
	.enable = clk_nodrv_prepare_enable,
	.disable = clk_nodrv_disable_unprepare,
	.set_parent = clk_nodrv_set_parent,
	.set_rate = clk_nodrv_set_rate,
};

static void clk_core_evict_parent_cache_subtree(struct clk_core *root, struct clk_core *target)
{
	for (unsigned int i = 0; i < root->num_parents; i++)
		if (root->parents[i].core == target)
			root->parents[i].core = nullptr;
	struct clk_core *child;
	for_each_child(child, root)
		clk_core_evict_parent_cache_subtree(child, target);
}

void clk_unregister(struct clk *clk)
{
	if (!clk || WARN_ON_ONCE(IS_ERR(clk)))
		return;
	prepare_guard g;
	struct clk_core *core = clk->core;
	const struct clk_ops *ops = core->ops;
	if (ops == &clk_nodrv_ops) {
		pr_err("%s: unregistered clock: %s\n", "clk_unregister", core->name);
		return;
	}
	unsigned long flags = clk_enable_lock();
	core->ops = &clk_nodrv_ops;
	clk_enable_unlock(flags);
	if (ops->terminate)
		ops->terminate(core->hw);

	while (!list_empty(&core->children)) {
		struct clk_core *child = to_core(core->children.next);
		/* A child that refuses to go parentless is moved anyway. */
		if (clk_core_set_parent_nolock(child, nullptr) || child->parent == core) {
			unsigned long f = clk_enable_lock();
			clk_reparent(child, nullptr);
			clk_enable_unlock(f);
		}
	}
	for (struct list_head *head : all_lists)
		for (struct list_head *p = head->next; p != head; p = p->next)
			clk_core_evict_parent_cache_subtree(to_core(p), core);

	flags = clk_enable_lock();
	list_del_init(&core->child_node);
	clk_enable_unlock(flags);

	if (core->prepare_count)
		pr_warn("%s: unregistering prepared clock: %s\n", "clk_unregister", core->name);
	if (core->protect_count)
		pr_warn("%s: unregistering protected clock: %s\n", "clk_unregister", core->name);

	clk_core_unlink_consumer(clk);
	core->hw->core = nullptr;
	kref_put(&core->ref, __clk_release);
	free_clk(clk);
}

void clk_hw_unregister(struct clk_hw *hw)
{
	clk_unregister(hw->clk);
}

static void devm_clk_unregister_cb(struct device *, void *res)
{
	clk_unregister(*(struct clk **)res);
}

static void devm_clk_hw_unregister_cb(struct device *, void *res)
{
	clk_hw_unregister(*(struct clk_hw **)res);
}

struct clk *devm_clk_register(struct device *dev, struct clk_hw *hw)
{
	auto **clkp = (struct clk **)devres_alloc(devm_clk_unregister_cb, sizeof(struct clk *), GFP_KERNEL);
	if (!clkp)
		return (struct clk *)ERR_PTR(-ENOMEM);
	struct clk *clk = clk_register(dev, hw);
	if (!IS_ERR(clk)) {
		*clkp = clk;
		devres_add(dev, clkp);
	} else {
		devres_free(clkp);
	}
	return clk;
}

int devm_clk_hw_register(struct device *dev, struct clk_hw *hw)
{
	auto **hwp = (struct clk_hw **)devres_alloc(devm_clk_hw_unregister_cb, sizeof(struct clk_hw *), GFP_KERNEL);
	if (!hwp)
		return -ENOMEM;
	int ret = clk_hw_register(dev, hw);
	if (!ret) {
		*hwp = hw;
		devres_add(dev, hwp);
	} else {
		devres_free(hwp);
	}
	return ret;
}

/* Introspection for the host tests and the clock-tree dumps. */
unsigned int __clk_core_prepare_count(const struct clk_hw *hw)
{
	return hw->core ? hw->core->prepare_count : 0;
}

unsigned int __clk_core_enable_count(const struct clk_hw *hw)
{
	return hw->core ? hw->core->enable_count : 0;
}

bool __clk_core_is_orphan(const struct clk_hw *hw)
{
	return hw->core && hw->core->orphan;
}

unsigned long __clk_core_req_rate(const struct clk_hw *hw)
{
	return hw->core ? hw->core->req_rate : 0;
}

/* Late in boot, clocks nobody enabled or prepared are switched off, unless
 * "clk_ignore_unused" asks to leave the firmware's set-up alone. */
static bool clk_ignore_unused;

static int __init clk_ignore_unused_setup(char *)
{
	clk_ignore_unused = true;
	return 1;
}
__setup("clk_ignore_unused", clk_ignore_unused_setup);

static void clk_disable_unused_subtree(struct clk_core *core)
{
	struct clk_core *child;
	for_each_child(child, core)
		clk_disable_unused_subtree(child);
	if (core->flags & CLK_OPS_PARENT_ENABLE)
		clk_core_prepare_enable(core->parent);
	unsigned long flags = clk_enable_lock();
	if (!core->enable_count && !(core->flags & CLK_IGNORE_UNUSED) && clk_core_is_enabled(core)) {
		if (core->ops->disable_unused)
			core->ops->disable_unused(core->hw);
		else if (core->ops->disable)
			core->ops->disable(core->hw);
	}
	clk_enable_unlock(flags);
	if (core->flags & CLK_OPS_PARENT_ENABLE)
		clk_core_disable_unprepare(core->parent);
}

static void clk_unprepare_unused_subtree(struct clk_core *core)
{
	struct clk_core *child;
	for_each_child(child, core)
		clk_unprepare_unused_subtree(child);
	if (core->prepare_count || (core->flags & CLK_IGNORE_UNUSED))
		return;
	if (clk_core_is_prepared(core)) {
		if (core->ops->unprepare_unused)
			core->ops->unprepare_unused(core->hw);
		else if (core->ops->unprepare)
			core->ops->unprepare(core->hw);
	}
}

int clk_disable_unused(void)
{
	if (clk_ignore_unused) {
		pr_warn("clk: Not disabling unused clocks\n");
		return 0;
	}
	prepare_guard g;
	for (struct list_head *head : all_lists)
		for (struct list_head *p = head->next; p != head; p = p->next)
			clk_disable_unused_subtree(to_core(p));
	for (struct list_head *head : all_lists)
		for (struct list_head *p = head->next; p != head; p = p->next)
			clk_unprepare_unused_subtree(to_core(p));
	return 0;
}
late_initcall(clk_disable_unused);
