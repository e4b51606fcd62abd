// stand-ins: host_slab host_mutex host_wait_sbitmap host_kvmalloc_limit
// The initial RAM disk unpacker on arbitrary input, into a fresh ramfs that
// is the root and working directory of each run: it must never fault, leak
// an open file (the ramfs must unmount) or leave the buffers (the
// sanitizers watch).  The first byte picks the form: 0 the rest as it is
// (the seeds hold valid archives in every compression, whose streams the
// mutations damage), 1 to 4 the rest compressed first with gzip, Zstandard,
// LZ4 or lzop, so that the parser runs on mutated archives as every
// decompressor hands them over in pieces.
#include <cstdlib>
#include <string>
/* The C library's headers first: the kernel's redefine some of its limits. */
#include "../host/compressors.h"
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
#include <vemar/sched.h>
#include <vemar/rcupdate.h>

namespace {
struct cred host_task_cred;
alignas(64) struct task_struct fuzz_task;
} // namespace

extern "C" struct task_struct *get_current(void)
{
	return &fuzz_task;
}

namespace {
struct path outer_root;

void set_up()
{
	fuzz_task.thread_info.preempt_count = 1ULL << 32;
	fuzz_task.flags = PF_KTHREAD;
	host_task_cred.user_ns = &init_user_ns;
	atomic_set(&host_task_cred.usage, 1);
	host_task_cred.cap_effective.val = CAP_VALID_MASK;
	fuzz_task.cred = fuzz_task.real_cred = &host_task_cred;
	fuzz_task.fs = &init_fs;
	init_fs.umask = 0;
	vfs_caches_init();
	register_filesystem(&ramfs_fs_type);
	if (init_mkdir("/f", 0755))
		abort();
	get_fs_root(&init_fs, &outer_root);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static const bool ready = (set_up(), true);
	(void)ready;
	if (size < 1)
		return 0;
	std::string in((const char *)data + 1, size - 1);
	switch (data[0] % 5) {
	case 1:
		in = test_compress::gzip_of(in);
		break;
	case 2:
		in = test_compress::zstd_of(in);
		break;
	case 3:
		in = test_compress::lz4_of(in);
		break;
	case 4:
		in = test_compress::lzo_of(in);
		break;
	}

	if (init_mount("none", "/f", "ramfs", 0, nullptr) || init_chdir("/f") || init_chroot("."))
		abort();
	unpack_to_rootfs(in.data(), in.size());
	set_fs_root(&init_fs, &outer_root);
	if (init_chdir("/"))
		abort();
	flush_delayed_fput();
	/* Busy would mean a file of the unpack stayed open. */
	if (init_umount("/f", 0))
		abort();
	rcu_barrier();
	return 0;
}
