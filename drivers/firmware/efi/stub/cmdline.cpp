/* The stub's command line: UTF-16 load options converted to the UTF-8 line
 * the kernel later finds in "bootargs", and the few words the stub itself
 * acts on. */
#include "efistub.h"
#include <vemar/string.h>

namespace {

bool is_space(char c)
{
	return c == ' ' || (c >= '\t' && c <= '\r');
}

bool word_is(const char *a, const char *b)
{
	return strcmp(a, b) == 0;
}

} // namespace

char *stub_next_arg(char *args, char **param, char **val)
{
	unsigned i, equals = 0;
	bool in_quote = false, quoted = false;

	if (*args == '"') {
		args++;
		in_quote = true;
		quoted = true;
	}
	for (i = 0; args[i]; i++) {
		if (is_space(args[i]) && !in_quote)
			break;
		if (equals == 0 && args[i] == '=')
			equals = i;
		if (args[i] == '"')
			in_quote = !in_quote;
	}
	*param = args;
	if (!equals) {
		*val = nullptr;
	} else {
		args[equals] = 0;
		*val = args + equals + 1;
		if (**val == '"') {
			(*val)++;
			if (i > 0 && args[i - 1] == '"')
				args[i - 1] = 0;
		}
	}
	if (quoted && i > 0 && args[i - 1] == '"')
		args[i - 1] = 0;
	char *next;
	if (args[i]) {
		args[i] = 0;
		next = args + i + 1;
	} else {
		next = args + i;
	}
	while (is_space(*next))
		next++;
	return next;
}

bool stub_option_has(const char *list, const char *name)
{
	size_t len = strlen(name);
	for (const char *p = list; p;) {
		if (strncmp(p, name, len) == 0 && (p[len] == ',' || p[len] == 0))
			return true;
		p = strchr(p, ',');
		if (p)
			p++;
	}
	return false;
}

efi_status_t stub_parse_options(const char *cmdline)
{
	if (!cmdline)
		return EFI_SUCCESS;
	size_t len = strnlen(cmdline, STUB_CMDLINE_MAX);
	char *buf;
	efi_status_t status = stub_bs()->allocate_pool(EFI_LOADER_DATA, len + 1, (void **)&buf);
	if (status != EFI_SUCCESS)
		return status;
	memcpy(buf, cmdline, len);
	buf[len] = 0;

	char *str = buf;
	while (is_space(*str))
		str++;
	while (*str) {
		char *param, *val;
		str = stub_next_arg(str, &param, &val);
		if (!val && word_is(param, "--"))
			break;
		if (word_is(param, "nokaslr")) {
			stub_nokaslr = 1;
		} else if (word_is(param, "quiet")) {
			stub_loglevel = 3;
		} else if (word_is(param, "noinitrd")) {
			stub_noinitrd = 1;
		} else if (word_is(param, "efi") && val) {
			stub_novamap = stub_option_has(val, "novamap");
			if (stub_option_has(val, "disable_early_pci_dma"))
				stub_disable_pci_dma = 1;
			if (stub_option_has(val, "no_disable_early_pci_dma"))
				stub_disable_pci_dma = 0;
			if (stub_option_has(val, "debug"))
				stub_loglevel = 10;
		} else if (word_is(param, "video") && val && strncmp(val, "efifb:", 6) == 0) {
			stub_parse_graphics_option(val + 6);
		}
	}
	stub_bs()->free_pool(buf);
	return EFI_SUCCESS;
}

char *stub_convert_cmdline(efi_loaded_image_t *image, int *cmd_line_len)
{
	const efi_char16_t *options = (const efi_char16_t *)image->load_options;
	unsigned long units = options ? image->load_options_size / 2 : 0;
	unsigned long n = 0, safe = 0;
	bool in_quote = false;

	for (unsigned long i = 0; i < units; i++) {
		efi_char16_t c = options[i];
		if (c == 0 || c == '\n')
			break;
		if (c <= 0x7f) {
			if (c == '"')
				in_quote = !in_quote;
			else if (!in_quote && is_space((char)c))
				safe = n;
			n += 1;
		} else if (c <= 0x7ff) {
			n += 2;
		} else if ((c & 0xfc00) == 0xd800) {
			if (i + 1 == units)
				break;
			if ((options[i + 1] & 0xfc00) == 0xdc00) {
				n += 4;
				i++;
			} else {
				n += 3;
			}
		} else {
			n += 3;
		}
		if (n > STUB_CMDLINE_MAX) {
			stub_err("Command line is too long: truncated to %d bytes\n", (int)safe);
			n = safe;
			break;
		}
	}

	char *line;
	if (stub_bs()->allocate_pool(EFI_LOADER_DATA, n + 1, (void **)&line) != EFI_SUCCESS)
		return nullptr;
	if (n)
		stub_snprintf(line, n + 1, "%.*ls", (int)n, options);
	else
		line[0] = 0;
	*cmd_line_len = (int)(n + 1);
	return line;
}
