/* %p renderers that read the object behind the pointer: byte buffers,
 * bitmaps, network addresses, UUIDs, resources, dentry/file/disk names,
 * clocks, calendar times, flag words, device-tree and firmware nodes and
 * four-character codes.  Their output ends up in logs and pseudo files, so
 * the exact text forms are user-visible.
 *
 * Every renderer tests the pointer first (check_pointer) and never faults on
 * a bad one.  Texts are built in a small stack buffer of the worst-case size
 * and copied with string semantics, or written directly into the output. */
#include <vemar/kernel.h>
#include <vemar/blkdev.h>
#include <vemar/clk.h>
#include <vemar/dcache.h>
#include <vemar/fs.h>
#include <vemar/fwnode.h>
#include <vemar/in6.h>
#include <vemar/ioport.h>
#include <vemar/mmdebug.h>
#include <vemar/of.h>
#include <vemar/rcupdate.h>
#include <vemar/rtc.h>
#include <vemar/string.h>
#include <vemar/string_helpers.h>
#include <vemar/time64.h>
#include "vsprintf_internal.h"

/* Clock names and the memory-flag name tables belong to subsystems above the
 * formatter; weak, so an image without them still links.  Without a name
 * table, flags print as a number. */
extern "C" {
const char *__clk_get_name(const struct clk *clk) __weak;
extern const struct trace_print_flags pageflag_names[] __weak;
extern const struct trace_print_flags gfpflag_names[] __weak;
extern const struct trace_print_flags vmaflag_names[] __weak;
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

inline void put_char(char *&buf, char *end, char c)
{
	if (buf < end)
		*buf = c;
	++buf;
}

/* A local text buffer: appends never store past its last byte, which is
 * kept for the terminator, so a huge field width cannot overrun it. */
struct text_buf {
	char *p;
	char *end;
	char *start;

	template <size_t N> explicit text_buf(char (&b)[N]) : p(b), end(b + N - 1), start(b) {}
	void put(char c) { put_char(p, end, c); }
	void puts(const char *s, struct format_spec conv = default_str_spec) { p = string_nocheck(p, end, s, conv); }
	void num(unsigned long long v, struct format_spec conv) { p = number(p, end, v, conv); }
	const char *finish()
	{
		*(p < end ? p : end) = '\0';
		return start;
	}
};

inline u16 be16_value(const void *p)
{
	u8 b[2];
	memcpy(b, p, 2);
	return (u16)(b[0] << 8 | b[1]);
}

inline u32 be32_value(const void *p)
{
	u8 b[4];
	memcpy(b, p, 4);
	return (u32)b[0] << 24 | (u32)b[1] << 16 | (u32)b[2] << 8 | b[3];
}

/* Resources. */

constexpr struct format_spec io_field_format = { .type = 0, .field_width = 6, .flags = SPECIAL | SMALL | ZEROPAD, .base = 16, .precision = -1 };
constexpr struct format_spec mem_field_format = { .type = 0, .field_width = 10, .flags = SPECIAL | SMALL | ZEROPAD, .base = 16, .precision = -1 };
constexpr struct format_spec bus_field_format = { .type = 0, .field_width = 2, .flags = SMALL | ZEROPAD, .base = 16, .precision = -1 };
constexpr struct format_spec name_field_format = { .type = 0, .field_width = -1, .flags = LEFT, .base = 10, .precision = 10 };

/* IPv4 and IPv6. */

char *ip4_string(char *p, const u8 *addr, const char *fmt)
{
	bool leading_zeros = fmt[0] == 'i';
	int index = 0, step = 1;

	/* Host order is little endian here. */
	switch (fmt[2]) {
	case 'h':
	case 'l':
		index = 3;
		step = -1;
		break;
	default:
		break;
	}
	for (int i = 0; i < 4; i++) {
		char temp[4] __aligned(2);
		int digits = (int)(put_dec(temp, addr[index]) - temp);
		if (leading_zeros) {
			if (digits < 3)
				*p++ = '0';
			if (digits < 2)
				*p++ = '0';
		}
		while (digits--)
			*p++ = temp[digits];
		if (i < 3)
			*p++ = '.';
		index += step;
	}
	*p = '\0';
	return p;
}

char *ip6_string(char *p, const u8 *addr, const char *fmt)
{
	for (int i = 0; i < 8; i++) {
		p = hex_byte_pack(p, addr[2 * i]);
		p = hex_byte_pack(p, addr[2 * i + 1]);
		if (fmt[0] == 'I' && i != 7)
			*p++ = ':';
	}
	*p = '\0';
	return p;
}

char *ip6_compressed_string(char *p, const u8 *addr)
{
	u16 group[8];
	for (int i = 0; i < 8; i++)
		group[i] = be16_value(addr + 2 * i);

	bool v4mapped = !group[0] && !group[1] && !group[2] && !group[3] && !group[4] &&
			group[5] == 0xffff;
	bool isatap = (addr[8] == 0x00 || addr[8] == 0x02) && addr[9] == 0x00 && addr[10] == 0x5e &&
		      addr[11] == 0xfe;
	bool use_ipv4 = v4mapped || isatap;
	int range = use_ipv4 ? 6 : 8;

	/* The first of the longest runs of zero groups becomes "::"; a single
	 * zero group is not compressed. */
	int longest = 1, colonpos = -1;
	for (int i = 0; i < range; i++) {
		int len = 0;
		while (i + len < range && !group[i + len])
			len++;
		if (len > longest) {
			longest = len;
			colonpos = i;
		}
	}

	bool needcolon = false;
	for (int i = 0; i < range; i++) {
		if (i == colonpos) {
			if (needcolon || i == 0)
				*p++ = ':';
			*p++ = ':';
			needcolon = false;
			i += longest - 1;
			continue;
		}
		if (needcolon)
			*p++ = ':';
		u8 hi = (u8)(group[i] >> 8), lo = (u8)group[i];
		if (hi) {
			if (hi > 0x0f)
				p = hex_byte_pack(p, hi);
			else
				*p++ = hex_asc_lo(hi);
			p = hex_byte_pack(p, lo);
		} else if (lo > 0x0f) {
			p = hex_byte_pack(p, lo);
		} else {
			*p++ = hex_asc_lo(lo);
		}
		needcolon = true;
	}
	if (use_ipv4) {
		if (needcolon)
			*p++ = ':';
		p = ip4_string(p, addr + 12, "I4");
	}
	*p = '\0';
	return p;
}

char *ip6_addr_string(char *buf, char *end, const u8 *addr, struct format_spec conv, const char *fmt)
{
	char ip6_addr[sizeof("xxxx:xxxx:xxxx:xxxx:xxxx:xxxx:255.255.255.255")];

	if (fmt[0] == 'I' && fmt[2] == 'c')
		ip6_compressed_string(ip6_addr, addr);
	else
		ip6_string(ip6_addr, addr, fmt);
	return string_nocheck(buf, end, ip6_addr, conv);
}

char *ip4_addr_string(char *buf, char *end, const u8 *addr, struct format_spec conv, const char *fmt)
{
	char ip4_addr[sizeof("255.255.255.255")];

	ip4_string(ip4_addr, addr, fmt);
	return string_nocheck(buf, end, ip4_addr, conv);
}

char *ip6_addr_string_sa(char *buf, char *end, const struct sockaddr_in6 *sa, struct format_spec conv,
			 const char *fmt)
{
	bool have_p = false, have_s = false, have_f = false, have_c = false;
	char ip6_addr[sizeof("[xxxx:xxxx:xxxx:xxxx:xxxx:xxxx:255.255.255.255]") + sizeof(":12345") +
		      sizeof("/123456789") + sizeof("%1234567890")];
	const char fmt6[2] = { fmt[0], '6' };

	for (fmt += 2; is_alpha(*fmt); fmt++) {
		switch (*fmt) {
		case 'p': have_p = true; break;
		case 'f': have_f = true; break;
		case 's': have_s = true; break;
		case 'c': have_c = true; break;
		}
	}

	struct in6_addr a;
	memcpy(&a, &sa->sin6_addr, sizeof(a));
	bool bracket = have_p || have_s || have_f;
	char *p = ip6_addr + (bracket ? 1 : 0);
	ip6_addr[0] = '[';
	if (fmt6[0] == 'I' && have_c)
		p = ip6_compressed_string(p, a.s6_addr);
	else
		p = ip6_string(p, a.s6_addr, fmt6);

	text_buf t(ip6_addr);
	t.p = p;
	if (bracket)
		t.put(']');
	if (have_p) {
		t.put(':');
		t.num(be16_value(&sa->sin6_port), conv);
	}
	if (have_f) {
		t.put('/');
		t.num(be32_value(&sa->sin6_flowinfo) & 0x0fffffff, conv);
	}
	if (have_s) {
		t.put('%');
		t.num(sa->sin6_scope_id, conv);
	}
	return string_nocheck(buf, end, t.finish(), conv);
}

char *ip4_addr_string_sa(char *buf, char *end, const struct sockaddr_in *sa, struct format_spec conv,
			 const char *fmt)
{
	bool have_p = false;
	char ip4_addr[sizeof("255.255.255.255") + sizeof(":12345")];
	char fmt4[3] = { fmt[0], '4', 0 };

	for (fmt += 2; is_alpha(*fmt); fmt++) {
		switch (*fmt) {
		case 'p':
			have_p = true;
			break;
		case 'h':
		case 'l':
		case 'n':
		case 'b':
			fmt4[2] = *fmt;
			break;
		}
	}

	u8 addr[4];
	memcpy(addr, &sa->sin_addr.s_addr, 4);
	text_buf t(ip4_addr);
	t.p = ip4_string(ip4_addr, addr, fmt4);
	if (have_p) {
		t.put(':');
		t.num(be16_value(&sa->sin_port), conv);
	}
	return string_nocheck(buf, end, t.finish(), conv);
}

/* Times. */

char *date_str(char *buf, char *end, const struct rtc_time *tm, bool raw)
{
	/* Wider than the fields, so a corrupt record cannot overflow. */
	long long year = (long long)tm->tm_year + (raw ? 0 : 1900);
	long long mon = (long long)tm->tm_mon + (raw ? 0 : 1);

	buf = number(buf, end, (unsigned long long)year, default_dec04_spec);
	put_char(buf, end, '-');
	buf = number(buf, end, (unsigned long long)mon, default_dec02_spec);
	put_char(buf, end, '-');
	return number(buf, end, (unsigned long long)tm->tm_mday, default_dec02_spec);
}

char *time_str(char *buf, char *end, const struct rtc_time *tm, bool raw)
{
	buf = number(buf, end, (unsigned long long)tm->tm_hour, default_dec02_spec);
	put_char(buf, end, ':');
	buf = number(buf, end, (unsigned long long)tm->tm_min, default_dec02_spec);
	put_char(buf, end, ':');
	return number(buf, end, (unsigned long long)tm->tm_sec, default_dec02_spec);
}

char *rtc_str(char *buf, char *end, const struct rtc_time *tm, struct format_spec conv, const char *fmt)
{
	bool have_t = true, have_d = true;
	bool raw = false, iso8601_separator = true;
	int count = 2;

	if (check_pointer(&buf, end, tm, conv))
		return buf;

	switch (fmt[count]) {
	case 'd':
		have_t = false;
		count++;
		break;
	case 't':
		have_d = false;
		count++;
		break;
	}
	for (;; count++) {
		if (fmt[count] == 'r')
			raw = true;
		else if (fmt[count] == 's')
			iso8601_separator = false;
		else
			break;
	}

	if (have_d)
		buf = date_str(buf, end, tm, raw);
	if (have_d && have_t)
		put_char(buf, end, iso8601_separator ? 'T' : ' ');
	if (have_t)
		buf = time_str(buf, end, tm, raw);
	return buf;
}

char *time64_str(char *buf, char *end, const time64_t *t, struct format_spec conv, const char *fmt)
{
	if (check_pointer(&buf, end, t, conv))
		return buf;

	struct tm tm;
	time64_t secs;
	memcpy(&secs, t, sizeof(secs));
	time64_to_tm(secs, 0, &tm);

	struct rtc_time rtc = {};
	rtc.tm_sec = tm.tm_sec;
	rtc.tm_min = tm.tm_min;
	rtc.tm_hour = tm.tm_hour;
	rtc.tm_mday = tm.tm_mday;
	rtc.tm_mon = tm.tm_mon;
	rtc.tm_year = (int)tm.tm_year;
	rtc.tm_wday = tm.tm_wday;
	rtc.tm_yday = tm.tm_yday;
	return rtc_str(buf, end, &rtc, conv, fmt);
}

/* Flag words. */

struct page_flags_field {
	int width;
	int shift;
	unsigned long mask;
	struct format_spec conv;
	const char *name;
};

constexpr struct format_spec page_field_hex = { .type = 0, .field_width = 0, .flags = SPECIAL | SMALL, .base = 16, .precision = -1 };

/* The fields packed into the top of the page flag word; a zero width means
 * the field is not present in this configuration. */
constexpr page_flags_field pff[] = {
	{ 0, 0, 0, default_dec_spec, "section" },
	{ 9, 55, (1UL << 9) - 1, default_dec_spec, "node" },
	{ 2, 53, (1UL << 2) - 1, default_dec_spec, "zone" },
	{ 16, 37, (1UL << 16) - 1, page_field_hex, "lastcpupid" },
	{ 0, 0, 0, default_dec_spec, "kasantag" },
};

constexpr unsigned long PAGEFLAGS_MASK = (1UL << 23) - 1;

char *format_flags(char *buf, char *end, unsigned long flags, const struct trace_print_flags *names)
{
	for (; flags && names && names->name; names++) {
		unsigned long mask = names->mask;
		if ((flags & mask) != mask)
			continue;
		buf = string(buf, end, names->name, default_str_spec);
		flags &= ~mask;
		if (flags)
			put_char(buf, end, '|');
	}
	if (flags)
		buf = number(buf, end, flags, default_flag_spec);
	return buf;
}

char *format_page_flags(char *buf, char *end, unsigned long flags)
{
	unsigned long main_flags = flags & PAGEFLAGS_MASK;
	bool append = false;

	if (main_flags) {
		buf = format_flags(buf, end, main_flags, pageflag_names);
		append = true;
	}
	for (const auto &f : pff) {
		if (!f.width)
			continue;
		if (append)
			put_char(buf, end, '|');
		buf = string(buf, end, f.name, default_str_spec);
		put_char(buf, end, '=');
		buf = number(buf, end, (flags >> f.shift) & f.mask, f.conv);
		append = true;
	}
	return buf;
}

/* Device-tree nodes. */

const char *of_own_name(const struct device_node *dn)
{
	const char *name = dn->full_name ? dn->full_name : "";
	const char *slash = strrchr(name, '/');
	return slash ? slash + 1 : name;
}

char *of_full_path(char *buf, char *end, const struct device_node *dn)
{
	if (!dn->parent)
		return string_nocheck(buf, end, "/", default_str_spec);

	int depth = 0;
	for (const struct device_node *p = dn; p->parent; p = p->parent)
		depth++;
	/* Root first: each step down prints "/" and that node's name. */
	for (int d = depth - 1; d >= 0; d--) {
		const struct device_node *np = dn;
		for (int i = 0; i < d; i++)
			np = np->parent;
		put_char(buf, end, '/');
		buf = string(buf, end, of_own_name(np), default_str_spec);
	}
	return buf;
}

const struct property *of_prop(const struct device_node *dn, const char *name)
{
	for (const struct property *pp = dn->properties; pp; pp = pp->next)
		if (pp->name && !strcmp(pp->name, name))
			return pp;
	return nullptr;
}

/* The strings of a string-list property, each bounded by the value's
 * length so a malformed property cannot run off its end. */
template <typename F> void of_for_each_string(const struct property *pp, F fn)
{
	if (!pp || !pp->value || pp->length <= 0)
		return;
	const char *s = (const char *)pp->value;
	const char *e = s + pp->length;
	while (s < e) {
		size_t len = strnlen(s, (size_t)(e - s));
		if (len == (size_t)(e - s))
			return;		/* not terminated inside the value */
		fn(s);
		s += len + 1;
	}
}

char *fwnode_full_name_string(struct fwnode_handle *fwnode, char *buf, char *end)
{
	for (int depth = (int)fwnode_count_parents(fwnode); depth >= 0; depth--) {
		struct fwnode_handle *f = fwnode_get_nth_parent(fwnode, (unsigned)depth);
		buf = string(buf, end, fwnode_get_name_prefix(f), default_str_spec);
		buf = string(buf, end, fwnode_get_name(f), default_str_spec);
		fwnode_handle_put(f);
	}
	return buf;
}

/* Stored byte order and the GUID order (first three fields little endian). */
constexpr u8 uuid_order[16] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 };
constexpr u8 guid_order[16] = { 3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15 };

} // namespace

