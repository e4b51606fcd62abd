/* The kernel command line at start-up: the buffer the device-tree scan fills,
 * its two saved copies, the pass over the kernel-parameter table, and the
 * words nobody takes, which become the arguments and environment of the
 * first program.  Also the start-up options of their own: "init=",
 * "rdinit=", "reset_devices", "rodata=", "lpj=", "bootconfig". */
#include <vemar/init.h>
#include <vemar/moduleparam.h>
#include <vemar/memblock.h>
#include <vemar/kstrtox.h>
#include <vemar/string.h>
#include <vemar/sprintf.h>
#include <vemar/printk.h>
#include <vemar/panic.h>
#include <vemar/err.h>

char boot_command_line[COMMAND_LINE_SIZE] __initdata;
char *saved_command_line;

const char *argv_init[MAX_INIT_ARGS + 2] = { "init", nullptr };
const char *envp_init[MAX_INIT_ENVS + 2] = { "HOME=/", "TERM=vemar", nullptr };
const char *panic_later;
const char *panic_param;

const char *execute_command;
const char *ramdisk_execute_command = "/init";
int reset_devices;
bool rodata_enabled = true;
unsigned long preset_lpj;

namespace {

/* The copy the main parse cuts into words. */
char *static_command_line;

constexpr size_t saved_copy_align = 64;

char *__init alloc_copy(const char *func, size_t len)
{
	char *p = (char *)memblock_alloc(len, saved_copy_align);
	if (!p)
		panic("%s: Failed to allocate %zu bytes\n", func, len);
	return p;
}

/* parse_args has cut "name=value" (or "name=\"value\"") at the "=": put
 * the word back together, without quotes. */
void __init repair_env_string(char *param, char *val)
{
	if (!val)
		return;
	size_t len = strlen(param);
	if (val == param + len + 1) {
		val[-1] = '=';
	} else if (val == param + len + 2) {
		val[-2] = '=';
		memmove(val - 1, val, strlen(val) + 1);
	}
}

/* The boot-option records other than early ones, matched by prefix: a
 * handler that returns non-zero takes the word.  A word that names an
 * early option counts as taken, since the early pass has seen it. */
bool __init obsolete_checksetup(char *line)
{
	bool had_early_param = false;
	for (const struct obs_kernel_param *p = __start_setup_table; p < __stop_setup_table; p++) {
		size_t n = strlen(p->str);
		if (!parameqn(line, p->str, n))
			continue;
		if (p->early) {
			if (line[n] == '\0' || line[n] == '=')
				had_early_param = true;
		} else if (!p->setup_func) {
			pr_warn("Parameter %s is obsolete, ignored\n", p->str);
			return true;
		} else if (p->setup_func(line + n)) {
			return true;
		}
	}
	return had_early_param;
}

/* Appends `word` to a null-terminated list of `max` usable slots, or
 * marks the overflow for the panic after the console is up. */
void __init append_word(const char **list, unsigned max, const char *word, const char *kind)
{
	unsigned i = 0;
	while (list[i]) {
		if (i == max) {
			panic_later = kind;
			panic_param = word;
			return;
		}
		i++;
	}
	list[i] = word;
}

int __init unknown_bootoption(char *param, char *val, const char *, void *)
{
	size_t len = strlen(param);

	repair_env_string(param, val);
	if (obsolete_checksetup(param))
		return 0;
	/* A parameter of a module that is not built in. */
	if (strnchr(param, len, '.'))
		return 0;
	if (panic_later)
		return 0;

	if (val) {
		/* An environment string replaces one of the same name. */
		unsigned i = 0;
		for (; envp_init[i]; i++) {
			if (i == MAX_INIT_ENVS) {
				panic_later = "env";
				panic_param = param;
				return 0;
			}
			if (!strncmp(param, envp_init[i], len + 1))
				break;
		}
		envp_init[i] = param;
	} else {
		append_word(argv_init, MAX_INIT_ARGS, param, "init");
	}
	return 0;
}

/* Words after "--" are arguments of the first program, "=" or not. */
int __init set_init_arg(char *param, char *val, const char *, void *)
{
	if (panic_later)
		return 0;
	repair_env_string(param, val);
	append_word(argv_init, MAX_INIT_ARGS, param, "init");
	return 0;
}

void __init print_unknown_bootoptions(void)
{
	if (panic_later)
		return;
	if (!argv_init[1] && !envp_init[2])
		return;

	size_t len = 1; /* the terminator */
	for (const char **p = &argv_init[1]; *p; p++)
		len += 1 + strlen(*p);
	for (const char **p = &envp_init[2]; *p; p++)
		len += 1 + strlen(*p);

	char *unknown_options = (char *)memblock_alloc(len, saved_copy_align);
	if (!unknown_options) {
		pr_err("%s: Failed to allocate %zu bytes\n", __func__, len);
		return;
	}
	char *end = unknown_options;
	for (const char **p = &argv_init[1]; *p; p++)
		end += sprintf(end, " %s", *p);
	for (const char **p = &envp_init[2]; *p; p++)
		end += sprintf(end, " %s", *p);

	pr_notice("Unknown kernel command line parameters \"%s\", will be passed to user space.\n",
		  &unknown_options[1]);
	memblock_free_ptr(unknown_options, len);
}

/* Options given before "init=" or "rdinit=" are not passed on: every
 * argument slot is cleared, so that no earlier word survives. */
void __init clear_init_args(void)
{
	for (unsigned i = 1; i <= MAX_INIT_ARGS; i++)
		argv_init[i] = nullptr;
}

int __init init_setup(char *str)
{
	execute_command = str;
	clear_init_args();
	return 1;
}
__setup("init=", init_setup);

int __init rdinit_setup(char *str)
{
	ramdisk_execute_command = str;
	clear_init_args();
	return 1;
}
__setup("rdinit=", rdinit_setup);

int __init set_reset_devices(char *)
{
	reset_devices = 1;
	return 1;
}
__setup("reset_devices", set_reset_devices);

int __init set_debug_rodata(char *str)
{
	if (kstrtobool(str, &rodata_enabled))
		pr_warn("Invalid option string for rodata: '%s'\n", str);
	return 1;
}
__setup("rodata=", set_debug_rodata);

int __init lpj_setup(char *str)
{
	preset_lpj = simple_strtoul(str, nullptr, 0);
	return 1;
}
__setup("lpj=", lpj_setup);

int __init warn_bootconfig(char *)
{
	pr_warn("WARNING: 'bootconfig' found on the kernel command line but CONFIG_BOOT_CONFIG is not set.\n");
	return 0;
}
early_param("bootconfig", warn_bootconfig);

} // namespace

void __init setup_command_line(char *command_line)
{
	size_t len = strlen(boot_command_line) + 1;
	saved_command_line = alloc_copy(__func__, len);
	static_command_line = alloc_copy(__func__, len);
	memcpy(saved_command_line, boot_command_line, len);
	strscpy(static_command_line, command_line, len);
}

void __init parse_boot_args(void)
{
	char *after_dashes = parse_args("Booting kernel", static_command_line, __start___param,
					(unsigned)(__stop___param - __start___param), -1, -1, nullptr,
					unknown_bootoption);
	print_unknown_bootoptions();
	if (!IS_ERR_OR_NULL(after_dashes))
		parse_args("Setting init args", after_dashes, nullptr, 0, -1, -1, nullptr, set_init_arg);
}
