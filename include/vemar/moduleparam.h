/* Kernel and module parameters: named variables that the boot command line
 * (and, for modules, the load arguments) can set.  Built-in parameters are
 * records in the "__param" table, bounded by __start___param and
 * __stop___param; `parse_args` matches words against such a table.  Used by
 * the start-up code for the boot command line and by every component that
 * declares a parameter. */
#pragma once

#include <vemar/types.h>
#include <vemar/compiler.h>

struct module;
struct kernel_param;

/* The parameter may be given without a value ("foo" as well as "foo=1"). */
#define KERNEL_PARAM_OPS_FL_NOARG (1U << 0)

/* Setting it taints the kernel. */
#define KERNEL_PARAM_FL_UNSAFE (1U << 0)
/* Refused while module parameters are locked down. */
#define KERNEL_PARAM_FL_HWPARAM (1U << 1)

struct param_ops {
	u32 flags;
	int (*set)(const char *val, const struct kernel_param *kp);
	/* Writes into a buffer of one page; returns the length. */
	int (*get)(char *buffer, const struct kernel_param *kp);
	void (*free)(void *arg);
};

struct param_string {
	u32 maxlen; /* buffer size, terminator included */
	char *string;
};

struct param_array {
	u32 max;
	u32 elemsize;
	u32 *num;
	const struct param_ops *ops;
	void *elem;
};

struct kernel_param {
	const char *name;
	struct module *mod;
	const struct param_ops *ops;
	u16 perm;
	s8 level;
	u8 flags;
	union {
		void *arg;
		const struct param_string *str;
		const struct param_array *arr;
	};
};
static_assert(sizeof(struct kernel_param) == 40);
static_assert(__builtin_offsetof(struct kernel_param, perm) == 24);
static_assert(__builtin_offsetof(struct kernel_param, level) == 26);
static_assert(__builtin_offsetof(struct kernel_param, flags) == 27);
static_assert(__builtin_offsetof(struct kernel_param, arg) == 32);

__BEGIN_DECLS
extern const struct kernel_param __start___param[], __stop___param[];

extern const struct param_ops param_ops_byte, param_ops_short, param_ops_ushort, param_ops_int,
	param_ops_uint, param_ops_long, param_ops_ulong, param_ops_ullong, param_ops_hexint,
	param_ops_charp, param_ops_string, param_ops_bool, param_ops_bool_enable_only,
	param_ops_invbool, param_ops_bint, param_array_ops;

int param_set_byte(const char *val, const struct kernel_param *kp);
int param_get_byte(char *buffer, const struct kernel_param *kp);
int param_set_short(const char *val, const struct kernel_param *kp);
int param_get_short(char *buffer, const struct kernel_param *kp);
int param_set_ushort(const char *val, const struct kernel_param *kp);
int param_get_ushort(char *buffer, const struct kernel_param *kp);
int param_set_int(const char *val, const struct kernel_param *kp);
int param_get_int(char *buffer, const struct kernel_param *kp);
int param_set_uint(const char *val, const struct kernel_param *kp);
int param_get_uint(char *buffer, const struct kernel_param *kp);
int param_set_uint_minmax(const char *val, const struct kernel_param *kp, unsigned int min,
			  unsigned int max);
int param_set_long(const char *val, const struct kernel_param *kp);
int param_get_long(char *buffer, const struct kernel_param *kp);
int param_set_ulong(const char *val, const struct kernel_param *kp);
int param_get_ulong(char *buffer, const struct kernel_param *kp);
int param_set_ullong(const char *val, const struct kernel_param *kp);
int param_get_ullong(char *buffer, const struct kernel_param *kp);
int param_set_hexint(const char *val, const struct kernel_param *kp);
int param_get_hexint(char *buffer, const struct kernel_param *kp);
int param_set_charp(const char *val, const struct kernel_param *kp);
int param_get_charp(char *buffer, const struct kernel_param *kp);
void param_free_charp(void *arg);
int param_set_copystring(const char *val, const struct kernel_param *kp);
int param_get_string(char *buffer, const struct kernel_param *kp);
int param_set_bool(const char *val, const struct kernel_param *kp);
int param_get_bool(char *buffer, const struct kernel_param *kp);
int param_set_bool_enable_only(const char *val, const struct kernel_param *kp);
int param_set_invbool(const char *val, const struct kernel_param *kp);
int param_get_invbool(char *buffer, const struct kernel_param *kp);
int param_set_bint(const char *val, const struct kernel_param *kp);

/* Name equality with "-" and "_" taken as the same character; parameqn
 * compares n characters. */
bool parameqn(const char *a, const char *b, size_t n);
bool parameq(const char *a, const char *b);

/* Parses `args` in place against `params`: returns the rest of the line
 * after a bare "--", an error pointer (the last error seen), or null at the
 * end of the line.  Parameters whose level is outside [min_level, max_level]
 * are accepted without being set. */
char *parse_args(const char *doing, char *args, const struct kernel_param *params, unsigned num,
		 s16 min_level, s16 max_level, void *arg,
		 int (*unknown)(char *param, char *val, const char *doing, void *arg));

void kernel_param_lock(struct module *mod);
void kernel_param_unlock(struct module *mod);
void destroy_params(const struct kernel_param *params, unsigned num);

/* The early-option pass over the boot command line (idempotent), and the
 * same over any given line. */
void parse_early_param(void);
void parse_early_options(char *cmdline);
__END_DECLS

/* The name prefix of a component's parameters ("printk." for
 * printk.time); empty for core parameters. */
#ifndef MODULE_PARAM_PREFIX
#define MODULE_PARAM_PREFIX ""
#endif

#define __module_param_call(prefix, name, ops, arg, perm, level, flags)                      \
	static const char __param_str_##name[] = prefix #name;                              \
	static const struct kernel_param __param_##name __used __table_record                \
		__section("__param")                                                          \
		__aligned(8) = { __param_str_##name, nullptr, ops, (u16)(perm), level, flags, \
				 { (void *)(arg) } }

#define module_param_cb(name, ops, arg, perm)                                               \
	__module_param_call(MODULE_PARAM_PREFIX, name, ops, arg, perm, -1, 0)

/* A parameter `name` of variable `value`, of one of the standard types. */
#define module_param_named(name, value, type, perm)                                         \
	__module_param_call(MODULE_PARAM_PREFIX, name, &param_ops_##type, &value, perm, -1, 0)
#define module_param(name, type, perm) module_param_named(name, name, type, perm)

/* A core parameter: no prefix, whatever the component. */
#define core_param(name, var, type, perm)                                                    \
	__module_param_call("", name, &param_ops_##type, &var, perm, -1, 0)
