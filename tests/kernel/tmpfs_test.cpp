/* tmpfs in the test image: mounts with size and inode limits and their
 * option values, files written and read back across pages, the limit
 * refusing blocks past it, truncation giving them back, holes reading as
 * zeros, fallocate and hole punching, symlinks stored inline and in a page,
 * directory sizes and link counts through links and renames, remounting
 * below the use, and the unnamed kernel files shared mappings use. */
#include <vemar/ktest.h>
#include <vemar/pagemap.h>
#include <vemar/shmem_fs.h>
#include <vemar/file.h>
#include <vemar/fs.h>
#include <vemar/mount.h>
#include <vemar/statfs.h>
#include <vemar/init_syscalls.h>
#include <vemar/string.h>
#include <vemar/mm.h>
#include <vemar/err.h>
#include <vemar/errno.h>

namespace {

constexpr size_t kPage = 4096;
constexpr unsigned long MS_REMOUNT_FLAG = 0x20;
constexpr int KEEP_SIZE = 0x1, PUNCH_HOLE = 0x2;

u8 pattern(loff_t pos) { return (u8)((pos * 13 + 5) ^ (pos >> 9)); }

/* A tmpfs instance mounted at /tmpfs_t for the length of a case. */
struct tmpfs_scope {
	int err;
	explicit tmpfs_scope(const char *opts)
	{
		(void)init_mkdir("/tmpfs_t", 0755);
		static char data[64];
		strscpy(data, opts, sizeof(data));
		err = init_mount("tmpfs", "/tmpfs_t", "tmpfs", 0, data);
	}
	~tmpfs_scope()
	{
		if (!err)
			(void)init_umount("/tmpfs_t", 0);
		(void)init_rmdir("/tmpfs_t");
	}
	tmpfs_scope(const tmpfs_scope &) = delete;
	tmpfs_scope &operator=(const tmpfs_scope &) = delete;
};

/* The last reference of a kernel file goes at once, not at return to user. */
void put_file(struct file *f)
{
	fput(f);
	flush_delayed_fput();
}

unsigned long blocks_free(struct file *f)
{
	struct kstatfs st;
	if (vfs_statfs(&f->f_path, &st))
		return ~0ul;
	return st.f_bfree;
}

bool all_equal(const u8 *p, size_t n, u8 v)
{
	for (size_t i = 0; i < n; i++)
		if (p[i] != v)
			return false;
	return true;
}

int remount(const char *opts)
{
	static char data[64];
	strscpy(data, opts, sizeof(data));
	return init_mount("tmpfs", "/tmpfs_t", "tmpfs", MS_REMOUNT_FLAG, data);
}

} // namespace

KTEST(tmpfs, mount_write_read_back)
{
	tmpfs_scope m("size=64k,mode=1777");
	KT_ASSERT((m.err) == (0));
	struct file *f = filp_open("/tmpfs_t/a", O_CREAT | O_RDWR, 0644);
	KT_ASSERT(!IS_ERR(f));
	KT_EXPECT(shmem_mapping(f->f_mapping));

	static u8 buf[3 * kPage], back[3 * kPage + 200];
	for (size_t i = 0; i < sizeof(buf); i++)
		buf[i] = pattern((loff_t)(100 + i));
	loff_t pos = 100;
	KT_EXPECT_EQ(kernel_write(f, buf, sizeof(buf), &pos), (long)sizeof(buf));
	KT_EXPECT_EQ(i_size_read(file_inode(f)), (loff_t)(100 + sizeof(buf)));
	KT_EXPECT_EQ(f->f_mapping->cached_pages, 4ul);
	KT_EXPECT_EQ(file_inode(f)->i_blocks, 4u * 8);

	memset(back, 0x77, sizeof(back));
	pos = 0;
	KT_EXPECT_EQ(kernel_read(f, back, sizeof(back), &pos), (long)(100 + sizeof(buf)));
	bool ok = all_equal(back, 100, 0);
	for (size_t i = 0; i < sizeof(buf); i++)
		ok &= back[100 + i] == pattern((loff_t)(100 + i));
	KT_EXPECT(ok);

	struct kstatfs st;
	KT_EXPECT_EQ(vfs_statfs(&f->f_path, &st), 0);
	KT_EXPECT_EQ(st.f_type, 0x01021994);
	KT_EXPECT_EQ(st.f_bsize, 4096);
	KT_EXPECT_EQ(st.f_namelen, 255);
	KT_EXPECT_EQ(st.f_blocks, 16u);
	KT_EXPECT_EQ(st.f_bfree, 12u);
	KT_EXPECT_EQ(st.f_bavail, 12u);
	put_file(f);
	KT_EXPECT_EQ(init_unlink("/tmpfs_t/a"), 0);

	struct kstat ks;
	KT_ASSERT((init_stat("/tmpfs_t", &ks, 0)) == (0));
	KT_EXPECT_EQ(ks.mode, S_IFDIR | 01777);
}

