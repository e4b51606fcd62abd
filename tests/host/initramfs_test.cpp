// stand-ins: host_slab host_mutex host_wait_sbitmap host_percpu_alloc
// The initial RAM disk unpacker on a ramfs of its own per test: the
// "070701" header fields as a table of entries and what each becomes, the
// archive-level errors as a table of inputs and first messages, the edge
// cases (padding between archives, a compressed stream followed by a plain
// archive, hard links, directory times, symbolic links, bad names), and
// every decompressor on streams the host's own libraries (and the kernel's
// LZO compressor) produce: whole, cut short and through the unpacker.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <vemar/fs.h>
#include <vemar/file.h>
#include <vemar/fs_struct.h>
#include <vemar/mount.h>
#include <vemar/ramfs.h>
#include <vemar/cred.h>
#include <vemar/capability.h>
#include <vemar/user_namespace.h>
#include <vemar/init_syscalls.h>
#include <vemar/initrd.h>
#include <vemar/decompress.h>
#include <vemar/lzo.h>
#include <vemar/sched.h>
#include <vemar/rcupdate.h>
#include "../../fs/internal.h"
#include "compressors.h"

using namespace test_compress;

namespace {
struct cred host_task_cred;
alignas(64) struct task_struct test_task;
const bool test_task_ready = [] {
	test_task.thread_info.preempt_count = 1ULL << 32;
	/* The unpacker runs in a kernel thread: file releases are deferred
	 * to flush_delayed_fput, not to a return to user mode. */
	test_task.flags = PF_KTHREAD;
	host_task_cred.user_ns = &init_user_ns;
	/* Open files hold references to the task's credentials. */
	atomic_set(&host_task_cred.usage, 1);
	host_task_cred.cap_effective.val = CAP_VALID_MASK;
	test_task.cred = test_task.real_cred = &host_task_cred;
	return true;
}();
} // namespace

extern "C" struct task_struct *get_current(void)
{
	return &test_task;
}

