// Random formats through the formatter.  The format is first walked with the
// formatter's own decoder so every conversion gets an argument of the kind
// it consumes (a valid object of the right type for each %p extension, or a
// deliberately bad pointer), then it is formatted into a guarded buffer of a
// random size and, packed and rendered again, must give the same text.
// stand-ins: host_clk host_current host_kallsyms host_mmflags
#include <fuzzer/FuzzedDataProvider.h>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <vemar/blkdev.h>
#include <vemar/dcache.h>
#include <vemar/err.h>
#include <vemar/fs.h>
#include <vemar/fwnode.h>
#include <vemar/in6.h>
#include <vemar/ioport.h>
#include <vemar/of.h>
#include <vemar/rtc.h>
#include <vemar/sprintf.h>
#include "../../lib/vsprintf_internal.h"
#include "host_fixtures.h"

namespace {

constexpr int MAX_ARGS = 16;

struct objects {
	u8 bytes[1024];
	unsigned long bitmap[16];
	u64 word;
	u32 word32;
	struct resource res;
	struct dentry root, dir, leaf;
	struct file file;
	struct gendisk disk;
	struct block_device bdev;
	struct host_clk clk;
	struct rtc_time tm;
	s64 secs;
	struct device_node dn_root, dn_child;
	struct property prop;
	char compat[32];
	struct fwnode_handle fw;
	struct sockaddr_in sin;
	struct sockaddr_in6 sin6;
};

objects obj;
const char *const strings[] = { "", "a", "hello world", "%d%s%p" };

void fill(FuzzedDataProvider &fdp)
{
	std::vector<u8> b = fdp.ConsumeBytes<u8>(64);
	for (size_t i = 0; i < sizeof(obj.bytes); i++)
		obj.bytes[i] = b.empty() ? (u8)i : b[i % b.size()];
	memcpy(obj.bitmap, obj.bytes, sizeof(obj.bitmap));
	obj.word = fdp.ConsumeIntegral<u64>();
	obj.word32 = fdp.ConsumeIntegral<u32>();
	obj.res = { fdp.ConsumeIntegral<u64>(), fdp.ConsumeIntegral<u64>(), "r",
		    fdp.ConsumeIntegral<unsigned long>(), 0, nullptr, nullptr, nullptr };
	auto name = [](struct dentry *d, struct dentry *parent, const char *n, u32 len) {
		*d = {};
		d->d_parent = parent;
		d->d_name.len = len;
		d->d_name.name = (const unsigned char *)n;
	};
	name(&obj.root, &obj.root, "/", 1);
	name(&obj.dir, &obj.root, "dir", 3);
	name(&obj.leaf, &obj.dir, "leaf", 4);
	obj.file = {};
	obj.file.f_path.dentry = &obj.leaf;
	strcpy(obj.disk.disk_name, fdp.ConsumeBool() ? "sda" : "mmcblk0");
	obj.bdev = { &obj.disk, fdp.ConsumeIntegral<u8>() };
	obj.clk = { "clk" };
	obj.tm = { fdp.ConsumeIntegral<int>(), fdp.ConsumeIntegral<int>(), fdp.ConsumeIntegral<int>(),
		   fdp.ConsumeIntegral<int>(), fdp.ConsumeIntegral<int>(), fdp.ConsumeIntegral<int>(), 0, 0, 0 };
	obj.secs = fdp.ConsumeIntegral<s64>();
	memcpy(obj.compat, "a,b\0c,d", 8);
	obj.prop = { (char *)"compatible", fdp.ConsumeIntegralInRange<int>(-1, 8), obj.compat, nullptr };
	obj.dn_root = {};
	obj.dn_root.full_name = "/";
	obj.dn_child = {};
	obj.dn_child.full_name = "node@10";
	obj.dn_child.parent = &obj.dn_root;
	obj.dn_child.properties = &obj.prop;
	obj.dn_child._flags = fdp.ConsumeIntegral<u8>();
	obj.fw = { nullptr, nullptr };
	obj.sin = {};
	obj.sin.sin_family = AF_INET;
	obj.sin.sin_port = fdp.ConsumeIntegral<u16>();
	memcpy(&obj.sin.sin_addr, obj.bytes, 4);
	obj.sin6 = {};
	obj.sin6.sin6_family = fdp.ConsumeBool() ? AF_INET6 : fdp.ConsumeIntegral<u16>();
	obj.sin6.sin6_port = fdp.ConsumeIntegral<u16>();
	obj.sin6.sin6_flowinfo = fdp.ConsumeIntegral<u32>();
	memcpy(&obj.sin6.sin6_addr, obj.bytes, 16);
	obj.sin6.sin6_scope_id = fdp.ConsumeIntegral<u32>();
}

// An object of the kind the extension reads, or sometimes a bad pointer.
u64 pointer_arg(FuzzedDataProvider &fdp, const char *ext)
{
	switch (fdp.ConsumeIntegralInRange<int>(0, 9)) {
	case 0:
		return 0;
	case 1:
		return 16;
	case 2:
		return (u64)(uintptr_t)ERR_PTR(-fdp.ConsumeIntegralInRange<long>(1, 4095));
	default:
		break;
	}
	switch (ext[0]) {
	case 'S': case 's': case 'B':
		return host_kallsyms_base + fdp.ConsumeIntegralInRange<u64>(0, 0x400);
	case 'R': case 'r': return (uintptr_t)&obj.res;
	case 'b': return (uintptr_t)obj.bitmap;
	case 'I': case 'i':
		if (ext[1] == 'S')
			return fdp.ConsumeBool() ? (uintptr_t)&obj.sin : (uintptr_t)&obj.sin6;
		return (uintptr_t)obj.bytes;
	case 'N': case 'a': return (uintptr_t)&obj.word;
	case '4': return (uintptr_t)&obj.word32;
	case 'd': return (uintptr_t)(fdp.ConsumeBool() ? &obj.leaf : &obj.root);
	case 'D': return (uintptr_t)&obj.file;
	case 't': return ext[1] == 'T' ? (uintptr_t)&obj.secs : (uintptr_t)&obj.tm;
	case 'C': return (uintptr_t)&obj.clk;
	case 'g': return (uintptr_t)&obj.bdev;
	case 'G': return (uintptr_t)&obj.word;
	case 'O': return (uintptr_t)(fdp.ConsumeBool() ? &obj.dn_child : &obj.dn_root);
	case 'f': return (uintptr_t)&obj.fw;
	case 'k': case 'u': return (uintptr_t)strings[fdp.ConsumeIntegralInRange<size_t>(0, 3)];
	case 'h': case 'E': case 'M': case 'm': case 'U': return (uintptr_t)obj.bytes;
	default:
		return fdp.ConsumeIntegral<u64>();
	}
}

// Digit runs are cut to three digits (widths stay below the sizes of the
// objects above) and 'V' is removed: a nested format needs a real va_list.
std::string sanitise(const std::string &in)
{
	std::string out;
	int digits = 0;
	for (char c : in) {
		if (!c)
			break;
		digits = (c >= '0' && c <= '9') ? digits + 1 : 0;
		if (digits > 3)
			continue;
		out += c == 'V' ? 'x' : c;
	}
	return out;
}

// Plans the arguments by decoding the format as the formatter does; cuts the
// format where it would need more arguments than are passed.
int plan(FuzzedDataProvider &fdp, std::string &f, u64 *args)
{
	struct format_spec conv = {};
	const char *p = f.c_str();
	int n = 0;
	while (*p) {
		if (n >= MAX_ARGS - 1) {
			f.resize((size_t)(p - f.c_str()));
			break;
		}
		int read = format_decode(p, &conv);
		p += read;
		switch (conv.type) {
		case FORMAT_TYPE_NONE:
		case FORMAT_TYPE_PERCENT_CHAR:
			break;
		case FORMAT_TYPE_INVALID:
			return n;
		case FORMAT_TYPE_WIDTH:
		case FORMAT_TYPE_PRECISION: {
			int v = fdp.ConsumeIntegralInRange<int>(-64, 64);
			args[n++] = (u64)(long long)v;
			if (conv.type == FORMAT_TYPE_WIDTH)
				set_field_width(&conv, v);
			else
				set_precision(&conv, v);
			break;
		}
		case FORMAT_TYPE_STR: {
			int pick = fdp.ConsumeIntegralInRange<int>(0, 5);
			args[n++] = pick == 4 ? 0 : pick == 5 ? 8 : (uintptr_t)strings[pick];
			break;
		}
		case FORMAT_TYPE_PTR:
			args[n++] = pointer_arg(fdp, p);
			while (isalnum((unsigned char)*p))
				p++;
			break;
		default:
			args[n++] = fdp.ConsumeIntegral<u64>();
		}
	}
	return n;
}

int pack(u32 *bin, size_t words, const char *f, const u64 *a)
{
	return bprintf(bin, words, f, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9],
		       a[10], a[11], a[12], a[13], a[14], a[15]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	FuzzedDataProvider fdp(data, size);
	fill(fdp);
	kptr_restrict = fdp.ConsumeIntegralInRange<int>(0, 2);
	size_t bufsize = fdp.ConsumeIntegralInRange<size_t>(0, 300);
	std::string f = sanitise(fdp.ConsumeRandomLengthString(200));
	u64 a[MAX_ARGS] = {};
	plan(fdp, f, a);

	const char *fs = f.c_str();
	constexpr size_t GUARD = 32;
	std::vector<char> buf(bufsize + GUARD, (char)0x5a);
	int len = snprintf(buf.data(), bufsize, fs, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7],
			   a[8], a[9], a[10], a[11], a[12], a[13], a[14], a[15]);
	if (len < 0)
		abort();
	for (size_t i = bufsize; i < buf.size(); i++)
		if (buf[i] != (char)0x5a)
			abort();
	if (bufsize && buf[(std::min)((size_t)len, bufsize - 1)] != '\0')
		abort();

	// Packed and rendered later, the text is the same.  An escaped buffer
	// may hold NUL bytes, which a packed text cannot carry.
	if (len < 4096 && !strstr(fs, "pE")) {
		std::vector<char> full((size_t)len + 1);
		snprintf(full.data(), full.size(), fs, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7],
			 a[8], a[9], a[10], a[11], a[12], a[13], a[14], a[15]);
		int words = pack(nullptr, 0, fs, a);
		std::vector<u32> bin((size_t)words + 1);
		if (pack(bin.data(), (size_t)words, fs, a) != words)
			abort();
		std::vector<char> out((size_t)len + 1);
		if (bstr_printf(out.data(), out.size(), fs, bin.data()) != len) {
			if (getenv("VSN_DEBUG"))
				fprintf(stderr, "fmt [%s]\n want [%s]\n got [%s]\n", fs, full.data(), out.data());
			abort();
		}
		if (memcmp(out.data(), full.data(), (size_t)len + 1) != 0)
			abort();
	}
	return 0;
}