KTEST(tmpfs, one_byte_far_in_allocates_one_page)
{
	tmpfs_scope m("nr_inodes=8");
	KT_ASSERT((m.err) == (0));
	struct file *f = filp_open("/tmpfs_t/b", O_CREAT | O_RDWR, 0600);
	KT_ASSERT(!IS_ERR(f));
	u8 c = 0xee;
	loff_t pos = 5000;
	KT_EXPECT_EQ(kernel_write(f, &c, 1, &pos), 1);
	KT_EXPECT_EQ(i_size_read(file_inode(f)), 5001);
	KT_EXPECT_EQ(f->f_mapping->cached_pages, 1ul);
	KT_EXPECT(find_get_page(f->f_mapping, 0) == nullptr);
	struct page *p = find_get_page(f->f_mapping, 1);
	KT_ASSERT(p != nullptr);
	const u8 *d = static_cast<const u8 *>(page_address(p));
	KT_EXPECT(all_equal(d, 5000 - kPage, 0));
	KT_EXPECT_EQ(d[5000 - kPage], 0xee);
	KT_EXPECT(all_equal(d + 5001 - kPage, 2 * kPage - 5001, 0));
	put_page(p);
	/* A kernel read over the hole (not into user memory) fills it: the
	 * page is allocated, zeroed and dirty.  (User reads leave holes alone;
	 * the file-call program checks that.) */
	static u8 back[kPage];
	memset(back, 1, sizeof(back));
	pos = 0;
	KT_EXPECT_EQ(kernel_read(f, back, sizeof(back), &pos), (long)kPage);
	KT_EXPECT(all_equal(back, sizeof(back), 0));
	KT_EXPECT_EQ(f->f_mapping->cached_pages, 2ul);
	p = find_get_page(f->f_mapping, 0);
	KT_ASSERT(p != nullptr);
	KT_EXPECT(PageDirty(p) && PageUptodate(p));
	KT_EXPECT(all_equal(static_cast<const u8 *>(page_address(p)), kPage, 0));
	put_page(p);
	put_file(f);
	KT_EXPECT_EQ(init_unlink("/tmpfs_t/b"), 0);
}

KTEST(tmpfs, size_limit_and_truncate)
{
	tmpfs_scope m("size=16k");
	KT_ASSERT((m.err) == (0));
	struct file *f = filp_open("/tmpfs_t/big", O_CREAT | O_RDWR, 0600);
	KT_ASSERT(!IS_ERR(f));
	static u8 buf[6 * kPage];
	memset(buf, 0xab, sizeof(buf));
	loff_t pos = 0;
	/* Four pages fit; the write stops short at the limit. */
	KT_EXPECT_EQ(kernel_write(f, buf, sizeof(buf), &pos), (long)(4 * kPage));
	pos = 4 * kPage;
	KT_EXPECT_EQ(kernel_write(f, buf, 1, &pos), (long)-ENOSPC);
	KT_EXPECT_EQ(blocks_free(f), 0ul);

	/* Truncation gives the blocks back; growing leaves a hole of zeros. */
	KT_EXPECT_EQ(do_truncate(&init_user_ns, f->f_path.dentry, kPage + 10, 0, f), 0);
	KT_EXPECT_EQ(f->f_mapping->cached_pages, 2ul);
	KT_EXPECT_EQ(do_truncate(&init_user_ns, f->f_path.dentry, 3 * kPage, 0, f), 0);
	static u8 back[3 * kPage];
	memset(back, 0x11, sizeof(back));
	pos = 0;
	KT_EXPECT_EQ(kernel_read(f, back, sizeof(back), &pos), (long)(3 * kPage));
	KT_EXPECT(all_equal(back, kPage + 10, 0xab));
	KT_EXPECT(all_equal(back + kPage + 10, sizeof(back) - kPage - 10, 0));
	/* The kernel read filled the hole page. */
	KT_EXPECT_EQ(blocks_free(f), 1ul);
	KT_EXPECT_EQ(file_inode(f)->i_blocks, 3u * 8);

	/* Remounting below the pages in use fails and keeps the limit. */
	KT_EXPECT_EQ(remount("size=8k"), -EINVAL);
	KT_EXPECT_EQ(blocks_free(f), 1ul);
	KT_EXPECT_EQ(remount("size=32k"), 0);
	KT_EXPECT_EQ(blocks_free(f), 5ul);
	put_file(f);
	KT_EXPECT_EQ(init_unlink("/tmpfs_t/big"), 0);
}

