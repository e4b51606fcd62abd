/* Matching drivers' device-tree tables against a device's node, and the
 * module alias and event variables of device-tree devices. */
#include <vemar/of_device.h>
#include <vemar/device.h>
#include <vemar/kobject.h>
#include <vemar/sprintf.h>
#include <vemar/string.h>
#include <vemar/errno.h>

namespace {
/* Scores as the live tree's own compatibility rule does: an earlier
 * compatible string of the node, then type, then name. */
int match_score(const struct device_node *node, const struct of_device_id *m)
{
	return __of_device_is_compatible(node, m->compatible, m->type, m->name);
}
} // namespace

const struct of_device_id *of_match_node(const struct of_device_id *matches, const struct device_node *node)
{
	const struct of_device_id *best_match = nullptr;
	int score, best_score = 0;

	if (!matches || !node)
		return nullptr;
	for (; matches->name[0] || matches->type[0] || matches->compatible[0]; matches++) {
		score = match_score(node, matches);
		if (score > best_score) {
			best_match = matches;
			best_score = score;
		}
	}
	return best_match;
}

const struct of_device_id *of_match_device(const struct of_device_id *matches, const struct device *dev)
{
	if (!matches || !dev->of_node || dev->of_node_reused)
		return nullptr;
	return of_match_node(matches, dev->of_node);
}

int of_driver_match_device(struct device *dev, const struct device_driver *drv)
{
	return of_match_device(drv->of_match_table, dev) != nullptr;
}

const void *of_device_get_match_data(const struct device *dev)
{
	if (!dev->driver)
		return nullptr;
	const struct of_device_id *match = of_match_device(dev->driver->of_match_table, dev);
	return match ? match->data : nullptr;
}

ssize_t of_device_get_modalias(const struct device *dev, char *str, ssize_t len)
{
	const char *compat;
	const char *type = nullptr;
	char *c;
	struct property *p;
	ssize_t csize;
	ssize_t tsize;

	if (!dev || !dev->of_node || dev->of_node_reused)
		return -ENODEV;
	of_property_read_string(dev->of_node, "device_type", &type);
	csize = snprintf(str, (size_t)len, "of:N%pOFn%c%s", dev->of_node, 'T', type);
	tsize = csize;
	len -= csize;
	if (str)
		str += csize;
	p = of_find_property(dev->of_node, "compatible", nullptr);
	if (p) {
		for (compat = (const char *)p->value; compat < (const char *)p->value + p->length;
		     compat += strlen(compat) + 1) {
			csize = (ssize_t)strlen(compat) + 1;
			tsize += csize;
			if (csize > len)
				continue;
			csize = snprintf(str, (size_t)len, "C%s", compat);
			for (c = str; c;) {
				c = strchr(c, ' ');
				if (c)
					*c++ = '_';
			}
			len -= csize;
			str += csize;
		}
	}
	return tsize;
}

int of_device_uevent_modalias(const struct device *dev, struct kobj_uevent_env *env)
{
	int sl;

	if (!dev || !dev->of_node || dev->of_node_reused)
		return -ENODEV;
	if (add_uevent_var(env, "MODALIAS="))
		return -ENOMEM;
	sl = (int)of_device_get_modalias(dev, &env->buf[env->buflen - 1], (ssize_t)sizeof(env->buf) - env->buflen);
	if (sl < 0)
		return sl;
	if (sl >= (int)sizeof(env->buf) - env->buflen)
		return -ENOMEM;
	env->buflen += sl;
	return 0;
}