char *resource_string(char *buf, char *end, const void *ptr, struct format_spec conv, const char *fmt)
{
	const struct resource *res = (const struct resource *)ptr;
	/* "[mem 0x<16>-0x<16> 64bit pref window disabled]" or the raw form
	 * with " flags 0x<16>". */
	char sym[2 * 18 + sizeof("[mem - 64bit pref window disabled]") + sizeof(" flags 0x") + 16];
	bool decode = fmt[0] == 'R';
	const struct format_spec *convp;

	if (check_pointer(&buf, end, res, conv))
		return buf;

	text_buf t(sym);
	t.put('[');
	if (res->flags & IORESOURCE_IO) {
		t.puts("io  ", name_field_format);
		convp = &io_field_format;
	} else if (res->flags & IORESOURCE_MEM) {
		t.puts("mem ", name_field_format);
		convp = &mem_field_format;
	} else if (res->flags & IORESOURCE_IRQ) {
		t.puts("irq ", name_field_format);
		convp = &default_dec_spec;
	} else if (res->flags & IORESOURCE_DMA) {
		t.puts("dma ", name_field_format);
		convp = &default_dec_spec;
	} else if (res->flags & IORESOURCE_BUS) {
		t.puts("bus ", name_field_format);
		convp = &bus_field_format;
	} else {
		t.puts("??? ", name_field_format);
		convp = &mem_field_format;
		decode = false;
	}
	if (decode && (res->flags & IORESOURCE_UNSET)) {
		t.puts("size ", name_field_format);
		t.num(res->end - res->start + 1, *convp);
	} else {
		t.num(res->start, *convp);
		if (res->start != res->end) {
			t.put('-');
			t.num(res->end, *convp);
		}
	}
	if (decode) {
		if (res->flags & IORESOURCE_MEM_64)
			t.puts(" 64bit", name_field_format);
		if (res->flags & IORESOURCE_PREFETCH)
			t.puts(" pref", name_field_format);
		if (res->flags & IORESOURCE_WINDOW)
			t.puts(" window", name_field_format);
		if (res->flags & IORESOURCE_DISABLED)
			t.puts(" disabled", name_field_format);
	} else {
		t.puts(" flags ", name_field_format);
		t.num(res->flags, default_flag_spec);
	}
	t.put(']');
	return string_nocheck(buf, end, t.finish(), conv);
}

