/* Kernel and module parameters: the argument parser that every command-line
 * pass goes through, the standard parameter types, and the early-option pass
 * that runs the early boot-option handlers before anything else reads the
 * command line. */
#include <vemar/moduleparam.h>
#include <vemar/init.h>
#include <vemar/kstrtox.h>
#include <vemar/string.h>
#include <vemar/sprintf.h>
#include <vemar/printk.h>
#include <vemar/errno.h>
#include <vemar/err.h>
#include <vemar/panic.h>
#include <vemar/spinlock.h>
#include <vemar/slab.h>
#include <vemar/list.h>
#include <vemar/lib_page.h>
#include <asm/irqflags.h>

namespace {

/* Built-in parameters share one lock; each module will bring its own.  A
 * spinning lock serves while start-up is the only writer. */
DEFINE_SPINLOCK(param_lock);

constexpr char dash2underscore(char c)
{
	return c == '-' ? '_' : c;
}

/* Security lockdown of module parameters: nothing locks them down in this
 * build. */
bool params_locked_down(void)
{
	return false;
}

bool param_check_unsafe(const struct kernel_param *kp)
{
	if ((kp->flags & KERNEL_PARAM_FL_HWPARAM) && params_locked_down())
		return false;
	if (kp->flags & KERNEL_PARAM_FL_UNSAFE) {
		pr_notice("Setting dangerous option %s - tainting kernel\n", kp->name);
		add_taint(TAINT_USER, LOCKDEP_STILL_OK);
	}
	return true;
}

int parse_one(char *param, char *val, const char *doing, const struct kernel_param *params,
	      unsigned num_params, s16 min_level, s16 max_level, void *arg,
	      int (*handle_unknown)(char *param, char *val, const char *doing, void *arg))
{
	for (unsigned i = 0; i < num_params; i++) {
		const struct kernel_param *kp = &params[i];
		if (!parameq(param, kp->name))
			continue;
		if (kp->level < min_level || kp->level > max_level)
			return 0;
		if (!val && !(kp->ops->flags & KERNEL_PARAM_OPS_FL_NOARG))
			return -EINVAL;
		int err = -EPERM;
		kernel_param_lock(kp->mod);
		if (param_check_unsafe(kp))
			err = kp->ops->set(val, kp);
		kernel_param_unlock(kp->mod);
		return err;
	}
	if (handle_unknown)
		return handle_unknown(param, val, doing, arg);
	return -ENOENT;
}

/* Numeric setters and getters: one template per conversion. */
template <typename T, int (*conv)(const char *, unsigned int, T *)>
int set_number(const char *val, const struct kernel_param *kp)
{
	if (!val)
		return -EINVAL;
	return conv(val, 0, (T *)kp->arg);
}

int kstrtoul_fn(const char *s, unsigned int base, unsigned long *res)
{
	return kstrtoul(s, base, res);
}

int kstrtol_fn(const char *s, unsigned int base, long *res)
{
	return kstrtol(s, base, res);
}

/* Values of charp parameters allocated here carry a list link in front, so
 * that freeing can tell them from pointers into the command line. */
struct kmalloced_param {
	struct list_head list;
	char val[];
};
LIST_HEAD(kmalloced_params);
DEFINE_SPINLOCK(kmalloced_params_lock);

void *kmalloc_parameter(size_t size)
{
	auto *p = (struct kmalloced_param *)kmalloc(sizeof(struct kmalloced_param) + size, GFP_KERNEL);
	if (!p)
		return nullptr;
	spin_lock(&kmalloced_params_lock);
	list_add(&p->list, &kmalloced_params);
	spin_unlock(&kmalloced_params_lock);
	return p->val;
}

void maybe_kfree_parameter(void *param)
{
	struct kmalloced_param *found = nullptr;
	spin_lock(&kmalloced_params_lock);
	struct list_head *pos;
	list_for_each(pos, &kmalloced_params) {
		auto *p = list_entry(pos, struct kmalloced_param, list);
		if (p->val == param) {
			list_del(&p->list);
			found = p;
			break;
		}
	}
	spin_unlock(&kmalloced_params_lock);
	kfree(found);
}

int param_array_set(const char *val, const struct kernel_param *kp);
int param_array_get(char *buffer, const struct kernel_param *kp);
void param_array_free(void *arg);

} // namespace

