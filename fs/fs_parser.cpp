/* Matching a mount parameter against a file system's table of
 * descriptors and converting its value. */
#include <vemar/fs_parser.h>
#include <vemar/string.h>
#include <vemar/kstrtox.h>
#include "internal.h"

int lookup_constant(const struct constant_table *p, const char *name, int not_found)
{
	for (; p->name; p++)
		if (strcmp(p->name, name) == 0)
			return p->value;
	return not_found;
}

namespace {
const struct constant_table bool_names[] = {
	{ "0", false }, { "1", true }, { "false", false }, { "no", false }, { "true", true }, { "yes", true },
	{ nullptr, 0 },
};

const struct fs_parameter_spec *fs_lookup_key(const struct fs_parameter_spec *desc, struct fs_parameter *param,
					      bool *negated)
{
	const struct fs_parameter_spec *p, *other = nullptr;
	const char *name = param->key;
	bool want_flag = param->type == fs_value_is_flag;

	*negated = false;
	for (p = desc; p->name; p++) {
		if (strcmp(p->name, name) != 0)
			continue;
		if (likely(!!p->type != want_flag))
			return p;
		other = p;
	}
	if (want_flag && name[0] == 'n' && name[1] == 'o' && name[2]) {
		for (p = desc; p->name; p++) {
			if (strcmp(p->name, name + 2) != 0)
				continue;
			if (!(p->flags & fs_param_neg_with_no))
				continue;
			*negated = true;
			return p;
		}
	}
	return other;
}

int fs_param_bad_value(struct p_log *log, struct fs_parameter *param)
{
	return inval_plog(log, "Bad value for '%s'", param->key);
}
} // namespace

int __fs_parse(struct p_log *log, const struct fs_parameter_spec *desc, struct fs_parameter *param,
	       struct fs_parse_result *result)
{
	const struct fs_parameter_spec *p;

	result->uint_64 = 0;
	p = fs_lookup_key(desc, param, &result->negated);
	if (!p)
		return -ENOPARAM;
	if (p->flags & fs_param_deprecated)
		__plog(log, 'w', "Deprecated parameter '%s'", param->key);
	if (p->type) {
		int ret = p->type(log, p, param, result);
		if (ret)
			return ret;
	} else {
		if (param->type != fs_value_is_flag)
			return inval_plog(log, "Unexpected value for '%s'", param->key);
		result->boolean = !result->negated;
	}
	return p->opt;
}

int fs_param_is_bool(struct p_log *log, const struct fs_parameter_spec *, struct fs_parameter *param,
		     struct fs_parse_result *result)
{
	int b;
	if (param->type != fs_value_is_string)
		return fs_param_bad_value(log, param);
	b = lookup_constant(bool_names, param->string, -1);
	if (b == -1)
		return fs_param_bad_value(log, param);
	result->boolean = b;
	return 0;
}

int fs_param_is_u32(struct p_log *log, const struct fs_parameter_spec *p, struct fs_parameter *param,
		    struct fs_parse_result *result)
{
	int base = (int)(uintptr_t)p->data;
	if (param->type != fs_value_is_string || kstrtouint(param->string, (unsigned)base, &result->uint_32) < 0)
		return fs_param_bad_value(log, param);
	return 0;
}

int fs_param_is_s32(struct p_log *log, const struct fs_parameter_spec *, struct fs_parameter *param,
		    struct fs_parse_result *result)
{
	if (param->type != fs_value_is_string || kstrtoint(param->string, 0, &result->int_32) < 0)
		return fs_param_bad_value(log, param);
	return 0;
}

int fs_param_is_u64(struct p_log *log, const struct fs_parameter_spec *, struct fs_parameter *param,
		    struct fs_parse_result *result)
{
	unsigned long long v;
	if (param->type != fs_value_is_string || kstrtoull(param->string, 0, &v) < 0)
		return fs_param_bad_value(log, param);
	result->uint_64 = v;
	return 0;
}

int fs_param_is_enum(struct p_log *log, const struct fs_parameter_spec *p, struct fs_parameter *param,
		     struct fs_parse_result *result)
{
	const struct constant_table *c;
	if (param->type != fs_value_is_string)
		return fs_param_bad_value(log, param);
	c = (const struct constant_table *)p->data;
	c = c ? c : bool_names;
	for (; c->name; c++) {
		if (strcmp(c->name, param->string) == 0) {
			result->uint_32 = (unsigned)c->value;
			return 0;
		}
	}
	return fs_param_bad_value(log, param);
}

int fs_param_is_string(struct p_log *log, const struct fs_parameter_spec *, struct fs_parameter *param,
		       struct fs_parse_result *)
{
	if (param->type != fs_value_is_string || !*param->string)
		return fs_param_bad_value(log, param);
	return 0;
}

int fs_param_is_blob(struct p_log *log, const struct fs_parameter_spec *, struct fs_parameter *param,
		     struct fs_parse_result *)
{
	if (param->type != fs_value_is_blob)
		return fs_param_bad_value(log, param);
	return 0;
}

int fs_param_is_fd(struct p_log *log, const struct fs_parameter_spec *, struct fs_parameter *param,
		   struct fs_parse_result *result)
{
	switch (param->type) {
	case fs_value_is_string:
		if (kstrtouint(param->string, 0, &result->uint_32) < 0)
			break;
		if (result->uint_32 <= 0x7fffffffU)
			return 0;
		break;
	case fs_value_is_file:
		result->uint_32 = (unsigned)param->dirfd;
		if (result->uint_32 <= 0x7fffffffU)
			return 0;
		break;
	default:
		break;
	}
	return fs_param_bad_value(log, param);
}

int fs_param_is_blockdev(struct p_log *, const struct fs_parameter_spec *, struct fs_parameter *,
			 struct fs_parse_result *)
{
	return 0;
}

int fs_param_is_path(struct p_log *, const struct fs_parameter_spec *, struct fs_parameter *,
		     struct fs_parse_result *)
{
	return 0;
}