char *hex_string(char *buf, char *end, const void *ptr, struct format_spec conv, const char *fmt)
{
	const u8 *addr = (const u8 *)ptr;
	int len = 1;
	char separator;

	if (conv.field_width == 0)
		return buf;
	if (check_pointer(&buf, end, addr, conv))
		return buf;

	switch (fmt[1]) {
	case 'C': separator = ':'; break;
	case 'D': separator = '-'; break;
	case 'N': separator = 0; break;
	default: separator = ' '; break;
	}
	int width = conv.field_width;
	if (width > 0)
		len = width < 64 ? width : 64;

	for (int i = 0; i < len; ++i) {
		put_char(buf, end, hex_asc_hi(addr[i]));
		put_char(buf, end, hex_asc_lo(addr[i]));
		if (separator && i != len - 1)
			put_char(buf, end, separator);
	}
	return buf;
}

static inline bool bitmap_bit(const unsigned long *bitmap, int bit)
{
	return (bitmap[bit / (8 * sizeof(long))] >> (bit % (8 * sizeof(long)))) & 1;
}

char *bitmap_string(char *buf, char *end, const void *ptr, struct format_spec conv, const char *fmt)
{
	const unsigned long *bitmap = (const unsigned long *)ptr;
	const int CHUNKSZ = 32;
	const int BITS_PER_LONG = 8 * sizeof(long);
	int nr_bits = conv.field_width > 0 ? (int)conv.field_width : 0;
	bool first = true;

	if (check_pointer(&buf, end, bitmap, conv))
		return buf;

	struct format_spec chunk_conv = { .type = 0, .field_width = 0, .flags = SMALL | ZEROPAD, .base = 16, .precision = -1 };
	int chunksz = nr_bits & (CHUNKSZ - 1);
	if (chunksz == 0)
		chunksz = CHUNKSZ;

	for (int i = ALIGN(nr_bits, CHUNKSZ) - CHUNKSZ; i >= 0; i -= CHUNKSZ) {
		u32 chunkmask = (u32)((1ULL << chunksz) - 1);
		u32 val = (u32)(bitmap[i / BITS_PER_LONG] >> (i % BITS_PER_LONG)) & chunkmask;

		if (!first)
			put_char(buf, end, ',');
		first = false;
		chunk_conv.field_width = DIV_ROUND_UP(chunksz, 4);
		buf = number(buf, end, val, chunk_conv);
		chunksz = CHUNKSZ;
	}
	return buf;
}

