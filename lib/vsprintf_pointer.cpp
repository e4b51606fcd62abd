/* The %p conversion: the dispatcher on the extension letters, the plain %p
 * policy (a keyed hash, never an address), %pK, %px, %pe, symbols, nested
 * formats, addresses and feature words, and the boot options that change
 * the policy.  The renderers of buffers, addresses and kernel objects are in
 * vsprintf_objects.cpp.
 *
 * Extensions after 'p':
 *   S s B   kernel symbol            R r  resource       h  hex buffer
 *   b bl    bitmap / range list      M m  MAC address    I i  IP address
 *   E       escaped buffer           U    UUID           V  nested format
 *   K       restricted pointer       NF   feature word   4cc four-char code
 *   ap ad   physical / DMA address   d D  dentry / file  t  time
 *   C       clock                    g    block device   G  flag word
 *   OF      device-tree node         fw   firmware node  x  raw address
 *   e       error name               ks us  string
 * Anything else prints as a plain %p. */
#include <vemar/kernel.h>
#include <vemar/atomic.h>
#include <vemar/bug.h>
#include <vemar/cred.h>
#include <vemar/err.h>
#include <vemar/errno.h>
#include <vemar/init.h>
#include <vemar/kallsyms.h>
#include <vemar/notifier.h>
#include <vemar/preempt.h>
#include <vemar/printk.h>
#include <vemar/random.h>
#include <vemar/siphash.h>
#include <vemar/string.h>
#include <vemar/workqueue.h>
#include "vsprintf_internal.h"

/* Symbol lookup and credentials belong to subsystems above the formatter.
 * The references are weak so the formatter links (and prints what it can)
 * in an image that does not carry them yet. */
extern "C" {
int sprint_symbol(char *buffer, unsigned long address) __weak;
int sprint_symbol_build_id(char *buffer, unsigned long address) __weak;
int sprint_symbol_no_offset(char *buffer, unsigned long address) __weak;
int sprint_backtrace(char *buffer, unsigned long address) __weak;
int sprint_backtrace_build_id(char *buffer, unsigned long address) __weak;
const struct cred *current_cred(void) __weak;
bool has_capability_noaudit(struct task_struct *t, int cap) __weak;
}

bool no_hash_pointers;
int debug_boot_weak_hash;
int kptr_restrict;

