/* The initial RAM disk unpacker: fills the initial root from "070701" cpio
 * archives, first the one built into the image, then the RAM disk the boot
 * loader handed over, which may hold several archives, compressed or not,
 * one after another.  It runs as one asynchronous job started at the end of
 * initcall level 5; a RAM disk that is no archive is kept as /initrd.image
 * for the root mounting code.  Everything here is start-up code and data. */
#include <vemar/initrd.h>
#include <vemar/init.h>
#include <vemar/init_syscalls.h>
#include <vemar/decompress.h>
#include <vemar/async.h>
#include <vemar/dump_stack.h>
#include <vemar/file.h>
#include <vemar/fs.h>
#include <vemar/kstrtox.h>
#include <vemar/list.h>
#include <vemar/mm.h>
#include <vemar/panic.h>
#include <vemar/printk.h>
#include <vemar/slab.h>
#include <vemar/sprintf.h>
#include <vemar/string.h>
#include <vemar/errno.h>

namespace {
constexpr unsigned CPIO_HEADER_SIZE = 110;
constexpr unsigned long CPIO_PATH_MAX = 4096;

/* A name of size n takes up this much after the header, which brings
 * header plus name to a multiple of 4. */
constexpr unsigned long n_align(unsigned long len)
{
	return ((len + 1) & ~3UL) + 2;
}
static_assert((CPIO_HEADER_SIZE + n_align(1)) % 4 == 0 && (CPIO_HEADER_SIZE + n_align(4)) % 4 == 0);
constexpr unsigned long NAME_BUF_SIZE = n_align(CPIO_PATH_MAX);
constexpr unsigned long SYMLINK_BUF_SIZE = CPIO_PATH_MAX + NAME_BUF_SIZE + 1;
static_assert(NAME_BUF_SIZE == 4098 && SYMLINK_BUF_SIZE == 8195);

enum class cpio_state { Start, Collect, GotHeader, SkipIt, GotName, CopyFile, GotSymlink, Reset };

/* The parser: one instance, fed by the archive loop and by the
 * decompressors' flush calls. */
__initdata const char *message;
__initdata char *victim;
__initdata unsigned long byte_count;
__initdata loff_t this_header, next_header;
__initdata char *collected, *collect;
__initdata unsigned long remains;
__initdata cpio_state state, next_state;
__initdata unsigned long ino, major, minor, nlink;
__initdata umode_t mode;
__initdata unsigned long body_len, name_len;
__initdata uid_t uid;
__initdata gid_t gid;
__initdata unsigned rdev;
__initdata time64_t mtime;
__initdata struct file *wfile;
__initdata loff_t wfile_pos;
__initdata char *header_buf, *symlink_buf, *name_buf;

__initdata bool do_retain_initrd;
__initdata bool initramfs_async = true;
__initdata async_cookie_t initramfs_cookie;
__initdata bool initramfs_scheduled;
ASYNC_DOMAIN_EXCLUSIVE(initramfs_domain);

void error(const char *x)
{
	if (!message)
		message = x;
}

/* Files are written whole: interrupted or refused-for-now writes are
 * retried, a short write ends the attempt. */
long xwrite(struct file *file, const char *p, size_t count, loff_t *pos)
{
	long out = 0;
	while (count) {
		long rv = kernel_write(file, p, count, pos);
		if (rv < 0) {
			if (rv == -EINTR || rv == -EAGAIN)
				continue;
			return out ? out : rv;
		}
		if (rv == 0)
			break;
		p += rv;
		out += rv;
		count -= (size_t)rv;
	}
	return out;
}

/* Hard links: entries with a link count of 2 or more are remembered by
 * inode, device and file type until the archive's trailer. */
struct hash {
	unsigned long ino, minor, major;
	umode_t mode;
	struct hash *next;
	char name[NAME_BUF_SIZE];
};
__initdata struct hash *head[32];

int hash_bucket(unsigned long major, unsigned long minor, unsigned long ino)
{
	unsigned long tmp = ino + minor + (major << 3);
	tmp += tmp >> 5;
	return (int)(tmp & 31);
}

/* The earlier name of this inode, or null after remembering this one. */
char *find_link(unsigned long major, unsigned long minor, unsigned long ino, umode_t mode, const char *name)
{
	struct hash **p, *q;
	for (p = head + hash_bucket(major, minor, ino); *p; p = &(*p)->next) {
		if ((*p)->ino != ino || (*p)->minor != minor || (*p)->major != major)
			continue;
		if (((*p)->mode ^ mode) & S_IFMT)
			continue;
		return (*p)->name;
	}
	q = (struct hash *)kmalloc(sizeof(struct hash), GFP_KERNEL);
	if (!q)
		panic("can't allocate link hash entry");
	q->major = major;
	q->minor = minor;
	q->ino = ino;
	q->mode = mode;
	strscpy(q->name, name, sizeof(q->name));
	q->next = nullptr;
	*p = q;
	return nullptr;
}

void free_hash()
{
	for (struct hash *&bucket : head) {
		while (bucket) {
			struct hash *q = bucket;
			bucket = q->next;
			kfree(q);
		}
	}
}

void do_utime(char *filename, time64_t t)
{
	struct timespec64 ts[2] = { { t, 0 }, { t, 0 } };
	init_utimes(filename, ts);
}

void do_utime_path(const struct path *path, time64_t t)
{
	struct timespec64 ts[2] = { { t, 0 }, { t, 0 } };
	vfs_utimes(path, ts);
}

/* Directories get their times last: files created in them later would
 * move their modification time on. */
struct dir_entry {
	struct list_head list;
	time64_t mtime;
	char name[];
};
__initdata LIST_HEAD(dir_list);

void dir_add(const char *name, time64_t t)
{
	size_t nlen = strlen(name) + 1;
	struct dir_entry *de = (struct dir_entry *)kmalloc(sizeof(struct dir_entry) + nlen, GFP_KERNEL);
	if (!de)
		panic("can't allocate dir_entry buffer");
	INIT_LIST_HEAD(&de->list);
	memcpy(de->name, name, nlen);
	de->mtime = t;
	list_add(&de->list, &dir_list);
}

void dir_utime()
{
	struct dir_entry *de, *tmp;
	list_for_each_entry_safe(de, tmp, &dir_list, list) {
		list_del(&de->list);
		do_utime(de->name, de->mtime);
		kfree(de);
	}
}

/* The twelve fields after the magic, 8 hexadecimal digits each; the
 * checksum that follows them is not used. */
void parse_header(const char *s)
{
	unsigned long parsed[12];
	char buf[9];
	buf[8] = '\0';
	s += 6;
	for (unsigned long &field : parsed) {
		memcpy(buf, s, 8);
		field = simple_strtoul(buf, nullptr, 16);
		s += 8;
	}
	ino = parsed[0];
	mode = (umode_t)parsed[1];
	uid = (uid_t)parsed[2];
	gid = (gid_t)parsed[3];
	nlink = parsed[4];
	mtime = (time64_t)parsed[5];
	body_len = parsed[6];
	major = parsed[7];
	minor = parsed[8];
	unsigned long rmajor = parsed[9], rminor = parsed[10];
	rdev = (unsigned)((rminor & 0xff) | (rmajor << 8) | ((rminor & ~0xffUL) << 12));
	name_len = parsed[11];
}

void eat(unsigned long n)
{
	victim += n;
	this_header += (loff_t)n;
	byte_count -= n;
}

/* Points the collected data straight at the input when it is all there,
 * else gathers it into the buffer first. */
void read_into(char *buf, unsigned long size, cpio_state next)
{
	if (byte_count >= size) {
		collected = victim;
		eat(size);
		state = next;
	} else {
		collect = collected = buf;
		remains = size;
		next_state = next;
		state = cpio_state::Collect;
	}
}

/* Each action returns 0 to go on with the next state, 1 for more input. */
int do_start()
{
	read_into(header_buf, CPIO_HEADER_SIZE, cpio_state::GotHeader);
	return 0;
}

int do_collect()
{
	unsigned long n = remains;
	if (byte_count < n)
		n = byte_count;
	memcpy(collect, victim, n);
	eat(n);
	collect += n;
	if ((remains -= n) != 0)
		return 1;
	state = next_state;
	return 0;
}

int do_header()
{
	if (memcmp(collected, "070707", 6) == 0) {
		error("incorrect cpio method used: use -H newc option");
		return 1;
	}
	if (memcmp(collected, "070701", 6) != 0) {
		error("no cpio magic");
		return 1;
	}
	parse_header(collected);
	next_header = this_header + (loff_t)n_align(name_len) + (loff_t)body_len;
	next_header = (next_header + 3) & ~3;
	state = cpio_state::SkipIt;
	if (name_len == 0 || name_len > CPIO_PATH_MAX)
		return 0;
	if (S_ISLNK(mode)) {
		if (body_len > CPIO_PATH_MAX)
			return 0;
		collect = collected = symlink_buf;
		remains = n_align(name_len) + body_len;
		next_state = cpio_state::GotSymlink;
		state = cpio_state::Collect;
		return 0;
	}
	if (S_ISREG(mode) || !body_len)
		read_into(name_buf, n_align(name_len), cpio_state::GotName);
	return 0;
}

int do_skip()
{
	if (this_header + (loff_t)byte_count < next_header) {
		eat(byte_count);
		return 1;
	}
	eat((unsigned long)(next_header - this_header));
	state = next_state;
	return 0;
}

int do_reset()
{
	while (byte_count && *victim == '\0')
		eat(1);
	if (byte_count && (this_header & 3))
		error("broken padding");
	return 1;
}

/* Removes what is in the way of an entry of another file type. */
void clean_path(char *path, umode_t fmode)
{
	struct kstat st;
	if (!init_stat(path, &st, AT_SYMLINK_NOFOLLOW) && ((st.mode ^ fmode) & S_IFMT)) {
		if (S_ISDIR(st.mode))
			init_rmdir(path);
		else
			init_unlink(path);
	}
}

/* 1 when the entry became a link to an earlier name, -1 when that failed,
 * 0 when it is to be created. */
int maybe_link()
{
	if (nlink >= 2) {
		char *old = find_link(major, minor, ino, mode, collected);
		/* A later entry can have replaced the first name with a file
		 * of another type: a link to it would make this entry a FIFO
		 * or a device, whose open can block or reach a driver.  Such
		 * an entry is created afresh instead. */
		struct kstat st;
		if (old && (init_stat(old, &st, AT_SYMLINK_NOFOLLOW) || ((st.mode ^ mode) & S_IFMT)))
			old = nullptr;
		if (old) {
			clean_path(collected, 0);
			return init_link(old, collected) < 0 ? -1 : 1;
		}
	}
	return 0;
}

/* The name must end inside its field: names are used as strings. */
bool name_terminated()
{
	return memchr(collected, '\0', name_len) != nullptr;
}

int do_name()
{
	state = cpio_state::SkipIt;
	next_state = cpio_state::Reset;
	if (!name_terminated())
		return 0;
	if (strcmp(collected, "TRAILER!!!") == 0) {
		free_hash();
		return 0;
	}
	clean_path(collected, mode);
	if (S_ISREG(mode)) {
		int ml = maybe_link();
		if (ml >= 0) {
			int openflags = O_WRONLY | O_CREAT;
			/* A hard link keeps the data written through its
			 * earlier name. */
			if (ml != 1)
				openflags |= O_TRUNC;
			wfile = filp_open(collected, openflags, mode);
			if (IS_ERR(wfile)) {
				wfile = nullptr;
				return 0;
			}
			wfile_pos = 0;
			vfs_fchown(wfile, uid, gid);
			vfs_fchmod(wfile, mode);
			if (body_len)
				vfs_truncate(&wfile->f_path, (loff_t)body_len);
			state = cpio_state::CopyFile;
		}
	} else if (S_ISDIR(mode)) {
		init_mkdir(collected, mode);
		init_chown(collected, uid, gid, AT_SYMLINK_NOFOLLOW);
		init_chmod(collected, mode);
		dir_add(collected, mtime);
	} else if (S_ISBLK(mode) || S_ISCHR(mode) || S_ISFIFO(mode) || S_ISSOCK(mode)) {
		if (maybe_link() == 0) {
			init_mknod(collected, mode, rdev);
			init_chown(collected, uid, gid, 0);
			init_chmod(collected, mode);
			do_utime(collected, mtime);
		}
	}
	return 0;
}

void close_wfile()
{
	fput(wfile);
	wfile = nullptr;
}

int do_copy()
{
	if (byte_count >= body_len) {
		if (xwrite(wfile, victim, body_len, &wfile_pos) != (long)body_len)
			error("write error");
		do_utime_path(&wfile->f_path, mtime);
		close_wfile();
		eat(body_len);
		state = cpio_state::SkipIt;
		return 0;
	}
	if (xwrite(wfile, victim, byte_count, &wfile_pos) != (long)byte_count)
		error("write error");
	body_len -= byte_count;
	eat(byte_count);
	return 1;
}

int do_symlink()
{
	state = cpio_state::SkipIt;
	next_state = cpio_state::Reset;
	if (!name_terminated())
		return 0;
	collected[n_align(name_len) + body_len] = '\0';
	clean_path(collected, 0);
	init_symlink(collected + n_align(name_len), collected);
	init_chown(collected, uid, gid, AT_SYMLINK_NOFOLLOW);
	do_utime(collected, mtime);
	return 0;
}

int run_state()
{
	switch (state) {
	case cpio_state::Start:
		return do_start();
	case cpio_state::Collect:
		return do_collect();
	case cpio_state::GotHeader:
		return do_header();
	case cpio_state::SkipIt:
		return do_skip();
	case cpio_state::GotName:
		return do_name();
	case cpio_state::CopyFile:
		return do_copy();
	case cpio_state::GotSymlink:
		return do_symlink();
	case cpio_state::Reset:
		return do_reset();
	}
	return 1;
}

/* Runs the parser over the buffer until it wants more input or stops;
 * returns the bytes it took. */
unsigned long write_buffer(char *buf, unsigned long len)
{
	byte_count = len;
	victim = buf;
	while (!run_state())
		;
	return len - byte_count;
}

/* Decompressor output: the parser continues across blocks; where it
 * stops early, the next byte tells a new archive from padding. */
long flush_buffer(void *bufv, unsigned long len)
{
	char *buf = (char *)bufv;
	long orig_len = (long)len;
	if (message)
		return -1;
	unsigned long written;
	while ((written = write_buffer(buf, len)) < len && !message) {
		char c = buf[written];
		if (c == '0') {
			buf += written;
			len -= written;
			state = cpio_state::Start;
		} else if (c == 0) {
			buf += written;
			len -= written;
			state = cpio_state::Reset;
		} else {
			error("junk within compressed archive");
		}
	}
	return orig_len;
}

__initdata char msg_buf[64];

void populate_initrd_image(const char *err)
{
	loff_t pos = 0;
	struct file *file = filp_open("/initrd.image", O_WRONLY | O_CREAT, 0700);
	if (IS_ERR(file))
		return;
	long size = (long)(initrd_end - initrd_start);
	long written = xwrite(file, (char *)initrd_start, (size_t)size, &pos);
	if (written != size)
		pr_err("/initrd.image: incomplete write (%zd != %ld)\n", (ssize_t)written, size);
	fput(file);
}

void do_populate_rootfs(void *, async_cookie_t)
{
	const char *err = unpack_to_rootfs((char *)__initramfs_start, __initramfs_size);
	if (err) {
		show_mem(0, nullptr);
		panic("%s", err);
	}
	if (initrd_start) {
		pr_info("Trying to unpack rootfs image as initramfs...\n");
		err = unpack_to_rootfs((char *)initrd_start, initrd_end - initrd_start);
		if (err) {
			/* The failed attempt may have removed what the built-in
			 * archive put there. */
			unpack_to_rootfs((char *)__initramfs_start, __initramfs_size);
			pr_info("rootfs image is not initramfs (%s); looks like an initrd\n", err);
			populate_initrd_image(err);
		}
	}
	if (!do_retain_initrd && initrd_start)
		free_initrd_mem(initrd_start, initrd_end);
	initrd_start = 0;
	initrd_end = 0;
	flush_delayed_fput();
}

int retain_initrd_param(char *str)
{
	if (*str)
		return 0;
	do_retain_initrd = true;
	return 1;
}
__setup("retain_initrd", retain_initrd_param);

int keepinitrd_setup(char *)
{
	do_retain_initrd = true;
	return 1;
}
__setup("keepinitrd", keepinitrd_setup);

int initramfs_async_setup(char *str)
{
	bool v;
	if (kstrtobool(str, &v) == 0)
		initramfs_async = v;
	return 1;
}
__setup("initramfs_async=", initramfs_async_setup);
} // namespace

