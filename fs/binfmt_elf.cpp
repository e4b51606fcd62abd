/* The native ELF format: 64-bit AArch64 executables and position-
 * independent programs, with or without a program interpreter.  The loader
 * checks the headers, opens the interpreter, passes the point of no return,
 * maps the segments and the break, builds the initial stack with the
 * auxiliary vector and starts the new program. */
#include <asm/cpufeature.h>
#include <vemar/binfmts.h>
#include <vemar/file.h>
#include <vemar/fs.h>
#include <vemar/mm_space.h>
#include <vemar/mm.h>
#include <vemar/sched.h>
#include <vemar/cred.h>
#include <vemar/user_namespace.h>
#include <vemar/slab.h>
#include <vemar/string.h>
#include <vemar/random.h>
#include <vemar/printk.h>
#include <vemar/err.h>
#include <vemar/errno.h>
#include <vemar/uaccess.h>
#include <vemar/rwsem.h>
#include <vemar/init.h>
#include <asm/ptrace.h>
#include <asm/stacktrace.h>

#ifndef PF_RANDOMIZE
#define PF_RANDOMIZE 0x00400000
#endif

__BEGIN_DECLS
/* The architecture's user side: the thread start and the vDSO mapping
 * (its address is the address space's context.vdso). */
void start_thread(struct pt_regs *regs, unsigned long pc, unsigned long sp);
int arch_setup_additional_pages(struct bprm *bprm, int uses_interp);
extern unsigned long signal_minsigstksz;
__END_DECLS