namespace {

/* One archive entry as the archiver writes it. */
struct entry {
	std::string name;
	u32 mode;
	std::string data = "";
	u32 nlink = 1, uid = 0, gid = 0, mtime = 0, rmajor = 0, rminor = 0, ino = 0;
};

std::string hex8(u32 v)
{
	char b[9];
	snprintf(b, sizeof(b), "%08X", v);
	return b;
}

std::string pad4(std::string s)
{
	while (s.size() % 4)
		s.push_back('\0');
	return s;
}

std::string newc(const std::vector<entry> &es, bool trailer = true, const std::string &magic = "070701")
{
	std::string out;
	u32 ino = 100;
	auto one = [&](const entry &e) {
		std::string h = magic + hex8(e.ino ? e.ino : ino++) + hex8(e.mode) + hex8(e.uid) + hex8(e.gid) +
				hex8(e.nlink) + hex8(e.mtime) + hex8((u32)e.data.size()) + hex8(0) + hex8(0) +
				hex8(e.rmajor) + hex8(e.rminor) + hex8((u32)e.name.size() + 1) + hex8(0);
		out += pad4(h + e.name + std::string(1, '\0'));
		out += pad4(e.data);
	};
	for (const entry &e : es)
		one(e);
	if (trailer)
		one({ "TRAILER!!!", 0 });
	return out;
}

std::string pad_to(std::string s, size_t block)
{
	s.resize((s.size() + block - 1) / block * block, '\0');
	return s;
}

struct format {
	const char *name;
	std::string (*compress)(const std::string &);
	decompress_fn fn;
	const char *truncated; /* the message of a stream cut in half */
};
const format formats[] = {
	{ "gzip", gzip_of, gunzip, "uncompression error" },
	{ "bzip2", bzip2_of, bunzip2, "Compressed file ends unexpectedly" },
	{ "lzma", lzma_of, unlzma, "LZMA data is corrupt" },
	{ "xz", xz_of, unxz, "XZ-compressed data is corrupt" },
	{ "lzo", lzo_of, unlzo, "file corrupted" },
	{ "lz4", lz4_of, unlz4, "data corrupted" },
	{ "zstd", zstd_of, unzstd, "ZSTD-compressed data is truncated" },
};

/* A payload with runs, repeats and noise, so that every coder's paths run. */
std::string payload(size_t n)
{
	std::string s;
	u32 x = 12345;
	while (s.size() < n) {
		x = x * 1103515245 + 12345;
		switch ((x >> 16) % 4) {
		case 0:
			s.append(1 + (x >> 8) % 300, (char)(x >> 24));
			break;
		case 1:
			s += "the initial root is filled from archives; ";
			break;
		default:
			s.push_back((char)(x >> 13));
			break;
		}
	}
	s.resize(n);
	return s;
}

std::string sink;
long to_sink(void *buf, unsigned long len)
{
	sink.append((const char *)buf, len);
	return (long)len;
}
std::vector<std::string> errors;
void note_error(const char *msg)
{
	errors.push_back(msg);
}

TEST(Decompress, MethodByMagic)
{
	const struct {
		std::string head;
		const char *name;
		decompress_fn fn;
	} cases[] = {
		{ "\x1f\x8b", "gzip", gunzip },  { "\x1f\x9e", "gzip", gunzip }, { "BZh9", "bzip2", bunzip2 },
		{ std::string("\x5d\x00", 2), "lzma", unlzma }, { "\xfd\x37zXZ", "xz", unxz },
		{ "\x89LZO", "lzo", unlzo },     { "\x02\x21", "lz4", unlz4 },    { "\x28\xb5", "zstd", unzstd },
		{ "07", nullptr, nullptr },      { "\x1f", nullptr, nullptr },
	};
	for (const auto &c : cases) {
		const char *name = "unset";
		decompress_fn fn = decompress_method((const unsigned char *)c.head.data(), (long)c.head.size(), &name);
		EXPECT_EQ(fn, c.fn) << c.head;
		if (c.name)
			EXPECT_STREQ(name, c.name);
		else
			EXPECT_EQ(name, nullptr) << c.head;
	}
}

/* Each format, whole and with trailing bytes: all of the data comes back
 * through the flush function and the position is the stream's length. */
TEST(Decompress, RoundTripEveryFormat)
{
	for (size_t n : { (size_t)1, (size_t)5000, (size_t)700000 }) {
		std::string data = payload(n);
		for (const format &f : formats) {
			std::string z = f.compress(data);
			std::string in = z + std::string("\0\0\0\0TAIL", 8);
			sink.clear();
			errors.clear();
			long pos = -1;
			int ret = f.fn((unsigned char *)in.data(), (long)in.size(), nullptr, to_sink, nullptr, &pos,
				       note_error);
			EXPECT_EQ(ret, 0) << f.name << " " << n << " " << (errors.empty() ? "" : errors[0]);
			EXPECT_TRUE(sink == data) << f.name << " " << n << ": " << sink.size() << " bytes";
			EXPECT_EQ(pos, (long)z.size()) << f.name << " " << n;
		}
	}
}

TEST(Decompress, TruncatedStreamsFail)
{
	std::string data = payload(20000);
	for (const format &f : formats) {
		std::string z = f.compress(data);
		std::string cut = z.substr(0, z.size() / 2);
		sink.clear();
		errors.clear();
		long pos = 0;
		int ret = f.fn((unsigned char *)cut.data(), (long)cut.size(), nullptr, to_sink, nullptr, &pos, note_error);
		EXPECT_LT(ret, 0) << f.name;
		ASSERT_FALSE(errors.empty()) << f.name;
		EXPECT_EQ(errors[0], f.truncated) << f.name;
	}
}

TEST(Decompress, CorruptChecksummedStreamsFail)
{
	std::string data = payload(20000);
	const struct {
		const format &f;
		const char *msg;
	} cases[] = {
		{ formats[1], "Data integrity error when decompressing." },
		{ formats[3], "XZ-compressed data is corrupt" },
		{ formats[6], "ZSTD-compressed data is corrupt" },
	};
	for (const auto &c : cases) {
		std::string z = c.f.compress(data);
		/* The last bytes hold the check of the whole. */
		z[z.size() - 5] ^= 0x55;
		sink.clear();
		errors.clear();
		int ret = c.f.fn((unsigned char *)z.data(), (long)z.size(), nullptr, to_sink, nullptr, nullptr, note_error);
		EXPECT_LT(ret, 0) << c.f.name;
		ASSERT_FALSE(errors.empty()) << c.f.name;
		EXPECT_EQ(errors[0], c.msg) << c.f.name;
	}
}

TEST(Decompress, HeaderErrors)
{
	const struct {
		decompress_fn fn;
		std::string in;
		const char *msg;
	} cases[] = {
		{ gunzip, std::string("\x1f\x8b\x07\0\0\0\0\0\0\0\0\0", 12), "Not a gzip file" },
		{ gunzip, std::string("\x1f\x9e\x08\0\0\0\0\0\0\0\0\0", 12), "Not a gzip file" },
		{ gunzip, std::string("\x1f\x8b\x08\x08\0\0\0\0\0\0abc", 13), "header error" },
		{ unlzma, std::string("\xe1\0\0\x80\0\xff\xff\xff\xff\xff\xff\xff\xff\0\0\0\0\0", 18), "bad header" },
		{ unlzo, std::string("\x89LZO\0\r\n\x1a\n", 9), "invalid header" },
		{ unlz4, std::string("\x02\x21\x4c\x19", 4), "invalid header" },
		{ unlz4, std::string("\x02\x21\x4c\x18\xff\xff\xff\x00", 8), "chunk length is longer than allocated" },
		{ unxz, std::string("\xfd\x37zXX\0\0\0\0\0\0\0", 12), "Input is not in the XZ format (wrong magic bytes)" },
		{ unzstd, "\x28\xb5", "ZSTD-compressed data has an incomplete frame header" },
		{ bunzip2, "BZh0", "Data integrity error when decompressing." },
	};
	for (const auto &c : cases) {
		errors.clear();
		std::string in = c.in;
		int ret = c.fn((unsigned char *)in.data(), (long)in.size(), nullptr, to_sink, nullptr, nullptr, note_error);
		EXPECT_LT(ret, 0) << c.msg;
		ASSERT_FALSE(errors.empty()) << c.msg;
		EXPECT_EQ(errors[0], c.msg);
	}
}

bool vfs_up;
int test_dirs;

/* A fresh ramfs as the working directory of every test. */
class Unpack : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		if (vfs_up)
			return;
		test_task.fs = &init_fs;
		vfs_caches_init();
		register_filesystem(&ramfs_fs_type);
		vfs_up = true;
	}
	void SetUp() override
	{
		init_fs.umask = 0;
		dir_ = "/u" + std::to_string(test_dirs++);
		ASSERT_EQ(init_mkdir(dir_.c_str(), 0755), 0);
		ASSERT_EQ(init_mount("none", dir_.c_str(), "ramfs", 0, nullptr), 0);
		ASSERT_EQ(init_chdir(dir_.c_str()), 0);
	}
	void TearDown() override
	{
		ASSERT_EQ(init_chdir("/"), 0);
		flush_delayed_fput();
		EXPECT_EQ(init_umount(dir_.c_str(), 0), 0) << "nothing of the unpack stays open";
		init_rmdir(dir_.c_str());
		/* Unmounted trees are freed after a grace period. */
		rcu_barrier();
	}
	const char *unpack(std::string s)
	{
		buf_ = s;
		return unpack_to_rootfs(buf_.data(), buf_.size());
	}
	bool stat(const std::string &name, struct kstat *st)
	{
		return init_stat(name.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0;
	}
	std::string dir_;
	std::string buf_;
};