const char *unpack_to_rootfs(char *buf, unsigned long len)
{
	header_buf = (char *)kmalloc(CPIO_HEADER_SIZE, GFP_KERNEL);
	symlink_buf = (char *)kmalloc(SYMLINK_BUF_SIZE, GFP_KERNEL);
	name_buf = (char *)kmalloc(NAME_BUF_SIZE, GFP_KERNEL);
	if (!header_buf || !symlink_buf || !name_buf)
		panic("can't allocate buffers");

	state = cpio_state::Start;
	this_header = 0;
	message = nullptr;
	while (!message && len) {
		loff_t saved_offset = this_header;
		if (*buf == '0' && !(this_header & 3)) {
			state = cpio_state::Start;
			unsigned long written = write_buffer(buf, len);
			buf += written;
			len -= written;
			continue;
		}
		if (!*buf) {
			buf++;
			len--;
			this_header++;
			continue;
		}
		this_header = 0;
		const char *compress_name;
		decompress_fn decompress = decompress_method((unsigned char *)buf, (long)len, &compress_name);
		long my_inptr = 0;
		if (decompress) {
			int res = decompress((unsigned char *)buf, (long)len, nullptr, flush_buffer, nullptr, &my_inptr,
					     error);
			if (res)
				error("decompressor failed");
		} else if (compress_name) {
			if (!message) {
				snprintf(msg_buf, sizeof(msg_buf), "compression method %s not configured", compress_name);
				message = msg_buf;
			}
		} else {
			error("invalid magic at start of compressed archive");
		}
		if (state != cpio_state::Reset)
			error("junk at the end of compressed archive");
		/* A stream's length as its decompressor counts it (a gzip
		 * trailer included) never reaches past the buffer. */
		if (my_inptr < 0 || (unsigned long)my_inptr > len)
			my_inptr = (long)len;
		if (my_inptr == 0)
			error("decompressor failed");
		this_header = saved_offset + my_inptr;
		buf += my_inptr;
		len -= (unsigned long)my_inptr;
	}
	/* An archive cut off inside an entry leaves the parser there. */
	if (!message && state != cpio_state::Reset && state != cpio_state::Start)
		error("unexpected end of archive");
	if (wfile)
		close_wfile();
	dir_utime();
	kfree(name_buf);
	kfree(symlink_buf);
	kfree(header_buf);
	return message;
}

void wait_for_initramfs(void)
{
	if (!initramfs_scheduled) {
		/* Called before the job was scheduled: nothing to wait for
		 * yet, and the caller may have found nothing. */
		static __initdata bool warned;
		if (!warned) {
			warned = true;
			pr_warn("wait_for_initramfs() called before rootfs_initcalls\n");
		}
		return;
	}
	async_synchronize_cookie_domain(initramfs_cookie + 1, &initramfs_domain);
}

void free_initrd_mem(unsigned long start, unsigned long end)
{
	unsigned long aligned_start = start & PAGE_MASK;
	unsigned long aligned_end = (end + PAGE_SIZE - 1) & PAGE_MASK;
	free_reserved_area((void *)aligned_start, (void *)aligned_end, 0xcc, "initrd");
}

extern "C" int populate_rootfs(void)
{
	initramfs_cookie = async_schedule_node_domain(do_populate_rootfs, nullptr, -1, &initramfs_domain);
	initramfs_scheduled = true;
	if (!initramfs_async)
		wait_for_initramfs();
	return 0;
}
rootfs_initcall(populate_rootfs);