char *bitmap_list_string(char *buf, char *end, const void *ptr, struct format_spec conv, const char *fmt)
{
	const unsigned long *bitmap = (const unsigned long *)ptr;
	int nr_bits = conv.field_width > 0 ? (int)conv.field_width : 0;
	bool first = true;

	if (check_pointer(&buf, end, bitmap, conv))
		return buf;

	for (int bit = 0; bit < nr_bits; bit++) {
		if (!bitmap_bit(bitmap, bit))
			continue;
		int rbot = bit;
		while (bit + 1 < nr_bits && bitmap_bit(bitmap, bit + 1))
			bit++;
		if (!first)
			put_char(buf, end, ',');
		first = false;
		buf = number(buf, end, (unsigned)rbot, default_dec_spec);
		if (bit > rbot) {
			put_char(buf, end, '-');
			buf = number(buf, end, (unsigned)bit, default_dec_spec);
		}
	}
	return buf;
}

char *mac_address_string(char *buf, char *end, const void *ptr, struct format_spec conv, const char *fmt)
{
	const u8 *addr = (const u8 *)ptr;
	char mac_addr[sizeof("xx:xx:xx:xx:xx:xx")];
	char *p = mac_addr;
	char separator = ':';
	bool reversed = false;

	if (check_pointer(&buf, end, addr, conv))
		return buf;

	if (fmt[1] == 'F')
		separator = '-';
	else if (fmt[1] == 'R')
		reversed = true;

	for (int i = 0; i < 6; i++) {
		p = hex_byte_pack(p, reversed ? addr[5 - i] : addr[i]);
		if (fmt[0] == 'M' && i != 5)
			*p++ = separator;
	}
	*p = '\0';
	return string_nocheck(buf, end, mac_addr, conv);
}