KTEST(tmpfs, option_values)
{
	struct cases {
		const char *opts;
		int err;
		unsigned long blocks; /* 0: not checked */
	};
	const unsigned long half = (totalram_pages() * 50 + 99) / 100;
	const cases table[] = {
		{ "size=10k", 0, 3 },
		{ "size=50%", 0, half },
		{ "nr_blocks=7", 0, 7 },
		{ "size=1m,nr_inodes=4,mode=700,uid=5,gid=6", 0, 256 },
		{ "size=10q", -EINVAL, 0 },
		{ "nr_inodes=x", -EINVAL, 0 },
		{ "mode=9", -EINVAL, 0 },
		{ "nosuchoption", -EINVAL, 0 },
		{ "inode32", 0, 0 },
	};
	for (const cases &c : table) {
		tmpfs_scope m(c.opts);
		KT_EXPECT_EQ(m.err, c.err);
		if (m.err || !c.blocks)
			continue;
		struct path p;
		KT_ASSERT((kern_path("/tmpfs_t", 0, &p)) == (0));
		struct kstatfs st;
		KT_EXPECT_EQ(vfs_statfs(&p, &st), 0);
		KT_EXPECT_EQ(st.f_blocks, c.blocks);
		path_put(&p);
	}
	tmpfs_scope m("nr_inodes=4,mode=700,uid=5,gid=6");
	KT_ASSERT((m.err) == (0));
	struct kstat ks;
	KT_ASSERT((init_stat("/tmpfs_t", &ks, 0)) == (0));
	KT_EXPECT_EQ(ks.mode, S_IFDIR | 0700);
	KT_EXPECT_EQ(from_kuid(&init_user_ns, ks.uid), 5u);
	KT_EXPECT_EQ(from_kgid(&init_user_ns, ks.gid), 6u);
}

KTEST(tmpfs, inode_limit_and_links)
{
	/* The root takes one of the three inodes. */
	tmpfs_scope m("nr_inodes=3");
	KT_ASSERT((m.err) == (0));
	struct file *f = filp_open("/tmpfs_t/one", O_CREAT | O_RDWR, 0600);
	KT_ASSERT(!IS_ERR(f));
	put_file(f);
	KT_EXPECT_EQ(init_mkdir("/tmpfs_t/d", 0755), 0);
	f = filp_open("/tmpfs_t/two", O_CREAT | O_RDWR, 0600);
	KT_EXPECT_EQ(PTR_ERR(f), -ENOSPC);
	/* A hard link costs an inode slot too. */
	KT_EXPECT_EQ(init_link("/tmpfs_t/one", "/tmpfs_t/d/l"), -ENOSPC);
	KT_EXPECT_EQ(init_rmdir("/tmpfs_t/d"), 0);
	KT_EXPECT_EQ(init_link("/tmpfs_t/one", "/tmpfs_t/l"), 0);

	struct kstat ks;
	KT_ASSERT((init_stat("/tmpfs_t/one", &ks, 0)) == (0));
	KT_EXPECT_EQ(ks.nlink, 2u);
	/* Entries count 20 bytes each on top of 40. */
	KT_ASSERT((init_stat("/tmpfs_t", &ks, 0)) == (0));
	KT_EXPECT_EQ(ks.size, 80);
	KT_EXPECT_EQ(ks.nlink, 2u);
	/* Dropping the second link gives its slot back. */
	KT_EXPECT_EQ(init_unlink("/tmpfs_t/l"), 0);
	KT_EXPECT_EQ(init_mkdir("/tmpfs_t/d2", 0755), 0);
	KT_ASSERT((init_stat("/tmpfs_t", &ks, 0)) == (0));
	KT_EXPECT_EQ(ks.nlink, 3u);
	KT_EXPECT_EQ(init_rmdir("/tmpfs_t/d2"), 0);
	KT_EXPECT_EQ(init_unlink("/tmpfs_t/one"), 0);
	KT_ASSERT((init_stat("/tmpfs_t", &ks, 0)) == (0));
	KT_EXPECT_EQ(ks.size, 40);
	KT_EXPECT_EQ(ks.nlink, 2u);
}

