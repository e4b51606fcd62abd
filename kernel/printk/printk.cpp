/* Boot-time message output: formats a message and writes it to the boot
 * console.  Only the conversions start-up uses are understood; the log ring
 * buffer and registered consoles take over from this. */
#include <vemar/printk.h>
#include <vemar/string.h>
#include <vemar/console.h>

namespace {

struct out {
	char buf[512];
	size_t len;
	void put(char c)
	{
		if (len < sizeof(buf) - 1)
			buf[len++] = c;
	}
};

void put_number(out &o, unsigned long long v, unsigned base, int width, char pad, bool neg)
{
	char tmp[24];
	int n = 0;
	do {
		unsigned d = (unsigned)(v % base);
		tmp[n++] = (char)(d < 10 ? '0' + d : 'a' + d - 10);
		v /= base;
	} while (v);
	if (neg)
		tmp[n++] = '-';
	while (n < width--)
		o.put(pad);
	while (n)
		o.put(tmp[--n]);
}

void format(out &o, const char *fmt, va_list ap)
{
	for (; *fmt; fmt++) {
		if (*fmt != '%') {
			o.put(*fmt);
			continue;
		}
		fmt++;
		char pad = ' ';
		if (*fmt == '0') {
			pad = '0';
			fmt++;
		}
		int width = 0;
		while (*fmt >= '0' && *fmt <= '9')
			width = width * 10 + (*fmt++ - '0');
		int lng = 0;
		while (*fmt == 'l' || *fmt == 'z') {
			lng++;
			fmt++;
		}
		switch (*fmt) {
		case 's': {
			const char *s = va_arg(ap, const char *);
			if (!s)
				s = "(null)";
			while (*s)
				o.put(*s++);
			break;
		}
		case 'c':
			o.put((char)va_arg(ap, int));
			break;
		case 'd':
		case 'i': {
			long long v = lng ? va_arg(ap, long long) : va_arg(ap, int);
			put_number(o, v < 0 ? -(unsigned long long)v : (unsigned long long)v, 10, width, pad, v < 0);
			break;
		}
		case 'u':
		case 'x': {
			unsigned long long v = lng ? va_arg(ap, unsigned long long) : va_arg(ap, unsigned);
			put_number(o, v, *fmt == 'x' ? 16 : 10, width, pad, false);
			break;
		}
		case 'p':
			put_number(o, (unsigned long)va_arg(ap, void *), 16, 16, '0', false);
			break;
		case '%':
			o.put('%');
			break;
		default:
			o.put('%');
			o.put(*fmt);
			break;
		}
	}
}

} // namespace

int vprintk(const char *fmt, va_list args)
{
	if (fmt[0] == '\001' && fmt[1])
		fmt += 2;
	out o{};
	format(o, fmt, args);
	early_console_write(o.buf, (unsigned)o.len);
	return (int)o.len;
}

int _printk(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int r = vprintk(fmt, ap);
	va_end(ap);
	return r;
}
