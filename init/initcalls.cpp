/* Initcalls: the link-time table of init functions by level, the call
 * wrapper that catches a function leaving preemption or interrupts in the
 * wrong state, and the "initcall_blacklist=" list of functions not to run. */
#include <vemar/init.h>
#include <vemar/moduleparam.h>
#include <vemar/memblock.h>
#include <vemar/kallsyms.h>
#include <vemar/sprintf.h>
#include <vemar/list.h>
#include <vemar/string.h>
#include <vemar/printk.h>
#include <vemar/errno.h>
#include <vemar/panic.h>
#include <vemar/bug.h>
#include <vemar/preempt.h>
#include <vemar/ktime.h>
#include <vemar/sched.h>
#include <vemar/slab.h>
#include <asm/irqflags.h>

bool initcall_debug;
core_param(initcall_debug, initcall_debug, bool, 0644);

namespace {

struct blacklist_entry {
	struct list_head next;
	char *buf;
};
static_assert(sizeof(struct blacklist_entry) == 24);

LIST_HEAD(blacklisted_initcalls);

void *__init blacklist_alloc(size_t size)
{
	void *p = memblock_alloc(size, 64);
	if (!p)
		panic("%s: Failed to allocate %zu bytes\n", "initcall_blacklist", size);
	return p;
}

int __init initcall_blacklist(char *str)
{
	while (str) {
		char *name = str;
		char *comma = strchr(str, ',');
		if (comma)
			*comma = '\0';
		str = comma ? comma + 1 : nullptr;

		printk(KERN_DEBUG "blacklisting initcall %s\n", name);
		auto *entry = (struct blacklist_entry *)blacklist_alloc(sizeof(struct blacklist_entry));
		entry->buf = (char *)blacklist_alloc(strlen(name) + 1);
		memcpy(entry->buf, name, strlen(name) + 1);
		list_add(&entry->next, &blacklisted_initcalls);
	}
	return 1;
}
__setup("initcall_blacklist=", initcall_blacklist);

bool initcall_blacklisted(initcall_t fn)
{
	if (list_empty(&blacklisted_initcalls))
		return false;

	char fn_name[KSYM_SYMBOL_LEN];
	scnprintf(fn_name, sizeof(fn_name), "%ps", (void *)fn);
	/* A module suffix (" [mod]") is not part of the name. */
	strreplace(fn_name, ' ', '\0');

	struct list_head *pos;
	list_for_each(pos, &blacklisted_initcalls) {
		auto *entry = list_entry(pos, struct blacklist_entry, next);
		if (!strcmp(fn_name, entry->buf)) {
			printk(KERN_DEBUG "initcall %s blacklisted\n", fn_name);
			return true;
		}
	}
	return false;
}

const initcall_entry_t *const initcall_levels[] __initconst = {
	__initcall0_start, __initcall1_start, __initcall2_start, __initcall3_start, __initcall4_start,
	__initcall5_start, __initcall6_start, __initcall7_start, __initcall_end,
};
static_assert(sizeof(initcall_levels) / sizeof(initcall_levels[0]) == 9);

const char *const initcall_level_names[] __initconst = {
	"pure", "core", "postcore", "arch", "subsys", "fs", "device", "late",
};

int __init ignore_unknown_bootoption(char *, char *, const char *, void *)
{
	return 0;
}

void __init do_initcall_level(int level, char *command_line)
{
	parse_args(initcall_level_names[level], command_line, __start___param,
		   (unsigned)(__stop___param - __start___param), (s16)level, (s16)level, nullptr,
		   ignore_unknown_bootoption);
	for (const initcall_entry_t *fn = initcall_levels[level]; fn < initcall_levels[level + 1]; fn++)
		do_one_initcall(initcall_from_entry(fn));
}

} // namespace

int do_one_initcall(initcall_t fn)
{
	unsigned long count = preempt_count();
	char msgbuf[64];

	if (initcall_blacklisted(fn))
		return -EPERM;

	/* The timer counter serves until the clock core exists. */
	u64 calltime = 0;
	if (initcall_debug) {
		printk(KERN_DEBUG "calling  %pS @ %i\n", fn, current->pid);
		calltime = local_clock();
	}
	int ret = fn();
	if (initcall_debug) {
		long long duration = (long long)(local_clock() - calltime) >> 10;
		printk(KERN_DEBUG "initcall %pS returned %d after %lld usecs\n", fn, ret, duration);
	}

	msgbuf[0] = '\0';
	if (preempt_count() != count) {
		strscpy(msgbuf, "preemption imbalance ", sizeof(msgbuf));
		preempt_count_set(count);
	}
	if (irqs_disabled()) {
		size_t used = strlen(msgbuf);
		strscpy(msgbuf + used, "disabled interrupts ", sizeof(msgbuf) - used);
		local_irq_enable();
	}
	WARN(msgbuf[0], "initcall %pS returned with %s\n", fn, msgbuf);
	return ret;
}

void __init do_pre_smp_initcalls(void)
{
	for (const initcall_entry_t *fn = __initcall_start; fn < __initcall0_start; fn++)
		do_one_initcall(initcall_from_entry(fn));
}

void __init do_initcalls(void)
{
	size_t len = strlen(saved_command_line) + 1;
	char *command_line = (char *)kzalloc(len, GFP_KERNEL);
	if (!command_line)
		panic("%s: Failed to allocate %zu bytes\n", __func__, len);
	for (int level = 0; level < 8; level++) {
		/* Each pass cuts its copy into words. */
		memcpy(command_line, saved_command_line, len);
		do_initcall_level(level, command_line);
	}
	kfree(command_line);
}