char *ip_addr_string(char *buf, char *end, const void *ptr, struct format_spec conv, const char *fmt)
{
	if (check_pointer(&buf, end, ptr, conv))
		return buf;

	switch (fmt[1]) {
	case '6':
		return ip6_addr_string(buf, end, (const u8 *)ptr, conv, fmt);
	case '4':
		return ip4_addr_string(buf, end, (const u8 *)ptr, conv, fmt);
	case 'S': {
		sa_family_t family;
		memcpy(&family, ptr, sizeof(family));
		switch (family) {
		case AF_INET:
			return ip4_addr_string_sa(buf, end, (const struct sockaddr_in *)ptr, conv, fmt);
		case AF_INET6:
			return ip6_addr_string_sa(buf, end, (const struct sockaddr_in6 *)ptr, conv, fmt);
		default:
			return error_string(buf, end, "(einval)", conv);
		}
	}
	}
	return error_string(buf, end, fmt[0] == 'i' ? "(%pi?)" : "(%pI?)", conv);
}

char *escaped_string(char *buf, char *end, const void *ptr, struct format_spec conv, const char *fmt)
{
	unsigned int flags = 0;

	if (conv.field_width == 0)
		return buf;
	if (check_pointer(&buf, end, ptr, conv))
		return buf;

	for (int count = 1;; count++) {
		switch (fmt[count]) {
		case 'a': flags |= ESCAPE_ANY; continue;
		case 'c': flags |= ESCAPE_SPECIAL; continue;
		case 'h': flags |= ESCAPE_HEX; continue;
		case 'n': flags |= ESCAPE_NULL; continue;
		case 'o': flags |= ESCAPE_OCTAL; continue;
		case 'p': flags |= ESCAPE_NP; continue;
		case 's': flags |= ESCAPE_SPACE; continue;
		}
		break;
	}
	if (!flags)
		flags = ESCAPE_ANY_NP;

	int len = conv.field_width < 0 ? 1 : conv.field_width;
	buf += string_escape_mem((const char *)ptr, (size_t)len, buf, buf < end ? (size_t)(end - buf) : 0,
				 flags, nullptr);
	return buf;
}