/* Header fields, one entry each: what it becomes in the file system. */
TEST_F(Unpack, HeaderFieldsTable)
{
	const struct {
		entry e;
		bool exists;
	} cases[] = {
		{ { "d", 040751, "", 2, 12, 34, 1000000 }, true },
		{ { "c", 020620, "", 1, 5, 6, 77, 4, 64 }, true },
		{ { "b", 060600, "", 1, 0, 0, 88, 259, 0x12345 }, true },
		{ { "p", 010644, "", 1, 7, 7, 99 }, true },
		{ { "s", 0140755, "", 1, 0, 0, 5 }, true },
		{ { "e", 0100640, "", 1, 3, 4, 6 }, true },
		/* Unknown file types are ignored. */
		{ { "x", 0170644, "", 1 }, false },
	};
	std::vector<entry> es;
	for (const auto &c : cases)
		es.push_back(c.e);
	EXPECT_EQ(unpack(newc(es)), nullptr);
	for (const auto &c : cases) {
		struct kstat st;
		ASSERT_EQ(stat(c.e.name, &st), c.exists) << c.e.name;
		if (!c.exists)
			continue;
		EXPECT_EQ(st.mode, c.e.mode) << c.e.name;
		EXPECT_EQ(__kuid_val(st.uid), c.e.uid) << c.e.name;
		EXPECT_EQ(__kgid_val(st.gid), c.e.gid) << c.e.name;
		EXPECT_EQ(st.mtime.tv_sec, c.e.mtime) << c.e.name;
		if (S_ISCHR(c.e.mode) || S_ISBLK(c.e.mode)) {
			EXPECT_EQ(MAJOR(st.rdev), c.e.rmajor) << c.e.name;
			EXPECT_EQ(MINOR(st.rdev), c.e.rminor) << c.e.name;
		}
	}
}