namespace {

/* 2^64 / golden ratio: the multiplicative hash of the weak-hash debug mode. */
constexpr u64 GOLDEN_RATIO_64 = 0x61C8864680B583EBull;
static_assert(GOLDEN_RATIO_64 == 7046029254386353131ull);

siphash_key_t ptr_key;
/* Set until ptr_key holds random bytes; the key is written before this is
 * cleared (release) and read only after it is seen clear (acquire). */
bool not_filled_random_ptr_key = true;

int __ptr_to_hashval(const void *ptr, unsigned long *hashval_out)
{
	if (smp_load_acquire(&not_filled_random_ptr_key))
		return -EAGAIN;
	/* Only the low 32 bits: enough to tell pointers apart, too few to
	 * recover the address or the key from. */
	*hashval_out = (u32)siphash_1u64((u64)(uintptr_t)ptr, &ptr_key);
	return 0;
}

void enable_ptr_key_workfn(struct work_struct *work)
{
	get_random_bytes(&ptr_key, sizeof(ptr_key));
	smp_store_release(&not_filled_random_ptr_key, false);
}

DECLARE_WORK(enable_ptr_key_work, enable_ptr_key_workfn);

/* May run in interrupt context: the fill itself waits for a worker. */
int fill_random_ptr_key(struct notifier_block *nb, unsigned long action, void *data)
{
	queue_work(system_unbound_wq, &enable_ptr_key_work);
	return NOTIFY_DONE;
}

struct notifier_block fill_ptr_key_nb = {
	.notifier_call = fill_random_ptr_key,
	.next = nullptr,
	.priority = 0,
};

char *default_pointer(char *buf, char *end, const void *ptr, struct format_spec conv)
{
	unsigned long hashval;

	if (unlikely(no_hash_pointers) || IS_ERR_OR_NULL(ptr))
		return pointer_string(buf, end, ptr, conv);

	if (unlikely(debug_boot_weak_hash)) {
		hashval = (unsigned long)(((u64)(uintptr_t)ptr * GOLDEN_RATIO_64) >> 32);
	} else if (__ptr_to_hashval(ptr, &hashval)) {
		conv.field_width = 2 * sizeof(ptr);
		return error_string(buf, end, "(____ptrval____)", conv);
	}
	return pointer_string(buf, end, (const void *)hashval, conv);
}

char *restricted_pointer(char *buf, char *end, const void *ptr, struct format_spec conv)
{
	switch (kptr_restrict) {
	case 0:
		return default_pointer(buf, end, ptr, conv);
	case 1: {
		/* The task that happens to be interrupted says nothing about
		 * who will read the text. */
		if (in_hardirq() || in_serving_softirq() || in_nmi()) {
			if (conv.field_width == -1)
				conv.field_width = 2 * sizeof(ptr);
			return error_string(buf, end, "pK-error", conv);
		}
		/* A set-id program must not reveal addresses to the user who
		 * ran it, so the ids have to agree as well. */
		/* Without credentials nobody can be shown to be allowed. */
		const struct cred *cred = current_cred ? current_cred() : nullptr;
		if (!cred || !has_capability_noaudit || !has_capability_noaudit(current, CAP_SYSLOG) ||
		    !uid_eq(cred->euid, cred->uid) ||
		    !gid_eq(cred->egid, cred->gid))
			ptr = nullptr;
		break;
	}
	default:
		ptr = nullptr;
		break;
	}
	return pointer_string(buf, end, ptr, conv);
}


char *symbol_string(char *buf, char *end, const void *ptr, struct format_spec conv, const char *fmt)
{
	unsigned long value = (unsigned long)ptr;
	char sym[KSYM_SYMBOL_LEN];

	/* Without symbol lookup the address is all there is to say. */
	if (!sprint_symbol)
		return special_hex_number(buf, end, value, sizeof(void *));

	if (*fmt == 'B' && fmt[1] == 'b')
		sprint_backtrace_build_id(sym, value);
	else if (*fmt == 'B')
		sprint_backtrace(sym, value);
	else if (*fmt == 'S' && (fmt[1] == 'b' || (fmt[1] == 'R' && fmt[2] == 'b')))
		sprint_symbol_build_id(sym, value);
	else if (*fmt != 's')
		sprint_symbol(sym, value);
	else
		sprint_symbol_no_offset(sym, value);
	return string_nocheck(buf, end, sym, conv);
}

char *va_format_string(char *buf, char *end, const struct va_format *va_fmt, struct format_spec conv)
{
	if (check_pointer(&buf, end, va_fmt, conv))
		return buf;
	va_list va;
	va_copy(va, *va_fmt->va);
	buf += vsnprintf(buf, buf < end ? (size_t)(end - buf) : 0, va_fmt->fmt, va);
	va_end(va);
	return buf;
}

char *netdev_bits(char *buf, char *end, const void *addr, struct format_spec conv, const char *fmt)
{
	if (check_pointer(&buf, end, addr, conv))
		return buf;
	if (fmt[1] != 'F')
		return error_string(buf, end, "(%pN?)", conv);
	u64 features;
	memcpy(&features, addr, sizeof(features));
	return special_hex_number(buf, end, features, sizeof(features));
}

char *address_val(char *buf, char *end, const void *addr, struct format_spec conv, const char *fmt)
{
	if (check_pointer(&buf, end, addr, conv))
		return buf;
	/* Physical and DMA addresses are both 64 bits wide here. */
	static_assert(sizeof(phys_addr_t) == 8 && sizeof(dma_addr_t) == 8);
	u64 num;
	memcpy(&num, addr, sizeof(num));
	return special_hex_number(buf, end, num, sizeof(num));
}

char *err_ptr(char *buf, char *end, const void *ptr, struct format_spec conv)
{
	int err = (int)PTR_ERR(ptr);
	const char *sym = errname(err);
	if (sym)
		return string_nocheck(buf, end, sym, conv);
	conv.flags |= SIGN;
	conv.base = 10;
	return number(buf, end, (unsigned long long)(long long)err, conv);
}

/* Indexed by error number; the names carry their '-'. */
const char *const names_0[] = {
	nullptr, "-EPERM", "-ENOENT", "-ESRCH", "-EINTR", "-EIO", "-ENXIO", "-E2BIG", "-ENOEXEC",
	"-EBADF", "-ECHILD", "-EAGAIN", "-ENOMEM", "-EACCES", "-EFAULT", "-ENOTBLK", "-EBUSY",
	"-EEXIST", "-EXDEV", "-ENODEV", "-ENOTDIR", "-EISDIR", "-EINVAL", "-ENFILE", "-EMFILE",
	"-ENOTTY", "-ETXTBSY", "-EFBIG", "-ENOSPC", "-ESPIPE", "-EROFS", "-EMLINK", "-EPIPE",
	"-EDOM", "-ERANGE", "-EDEADLK", "-ENAMETOOLONG", "-ENOLCK", "-ENOSYS", "-ENOTEMPTY",
	"-ELOOP", nullptr, "-ENOMSG", "-EIDRM", "-ECHRNG", "-EL2NSYNC", "-EL3HLT", "-EL3RST",
	"-ELNRNG", "-EUNATCH", "-ENOCSI", "-EL2HLT", "-EBADE", "-EBADR", "-EXFULL", "-ENOANO",
	"-EBADRQC", "-EBADSLT", nullptr, "-EBFONT", "-ENOSTR", "-ENODATA", "-ETIME", "-ENOSR",
	"-ENONET", "-ENOPKG", "-EREMOTE", "-ENOLINK", "-EADV", "-ESRMNT", "-ECOMM", "-EPROTO",
	"-EMULTIHOP", "-EDOTDOT", "-EBADMSG", "-EOVERFLOW", "-ENOTUNIQ", "-EBADFD", "-EREMCHG",
	"-ELIBACC", "-ELIBBAD", "-ELIBSCN", "-ELIBMAX", "-ELIBEXEC", "-EILSEQ", "-ERESTART",
	"-ESTRPIPE", "-EUSERS", "-ENOTSOCK", "-EDESTADDRREQ", "-EMSGSIZE", "-EPROTOTYPE",
	"-ENOPROTOOPT", "-EPROTONOSUPPORT", "-ESOCKTNOSUPPORT", "-EOPNOTSUPP", "-EPFNOSUPPORT",
	"-EAFNOSUPPORT", "-EADDRINUSE", "-EADDRNOTAVAIL", "-ENETDOWN", "-ENETUNREACH",
	"-ENETRESET", "-ECONNABORTED", "-ECONNRESET", "-ENOBUFS", "-EISCONN", "-ENOTCONN",
	"-ESHUTDOWN", "-ETOOMANYREFS", "-ETIMEDOUT", "-ECONNREFUSED", "-EHOSTDOWN",
	"-EHOSTUNREACH", "-EALREADY", "-EINPROGRESS", "-ESTALE", "-EUCLEAN", "-ENOTNAM",
	"-ENAVAIL", "-EISNAM", "-EREMOTEIO", "-EDQUOT", "-ENOMEDIUM", "-EMEDIUMTYPE",
	"-ECANCELED", "-ENOKEY", "-EKEYEXPIRED", "-EKEYREVOKED", "-EKEYREJECTED",
	"-EOWNERDEAD", "-ENOTRECOVERABLE", "-ERFKILL", "-EHWPOISON",
};
static_assert(ARRAY_SIZE(names_0) == 134);

const char *const names_512[] = {
	"-ERESTARTSYS", "-ERESTARTNOINTR", "-ERESTARTNOHAND", "-ENOIOCTLCMD",
	"-ERESTART_RESTARTBLOCK", "-EPROBE_DEFER", "-EOPENSTALE", "-ENOPARAM",
	nullptr, "-EBADHANDLE", "-ENOTSYNC", "-EBADCOOKIE", "-ENOTSUPP", "-ETOOSMALL",
	"-ESERVERFAULT", "-EBADTYPE", "-EJUKEBOX", "-EIOCBQUEUED", "-ERECALLCONFLICT",
};
static_assert(ARRAY_SIZE(names_512) == 19);

} // namespace

