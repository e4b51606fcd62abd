// stand-ins: host_slab host_mutex host_wait_sbitmap host_kvmalloc_limit host_percpu_alloc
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
#include <vemar/mm.h>
#include <vemar/memblock.h>
#include <vemar/cpumask.h>
#include "host_support.h"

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

/* The files' data lives in the page cache: a small machine's RAM is handed
 * to the real page allocator, as start-up does (the slab is the host's). */
void boot_page_allocator()
{
	constexpr phys_addr_t kRamBase = 0x40000000;
	constexpr unsigned long kBasePfn = kRamBase >> PAGE_SHIFT;
	constexpr unsigned long kPages = 32768; /* 128 MiB */
	host_set_cpus_online(1);
	__cpu_present_mask = __cpu_possible_mask;
	nr_cpu_ids = 1;
	memblock.memory.entries[0] = { 0, 0, 0, MAX_NUMNODES };
	memblock.reserved.entries[0] = { 0, 0, 0, MAX_NUMNODES };
	char *ram = (char *)aligned_alloc(1 << 21, kPages << PAGE_SHIFT);
	if (!ram)
		abort();
	host_linear_offset = (uintptr_t)ram - kRamBase;
	unsigned long sec_start = kBasePfn & PAGE_SECTION_MASK;
	unsigned long sec_end = (kBasePfn + kPages + PAGES_PER_SECTION - 1) & PAGE_SECTION_MASK;
	auto *descs = new struct page[sec_end - sec_start]();
	host_vmemmap_base = (uintptr_t)descs - sec_start * sizeof(struct page);
	if (memblock_add_node(kRamBase, kPages << PAGE_SHIFT, 0))
		abort();
	sparse_init();
	unsigned long max_zone_pfn[MAX_NR_ZONES] = { kBasePfn + kPages, 0x100000, 0x100000, 0 };
	free_area_init(max_zone_pfn);
	build_all_zonelists(nullptr);
	page_alloc_init();
	memblock_free_all();
	init_per_zone_wmark_min();
}

void set_up()
{
	/* Atomic context first: the allocator's set-up takes sleeping locks,
	 * which must not try to schedule here. */
	fuzz_task.thread_info.preempt_count = 1ULL << 32;
	boot_page_allocator();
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