/* Archive-level errors: the first message, and what was unpacked before
 * it stays. */
TEST_F(Unpack, ErrorsTable)
{
	std::string good = newc({ { "ok", 040755 } });
	std::string cut = newc({ { "half", 040755 } }, false).substr(0, 60);
	const struct {
		std::string in;
		const char *msg;
		bool ok_made;
	} cases[] = {
		{ newc({ { "old", 040755 } }, true, "070707"), "incorrect cpio method used: use -H newc option", false },
		{ newc({ { "crc", 040755 } }, true, "070702"), "no cpio magic", false },
		{ good + "\1", "invalid magic at start of compressed archive", true },
		{ good + "BZh", "Compressed file ends unexpectedly", true },
		{ good + std::string(1, '\0') + "x", "broken padding", true },
		{ gzip_of(good + "junk"), "junk within compressed archive", true },
		{ gzip_of(cut), "junk at the end of compressed archive", false },
		{ good + cut, "unexpected end of archive", true },
	};
	for (const auto &c : cases) {
		const char *msg = unpack(c.in);
		EXPECT_STREQ(msg, c.msg);
		struct kstat st;
		EXPECT_EQ(stat("ok", &st), c.ok_made) << c.msg;
		init_rmdir("ok");
	}
}

TEST_F(Unpack, ArchivesAfterPaddingAndStreams)
{
	std::string a = pad_to(newc({ { "a", 040755 } }), 512);
	std::string b = newc({ { "b", 040755 } });
	std::string c = newc({ { "c", 040755 } });
	/* Padding, a compressed stream, then a plain archive again at a
	 * multiple of 4 from the start. */
	EXPECT_EQ(unpack(a + pad_to(gzip_of(b), 4) + std::string(4, '\0') + c), nullptr);
	struct kstat st;
	for (const char *n : { "a", "b", "c" })
		EXPECT_TRUE(stat(n, &st)) << n;
}

TEST_F(Unpack, EveryFormatThroughTheUnpacker)
{
	for (const format &f : formats) {
		std::string dir = std::string("in-") + f.name;
		std::string arch = pad_to(newc({ { dir, 040700, "", 2, 0, 0, 42 },
						 { dir + "/node", 020600, "", 1, 0, 0, 0, 1, 3 },
						 { dir + "/link", 0120777, "node" } }),
					  512);
		EXPECT_EQ(unpack(f.compress(arch)), nullptr) << f.name;
		struct kstat st;
		EXPECT_TRUE(stat(dir + "/node", &st)) << f.name;
		EXPECT_TRUE(stat(dir + "/link", &st) && S_ISLNK(st.mode)) << f.name;
		ASSERT_TRUE(stat(dir, &st)) << f.name;
		EXPECT_EQ(st.mtime.tv_sec, 42) << f.name;

		std::string z = f.compress(arch);
		const char *msg = unpack(z.substr(0, z.size() / 2));
		ASSERT_NE(msg, nullptr) << f.name;
		EXPECT_STREQ(msg, f.truncated) << f.name;
	}
}

TEST_F(Unpack, HardLinksShareTheInode)
{
	EXPECT_EQ(unpack(newc({ { "one", 0100644, "", 2, 0, 0, 0, 0, 0, 7 },
				 { "two", 0100644, "", 2, 0, 0, 0, 0, 0, 7 },
				 { "n1", 010600, "", 2, 0, 0, 0, 0, 0, 9 },
				 { "n2", 010600, "", 2, 0, 0, 0, 0, 0, 9 } })),
		  nullptr);
	struct kstat a, b;
	ASSERT_TRUE(stat("one", &a));
	ASSERT_TRUE(stat("two", &b));
	EXPECT_EQ(a.ino, b.ino);
	EXPECT_EQ(a.nlink, 2u);
	ASSERT_TRUE(stat("n1", &a));
	ASSERT_TRUE(stat("n2", &b));
	EXPECT_EQ(a.ino, b.ino);
	/* The table is emptied at each trailer: the same numbers in the next
	 * archive are another inode. */
	EXPECT_EQ(unpack(newc({ { "three", 0100644, "", 2, 0, 0, 0, 0, 0, 7 } })), nullptr);
	ASSERT_TRUE(stat("three", &b));
	ASSERT_TRUE(stat("one", &a));
	EXPECT_NE(a.ino, b.ino);
}