char *uuid_string(char *buf, char *end, const void *ptr, struct format_spec conv, const char *fmt)
{
	const u8 *addr = (const u8 *)ptr;
	char uuid[sizeof("xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx")];
	char *p = uuid;
	const u8 *index = uuid_order;
	bool uc = false;

	if (check_pointer(&buf, end, addr, conv))
		return buf;

	switch (fmt[1]) {
	case 'L':
		uc = true;
		index = guid_order;
		break;
	case 'l':
		index = guid_order;
		break;
	case 'B':
		uc = true;
		break;
	}
	for (int i = 0; i < 16; i++) {
		p = uc ? hex_byte_pack_upper(p, addr[index[i]]) : hex_byte_pack(p, addr[index[i]]);
		if (i == 3 || i == 5 || i == 7 || i == 9)
			*p++ = '-';
	}
	*p = '\0';
	return string_nocheck(buf, end, uuid, conv);
}

char *dentry_name(char *buf, char *end, const void *ptr, struct format_spec conv, const char *fmt)
{
	const struct dentry *d = (const struct dentry *)ptr;
	const char *array[4];
	int depth;
	int i, n;

	switch (fmt[1]) {
	case '2':
	case '3':
	case '4':
		depth = fmt[1] - '0';
		break;
	default:
		depth = 1;
	}

	if (check_pointer(&buf, end, d, conv))
		return buf;

	rcu_read_lock();
	for (i = 0; i < depth; i++) {
		if (check_pointer(&buf, end, d, conv)) {
			rcu_read_unlock();
			return buf;
		}
		const struct dentry *p = READ_ONCE(d->d_parent);
		array[i] = (const char *)READ_ONCE(d->d_name.name);
		if (p == d) {
			/* Reached the root after other components: the
			 * separator alone stands for it. */
			if (i)
				array[i] = "";
			i++;
			break;
		}
		d = p;
	}

	const char *s = array[--i];
	for (n = 0; n != conv.precision; n++, buf++) {
		char c = *s++;
		if (!c) {
			if (!i)
				break;
			c = '/';
			s = array[--i];
		}
		if (buf < end)
			*buf = c;
	}
	rcu_read_unlock();
	return widen_string(buf, n, end, conv);
}

