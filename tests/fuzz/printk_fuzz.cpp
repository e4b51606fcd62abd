// Bad input for the log's text handling: "console=" values, console line
// formatting into buffers of any size, and messages of any content and
// length through the whole store-and-print path.
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vemar/printk.h>
#include <vemar/console.h>
#include "../../kernel/printk/printk_ringbuffer.h"

extern "C" int console_setup(char *str);
size_t record_print_text(struct log_record *r, bool syslog, bool time);

namespace {

size_t written;
void count_write(struct console *, const char *s, unsigned n)
{
	written += n;
	/* Every line the console gets is newline-terminated. */
	if (n && s[n - 1] != '\n')
		abort();
}
struct console fuzz_console = { .name = "fuzz", .write = count_write, .index = 0 };
bool registered;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (!registered) {
		register_console(&fuzz_console);
		registered = true;
	}
	if (size < 2)
		return 0;
	unsigned mode = data[0] % 3;
	std::string s((const char *)data + 1, size - 1);
	switch (mode) {
	case 0: {
		memset(console_cmdline, 0, sizeof(console_cmdline));
		preferred_console = -1;
		std::string v = s.substr(0, s.find('\0'));
		char *buf = strdup(v.c_str());
		console_setup(buf);
		if (preferred_console >= 0 && strlen(console_cmdline[preferred_console].name) > 15)
			abort();
		free(buf);
		break;
	}
	case 1: {
		log_record_info info = {};
		info.timestamp_ns = (u64)data[1] * 123456789ULL;
		info.level = data[1] & 7;
		info.text_length = (u16)std::min<size_t>(s.size(), 2000);
		size_t buf_size = 1 + (data[1] * 7) % 1100;
		char *buf = (char *)malloc(buf_size);
		memcpy(buf, s.data(), std::min<size_t>(buf_size, info.text_length));
		log_record r = { &info, buf, (u32)buf_size };
		size_t len = record_print_text(&r, data[1] & 1, data[1] & 2);
		if (buf_size >= 2 && (len >= buf_size || buf[len] != 0))
			abort();
		free(buf);
		break;
	}
	default:
		_printk("%s", s.c_str());
		_printk("\n");
		break;
	}
	return 0;
}