bool parameqn(const char *a, const char *b, size_t n)
{
	for (size_t i = 0; i < n; i++) {
		if (dash2underscore(a[i]) != dash2underscore(b[i]))
			return false;
	}
	return true;
}

bool parameq(const char *a, const char *b)
{
	return parameqn(a, b, strlen(a) + 1);
}

void kernel_param_lock(struct module *)
{
	spin_lock(&param_lock);
}

void kernel_param_unlock(struct module *)
{
	spin_unlock(&param_lock);
}

char *parse_args(const char *doing, char *args, const struct kernel_param *params, unsigned num,
		 s16 min_level, s16 max_level, void *arg,
		 int (*unknown)(char *param, char *val, const char *doing, void *arg))
{
	char *err = nullptr;

	args = skip_spaces(args);
	while (*args) {
		char *param, *val;
		args = next_arg(args, &param, &val);
		/* A bare "--" hands the rest of the line to the caller. */
		if (!val && !strcmp(param, "--"))
			return err ? err : args;

		bool irq_was_disabled = irqs_disabled();
		int ret = parse_one(param, val, doing, params, num, min_level, max_level, arg, unknown);
		if (irq_was_disabled && !irqs_disabled())
			pr_warn("%s: option '%s' enabled irq's!\n", doing, param);

		switch (ret) {
		case 0:
			continue;
		case -ENOENT:
			pr_err("%s: Unknown parameter `%s'\n", doing, param);
			break;
		case -ENOSPC:
			pr_err("%s: `%s' too large for parameter `%s'\n", doing, val ? val : "", param);
			break;
		default:
			pr_err("%s: `%s' invalid for parameter `%s'\n", doing, val ? val : "", param);
			break;
		}
		err = (char *)ERR_PTR(ret);
	}
	return err;
}

void destroy_params(const struct kernel_param *params, unsigned num)
{
	for (unsigned i = 0; i < num; i++) {
		if (params[i].ops->free)
			params[i].ops->free(params[i].arg);
	}
}

/* The standard types. */

#define STANDARD_PARAM(name, type, conv, fmt)                                           \
	int param_set_##name(const char *val, const struct kernel_param *kp)             \
	{                                                                                \
		return set_number<type, conv>(val, kp);                                  \
	}                                                                                \
	int param_get_##name(char *buffer, const struct kernel_param *kp)                \
	{                                                                                \
		return scnprintf(buffer, PAGE_SIZE, fmt "\n", *(const type *)kp->arg);   \
	}                                                                                \
	const struct param_ops param_ops_##name = {                                      \
		.flags = 0,                                                              \
		.set = param_set_##name,                                                 \
		.get = param_get_##name,                                                 \
		.free = nullptr,                                                         \
	}

STANDARD_PARAM(byte, unsigned char, kstrtou8, "%hhu");
STANDARD_PARAM(short, short, kstrtos16, "%hi");
STANDARD_PARAM(ushort, unsigned short, kstrtou16, "%hu");
STANDARD_PARAM(int, int, kstrtoint, "%i");
STANDARD_PARAM(uint, unsigned int, kstrtouint, "%u");
STANDARD_PARAM(long, long, kstrtol_fn, "%li");
STANDARD_PARAM(ulong, unsigned long, kstrtoul_fn, "%lu");
STANDARD_PARAM(ullong, unsigned long long, kstrtoull, "%llu");
STANDARD_PARAM(hexint, unsigned int, kstrtouint, "%#08x");

int param_set_uint_minmax(const char *val, const struct kernel_param *kp, unsigned int min,
			  unsigned int max)
{
	unsigned int num;
	if (!val)
		return -EINVAL;
	int ret = kstrtouint(val, 0, &num);
	if (ret)
		return ret;
	if (num < min || num > max)
		return -EINVAL;
	*(unsigned int *)kp->arg = num;
	return 0;
}

