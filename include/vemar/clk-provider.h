/* The clock framework as providers see it: the clk_hw a provider embeds in
 * its own clock record, the description it registers it with, the
 * operations table, the clock flags, device-tree providers and the
 * fixed-rate clock.  Consumers use include/vemar/clk.h. */
#pragma once

#include <vemar/types.h>
#include <vemar/clk.h>
#include <vemar/kernel.h>

struct clk_core;
struct clk_hw;
struct device;
struct device_node;
struct of_phandle_args;
struct phandle_args;
struct dentry;

#define CLK_SET_RATE_GATE 0x1UL
#define CLK_SET_PARENT_GATE 0x2UL
#define CLK_SET_RATE_PARENT 0x4UL
#define CLK_IGNORE_UNUSED 0x8UL
#define CLK_GET_RATE_NOCACHE 0x40UL
#define CLK_SET_RATE_NO_REPARENT 0x80UL
#define CLK_GET_ACCURACY_NOCACHE 0x100UL
#define CLK_RECALC_NEW_RATES 0x200UL
#define CLK_SET_RATE_UNGATE 0x400UL
#define CLK_IS_CRITICAL 0x800UL
#define CLK_OPS_PARENT_ENABLE 0x1000UL
#define CLK_DUTY_CYCLE_PARENT 0x2000UL

struct clk_rate_request {
	unsigned long rate;
	unsigned long min_rate;
	unsigned long max_rate;
	unsigned long best_parent_rate;
	struct clk_hw *best_parent_hw;
};

struct clk_duty {
	u32 num;
	u32 den;
};

/* Every slot may be empty; the framework's default for each is in
 * drivers/clk/clk.cpp. */
struct clk_ops {
	int (*prepare)(struct clk_hw *hw);
	void (*unprepare)(struct clk_hw *hw);
	int (*is_prepared)(struct clk_hw *hw);
	void (*unprepare_unused)(struct clk_hw *hw);
	int (*enable)(struct clk_hw *hw);
	void (*disable)(struct clk_hw *hw);
	int (*is_enabled)(struct clk_hw *hw);
	void (*disable_unused)(struct clk_hw *hw);
	int (*save_context)(struct clk_hw *hw);
	void (*restore_context)(struct clk_hw *hw);
	unsigned long (*recalc_rate)(struct clk_hw *hw, unsigned long parent_rate);
	long (*round_rate)(struct clk_hw *hw, unsigned long rate, unsigned long *parent_rate);
	int (*determine_rate)(struct clk_hw *hw, struct clk_rate_request *req);
	int (*set_parent)(struct clk_hw *hw, u8 index);
	u8 (*get_parent)(struct clk_hw *hw);
	int (*set_rate)(struct clk_hw *hw, unsigned long rate, unsigned long parent_rate);
	int (*set_rate_and_parent)(struct clk_hw *hw, unsigned long rate, unsigned long parent_rate, u8 index);
	unsigned long (*recalc_accuracy)(struct clk_hw *hw, unsigned long parent_accuracy);
	int (*get_phase)(struct clk_hw *hw);
	int (*set_phase)(struct clk_hw *hw, int degrees);
	int (*get_duty_cycle)(struct clk_hw *hw, struct clk_duty *duty);
	int (*set_duty_cycle)(struct clk_hw *hw, struct clk_duty *duty);
	int (*init)(struct clk_hw *hw);
	void (*terminate)(struct clk_hw *hw);
	void (*debug_init)(struct clk_hw *hw, struct dentry *dentry);
};

/* One possible parent: a direct hw, a connection name or index in the
 * provider node's "clocks", or a global clock name. */
struct clk_parent_data {
	const struct clk_hw *hw;
	const char *fw_name;
	const char *name;
	int index;
};

struct clk_init_data {
	const char *name;
	const struct clk_ops *ops;
	const char *const *parent_names;
	const struct clk_parent_data *parent_data;
	const struct clk_hw **parent_hws;
	u8 num_parents;
	unsigned long flags;
};

struct clk_hw {
	struct clk_core *core;
	struct clk *clk;
	const struct clk_init_data *init;
};

/* A source of one fixed rate. */
#define CLK_FIXED_RATE_PARENT_ACCURACY 0x1UL
struct clk_fixed_rate {
	struct clk_hw hw;
	unsigned long fixed_rate;
	unsigned long fixed_accuracy;
	unsigned long flags;
};
#define to_clk_fixed_rate(_hw) container_of(_hw, struct clk_fixed_rate, hw)

typedef void (*of_clk_init_cb_t)(struct device_node *np);