extern "C" const char *errname(int err)
{
	unsigned int abs_err = err < 0 ? 0u - (unsigned)err : (unsigned)err;
	const char *name;

	if (abs_err < ARRAY_SIZE(names_0))
		name = names_0[abs_err];
	else if (abs_err >= 512 && abs_err - 512 < ARRAY_SIZE(names_512))
		name = names_512[abs_err - 512];
	else
		return nullptr;
	if (!name)
		return nullptr;
	return err > 0 ? name + 1 : name;
}

extern "C" int ptr_to_hashval(const void *ptr, unsigned long *hashval_out)
{
	return __ptr_to_hashval(ptr, hashval_out);
}

char *pointer_string(char *buf, char *end, const void *ptr, struct format_spec conv)
{
	conv.base = 16;
	conv.flags |= SMALL;
	if (conv.field_width == -1) {
		conv.field_width = 2 * sizeof(ptr);
		conv.flags |= ZEROPAD;
	}
	return number(buf, end, (unsigned long)ptr, conv);
}

char *pointer(const char *fmt, char *buf, char *end, void *ptr, struct format_spec conv)
{
	switch (*fmt) {
	case 'S':
	case 's':
	case 'B':
		return symbol_string(buf, end, ptr, conv, fmt);
	case 'R':
	case 'r':
		return resource_string(buf, end, ptr, conv, fmt);
	case 'h':
		return hex_string(buf, end, ptr, conv, fmt);
	case 'b':
		if (fmt[1] == 'l')
			return bitmap_list_string(buf, end, ptr, conv, fmt);
		return bitmap_string(buf, end, ptr, conv, fmt);
	case 'M':
	case 'm':
		return mac_address_string(buf, end, ptr, conv, fmt);
	case 'I':
	case 'i':
		return ip_addr_string(buf, end, ptr, conv, fmt);
	case 'E':
		return escaped_string(buf, end, ptr, conv, fmt);
	case 'U':
		return uuid_string(buf, end, ptr, conv, fmt);
	case 'V':
		return va_format_string(buf, end, (const struct va_format *)ptr, conv);
	case 'K':
		return restricted_pointer(buf, end, ptr, conv);
	case 'N':
		return netdev_bits(buf, end, ptr, conv, fmt);
	case '4':
		return fourcc_string(buf, end, ptr, conv, fmt);
	case 'a':
		return address_val(buf, end, ptr, conv, fmt);
	case 'd':
		return dentry_name(buf, end, ptr, conv, fmt);
	case 't':
		return time_and_date(buf, end, ptr, conv, fmt);
	case 'C':
		return clock_string(buf, end, ptr, conv, fmt);
	case 'D':
		return file_dentry_name(buf, end, ptr, conv, fmt);
	case 'g':
		return bdev_name(buf, end, ptr, conv, fmt);
	case 'G':
		return flags_string(buf, end, ptr, conv, fmt);
	case 'O':
		return device_node_string(buf, end, ptr, conv, fmt);
	case 'f':
		return fwnode_string(buf, end, ptr, conv, fmt);
	case 'x':
		return pointer_string(buf, end, ptr, conv);
	case 'e':
		/* A pointer outside the error range is an ordinary pointer. */
		if (!IS_ERR(ptr))
			return default_pointer(buf, end, ptr, conv);
		return err_ptr(buf, end, ptr, conv);
	case 'u':
	case 'k':
		if (fmt[1] == 's')
			return string(buf, end, (const char *)ptr, conv);
		return error_string(buf, end, "(einval)", conv);
	default:
		return default_pointer(buf, end, ptr, conv);
	}
}