int param_set_charp(const char *val, const struct kernel_param *kp)
{
	if (!val)
		return -EINVAL;
	size_t len = strlen(val);
	if (len > 1024) {
		pr_err("%s: string parameter too long\n", kp->name);
		return -ENOSPC;
	}
	maybe_kfree_parameter(*(char **)kp->arg);

	/* Before the slab allocator exists the value stays in the command
	 * line, which outlives start-up. */
	if (slab_is_available()) {
		char *copy = (char *)kmalloc_parameter(len + 1);
		if (!copy)
			return -ENOMEM;
		memcpy(copy, val, len + 1);
		*(char **)kp->arg = copy;
	} else {
		*(const char **)kp->arg = val;
	}
	return 0;
}

int param_get_charp(char *buffer, const struct kernel_param *kp)
{
	return scnprintf(buffer, PAGE_SIZE, "%s\n", *(const char **)kp->arg);
}

void param_free_charp(void *arg)
{
	maybe_kfree_parameter(*(char **)arg);
}

const struct param_ops param_ops_charp = {
	.flags = 0,
	.set = param_set_charp,
	.get = param_get_charp,
	.free = param_free_charp,
};

int param_set_bool(const char *val, const struct kernel_param *kp)
{
	/* No value means "set". */
	if (!val)
		val = "1";
	return kstrtobool(val, (bool *)kp->arg);
}

int param_get_bool(char *buffer, const struct kernel_param *kp)
{
	return sprintf(buffer, "%c\n", *(const bool *)kp->arg ? 'Y' : 'N');
}

const struct param_ops param_ops_bool = {
	.flags = KERNEL_PARAM_OPS_FL_NOARG,
	.set = param_set_bool,
	.get = param_get_bool,
	.free = nullptr,
};

int param_set_bool_enable_only(const char *val, const struct kernel_param *kp)
{
	bool *target = (bool *)kp->arg;
	bool orig = *target;
	bool v;
	struct kernel_param dummy = *kp;
	dummy.arg = &v;
	int err = param_set_bool(val, &dummy);
	if (err)
		return err;
	/* Once on, it stays on. */
	if (!v && orig)
		return -EROFS;
	*target = v;
	return 0;
}

const struct param_ops param_ops_bool_enable_only = {
	.flags = KERNEL_PARAM_OPS_FL_NOARG,
	.set = param_set_bool_enable_only,
	.get = param_get_bool,
	.free = nullptr,
};

int param_set_invbool(const char *val, const struct kernel_param *kp)
{
	bool boolval;
	struct kernel_param dummy = *kp;
	dummy.arg = &boolval;
	int ret = param_set_bool(val, &dummy);
	if (ret == 0)
		*(bool *)kp->arg = !boolval;
	return ret;
}

int param_get_invbool(char *buffer, const struct kernel_param *kp)
{
	return sprintf(buffer, "%c\n", *(const bool *)kp->arg ? 'N' : 'Y');
}

const struct param_ops param_ops_invbool = {
	.flags = 0,
	.set = param_set_invbool,
	.get = param_get_invbool,
	.free = nullptr,
};

int param_set_bint(const char *val, const struct kernel_param *kp)
{
	bool v;
	struct kernel_param boolkp = *kp;
	boolkp.arg = &v;
	int ret = param_set_bool(val, &boolkp);
	if (ret == 0)
		*(int *)kp->arg = v;
	return ret;
}

const struct param_ops param_ops_bint = {
	.flags = KERNEL_PARAM_OPS_FL_NOARG,
	.set = param_set_bint,
	.get = param_get_int,
	.free = nullptr,
};

