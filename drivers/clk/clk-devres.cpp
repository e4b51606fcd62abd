/* Managed consumer clocks: handles released, after undoing a prepare or
 * enable taken with them, when their device is unbound. */
#include <vemar/clk.h>
#include <vemar/device.h>
#include <vemar/bug.h>
#include <vemar/err.h>
#include <vemar/errno.h>

namespace {

struct devm_clk_state {
	struct clk *clk;
	void (*exit)(struct clk *clk);
};

void devm_clk_release(struct device *, void *res)
{
	auto *state = (struct devm_clk_state *)res;
	if (state->exit)
		state->exit(state->clk);
	clk_put(state->clk);
}

struct clk *__devm_clk_get(struct device *dev, const char *id, struct clk *(*get)(struct device *, const char *),
			   int (*init)(struct clk *), void (*exit)(struct clk *))
{
	auto *state = (struct devm_clk_state *)devres_alloc(devm_clk_release, sizeof(struct devm_clk_state), GFP_KERNEL);
	if (!state)
		return (struct clk *)ERR_PTR(-ENOMEM);
	struct clk *clk = get(dev, id);
	if (IS_ERR(clk)) {
		devres_free(state);
		return clk;
	}
	if (init) {
		int ret = init(clk);
		if (ret) {
			clk_put(clk);
			devres_free(state);
			return (struct clk *)ERR_PTR(ret);
		}
	}
	state->clk = clk;
	state->exit = exit;
	devres_add(dev, state);
	return clk;
}

/* An absent optional clock is a null handle. */
struct clk *clk_get_optional(struct device *dev, const char *id)
{
	struct clk *clk = clk_get(dev, id);
	if (clk == ERR_PTR(-ENOENT))
		return nullptr;
	return clk;
}

int devm_clk_match(struct device *, void *res, void *data)
{
	auto *state = (struct devm_clk_state *)res;
	if (WARN_ON(!state || !state->clk))
		return 0;
	return state->clk == data;
}

} // namespace

struct clk *devm_clk_get(struct device *dev, const char *id)
{
	return __devm_clk_get(dev, id, clk_get, nullptr, nullptr);
}

struct clk *devm_clk_get_prepared(struct device *dev, const char *id)
{
	return __devm_clk_get(dev, id, clk_get, clk_prepare, clk_unprepare);
}

struct clk *devm_clk_get_enabled(struct device *dev, const char *id)
{
	return __devm_clk_get(dev, id, clk_get, clk_prepare_enable, clk_disable_unprepare);
}

struct clk *devm_clk_get_optional(struct device *dev, const char *id)
{
	return __devm_clk_get(dev, id, clk_get_optional, nullptr, nullptr);
}

struct clk *devm_clk_get_optional_enabled(struct device *dev, const char *id)
{
	return __devm_clk_get(dev, id, clk_get_optional, clk_prepare_enable, clk_disable_unprepare);
}

void devm_clk_put(struct device *dev, struct clk *clk)
{
	int ret = devres_release(dev, devm_clk_release, devm_clk_match, clk);
	WARN_ON(ret);
}