namespace {

constexpr unsigned long kPage = 4096;
constexpr unsigned long kPageMask = ~(kPage - 1);
constexpr unsigned long kDynBase = 0xaaaaaaaaaaaaUL;
static_assert(kDynBase == (1UL << 48) / 3 * 2);
constexpr unsigned int kMmapRndBits = 18;
constexpr const char kPlatform[] = "aarch64";
static_assert(sizeof(kPlatform) == 8);

inline unsigned long page_start(unsigned long v) { return v & kPageMask; }
inline unsigned long page_offset(unsigned long v) { return v & (kPage - 1); }
inline unsigned long page_align(unsigned long v) { return (v + kPage - 1) & kPageMask; }

inline unsigned long task_size(void)
{
	struct mm_struct *mm = current->mm;
	return mm && mm->task_size ? mm->task_size : TASK_SIZE_64;
}
inline bool bad_addr(unsigned long x) { return x >= task_size(); }

unsigned long random_long(void)
{
	unsigned long v;
	get_random_bytes(&v, sizeof(v));
	return v;
}

bool randomising(void) { return current->flags & PF_RANDOMIZE; }

/* Address-space randomisation: the stack top lowered by up to 0x3ffff
 * pages, the stack pointer by up to 4095 bytes, the position-independent
 * base by mmap_rnd_bits bits of pages, and the break within 1 GiB. */
unsigned long randomize_stack_top(unsigned long top)
{
	unsigned long rnd = 0;
	if (randomising())
		rnd = (random_long() & 0x3ffffUL) << 12;
	return page_align(top) - rnd;
}

unsigned long arch_align_stack(unsigned long sp)
{
	if (randomising() && randomize_va_space)
		sp -= random_long() % 4096;
	return sp & ~0xfUL;
}

unsigned long arch_mmap_rnd(void)
{
	return (random_long() & ((1UL << kMmapRndBits) - 1)) << 12;
}

unsigned long arch_randomize_brk(struct mm_struct *mm)
{
	unsigned long start = page_align(mm->brk), range = 1UL << 30;
	if (start + range < start)
		range = -start;
	unsigned long pages = range >> 12;
	unsigned long r = pages ? start + ((random_long() % pages) << 12) : start;
	return r ? r : start;
}

unsigned long vm_mmap(struct file *file, unsigned long addr, unsigned long len, unsigned long prot,
		      unsigned long flag, unsigned long offset)
{
	if (offset & (kPage - 1))
		return (unsigned long)-EINVAL;
	return vm_mmap_pgoff(file, addr, len, prot, flag, offset >> 12);
}

long elf_read(struct file *file, void *buf, size_t len, loff_t pos)
{
	long rv = kernel_read(file, buf, len, &pos);
	if (rv != (long)len)
		return rv < 0 ? rv : -EIO;
	return 0;
}

struct elf64_phdr *load_elf_phdrs(const struct elf64_hdr *hdr, struct file *file)
{
	long size = elf_phdrs_size(hdr, false);
	if (size < 0)
		return nullptr;
	auto *phdrs = static_cast<struct elf64_phdr *>(kmalloc((size_t)size, GFP_KERNEL));
	if (!phdrs)
		return nullptr;
	if (elf_read(file, phdrs, (size_t)size, (loff_t)hdr->e_phoff) < 0) {
		kfree(phdrs);
		return nullptr;
	}
	return phdrs;
}

int make_prot(u32 p_flags, u32 arch_state, bool has_interp, bool is_interp)
{
	int prot = 0;
	if (p_flags & PF_R)
		prot |= PROT_READ;
	if (p_flags & PF_W)
		prot |= PROT_WRITE;
	if (p_flags & PF_X)
		prot |= PROT_EXEC;
	/* Guarded pages for the loader that asked for them: the interpreter
	 * when there is one, else the program itself. */
	if ((prot & PROT_EXEC) && (arch_state & 0x1) && is_interp == has_interp)
		prot |= PROT_BTI;
	return prot;
}

unsigned long elf_map(struct file *filep, unsigned long addr, const struct elf64_phdr *eppnt, int prot, int type,
		      unsigned long total_size)
{
	unsigned long size = eppnt->p_filesz + page_offset(eppnt->p_vaddr);
	unsigned long off = eppnt->p_offset - page_offset(eppnt->p_vaddr);
	addr = page_start(addr);
	size = page_align(size);
	if (!size)
		return addr;
	unsigned long map_addr;
	if (total_size) {
		total_size = page_align(total_size);
		map_addr = vm_mmap(filep, addr, total_size, (unsigned long)prot, (unsigned long)type, off);
		if (!bad_addr(map_addr) && total_size > size)
			vm_munmap(map_addr + size, total_size - size);
	} else {
		map_addr = vm_mmap(filep, addr, size, (unsigned long)prot, (unsigned long)type, off);
	}
	return map_addr;
}

int set_brk(unsigned long start, unsigned long end, int prot)
{
	start = page_align(start);
	end = page_align(end);
	if (end > start) {
		int error = vm_brk_flags(start, end - start, (prot & PROT_EXEC) ? VM_EXEC : 0);
		if (error)
			return error;
	}
	current->mm->start_brk = current->mm->brk = end;
	return 0;
}

/* Zeroes the rest of the page after the file data of the last segment. */
int padzero(unsigned long elf_bss)
{
	unsigned long nbyte = page_offset(elf_bss);
	if (nbyte) {
		nbyte = kPage - nbyte;
		if (clear_user((void *)elf_bss, nbyte))
			return -EFAULT;
	}
	return 0;
}

int parse_elf_properties(struct file *f, const struct elf64_phdr *phdr, u32 *arch_state)
{
	if (!phdr)
		return 0;
	if (phdr->p_type != PT_GNU_PROPERTY) {
		static bool warned;
		if (!warned) {
			warned = true;
			pr_warn("exec: property note header of another type\n");
		}
		return -ENOEXEC;
	}
	if (phdr->p_filesz > 1024)
		return -ENOEXEC;
	u8 note[1024];
	loff_t pos = (loff_t)phdr->p_offset;
	long n = kernel_read(f, note, (size_t)phdr->p_filesz, &pos);
	if (n < 0)
		return (int)n;
	bool bti = system_supports_bti();
	return elf_parse_property_note(note, n, false, bti, arch_state);
}

unsigned long load_elf_interp(const struct elf64_hdr *interp_hdr, struct file *interpreter,
			      unsigned long no_base, const struct elf64_phdr *interp_phdrs, u32 arch_state)
{
	unsigned long load_addr = 0;
	bool load_addr_set = false;
	unsigned long last_bss = 0, elf_bss = 0;
	int bss_prot = 0;
	unsigned long error = ~0UL;

	if (interp_hdr->e_type != ET_EXEC && interp_hdr->e_type != ET_DYN)
		return (unsigned long)-EINVAL;
	if (interp_hdr->e_machine != EM_AARCH64 || !interpreter->f_op->mmap)
		return (unsigned long)-EINVAL;
	int nr = interp_hdr->e_phnum;
	unsigned long total_size = elf_total_mapping_size(interp_phdrs, nr);
	if (!total_size)
		return (unsigned long)-EINVAL;

	for (int i = 0; i < nr; i++) {
		const struct elf64_phdr *p = &interp_phdrs[i];
		if (p->p_type != PT_LOAD)
			continue;
		int elf_type = MAP_PRIVATE;
		int elf_prot = make_prot(p->p_flags, arch_state, true, true);
		unsigned long vaddr = p->p_vaddr;
		if (interp_hdr->e_type == ET_EXEC || load_addr_set)
			elf_type |= MAP_FIXED;
		else if (no_base && interp_hdr->e_type == ET_DYN)
			load_addr = -vaddr;
		unsigned long map_addr = elf_map(interpreter, load_addr + vaddr, p, elf_prot, elf_type, total_size);
		total_size = 0;
		error = map_addr;
		if (bad_addr(map_addr))
			return map_addr;
		if (!load_addr_set && interp_hdr->e_type == ET_DYN) {
			load_addr = map_addr - page_start(vaddr);
			load_addr_set = true;
		}
		unsigned long k = load_addr + p->p_vaddr;
		if (bad_addr(k) || p->p_filesz > p->p_memsz || p->p_memsz > task_size() ||
		    task_size() - p->p_memsz < k)
			return (unsigned long)-ENOMEM;
		k = load_addr + p->p_vaddr + p->p_filesz;
		if (k > elf_bss)
			elf_bss = k;
		k = load_addr + p->p_vaddr + p->p_memsz;
		if (k > last_bss) {
			last_bss = k;
			bss_prot = elf_prot;
		}
	}
	/* The file's last page past its data reads as zero, and the rest of
	 * the memory size is anonymous. */
	if (padzero(elf_bss))
		return (unsigned long)-EFAULT;
	elf_bss = page_align(elf_bss);
	last_bss = page_align(last_bss);
	if (last_bss > elf_bss) {
		int e = vm_brk_flags(elf_bss, last_bss - elf_bss, (bss_prot & PROT_EXEC) ? VM_EXEC : 0);
		if (e)
			return (unsigned long)(long)e;
	}
	(void)error;
	return load_addr;
}

#define NEW_AUX_ENT(id, val)                    \
	do {                                    \
		*elf_info++ = (unsigned long)(id);  \
		*elf_info++ = (unsigned long)(val); \
	} while (0)

int create_elf_tables(struct bprm *bprm, const struct elf64_hdr *exec, unsigned long interp_load_addr,
		      unsigned long e_entry, unsigned long phdr_addr)
{
	struct mm_struct *mm = current->mm;
	unsigned long p = bprm->p;
	int argc = bprm->argc, envc = bprm->envc;

	p = arch_align_stack(p);
	p -= sizeof(kPlatform);
	unsigned long u_platform = p;
	if (copy_to_user((void *)u_platform, kPlatform, sizeof(kPlatform)))
		return -EFAULT;
	u8 k_rand_bytes[16];
	get_random_bytes(k_rand_bytes, sizeof(k_rand_bytes));
	p -= sizeof(k_rand_bytes);
	unsigned long u_rand_bytes = p;
	if (copy_to_user((void *)u_rand_bytes, k_rand_bytes, sizeof(k_rand_bytes)))
		return -EFAULT;

	const struct cred *cred = current_cred();
	unsigned long *elf_info = mm->saved_auxv;
	NEW_AUX_ENT(AT_SYSINFO_EHDR, (unsigned long)mm->context.vdso);
	unsigned long minsig = signal_minsigstksz;
	if (minsig)
		NEW_AUX_ENT(AT_MINSIGSTKSZ, minsig);
	else
		NEW_AUX_ENT(AT_IGNORE, 0);
	NEW_AUX_ENT(AT_HWCAP, cpu_get_elf_hwcap());
	NEW_AUX_ENT(AT_PAGESZ, kPage);
	NEW_AUX_ENT(AT_CLKTCK, 100);
	NEW_AUX_ENT(AT_PHDR, phdr_addr);
	NEW_AUX_ENT(AT_PHENT, sizeof(struct elf64_phdr));
	NEW_AUX_ENT(AT_PHNUM, exec->e_phnum);
	NEW_AUX_ENT(AT_BASE, interp_load_addr);
	NEW_AUX_ENT(AT_FLAGS, (bprm->interp_flags & BINPRM_FLAGS_PRESERVE_ARGV0) ? 1 : 0);
	NEW_AUX_ENT(AT_ENTRY, e_entry);
	NEW_AUX_ENT(AT_UID, from_kuid_munged(cred->user_ns, cred->uid));
	NEW_AUX_ENT(AT_EUID, from_kuid_munged(cred->user_ns, cred->euid));
	NEW_AUX_ENT(AT_GID, from_kgid_munged(cred->user_ns, cred->gid));
	NEW_AUX_ENT(AT_EGID, from_kgid_munged(cred->user_ns, cred->egid));
	NEW_AUX_ENT(AT_SECURE, bprm->secureexec);
	NEW_AUX_ENT(AT_RANDOM, u_rand_bytes);
	NEW_AUX_ENT(AT_HWCAP2, cpu_get_elf_hwcap2());
	NEW_AUX_ENT(AT_EXECFN, bprm->exec);
	NEW_AUX_ENT(AT_PLATFORM, u_platform);
	if (bprm->have_execfd)
		NEW_AUX_ENT(AT_EXECFD, bprm->execfd);
	size_t used = (size_t)(elf_info - mm->saved_auxv);
	memset(elf_info, 0, (MM_SAVED_AUXV - used) * sizeof(unsigned long));
	size_t ei_index = used + 2;	/* with the (0, 0) pair */

	unsigned long sp = p - ei_index * sizeof(unsigned long);
	unsigned long items = (unsigned long)(argc + 1) + (unsigned long)(envc + 1) + 1;
	bprm->p = (sp - items * sizeof(unsigned long)) & ~15UL;
	sp = bprm->p;

	if (down_read_killable(&mm->mmap_lock))
		return -EINTR;
	struct vm_area_struct *vma = find_extend_vma(mm, bprm->p);
	up_read(&mm->mmap_lock);
	if (!vma)
		return -EFAULT;

	auto put = [&](unsigned long v) -> bool {
		bool ok = !copy_to_user((void *)sp, &v, sizeof(v));
		sp += sizeof(v);
		return ok;
	};
	if (!put((unsigned long)argc))
		return -EFAULT;
	p = mm->arg_end = mm->arg_start;
	while (argc-- > 0) {
		if (!put(p))
			return -EFAULT;
		long len = strnlen_user((const char *)p, MAX_ARG_STRLEN);
		if (!len || len > (long)MAX_ARG_STRLEN)
			return -EINVAL;
		p += (unsigned long)len;
	}
	if (!put(0))
		return -EFAULT;
	mm->arg_end = p;
	mm->env_end = mm->env_start = p;
	while (envc-- > 0) {
		if (!put(p))
			return -EFAULT;
		long len = strnlen_user((const char *)p, MAX_ARG_STRLEN);
		if (!len || len > (long)MAX_ARG_STRLEN)
			return -EINVAL;
		p += (unsigned long)len;
	}
	if (!put(0))
		return -EFAULT;
	mm->env_end = p;
	if (copy_to_user((void *)sp, mm->saved_auxv, ei_index * sizeof(unsigned long)))
		return -EFAULT;
	return 0;
}

int load_elf_binary(struct bprm *bprm)
{
	struct file *interpreter = nullptr;
	unsigned long load_bias = 0, phdr_addr = 0;
	unsigned long start_code, end_code, start_data, end_data;
	unsigned long elf_bss, elf_brk;
	int bss_prot = 0;
	int retval;
	unsigned long e_entry;
	unsigned long interp_load_addr = 0;
	unsigned long total_size = 0;
	u32 arch_state = 0;
	bool first_pt_load = true;
	struct elf64_phdr *elf_phdata = nullptr, *interp_elf_phdata = nullptr;
	const struct elf64_phdr *elf_property_phdata = nullptr;
	struct elf64_hdr interp_elf_ex;
	struct elf_phdr_scan scan;
	struct pt_regs *regs = current_pt_regs();
	struct mm_struct *mm;

	struct elf64_hdr elf_ex;
	memcpy(&elf_ex, bprm->buf, sizeof(elf_ex));
	retval = -ENOEXEC;
	if (elf_check_header(bprm->buf, BINPRM_BUF_SIZE, false))
		goto out;
	if (!bprm->file->f_op->mmap)
		goto out;
	elf_phdata = load_elf_phdrs(&elf_ex, bprm->file);
	if (!elf_phdata)
		goto out;

	elf_scan_phdrs(elf_phdata, elf_ex.e_phnum, false, &scan);
	if (scan.property_index >= 0)
		elf_property_phdata = &elf_phdata[scan.property_index];
	if (scan.interp_index >= 0) {
		const struct elf64_phdr *ip = &elf_phdata[scan.interp_index];
		retval = -ENOEXEC;
		if (elf_check_interp_size(ip->p_filesz))
			goto out_free_ph;
		retval = -ENOMEM;
		auto *name = static_cast<char *>(kmalloc(ip->p_filesz, GFP_KERNEL));
		if (!name)
			goto out_free_ph;
		retval = (int)elf_read(bprm->file, name, ip->p_filesz, (loff_t)ip->p_offset);
		if (retval < 0) {
			kfree(name);
			goto out_free_ph;
		}
		retval = -ENOEXEC;
		if (name[ip->p_filesz - 1] != '\0') {
			kfree(name);
			goto out_free_ph;
		}
		interpreter = open_exec(name);
		kfree(name);
		retval = (int)PTR_ERR(interpreter);
		if (IS_ERR(interpreter)) {
			interpreter = nullptr;
			goto out_free_ph;
		}
		would_dump(bprm, interpreter);
		memset(&interp_elf_ex, 0, sizeof(interp_elf_ex));
		retval = (int)elf_read(interpreter, &interp_elf_ex, sizeof(interp_elf_ex), 0);
		if (retval < 0)
			goto out_free_dentry;
	}

	if (interpreter) {
		retval = -ELIBBAD;
		if (memcmp(interp_elf_ex.e_ident, ELFMAG, SELFMAG) != 0 || interp_elf_ex.e_machine != EM_AARCH64)
			goto out_free_dentry;
		interp_elf_phdata = load_elf_phdrs(&interp_elf_ex, interpreter);
		if (!interp_elf_phdata)
			goto out_free_dentry;
		struct elf_phdr_scan iscan;
		elf_scan_phdrs(interp_elf_phdata, interp_elf_ex.e_phnum, false, &iscan);
		elf_property_phdata = iscan.property_index >= 0 ? &interp_elf_phdata[iscan.property_index] : nullptr;
	}

	retval = parse_elf_properties(interpreter ? interpreter : bprm->file, elf_property_phdata, &arch_state);
	if (retval)
		goto out_free_dentry;

	retval = begin_new_exec(bprm);
	if (retval)
		goto out_free_dentry;

	/* 64-bit personality. */
	current->personality &= ~READ_IMPLIES_EXEC;
	if (!(current->personality & ADDR_NO_RANDOMIZE) && randomize_va_space)
		current->flags |= PF_RANDOMIZE;

	setup_new_exec(bprm);
	retval = setup_arg_pages(bprm, randomize_stack_top(STACK_TOP_MAX), scan.executable_stack);
	if (retval < 0)
		goto out_free_dentry;

	elf_bss = 0;
	elf_brk = 0;
	start_code = ~0UL;
	end_code = 0;
	start_data = 0;
	end_data = 0;

	for (int i = 0; i < elf_ex.e_phnum; i++) {
		const struct elf64_phdr *ph = &elf_phdata[i];
		if (ph->p_type != PT_LOAD)
			continue;
		if (elf_brk > elf_bss) {
			/* The previous segment's memory runs past its file data. */
			retval = set_brk(elf_bss + load_bias, elf_brk + load_bias, bss_prot);
			if (retval)
				goto out_free_dentry;
			unsigned long nbyte = page_offset(elf_bss);
			if (nbyte) {
				nbyte = kPage - nbyte;
				if (nbyte > elf_brk - elf_bss)
					nbyte = elf_brk - elf_bss;
				(void)clear_user((void *)(elf_bss + load_bias), nbyte);
			}
		}
		int elf_prot = make_prot(ph->p_flags, arch_state, interpreter != nullptr, false);
		int elf_flags = MAP_PRIVATE;
		unsigned long vaddr = ph->p_vaddr;
		if (!first_pt_load) {
			elf_flags |= MAP_FIXED;
		} else if (elf_ex.e_type == ET_EXEC) {
			elf_flags |= MAP_FIXED;
		} else {
			if (interpreter) {
				load_bias = kDynBase;
				if (randomising())
					load_bias += arch_mmap_rnd();
				unsigned long alignment = elf_maximum_alignment(elf_phdata, elf_ex.e_phnum);
				if (alignment)
					load_bias &= ~(alignment - 1);
				elf_flags |= MAP_FIXED;
			} else {
				load_bias = 0;
			}
			load_bias = page_start(load_bias - vaddr);
			total_size = elf_total_mapping_size(elf_phdata, elf_ex.e_phnum);
			if (!total_size) {
				retval = -EINVAL;
				goto out_free_dentry;
			}
		}
		unsigned long error = elf_map(bprm->file, load_bias + vaddr, ph, elf_prot, elf_flags, total_size);
		if (bad_addr(error)) {
			retval = IS_ERR_VALUE(error) ? (int)(long)error : -EINVAL;
			goto out_free_dentry;
		}
		if (first_pt_load) {
			first_pt_load = false;
			if (elf_ex.e_type == ET_DYN)
				load_bias += error - page_start(load_bias + vaddr);
		}
		if (ph->p_offset <= elf_ex.e_phoff && elf_ex.e_phoff < ph->p_offset + ph->p_filesz)
			phdr_addr = elf_ex.e_phoff - ph->p_offset + ph->p_vaddr;

		unsigned long k = ph->p_vaddr;
		if ((ph->p_flags & PF_X) && k < start_code)
			start_code = k;
		if (start_data < k)
			start_data = k;
		if (bad_addr(k) || ph->p_filesz > ph->p_memsz || ph->p_memsz > task_size() ||
		    task_size() - ph->p_memsz < k) {
			retval = -EINVAL;
			goto out_free_dentry;
		}
		k = ph->p_vaddr + ph->p_filesz;
		if (k > elf_bss)
			elf_bss = k;
		if ((ph->p_flags & PF_X) && end_code < k)
			end_code = k;
		if (end_data < k)
			end_data = k;
		k = ph->p_vaddr + ph->p_memsz;
		if (k > elf_brk) {
			bss_prot = elf_prot;
			elf_brk = k;
		}
	}

	e_entry = elf_ex.e_entry + load_bias;
	phdr_addr += load_bias;
	elf_bss += load_bias;
	elf_brk += load_bias;
	start_code += load_bias;
	end_code += load_bias;
	start_data += load_bias;
	end_data += load_bias;

	retval = set_brk(elf_bss, elf_brk, bss_prot);
	if (retval)
		goto out_free_dentry;
	if (elf_bss != elf_brk && padzero(elf_bss)) {
		retval = -EFAULT;
		goto out_free_dentry;
	}

	if (interpreter) {
		unsigned long addr = load_elf_interp(&interp_elf_ex, interpreter, load_bias, interp_elf_phdata,
						     arch_state);
		if (!IS_ERR_VALUE(addr) && !bad_addr(addr)) {
			interp_load_addr = addr;
			e_entry = interp_elf_ex.e_entry + addr;
		} else {
			retval = IS_ERR_VALUE(addr) ? (int)(long)addr : -EINVAL;
			goto out_free_dentry;
		}
		if (bad_addr(e_entry)) {
			retval = -EINVAL;
			goto out_free_dentry;
		}
		allow_write_access(interpreter);
		fput(interpreter);
		interpreter = nullptr;
		kfree(interp_elf_phdata);
		interp_elf_phdata = nullptr;
	} else if (bad_addr(e_entry)) {
		retval = -EINVAL;
		goto out_free_dentry;
	}

	kfree(elf_phdata);
	elf_phdata = nullptr;

	set_binfmt(&elf_format);
	retval = arch_setup_additional_pages(bprm, interp_load_addr != 0 || scan.interp_index >= 0);
	if (retval < 0)
		goto out;

	retval = create_elf_tables(bprm, &elf_ex, interp_load_addr, elf_ex.e_entry + load_bias, phdr_addr);
	if (retval < 0)
		goto out;

	mm = current->mm;
	mm->end_code = end_code;
	mm->start_code = start_code;
	mm->start_data = start_data;
	mm->end_data = end_data;
	mm->start_stack = bprm->p;

	if (randomising() && randomize_va_space > 1) {
		if (elf_ex.e_type == ET_DYN && scan.interp_index < 0)
			mm->brk = mm->start_brk = kDynBase;
		mm->brk = mm->start_brk = arch_randomize_brk(mm);
	}
	if (current->personality & MMAP_PAGE_ZERO)
		(void)vm_mmap(nullptr, 0, kPage, PROT_READ | PROT_EXEC, MAP_FIXED | MAP_PRIVATE, 0);

	finalize_exec(bprm);
	start_thread(regs, e_entry, bprm->p);
	retval = 0;
out:
	return retval;

out_free_dentry:
	kfree(interp_elf_phdata);
	if (interpreter) {
		allow_write_access(interpreter);
		fput(interpreter);
	}
out_free_ph:
	kfree(elf_phdata);
	goto out;
}

} // namespace

struct binfmt elf_format = {
	.lh = {},
	.module = nullptr,
	.load_binary = load_elf_binary,
	.load_shlib = nullptr,
	.core_dump = nullptr,
	.min_coredump = 4096,
};

extern "C" int __init init_elf_binfmt(void)
{
	register_binfmt(&elf_format);
	return 0;
}

extern "C" void exit_elf_binfmt(void)
{
	unregister_binfmt(&elf_format);
}

core_initcall(init_elf_binfmt);
