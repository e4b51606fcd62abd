/* Device events: the environment of KEY=value strings, the sequence
 * number, and synthetic events written to "uevent" files.  Events go to
 * the event sockets of the network namespaces, which exist once netlink
 * does; until then an event is numbered and built and reaches no one. */
#include <vemar/kobject.h>
#include <vemar/slab.h>
#include <vemar/string.h>
#include <vemar/sprintf.h>
#include <vemar/printk.h>
#include <vemar/bug.h>
#include <vemar/mutex.h>
#include <vemar/uuid.h>
#include <vemar/errno.h>

u64 uevent_seqnum;
char uevent_helper[UEVENT_HELPER_PATH_LEN] = "/sbin/hotplug";

namespace {
DEFINE_MUTEX(uevent_sock_mutex);

constexpr const char *kobject_actions[] = {
	"add", "remove", "change", "move", "online", "offline", "bind", "unbind",
};
static_assert(sizeof(kobject_actions) / sizeof(kobject_actions[0]) == KOBJ_UNBIND + 1);

int kobject_action_type(const char *buf, size_t count, enum kobject_action *type, const char **args)
{
	size_t count_first;
	const char *args_start;

	if (count && (buf[count - 1] == '\n' || buf[count - 1] == '\0'))
		count--;
	if (!count)
		return -EINVAL;
	args_start = (const char *)memchr(buf, ' ', count);
	if (args_start) {
		count_first = (size_t)(args_start - buf);
		args_start = args_start + 1;
	} else {
		count_first = count;
	}
	for (int action = 0; action <= KOBJ_UNBIND; action++) {
		if (strncmp(kobject_actions[action], buf, count_first) != 0)
			continue;
		if (kobject_actions[action][count_first] != '\0')
			continue;
		if (args)
			*args = args_start;
		*type = (enum kobject_action)action;
		return 0;
	}
	return -EINVAL;
}

/* Letters and digits of a synthetic event's keys and values: ASCII and
 * the Latin-1 letters. */
bool synth_alnum(unsigned char c)
{
	return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
	       (c >= 0xc0 && c <= 0xd6) || (c >= 0xd8 && c <= 0xf6) || c >= 0xf8;
}

const char *action_arg_word_end(const char *buf, const char *buf_end, char delim)
{
	const char *next = buf;
	while (next <= buf_end && *next != delim)
		if (!synth_alnum((unsigned char)*next++))
			return nullptr;
	if (next == buf)
		return nullptr;
	return next;
}

int kobject_action_args(const char *buf, size_t count, struct kobj_uevent_env **ret_env)
{
	struct kobj_uevent_env *env = nullptr;
	const char *next, *buf_end, *key;
	int key_len;
	int r = -EINVAL;

	if (count && (buf[count - 1] == '\n' || buf[count - 1] == '\0'))
		count--;
	if (!count)
		return -EINVAL;
	env = (struct kobj_uevent_env *)kzalloc(sizeof(*env), GFP_KERNEL);
	if (!env)
		return -ENOMEM;

	/* The arguments start with the UUID. */
	if (count < 36) {
		goto out;
	}
	{
		char uuid[37];
		memcpy(uuid, buf, 36);
		uuid[36] = 0;
		if (!uuid_is_valid(uuid))
			goto out;
	}
	if (add_uevent_var(env, "SYNTH_UUID=%.*s", 36, buf))
		goto out;

	next = buf + 36;
	buf_end = buf + count - 1;
	while (next <= buf_end) {
		if (*next != ' ')
			goto out;
		key = ++next;
		if (key > buf_end)
			goto out;
		buf = next;
		next = action_arg_word_end(buf, buf_end, '=');
		if (!next || next > buf_end || *next != '=')
			goto out;
		key_len = (int)(next - buf);
		if (++next > buf_end)
			goto out;
		buf = next;
		next = action_arg_word_end(buf, buf_end, ' ');
		if (!next)
			goto out;
		if (add_uevent_var(env, "SYNTH_ARG_%.*s=%.*s", key_len, key, (int)(next - buf), buf))
			goto out;
	}
	r = 0;
out:
	if (r)
		kfree(env);
	else
		*ret_env = env;
	return r;
}

/* Drops every MODALIAS= key: an unbound device has no driver to load. */
void zap_modalias_env(struct kobj_uevent_env *env)
{
	static const char modalias_prefix[] = "MODALIAS=";
	size_t len;
	int i, j;

	for (i = 0; i < env->envp_idx;) {
		if (strncmp(env->envp[i], modalias_prefix, sizeof(modalias_prefix) - 1)) {
			i++;
			continue;
		}
		len = strlen(env->envp[i]) + 1;
		if (i != env->envp_idx - 1) {
			memmove(env->envp[i], env->envp[i + 1], (size_t)env->buflen - len);
			for (j = i; j < env->envp_idx - 1; j++)
				env->envp[j] = env->envp[j + 1] - len;
		}
		env->envp_idx--;
		env->buflen -= (int)len;
	}
}

/* Event sockets of the network namespaces: none exist yet. */
int kobject_uevent_net_broadcast(struct kobject *, struct kobj_uevent_env *, const char *, const char *)
{
	return 0;
}
} // namespace

