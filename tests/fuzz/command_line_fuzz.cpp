// The boot command line through the whole option path: the saved copies, the
// early pass, the "Booting kernel" pass with the leftover words, "--".  The
// lists of the first program must stay terminated and within their slots.
// stand-ins: host_printk host_slab
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "host_support.h"
#include <vemar/init.h>
#include <vemar/moduleparam.h>
#include <vemar/memblock.h>

namespace {
std::vector<void *> blocks;
int knob;
bool flag;
char text[16];
const param_string text_param = { sizeof(text), text };
int early_opt(char *)
{
	return 0;
}
} // namespace
core_param(knob, knob, int, 0644);
core_param(flag, flag, bool, 0644);
__module_param_call("", text, &param_ops_string, &text_param, 0644, -1, 0);
early_param("earlyopt", early_opt);

extern "C" void *memblock_alloc_try_nid(phys_addr_t size, phys_addr_t, phys_addr_t, phys_addr_t, int)
{
	blocks.push_back(calloc(1, size));
	return blocks.back();
}

extern "C" void memblock_free_ptr(void *ptr, size_t)
{
	for (auto &b : blocks)
		if (b == ptr)
			b = nullptr;
	free(ptr);
}

extern "C" void add_taint(unsigned, int)
{
}

extern "C" void panic(const char *fmt, ...)
{
	fprintf(stderr, "panic: %s\n", fmt);
	abort();
}

static void check_list(const char **list, int fixed, unsigned max)
{
	unsigned i = 0;
	while (list[i]) {
		if (i > max)
			abort();
		(void)strlen(list[i]);
		i++;
	}
	(void)fixed;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	for (auto &s : argv_init)
		s = nullptr;
	for (auto &s : envp_init)
		s = nullptr;
	argv_init[0] = "init";
	envp_init[0] = "HOME=/";
	envp_init[1] = "TERM=vemar";
	panic_later = panic_param = nullptr;
	for (void *b : blocks)
		free(b);
	blocks.clear();
	host_log.clear();

	size_t n = size < COMMAND_LINE_SIZE - 1 ? size : COMMAND_LINE_SIZE - 1;
	memcpy(boot_command_line, data, n);
	boot_command_line[n] = '\0';

	setup_command_line(boot_command_line);
	static char early[COMMAND_LINE_SIZE];
	memcpy(early, boot_command_line, COMMAND_LINE_SIZE);
	parse_early_options(early);
	parse_boot_args();

	check_list(argv_init, 1, MAX_INIT_ARGS);
	check_list(envp_init, 2, MAX_INIT_ENVS);
	if (argv_init[MAX_INIT_ARGS + 1] || envp_init[MAX_INIT_ENVS + 1])
		abort();
	if (strcmp(saved_command_line, boot_command_line) != 0)
		abort();
	return 0;
}
