/* The boot options the log and the consoles need before the parameter
 * parser exists: one pass of the early handlers of the boot-option table
 * over the command line, then the remaining (non-early) handlers by name
 * prefix.  Words are separated by blanks; double quotes group blanks into a
 * value and are removed. */
#include <vemar/init.h>
#include <vemar/printk.h>
#include <vemar/string.h>

namespace {

constexpr int max_words = 256;

char early_copy[COMMAND_LINE_SIZE];
char setup_copy[COMMAND_LINE_SIZE];
bool done;

bool parameqn(const char *a, const char *b, size_t n)
{
	for (size_t i = 0; i < n; i++) {
		char ca = a[i] == '-' ? '_' : a[i];
		char cb = b[i] == '-' ? '_' : b[i];
		if (ca != cb)
			return false;
	}
	return true;
}

/* Splits the line into NUL-terminated words in place. */
int split_words(char *line, char **words)
{
	int n = 0;
	char *r = line;
	while (*r && n < max_words) {
		while (*r == ' ' || *r == '\t' || *r == '\n')
			r++;
		if (!*r)
			break;
		char *w = r;
		char *out = r;
		bool quoted = false;
		while (*r && (quoted || (*r != ' ' && *r != '\t' && *r != '\n'))) {
			if (*r == '"')
				quoted = !quoted;
			else
				*out++ = *r;
			r++;
		}
		bool end = !*r;
		*out = 0;
		words[n++] = w;
		if (end)
			break;
		r++;
	}
	return n;
}

void do_early_param(char *word)
{
	char *eq = strchr(word, '=');
	size_t name_len = eq ? (size_t)(eq - word) : strlen(word);
	char *val = eq ? eq + 1 : nullptr;
	for (const struct obs_kernel_param *p = __setup_start; p < __setup_end; p++) {
		if (!p->early)
			continue;
		bool match = strlen(p->str) == name_len && parameqn(word, p->str, name_len);
		/* "console=" may name an early console too. */
		if (!match && name_len == 7 && parameqn(word, "console", 7) && !strcmp(p->str, "earlycon"))
			match = true;
		if (match && p->setup_func(val) != 0) {
			char name[64];
			size_t n = name_len < sizeof(name) - 1 ? name_len : sizeof(name) - 1;
			memcpy(name, word, n);
			name[n] = 0;
			pr_warn("Malformed early option '%s'\n", name);
		}
	}
}

void do_setup_param(char *word)
{
	for (const struct obs_kernel_param *p = __setup_start; p < __setup_end; p++) {
		size_t n = strlen(p->str);
		if (!parameqn(word, p->str, n))
			continue;
		if (p->early)
			continue;
		if (!p->setup_func) {
			pr_warn("Parameter %s is obsolete, ignored\n", p->str);
			return;
		}
		/* A name without "=" must be the whole word or be followed by one. */
		if (p->str[n - 1] != '=' && word[n] && word[n] != '=')
			continue;
		if (p->setup_func(word + n))
			return;
	}
}

} // namespace

void printk_parse_early_options_from(char *cmdline)
{
	char *words[max_words];
	size_t len = strnlen(cmdline, COMMAND_LINE_SIZE - 1);
	memcpy(early_copy, cmdline, len);
	early_copy[len] = 0;
	memcpy(setup_copy, cmdline, len);
	setup_copy[len] = 0;

	int n = split_words(early_copy, words);
	for (int i = 0; i < n; i++) {
		if (!strcmp(words[i], "--"))
			break;
		do_early_param(words[i]);
	}
	n = split_words(setup_copy, words);
	for (int i = 0; i < n; i++) {
		if (!strcmp(words[i], "--"))
			break;
		do_setup_param(words[i]);
	}
}

void printk_parse_early_options(void)
{
	if (done)
		return;
	done = true;
	printk_parse_early_options_from(boot_command_line);
}