int kobject_synth_uevent(struct kobject *kobj, const char *buf, size_t count)
{
	const char *action_args;
	enum kobject_action action;
	const char *msg = nullptr, *devpath;
	int r;

	r = kobject_action_type(buf, count, &action, &action_args);
	if (r) {
		msg = "unknown uevent action string";
		goto out;
	}
	if (!action_args) {
		char synth[] = "SYNTH_UUID=0";
		char *envp[] = { synth, nullptr };
		r = kobject_uevent_env(kobj, action, envp);
		goto out;
	}
	{
		struct kobj_uevent_env *env = nullptr;
		r = kobject_action_args(action_args, count - (size_t)(action_args - buf), &env);
		if (r == -EINVAL) {
			msg = "incorrect uevent action arguments";
			goto out;
		}
		if (r)
			goto out;
		r = kobject_uevent_env(kobj, action, env->envp);
		kfree(env);
	}
out:
	if (r) {
		devpath = kobject_get_path(kobj, GFP_KERNEL);
		pr_warn("synth uevent: %s: %s\n", devpath ?: "unknown device", msg ?: "failed to send uevent");
		kfree(devpath);
	}
	return r;
}

int kobject_uevent_env(struct kobject *kobj, enum kobject_action action, char *envp_ext[])
{
	struct kobj_uevent_env *env;
	const char *action_string = kobject_actions[action];
	const char *devpath = nullptr;
	const char *subsystem;
	struct kobject *top_kobj;
	struct kset *kset;
	const struct kset_uevent_ops *uevent_ops;
	int i = 0;
	int retval = 0;

	if (action == KOBJ_REMOVE)
		kobj->state_remove_uevent_sent = 1;

	top_kobj = kobj;
	while (!top_kobj->kset && top_kobj->parent)
		top_kobj = top_kobj->parent;
	if (!top_kobj->kset)
		return -EINVAL;

	kset = top_kobj->kset;
	uevent_ops = kset->uevent_ops;

	if (kobj->uevent_suppress)
		return 0;
	if (uevent_ops && uevent_ops->filter)
		if (!uevent_ops->filter(kset, kobj))
			return 0;

	if (uevent_ops && uevent_ops->name)
		subsystem = uevent_ops->name(kset, kobj);
	else
		subsystem = kobject_name(&kset->kobj);
	if (!subsystem)
		return 0;

	env = (struct kobj_uevent_env *)kzalloc(sizeof(*env), GFP_KERNEL);
	if (!env)
		return -ENOMEM;

	devpath = kobject_get_path(kobj, GFP_KERNEL);
	if (!devpath) {
		retval = -ENOENT;
		goto exit;
	}

	retval = add_uevent_var(env, "ACTION=%s", action_string);
	if (retval)
		goto exit;
	retval = add_uevent_var(env, "DEVPATH=%s", devpath);
	if (retval)
		goto exit;
	retval = add_uevent_var(env, "SUBSYSTEM=%s", subsystem);
	if (retval)
		goto exit;
	if (envp_ext) {
		for (i = 0; envp_ext[i]; i++) {
			retval = add_uevent_var(env, "%s", envp_ext[i]);
			if (retval)
				goto exit;
		}
	}
	if (uevent_ops && uevent_ops->uevent) {
		retval = uevent_ops->uevent(kset, kobj, env);
		if (retval)
			goto exit;
	}

	switch (action) {
	case KOBJ_ADD:
		kobj->state_add_uevent_sent = 1;
		break;
	case KOBJ_UNBIND:
		zap_modalias_env(env);
		break;
	default:
		break;
	}

	mutex_lock(&uevent_sock_mutex);
	retval = add_uevent_var(env, "SEQNUM=%llu", (unsigned long long)++uevent_seqnum);
	if (retval) {
		mutex_unlock(&uevent_sock_mutex);
		goto exit;
	}
	retval = kobject_uevent_net_broadcast(kobj, env, action_string, devpath);
	mutex_unlock(&uevent_sock_mutex);
	/* The helper program needs the user-mode helper service, which is
	 * not built: events reach user space once it is. */
exit:
	kfree(devpath);
	kfree(env);
	return retval;
}

int kobject_uevent(struct kobject *kobj, enum kobject_action action)
{
	return kobject_uevent_env(kobj, action, nullptr);
}

int add_uevent_var(struct kobj_uevent_env *env, const char *format, ...)
{
	va_list args;
	int len;

	if (env->envp_idx >= UEVENT_NUM_ENVP) {
		WARN(1, KERN_ERR "add_uevent_var: too many keys\n");
		return -ENOMEM;
	}
	va_start(args, format);
	len = vsnprintf(&env->buf[env->buflen], sizeof(env->buf) - (size_t)env->buflen, format, args);
	va_end(args);
	if (len >= (int)(sizeof(env->buf) - (size_t)env->buflen)) {
		WARN(1, KERN_ERR "add_uevent_var: buffer size too small\n");
		return -ENOMEM;
	}
	env->envp[env->envp_idx++] = &env->buf[env->buflen];
	env->buflen += len + 1;
	return 0;
}