/* Fills the hashing key.  Until it is filled every hashed pointer prints a
 * placeholder; a failure here leaves it that way. */
extern "C" int __init initialize_ptr_random(void)
{
	if (get_random_bytes_arch(&ptr_key, sizeof(ptr_key)) == (int)sizeof(ptr_key)) {
		smp_store_release(&not_filled_random_ptr_key, false);
		return 0;
	}
	int ret = register_random_ready_notifier(&fill_ptr_key_nb);
	if (!ret)
		return 0;
	if (ret == -EALREADY) {
		/* Initcalls run where sleeping is allowed: fill it now. */
		enable_ptr_key_workfn(&enable_ptr_key_work);
		return 0;
	}
	return ret;
}
early_initcall(initialize_ptr_random);

extern "C" int __init no_hash_pointers_enable(char *str)
{
	if (no_hash_pointers)
		return 0;
	no_hash_pointers = true;

	pr_warn("**********************************************************\n");
	pr_warn("**   NOTICE NOTICE NOTICE NOTICE NOTICE NOTICE NOTICE   **\n");
	pr_warn("**                                                      **\n");
	pr_warn("** This system shows unhashed kernel memory addresses   **\n");
	pr_warn("** via the console, logs, and other interfaces. This    **\n");
	pr_warn("** might reduce the security of your system.            **\n");
	pr_warn("**                                                      **\n");
	pr_warn("** If you see this message and you are not debugging    **\n");
	pr_warn("** the kernel, report this immediately to your system   **\n");
	pr_warn("** administrator!                                       **\n");
	pr_warn("**                                                      **\n");
	pr_warn("**   NOTICE NOTICE NOTICE NOTICE NOTICE NOTICE NOTICE   **\n");
	pr_warn("**********************************************************\n");
	return 0;
}
early_param("no_hash_pointers", no_hash_pointers_enable);

extern "C" int __init debug_boot_weak_hash_enable(char *str)
{
	debug_boot_weak_hash = 1;
	pr_info("debug_boot_weak_hash enabled\n");
	return 0;
}
early_param("debug_boot_weak_hash", debug_boot_weak_hash_enable);