char *file_dentry_name(char *buf, char *end, const void *ptr, struct format_spec conv, const char *fmt)
{
	const struct file *f = (const struct file *)ptr;

	if (check_pointer(&buf, end, f, conv))
		return buf;
	return dentry_name(buf, end, f->f_path.dentry, conv, fmt);
}

char *bdev_name(char *buf, char *end, const void *ptr, struct format_spec conv, const char *fmt)
{
	const struct block_device *bdev = (const struct block_device *)ptr;

	if (check_pointer(&buf, end, bdev, conv))
		return buf;

	const struct gendisk *hd = bdev->bd_disk;
	if (check_pointer(&buf, end, hd, conv))
		return buf;
	buf = string(buf, end, hd->disk_name, conv);
	if (bdev->bd_partno) {
		size_t len = strnlen(hd->disk_name, sizeof(hd->disk_name));
		/* "sda1" but "nvme0n1p1": a digit cannot run into the number. */
		if (len && is_digit(hd->disk_name[len - 1]))
			put_char(buf, end, 'p');
		/* The precision limited the name; the number gets width and
		 * flags only. */
		conv.precision = -1;
		buf = number(buf, end, bdev->bd_partno, conv);
	}
	return buf;
}


char *clock_string(char *buf, char *end, const void *ptr, struct format_spec conv, const char *fmt)
{
	if (check_pointer(&buf, end, ptr, conv))
		return buf;
	if (!__clk_get_name)
		return pointer_string(buf, end, ptr, conv);
	return string(buf, end, __clk_get_name((const struct clk *)ptr), conv);
}

char *time_and_date(char *buf, char *end, const void *ptr, struct format_spec conv, const char *fmt)
{
	switch (fmt[1]) {
	case 'R':
		return rtc_str(buf, end, (const struct rtc_time *)ptr, conv, fmt);
	case 'T':
		return time64_str(buf, end, (const time64_t *)ptr, conv, fmt);
	default:
		return error_string(buf, end, "(%pt?)", conv);
	}
}

char *flags_string(char *buf, char *end, const void *ptr, struct format_spec conv, const char *fmt)
{
	unsigned long flags;
	const struct trace_print_flags *names;

	if (check_pointer(&buf, end, ptr, conv))
		return buf;

	switch (fmt[1]) {
	case 'p':
		memcpy(&flags, ptr, sizeof(flags));
		return format_page_flags(buf, end, flags);
	case 'v':
		memcpy(&flags, ptr, sizeof(flags));
		names = vmaflag_names;
		break;
	case 'g': {
		gfp_t gfp;
		memcpy(&gfp, ptr, sizeof(gfp));
		flags = gfp;
		names = gfpflag_names;
		break;
	}
	default:
		return error_string(buf, end, "(%pG?)", conv);
	}
	return format_flags(buf, end, flags, names);
}

