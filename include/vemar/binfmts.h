/* Program execution: the request of one exec (`bprm`), the registry of
 * executable formats, the steps every format loader calls while it builds
 * the new image, and the header checks of the ELF and "#!" loaders (plain
 * functions over bytes, shared with the host tests and fuzzers).  Callers:
 * the exec system calls, the first user process (kernel_execve), the
 * format loaders in fs/binfmt_*.cpp and the core-dump writer. */
#pragma once

#include <vemar/types.h>
#include <vemar/list.h>
#include <vemar/signal_group.h>
#include <vemar/elf.h>

struct file;
struct cred;
struct mm_struct;
struct vm_area_struct;
struct module;
struct task_struct;
struct path;
struct filename;
struct coredump_params;

#define BINPRM_BUF_SIZE 256
#define MAX_ARG_STRINGS 0x7fffffff
#define MAX_ARG_STRLEN (32 * 4096)
#define ARG_MIN_LIMIT 131072UL
#define ARG_MAX_LIMIT 6291456UL
#define STACK_GROWTH_ALLOWANCE 131072UL
#define SECURE_EXEC_STACK_LIMIT 8388608UL
#define BINFMT_MAX_PASSES 6
#define TASK_COMM_LEN 16
#define STACK_TOP_MAX (1UL << 48)
static_assert(ARG_MAX_LIMIT == 8388608UL / 4 * 3);
static_assert(MAX_ARG_STRLEN == 131072);

/* Unsafe reasons (bprm.unsafe). */
#define LSM_UNSAFE_SHARE 0x1U
#define LSM_UNSAFE_PTRACE 0x2U
#define LSM_UNSAFE_NO_NEW_PRIVS 0x4U

/* Personality bits. */
#define READ_IMPLIES_EXEC 0x400000U
#define ADDR_NO_RANDOMIZE 0x40000U
#define ADDR_COMPAT_LAYOUT 0x200000U
#define MMAP_PAGE_ZERO 0x100000U
#define PER_CLEAR_ON_SETID (READ_IMPLIES_EXEC | ADDR_NO_RANDOMIZE | ADDR_COMPAT_LAYOUT | MMAP_PAGE_ZERO)
static_assert(PER_CLEAR_ON_SETID == 0x740000U);

/* Interpreter flags (bprm.interp_flags). */
#define BINPRM_FLAGS_ENFORCE_NONDUMP 0x1U
#define BINPRM_FLAGS_PATH_INACCESSIBLE 0x4U
#define BINPRM_FLAGS_PRESERVE_ARGV0 0x8U

/* execveat's flags. */
#ifndef AT_FDCWD
#define AT_FDCWD (-100)
#endif
#ifndef AT_SYMLINK_NOFOLLOW
#define AT_SYMLINK_NOFOLLOW 0x100
#endif
#ifndef AT_EMPTY_PATH
#define AT_EMPTY_PATH 0x1000
#endif

/* Executable-stack modes handed to setup_arg_pages. */
#define EXSTACK_DEFAULT 0
#define EXSTACK_DISABLE_X 1
#define EXSTACK_ENABLE_X 2

/* Address-space dump modes. */
#define SUID_DUMP_DISABLE 0
#define SUID_DUMP_USER 1
#define SUID_DUMP_ROOT 2

/* One exec request. */
struct bprm {
	struct vm_area_struct *vma;
	unsigned long vma_pages;
	struct mm_struct *mm;
	unsigned long p;
	unsigned long argmin;
	unsigned int have_execfd : 1;
	unsigned int execfd_creds : 1;
	unsigned int secureexec : 1;
	unsigned int point_of_no_return : 1;
	struct file *executable;
	struct file *interpreter;
	struct file *file;
	struct cred *cred;
	u32 unsafe;
	u32 per_clear;
	int argc, envc;
	const char *filename;
	const char *interp;
	const char *fdpath;
	u32 interp_flags;
	int execfd;
	unsigned long loader, exec;
	struct rlimit64 rlim_stack;
	char buf[BINPRM_BUF_SIZE];
};

/* One executable format. */
struct binfmt {
	struct list_head lh;
	struct module *module;
	int (*load_binary)(struct bprm *bprm);
	int (*load_shlib)(struct file *file);
	int (*core_dump)(struct coredump_params *cprm);
	unsigned long min_coredump;
};

/* A parsed "#!" line: the interpreter and the optional single argument,
 * both pointing into the header they were parsed from. */
struct script_line {
	const char *interp;
	size_t interp_len;
	const char *arg;
	size_t arg_len;
};

/* The outcome of the program-header walk of one ELF file. */
struct elf_phdr_scan {
	int interp_index;	/* first interpreter header, or -1 */
	int property_index;	/* last property-note header, or -1 */
	int executable_stack;	/* EXSTACK_* */
};

__BEGIN_DECLS
/* Header checks (fs/binfmt_checks.cpp): no allocation, no I/O. */
int elf_check_header(const void *hdr, size_t len, bool compat);
long elf_phdrs_size(const void *hdr, bool compat);
int elf_check_interp_size(u64 filesz);
void elf_scan_phdrs(const void *phdrs, int nr, bool compat, struct elf_phdr_scan *out);
unsigned long elf_total_mapping_size(const struct elf64_phdr *phdrs, int nr);
unsigned long elf_maximum_alignment(const struct elf64_phdr *phdrs, int nr);
int elf_parse_property_note(const void *note, long nread, bool compat, bool bti_supported, u32 *arch_state);
int script_parse_header(const char *buf, size_t len, struct script_line *out);
int bprm_string_floor(u64 stack_soft_limit, int argc, int envc, unsigned long p, unsigned long *floor);

/* The format registry and the exec steps (fs/exec.cpp). */
void __register_binfmt(struct binfmt *fmt, int insert);
void unregister_binfmt(struct binfmt *fmt);
int kernel_execve(const char *filename, const char *const *argv, const char *const *envp);
struct file *open_exec(const char *name);
int begin_new_exec(struct bprm *bprm);
void setup_new_exec(struct bprm *bprm);
int setup_arg_pages(struct bprm *bprm, unsigned long stack_top, int executable_stack);
void finalize_exec(struct bprm *bprm);
void would_dump(struct bprm *bprm, struct file *file);
void set_binfmt(struct binfmt *fmt);
int remove_arg_zero(struct bprm *bprm);
int copy_string_kernel(const char *arg, struct bprm *bprm);
int bprm_change_interp(const char *interp, struct bprm *bprm);
void __set_task_comm(struct task_struct *tsk, const char *buf, bool exec);
char *__get_task_comm(char *buf, size_t buf_size, struct task_struct *tsk);
void set_dumpable(struct mm_struct *mm, int value);
int get_dumpable(struct mm_struct *mm);
int get_suid_dumpable(void);
bool path_noexec(const struct path *path);
long do_execveat_user(int fd, const char *filename, const char *const *argv, const char *const *envp,
		      int flags);
long do_compat_execveat_user(int fd, const char *filename, const u32 *argv, const u32 *envp, int flags);

extern int suid_dumpable;
extern struct binfmt script_format, elf_format;
__END_DECLS

static inline void register_binfmt(struct binfmt *fmt) { __register_binfmt(fmt, 0); }
static inline void insert_binfmt(struct binfmt *fmt) { __register_binfmt(fmt, 1); }