KTEST(tmpfs, rename_moves_directory_links)
{
	tmpfs_scope m("");
	KT_ASSERT((m.err) == (0));
	KT_EXPECT_EQ(init_mkdir("/tmpfs_t/a", 0755), 0);
	KT_EXPECT_EQ(init_mkdir("/tmpfs_t/b", 0755), 0);
	KT_EXPECT_EQ(init_mkdir("/tmpfs_t/a/sub", 0755), 0);
	struct path pa, pb;
	KT_ASSERT((kern_path("/tmpfs_t/a", 0, &pa)) == (0));
	KT_ASSERT((kern_path("/tmpfs_t/b", 0, &pb)) == (0));
	struct inode *a = d_inode(pa.dentry), *b = d_inode(pb.dentry);
	KT_EXPECT_EQ(a->i_nlink, 3u);
	KT_EXPECT_EQ(a->i_size, 60);
	struct renamedata rd = {};
	(void)lock_rename(pb.dentry, pa.dentry);
	struct dentry *old_dentry = lookup_one_len("sub", pa.dentry, 3);
	struct dentry *new_dentry = lookup_one_len("moved", pb.dentry, 5);
	KT_ASSERT(!IS_ERR(old_dentry) && !IS_ERR(new_dentry));
	rd.old_mnt_userns = &init_user_ns;
	rd.old_dir = a;
	rd.old_dentry = old_dentry;
	rd.new_mnt_userns = &init_user_ns;
	rd.new_dir = b;
	rd.new_dentry = new_dentry;
	KT_EXPECT_EQ(vfs_rename(&rd), 0);
	unlock_rename(pb.dentry, pa.dentry);
	dput(old_dentry);
	dput(new_dentry);
	KT_EXPECT_EQ(a->i_nlink, 2u);
	KT_EXPECT_EQ(b->i_nlink, 3u);
	KT_EXPECT_EQ(a->i_size, 40);
	KT_EXPECT_EQ(b->i_size, 60);
	path_put(&pa);
	path_put(&pb);
	KT_EXPECT_EQ(init_rmdir("/tmpfs_t/b/moved"), 0);
	KT_EXPECT_EQ(init_rmdir("/tmpfs_t/a"), 0);
	KT_EXPECT_EQ(init_rmdir("/tmpfs_t/b"), 0);
}

KTEST(tmpfs, fallocate_and_punch_hole)
{
	tmpfs_scope m("size=40k");
	KT_ASSERT((m.err) == (0));
	struct file *f = filp_open("/tmpfs_t/fa", O_CREAT | O_RDWR, 0600);
	KT_ASSERT(!IS_ERR(f));
	/* Five pages reserved: the size follows, the data reads as zeros. */
	KT_EXPECT_EQ(vfs_fallocate(f, 0, 0, 5 * kPage), 0);
	KT_EXPECT_EQ(i_size_read(file_inode(f)), (loff_t)(5 * kPage));
	KT_EXPECT_EQ(f->f_mapping->cached_pages, 5ul);
	KT_EXPECT_EQ(blocks_free(f), 5ul);
	static u8 back[5 * kPage];
	memset(back, 9, sizeof(back));
	loff_t pos = 0;
	KT_EXPECT_EQ(kernel_read(f, back, sizeof(back), &pos), (long)sizeof(back));
	KT_EXPECT(all_equal(back, sizeof(back), 0));
	/* Keep-size past the end leaves the size alone. */
	KT_EXPECT_EQ(vfs_fallocate(f, KEEP_SIZE, 5 * kPage, kPage), 0);
	KT_EXPECT_EQ(i_size_read(file_inode(f)), (loff_t)(5 * kPage));
	KT_EXPECT_EQ(blocks_free(f), 4ul);
	/* More than the limit fails at once; more than is left fails at the
	 * limit and removes what it added. */
	KT_EXPECT_EQ(vfs_fallocate(f, 0, 0, 11 * kPage), -ENOSPC);
	KT_EXPECT_EQ(vfs_fallocate(f, 0, 6 * kPage, 8 * kPage), -ENOSPC);
	KT_EXPECT_EQ(blocks_free(f), 4ul);
	KT_EXPECT_EQ(f->f_mapping->cached_pages, 6ul);
	KT_EXPECT_EQ(i_size_read(file_inode(f)), (loff_t)(5 * kPage));
	KT_EXPECT_EQ(vfs_fallocate(f, 0x8, 0, kPage), -EOPNOTSUPP);

	/* Data, then a punched hole over the middle: whole pages go, the
	 * edges are zeroed. */
	static u8 data[5 * kPage];
	memset(data, 0x5c, sizeof(data));
	pos = 0;
	KT_EXPECT_EQ(kernel_write(f, data, sizeof(data), &pos), (long)sizeof(data));
	KT_EXPECT_EQ(vfs_fallocate(f, PUNCH_HOLE | KEEP_SIZE, kPage + 100, 2 * kPage), 0);
	KT_EXPECT_EQ(f->f_mapping->cached_pages, 5ul);
	KT_EXPECT(find_get_page(f->f_mapping, 2) == nullptr);
	KT_EXPECT_EQ(blocks_free(f), 5ul);
	pos = 0;
	KT_EXPECT_EQ(kernel_read(f, back, sizeof(back), &pos), (long)sizeof(back));
	KT_EXPECT(all_equal(back, kPage + 100, 0x5c));
	KT_EXPECT(all_equal(back + kPage + 100, 2 * kPage, 0));
	KT_EXPECT(all_equal(back + 3 * kPage + 100, 2 * kPage - 100, 0x5c));
	KT_EXPECT_EQ(i_size_read(file_inode(f)), (loff_t)(5 * kPage));
	put_file(f);
	KT_EXPECT_EQ(init_unlink("/tmpfs_t/fa"), 0);
}