char *device_node_string(char *buf, char *end, const void *ptr, struct format_spec conv, const char *fmt)
{
	const struct device_node *dn = (const struct device_node *)ptr;
	static const char field_letters[] = "fnpPFcC";
	char *buf_start = buf;
	struct format_spec str_conv = conv;
	str_conv.field_width = -1;

	if (fmt[1] != 'F')
		return error_string(buf, end, "(%pO?)", conv);
	if (check_pointer(&buf, end, dn, conv))
		return buf;

	fmt += 2;
	if (!*fmt || !strchr(field_letters, *fmt))
		fmt = "f";

	for (bool pass = false; *fmt && strchr(field_letters, *fmt); fmt++, pass = true) {
		if (pass)
			put_char(buf, end, ':');

		switch (*fmt) {
		case 'f':
			buf = of_full_path(buf, end, dn);
			break;
		case 'n': {
			const char *p = of_own_name(dn);
			const char *at = strchr(p, '@');
			struct format_spec s = str_conv;
			int len = at ? (int)(at - p) : (int)strlen(p);
			if (s.precision < 0 || s.precision > len)
				s.precision = len;
			buf = string(buf, end, p, s);
			break;
		}
		case 'p':
			buf = number(buf, end, (unsigned int)dn->phandle, default_dec_spec);
			break;
		case 'P': {
			const char *p = of_own_name(dn);
			if (strlen(p) <= 1)
				p = "/";
			buf = string(buf, end, p, str_conv);
			break;
		}
		case 'F': {
			char tbuf[5];
			tbuf[0] = of_node_check_flag(dn, OF_DYNAMIC) ? 'D' : '-';
			tbuf[1] = of_node_check_flag(dn, OF_DETACHED) ? 'd' : '-';
			tbuf[2] = of_node_check_flag(dn, OF_POPULATED) ? 'P' : '-';
			tbuf[3] = of_node_check_flag(dn, OF_POPULATED_BUS) ? 'B' : '-';
			tbuf[4] = '\0';
			buf = string_nocheck(buf, end, tbuf, str_conv);
			break;
		}
		case 'c': {
			bool done = false;
			of_for_each_string(of_prop(dn, "compatible"), [&](const char *s) {
				if (!done)
					buf = string(buf, end, s, str_conv);
				done = true;
			});
			break;
		}
		case 'C': {
			bool has_mult = false;
			of_for_each_string(of_prop(dn, "compatible"), [&](const char *s) {
				if (has_mult)
					put_char(buf, end, ',');
				put_char(buf, end, '"');
				buf = string(buf, end, s, str_conv);
				put_char(buf, end, '"');
				has_mult = true;
			});
			break;
		}
		}
	}
	return widen_string(buf, (int)(buf - buf_start), end, conv);
}

char *fwnode_string(char *buf, char *end, const void *ptr, struct format_spec conv, const char *fmt)
{
	struct fwnode_handle *fwnode = (struct fwnode_handle *)ptr;
	char *buf_start = buf;
	struct format_spec str_conv = conv;
	str_conv.field_width = -1;

	if (fmt[1] != 'w')
		return error_string(buf, end, "(%pf?)", conv);
	if (check_pointer(&buf, end, fwnode, conv))
		return buf;

	if (fmt[2] == 'P')
		buf = string(buf, end, fwnode_get_name(fwnode), str_conv);
	else
		buf = fwnode_full_name_string(fwnode, buf, end);
	return widen_string(buf, (int)(buf - buf_start), end, conv);
}

char *fourcc_string(char *buf, char *end, const void *ptr, struct format_spec conv, const char *fmt)
{
	char output[sizeof("0123 little-endian (0x01234567)")];
	char *p = output;

	if (fmt[1] != 'c' || fmt[2] != 'c')
		return error_string(buf, end, "(%p4?)", conv);
	if (check_pointer(&buf, end, ptr, conv))
		return buf;

	u32 orig;
	memcpy(&orig, ptr, sizeof(orig));
	u32 val = orig & ~(1u << 31);

	for (unsigned i = 0; i < sizeof(u32); i++) {
		unsigned char c = (unsigned char)(val >> (i * 8));
		*p++ = (c >= 0x20 && c < 0x7f) ? (char)c : '.';
	}
	const char *order = (orig & (1u << 31)) ? " big-endian (" : " little-endian (";
	size_t olen = strlen(order);
	memcpy(p, order, olen);
	p += olen;
	p = special_hex_number(p, output + sizeof(output) - 2, orig, sizeof(u32));
	*p++ = ')';
	*p = '\0';
	return string(buf, end, output, conv);
}
