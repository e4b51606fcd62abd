/* Phandle lists: properties such as "clocks" or "interconnects" that hold
 * entries of (phandle, argument cells...), where the target node's cells
 * property ("#clock-cells") says how many argument cells follow. */
#include <vemar/of.h>
#include <vemar/printk.h>
#include <vemar/bug.h>
#include <vemar/errno.h>

namespace {
u32 cell(const __be32 *p)
{
	const u8 *b = (const u8 *)p;
	return (u32)b[0] << 24 | (u32)b[1] << 16 | (u32)b[2] << 8 | b[3];
}
} // namespace

int of_phandle_iterator_init(struct of_phandle_iterator *it, const struct device_node *np,
			     const char *list_name, const char *cells_name, int cell_count)
{
	*it = {};
	if (cell_count < 0 && !cells_name)
		return -EINVAL;
	int size;
	const __be32 *list = (const __be32 *)of_get_property(np, list_name, &size);
	if (!list || size <= 0)
		return -ENOENT;
	it->cells_name = cells_name;
	it->cell_count = cell_count;
	it->parent = np;
	it->list_end = list + size / 4;
	it->phandle_end = list;
	it->cur = list;
	return 0;
}

int of_phandle_iterator_next(struct of_phandle_iterator *it)
{
	if (it->node) {
		of_node_put(it->node);
		it->node = nullptr;
	}
	if (!it->cur || it->phandle_end >= it->list_end)
		return -ENOENT;
	it->cur = it->phandle_end;
	it->phandle = cell(it->cur++);
	u32 count = 0;
	if (it->phandle) {
		it->node = of_find_node_by_phandle(it->phandle);
		if (it->cells_name) {
			if (!it->node) {
				pr_err("OF: %pOF: could not find phandle %d\n", it->parent, (int)it->phandle);
				goto err;
			}
			int len;
			const __be32 *c = (const __be32 *)of_get_property(it->node, it->cells_name, &len);
			if (c && len >= 4) {
				count = cell(c);
			} else if (it->cell_count >= 0) {
				count = (u32)it->cell_count;
			} else {
				pr_err("OF: %pOF: could not get %s for %pOF\n", it->parent, it->cells_name, it->node);
				goto err;
			}
		} else {
			count = (u32)it->cell_count;
		}
		if (count > (u32)(it->list_end - it->cur)) {
			if (it->cells_name)
				pr_err("OF: %pOF: %s = %d found %td\n", it->parent, it->cells_name, (int)count,
				       it->list_end - it->cur);
			else
				pr_err("OF: %pOF: phandle %s needs %d, found %td\n", it->parent,
				       it->node ? it->node->full_name : "<no-node>", (int)count,
				       it->list_end - it->cur);
			goto err;
		}
	}
	it->phandle_end = it->cur + count;
	it->cur_count = count;
	return 0;
err:
	if (it->node) {
		of_node_put(it->node);
		it->node = nullptr;
	}
	return -EINVAL;
}

int of_phandle_iterator_args(struct of_phandle_iterator *it, u32 *args, int size)
{
	int count = (int)it->cur_count;
	if (WARN_ON(size < count))
		count = size;
	for (int i = 0; i < count; i++)
		args[i] = cell(it->cur + i);
	return count;
}

int __of_parse_phandle_with_args(const struct device_node *np, const char *list_name, const char *cells_name,
				 int cell_count, int index, struct phandle_args *out_args)
{
	struct of_phandle_iterator it;
	int rc = of_phandle_iterator_init(&it, np, list_name, cells_name, cell_count);
	if (rc)
		return rc;
	for (int cur = 0; (rc = of_phandle_iterator_next(&it)) == 0; cur++) {
		if (cur != index)
			continue;
		if (!it.phandle)
			return -ENOENT;
		if (out_args) {
			int c = of_phandle_iterator_args(&it, out_args->args, MAX_PHANDLE_ARGS);
			out_args->np = it.node;
			out_args->args_count = c;
		} else {
			of_node_put(it.node);
		}
		return 0;
	}
	return rc;
}

int of_parse_phandle_with_args(const struct device_node *np, const char *list_name, const char *cells_name,
			       int index, struct phandle_args *out_args)
{
	if (index < 0)
		return -EINVAL;
	return __of_parse_phandle_with_args(np, list_name, cells_name, cells_name ? -1 : 0, index, out_args);
}

int of_parse_phandle_with_fixed_args(const struct device_node *np, const char *list_name, int cell_count,
				     int index, struct phandle_args *out_args)
{
	if (index < 0)
		return -EINVAL;
	return __of_parse_phandle_with_args(np, list_name, nullptr, cell_count, index, out_args);
}

struct device_node *of_parse_phandle(const struct device_node *np, const char *phandle_name, int index)
{
	struct phandle_args args;
	if (index < 0)
		return nullptr;
	if (__of_parse_phandle_with_args(np, phandle_name, nullptr, 0, index, &args))
		return nullptr;
	return args.np;
}

int of_count_phandle_with_args(const struct device_node *np, const char *list_name, const char *cells_name)
{
	/* Without a cells name every entry is a bare phandle. */
	if (!cells_name) {
		int size;
		const void *list = of_get_property(np, list_name, &size);
		if (!list)
			return -ENOENT;
		return size / 4;
	}
	struct of_phandle_iterator it;
	int rc = of_phandle_iterator_init(&it, np, list_name, cells_name, -1);
	if (rc)
		return rc;
	int count = 0;
	while ((rc = of_phandle_iterator_next(&it)) == 0)
		count++;
	return rc == -ENOENT ? count : rc;
}
