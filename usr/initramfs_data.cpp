/* The archive built into the image, unpacked into the initial root before
 * any RAM disk: "/dev" with the console device node, and "/root".  It is
 * laid out at compile time in the "070701" format and padded to 512 bytes. */
#include <vemar/initrd.h>
#include <vemar/init.h>
#include <generated/compile.h>

constexpr unsigned long BUILTIN_SIZE = 512;

struct builtin_archive {
	unsigned char bytes[BUILTIN_SIZE];
};

namespace {
struct builtin_entry {
	const char *name;
	u32 mode;
	u32 nlink;
	u32 rdev_major, rdev_minor;
};

constexpr builtin_archive make_builtin_archive()
{
	constexpr builtin_entry entries[] = {
		{ "dev", 0040755, 2, 0, 0 },
		{ "dev/console", 0020600, 1, 5, 1 },
		{ "root", 0040700, 2, 0, 0 },
		{ "TRAILER!!!", 0, 1, 0, 0 },
	};
	builtin_archive a{};
	unsigned long off = 0;
	auto put = [&](char c) { a.bytes[off++] = (unsigned char)c; };
	auto hex8 = [&](u32 v) {
		for (int i = 7; i >= 0; i--)
			put("0123456789ABCDEF"[(v >> (4 * i)) & 0xf]);
	};
	u32 ino = 721;
	for (const builtin_entry &e : entries) {
		u32 namesize = 1;
		while (e.name[namesize - 1])
			namesize++;
		for (const char *m = "070701"; *m; m++)
			put(*m);
		bool trailer = e.mode == 0;
		hex8(trailer ? 0 : ino++);
		hex8(e.mode);
		hex8(0); /* user */
		hex8(0); /* group */
		hex8(e.nlink);
		hex8(trailer ? 0 : (u32)VEMAR_BUILD_TIME);
		hex8(0); /* file size */
		hex8(0); /* device major */
		hex8(0); /* device minor */
		hex8(e.rdev_major);
		hex8(e.rdev_minor);
		hex8(namesize);
		hex8(0); /* checksum */
		for (u32 i = 0; i < namesize; i++)
			put(e.name[i]);
		while (off & 3)
			put('\0');
	}
	return a;
}

/* A layout that did not fit would stop the compile here. */
constexpr builtin_archive builtin = make_builtin_archive();
} // namespace

extern "C" __initdata builtin_archive __initramfs_data;
builtin_archive __initramfs_data = builtin;
/* The unpacker reads the bytes by the name it knows. */
extern "C" unsigned char __initramfs_start[BUILTIN_SIZE] __attribute__((alias("__initramfs_data")));
const unsigned long __initramfs_size = BUILTIN_SIZE;