int param_set_copystring(const char *val, const struct kernel_param *kp)
{
	const struct param_string *kps = kp->str;
	if (!val)
		return -EINVAL;
	if (strlen(val) + 1 > kps->maxlen) {
		pr_err("%s: string doesn't fit in %u chars.\n", kp->name, kps->maxlen - 1);
		return -ENOSPC;
	}
	memcpy(kps->string, val, strlen(val) + 1);
	return 0;
}

int param_get_string(char *buffer, const struct kernel_param *kp)
{
	return scnprintf(buffer, PAGE_SIZE, "%s\n", kp->str->string);
}

const struct param_ops param_ops_string = {
	.flags = 0,
	.set = param_set_copystring,
	.get = param_get_string,
	.free = nullptr,
};

namespace {

int param_array_set(const char *val, const struct kernel_param *kp)
{
	const struct param_array *arr = kp->arr;
	unsigned int temp_num;
	unsigned int *num = arr->num ? arr->num : &temp_num;
	if (!val)
		return -EINVAL;

	struct kernel_param elem = {};
	elem.name = kp->name;
	elem.mod = kp->mod;
	elem.level = kp->level;
	elem.arg = arr->elem;
	*num = 0;
	/* Each element is cut out in place and the separator put back. */
	char *p = (char *)val;
	for (;;) {
		if (*num == arr->max) {
			pr_err("%s: can only take %i arguments\n", kp->name, (int)arr->max);
			return -EINVAL;
		}
		size_t len = 0;
		while (p[len] && p[len] != ',')
			len++;
		char save = p[len];
		p[len] = '\0';
		int ret = arr->ops->set(p, &elem);
		p[len] = save;
		if (ret)
			return ret;
		elem.arg = (char *)elem.arg + arr->elemsize;
		(*num)++;
		if (save != ',')
			break;
		p += len + 1;
	}
	return 0;
}

int param_array_get(char *buffer, const struct kernel_param *kp)
{
	const struct param_array *arr = kp->arr;
	struct kernel_param p = *kp;
	unsigned int count = arr->num ? *arr->num : arr->max;
	int off = 0;
	for (unsigned int i = 0; i < count; i++) {
		/* The previous element's newline becomes the separator. */
		if (i)
			buffer[off - 1] = ',';
		p.arg = (char *)arr->elem + (size_t)arr->elemsize * i;
		int ret = arr->ops->get(buffer + off, &p);
		if (ret < 0)
			return ret;
		off += ret;
	}
	buffer[off] = '\0';
	return off;
}

void param_array_free(void *arg)
{
	const struct param_array *arr = (const struct param_array *)arg;
	if (!arr->ops->free)
		return;
	for (unsigned int i = 0; i < arr->max; i++)
		arr->ops->free((char *)arr->elem + (size_t)arr->elemsize * i);
}

} // namespace

const struct param_ops param_array_ops = {
	.flags = 0,
	.set = param_array_set,
	.get = param_array_get,
	.free = param_array_free,
};

/* The early-option pass. */

namespace {

/* Every early handler named by the word runs; "console=" is offered to the
 * early console too.  The word is always accepted. */
int __init do_early_param(char *param, char *val, const char *, void *)
{
	for (const struct obs_kernel_param *p = __start_setup_table; p < __stop_setup_table; p++) {
		if ((p->early && parameq(param, p->str)) ||
		    (!strcmp(param, "console") && !strcmp(p->str, "earlycon"))) {
			if (p->setup_func(val) != 0)
				pr_warn("Malformed early option '%s'\n", param);
		}
	}
	return 0;
}

/* The pass cuts its copy into words, so the command line itself stays
 * whole for the passes that follow. */
char early_cmdline[COMMAND_LINE_SIZE] __initdata;
bool early_params_done __initdata;

} // namespace

void __init parse_early_options(char *cmdline)
{
	parse_args("early options", cmdline, nullptr, 0, 0, 0, nullptr, do_early_param);
}

void __init parse_early_param(void)
{
	if (early_params_done)
		return;
	strscpy(early_cmdline, boot_command_line, COMMAND_LINE_SIZE);
	parse_early_options(early_cmdline);
	early_params_done = true;
}