KTEST(tmpfs, symlinks_inline_and_in_a_page)
{
	tmpfs_scope m("nr_inodes=16");
	KT_ASSERT((m.err) == (0));
	static char t127[128], t128[129];
	memset(t127, 'a', 127);
	memset(t128, 'b', 128);
	t127[0] = t128[0] = '/';
	KT_EXPECT_EQ(init_symlink(t127, "/tmpfs_t/s"), 0);
	KT_EXPECT_EQ(init_symlink(t128, "/tmpfs_t/l"), 0);

	struct path p;
	KT_ASSERT((kern_path("/tmpfs_t/s", 0, &p)) == (0));
	KT_EXPECT(S_ISLNK(d_inode(p.dentry)->i_mode));
	KT_EXPECT_EQ(i_size_read(d_inode(p.dentry)), 127);
	KT_EXPECT_EQ(d_inode(p.dentry)->i_mapping->cached_pages, 0ul);
	KT_EXPECT(d_inode(p.dentry)->i_link != nullptr);
	path_put(&p);
	KT_ASSERT((kern_path("/tmpfs_t/l", 0, &p)) == (0));
	KT_EXPECT_EQ(i_size_read(d_inode(p.dentry)), 128);
	KT_EXPECT_EQ(d_inode(p.dentry)->i_mapping->cached_pages, 1ul);
	/* The page form reads back through the link operation. */
	struct delayed_call done = {};
	const char *body = d_inode(p.dentry)->i_op->get_link(p.dentry, d_inode(p.dentry), &done);
	KT_ASSERT(!IS_ERR(body));
	KT_EXPECT(memcmp(body, t128, 129) == 0);
	do_delayed_call(&done);
	path_put(&p);
	KT_EXPECT_EQ(init_unlink("/tmpfs_t/s"), 0);
	KT_EXPECT_EQ(init_unlink("/tmpfs_t/l"), 0);
}

KTEST(tmpfs, kernel_file_setup)
{
	KT_ASSERT(!IS_ERR_OR_NULL(shm_mnt));
	struct file *f = shmem_kernel_file_setup("kt-shm", 2 * kPage, 0);
	KT_ASSERT(!IS_ERR(f));
	KT_EXPECT_EQ(i_size_read(file_inode(f)), (loff_t)(2 * kPage));
	KT_EXPECT_EQ(file_inode(f)->i_nlink, 0u);
	u8 c = 0x5a;
	loff_t pos = kPage + 7;
	KT_EXPECT_EQ(kernel_write(f, &c, 1, &pos), 1);
	c = 0;
	pos = kPage + 7;
	KT_EXPECT_EQ(kernel_read(f, &c, 1, &pos), 1);
	KT_EXPECT_EQ(c, 0x5a);
	KT_EXPECT_EQ(PTR_ERR(shmem_file_setup("kt-neg", -1, 0)), -EINVAL);
	put_file(f);
}