/* An entry of the early-provider table of of_clk_init. */
struct clk_of_match {
	const char *compatible;
	of_clk_init_cb_t setup;
};

__BEGIN_DECLS
extern const struct clk_ops clk_fixed_rate_ops;

int clk_hw_register(struct device *dev, struct clk_hw *hw);
int of_clk_hw_register(struct device_node *node, struct clk_hw *hw);
struct clk *clk_register(struct device *dev, struct clk_hw *hw);
int devm_clk_hw_register(struct device *dev, struct clk_hw *hw);
struct clk *devm_clk_register(struct device *dev, struct clk_hw *hw);
void clk_unregister(struct clk *clk);
void clk_hw_unregister(struct clk_hw *hw);

const char *clk_hw_get_name(const struct clk_hw *hw);
struct clk_hw *__clk_get_hw(struct clk *clk);
unsigned int clk_hw_get_num_parents(const struct clk_hw *hw);
struct clk_hw *clk_hw_get_parent(const struct clk_hw *hw);
struct clk_hw *clk_hw_get_parent_by_index(const struct clk_hw *hw, unsigned int index);
int clk_hw_get_parent_index(struct clk_hw *hw);
unsigned long clk_hw_get_rate(const struct clk_hw *hw);
unsigned long clk_hw_get_flags(const struct clk_hw *hw);
bool clk_hw_rate_is_protected(const struct clk_hw *hw);
bool clk_hw_is_prepared(const struct clk_hw *hw);
bool clk_hw_is_enabled(const struct clk_hw *hw);
unsigned int __clk_get_enable_count(struct clk *clk);
void clk_hw_set_rate_range(struct clk_hw *hw, unsigned long min_rate, unsigned long max_rate);
struct clk *__clk_lookup(const char *name);
int of_clk_detect_critical(struct device_node *np, int index, unsigned long *flags);
unsigned long clk_hw_round_rate(struct clk_hw *hw, unsigned long rate);
int __clk_determine_rate(struct clk_hw *hw, struct clk_rate_request *req);
int clk_hw_set_parent(struct clk_hw *hw, struct clk_hw *parent);
struct clk *clk_hw_get_clk(struct clk_hw *hw, const char *con_id);

int of_clk_add_provider(struct device_node *np, struct clk *(*clk_src_get)(struct phandle_args *args, void *data),
			void *data);
int of_clk_add_hw_provider(struct device_node *np,
			   struct clk_hw *(*get)(struct phandle_args *clkspec, void *data), void *data);
int devm_of_clk_add_hw_provider(struct device *dev,
				struct clk_hw *(*get)(struct phandle_args *clkspec, void *data), void *data);
void of_clk_del_provider(struct device_node *np);
struct clk *of_clk_src_simple_get(struct phandle_args *clkspec, void *data);
struct clk_hw *of_clk_hw_simple_get(struct phandle_args *clkspec, void *data);
struct clk_onecell_data {
	struct clk **clks;
	unsigned int clk_num;
};
struct clk_hw_onecell_data {
	unsigned int num;
	struct clk_hw *hws[];
};
struct clk *of_clk_src_onecell_get(struct phandle_args *clkspec, void *data);
struct clk_hw *of_clk_hw_onecell_get(struct phandle_args *clkspec, void *data);
unsigned int of_clk_get_parent_count(const struct device_node *np);
const char *of_clk_get_parent_name(const struct device_node *np, int index);
int of_clk_parent_fill(struct device_node *np, const char **parents, unsigned int size);
void of_clk_init(const struct clk_of_match *matches);
int of_clk_set_defaults(struct device_node *node, bool clk_supplier);
struct clk_hw *of_clk_get_hw(struct device_node *np, int index, const char *con_id);

struct clk_hw *__clk_hw_register_fixed_rate(struct device *dev, struct device_node *np, const char *name,
					     const char *parent_name, const struct clk_hw *parent_hw,
					     const struct clk_parent_data *parent_data, unsigned long flags,
					     unsigned long fixed_rate, unsigned long fixed_accuracy,
					     unsigned long clk_fixed_flags);
struct clk *clk_register_fixed_rate(struct device *dev, const char *name, const char *parent_name,
				    unsigned long flags, unsigned long fixed_rate);
struct clk_hw *clk_hw_register_fixed_rate(struct device *dev, const char *name, const char *parent_name,
					  unsigned long flags, unsigned long fixed_rate);
void clk_unregister_fixed_rate(struct clk *clk);
void clk_hw_unregister_fixed_rate(struct clk_hw *hw);
void of_fixed_clk_setup(struct device_node *np);
__END_DECLS