/* The first name of a hard-link group replaced by a FIFO: the next member
 * of the group is a new regular file, not a link whose open would wait for
 * a reader.  (No data: this fixture has no page allocator.) */
TEST_F(Unpack, LinksToAReplacedNameAreCreatedAfresh)
{
	EXPECT_EQ(unpack(newc({ { "one", 0100644, "", 2, 0, 0, 0, 0, 0, 7 },
				 { "one", 010600, "", 1, 0, 0, 0, 0, 0, 8 },
				 { "two", 0100644, "", 2, 0, 0, 0, 0, 0, 7 } })),
		  nullptr);
	struct kstat a, b;
	ASSERT_TRUE(stat("one", &a));
	EXPECT_TRUE(S_ISFIFO(a.mode));
	ASSERT_TRUE(stat("two", &b));
	EXPECT_TRUE(S_ISREG(b.mode));
	EXPECT_NE(a.ino, b.ino);
	EXPECT_EQ(b.nlink, 1u);
}

TEST_F(Unpack, DirectoryTimesSurviveTheirContents)
{
	EXPECT_EQ(unpack(newc({ { "d", 040755, "", 2, 0, 0, 1234 },
				 { "d/sub", 040755, "", 2, 0, 0, 99 },
				 { "d/sub/f", 0100600, "", 1, 0, 0, 5 },
				 { "d/n", 020600, "", 1, 0, 0, 7, 1, 1 } })),
		  nullptr);
	struct kstat st;
	ASSERT_TRUE(stat("d", &st));
	EXPECT_EQ(st.mtime.tv_sec, 1234);
	ASSERT_TRUE(stat("d/sub", &st));
	EXPECT_EQ(st.mtime.tv_sec, 99);
}

TEST_F(Unpack, EntriesReplaceOthersOfAnotherType)
{
	EXPECT_EQ(unpack(newc({ { "x", 040755 }, { "y", 020600, "", 1, 0, 0, 0, 1, 3 } })), nullptr);
	EXPECT_EQ(unpack(newc({ { "x", 0120777, "target" }, { "y", 040700 } })), nullptr);
	struct kstat st;
	ASSERT_TRUE(stat("x", &st));
	EXPECT_TRUE(S_ISLNK(st.mode));
	ASSERT_TRUE(stat("y", &st));
	EXPECT_TRUE(S_ISDIR(st.mode));
}

/* Names without their terminator, empty or too long, and link targets
 * beyond 4096 bytes are skipped; the rest of the archive goes on. */
TEST_F(Unpack, BadNamesAreSkipped)
{
	std::string unterminated = newc({ { "abc", 040755 } }, false);
	unterminated[110 + 3] = 'd'; /* the terminator becomes a letter */
	std::string long_target = newc({ { "far", 0120777, std::string(4097, 'a') } }, false);
	std::string long_name = newc({ { std::string(4096, 'n'), 040755 } }, false);
	EXPECT_EQ(unpack(unterminated + long_target + long_name + newc({ { "after", 040755 } })), nullptr);
	struct kstat st;
	EXPECT_FALSE(stat("abc", &st));
	EXPECT_FALSE(stat("abcd", &st));
	EXPECT_FALSE(stat("far", &st));
	EXPECT_TRUE(stat("after", &st));
}

TEST_F(Unpack, BuiltInArchive)
{
	EXPECT_EQ(__initramfs_size, 512u);
	EXPECT_EQ(unpack(std::string((const char *)__initramfs_start, __initramfs_size)), nullptr);
	const struct {
		const char *name;
		umode_t mode;
	} cases[] = { { "dev", 040755 }, { "dev/console", 020600 }, { "root", 040700 } };
	for (const auto &c : cases) {
		struct kstat st;
		ASSERT_TRUE(stat(c.name, &st)) << c.name;
		EXPECT_EQ(st.mode, c.mode) << c.name;
		EXPECT_EQ(__kuid_val(st.uid), 0u);
	}
	struct kstat st;
	ASSERT_TRUE(stat("dev/console", &st));
	EXPECT_EQ(MAJOR(st.rdev), 5u);
	EXPECT_EQ(MINOR(st.rdev), 1u);
}

} // namespace
