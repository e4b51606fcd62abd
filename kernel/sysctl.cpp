/* Sysctl value handlers: the conversions between the text of a /proc/sys
 * file and the variable its table entry points at.  Every handler takes a
 * kernel buffer (the file layer has copied the user's text in, or copies
 * the produced text out), the length in and out and the file position,
 * which the handler advances. */
#include <vemar/sysctl.h>
#include <vemar/kernel.h>
#include <vemar/errno.h>
#include <vemar/sprintf.h>
#include <vemar/string.h>

#include <vemar/kstrtox.h>
#include <vemar/jiffies.h>
#include <vemar/bitmap.h>
#include <vemar/find.h>
#include <vemar/slab.h>
#include <vemar/printk.h>
#include <vemar/capability.h>
#include <vemar/sched.h>
#include <vemar/fs.h>

int sysctl_writes_strict = SYSCTL_WRITES_STRICT;

const int sysctl_vals[] = { 0, 1, 2, 4, 100, 200, 1000, 3000, INT_MAX, -1 };

namespace {
constexpr size_t TMPBUFLEN = 22;
constexpr size_t WRITE_LIMIT = 4096 - 1;
const char proc_wspace_sep[] = { ' ', '\t', '\n' };

constexpr bool isspace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr bool isdigit(unsigned char c) { return c >= '0' && c <= '9'; }

/* Writes at a non-zero position: true when the write is to be ignored. */
bool proc_first_pos_non_zero_ignore(loff_t *ppos, struct ctl_table *table)
{
	if (!*ppos)
		return false;
	switch (sysctl_writes_strict) {
	case SYSCTL_WRITES_STRICT:
		return true;
	case SYSCTL_WRITES_WARN: {
		static bool warned;
		if (!warned) {
			warned = true;
			pr_warn("%s wrote to %s when file position was not 0!\n"
				"This will not be supported in the future. To silence this\n"
				"warning, set kernel.sysctl_writes_strict = -1\n",
				current->comm, table->procname);
		}
		return false;
	}
	default:
		return false;
	}
}

size_t proc_skip_spaces(char **buf, size_t *size)
{
	size_t n = 0;
	while (n < *size && isspace((unsigned char)(*buf)[n]))
		n++;
	*buf += n;
	*size -= n;
	return n;
}

void proc_skip_char(char **buf, size_t *size, char v)
{
	while (*size && **buf == v) {
		(*size)--;
		(*buf)++;
	}
}

bool in_set(char c, const char *set, size_t len)
{
	for (size_t i = 0; i < len; i++)
		if (c == set[i])
			return true;
	return false;
}

/* One unsigned number with base prefixes; -EINVAL on overflow or when
 * nothing was consumed. */
int strtoul_lenient(const char *cp, char **endp, unsigned int base, unsigned long *res)
{
	unsigned long long result;
	const char *s = _parse_integer_fixup_radix(cp, &base);
	unsigned int rv = _parse_integer(s, base, &result);
	if (rv & KSTRTOX_OVERFLOW)
		return -ERANGE;
	s += rv;
	if (endp)
		*endp = (char *)s;
	*res = (unsigned long)result;
	return 0;
}

/* Parses one number of at most TMPBUFLEN - 1 characters from *buf, which
 * must be followed by one of perm_tr (or the end). */
int proc_get_long(char **buf, size_t *size, unsigned long *val, bool *neg, const char *perm_tr,
		  size_t perm_tr_len, char *tr)
{
	char tmp[TMPBUFLEN], *p = tmp;
	size_t len = *size;

	if (len == 0)
		return -EINVAL;
	if (len > TMPBUFLEN - 1)
		len = TMPBUFLEN - 1;
	memcpy(tmp, *buf, len);
	tmp[len] = 0;

	if (*p == '-' && *size > 1) {
		*neg = true;
		p++;
	} else {
		*neg = false;
	}
	if (!isdigit((unsigned char)*p))
		return -EINVAL;
	if (strtoul_lenient(p, &p, 0, val))
		return -EINVAL;

	len = (size_t)(p - tmp);
	/* A number that fills the whole window may go on beyond it. */
	if (len == TMPBUFLEN - 1)
		return -EINVAL;
	if (len < *size && perm_tr_len && !in_set(*p, perm_tr, perm_tr_len))
		return -EINVAL;
	if (tr && len < *size)
		*tr = *p;
	*buf += len;
	*size -= len;
	return 0;
}

void proc_put_long(char **buf, size_t *size, unsigned long val, bool neg)
{
	char tmp[TMPBUFLEN], *p = tmp;
	size_t len;

	snprintf(p, sizeof(tmp), "%s%lu", neg ? "-" : "", val);
	len = strlen(tmp);
	if (len > *size)
		len = *size;
	memcpy(*buf, tmp, len);
	*size -= len;
	*buf += len;
}

void proc_put_char(char **buf, size_t *size, char c)
{
	if (*size) {
		**buf = c;
		(*size)--;
		(*buf)++;
	}
}

int _proc_do_string(char *data, int maxlen, int write, char *buffer, size_t *lenp, loff_t *ppos)
{
	size_t len;
	char c, *p;

	if (!data || !maxlen || !*lenp) {
		*lenp = 0;
		return 0;
	}
	if (write) {
		if (sysctl_writes_strict == SYSCTL_WRITES_STRICT) {
			len = strlen(data);
			if (len > (size_t)maxlen - 1)
				len = (size_t)maxlen - 1;
			if (*ppos > (loff_t)len) {
				*ppos += (loff_t)*lenp;
				return 0;
			}
			len = (size_t)*ppos;
		} else {
			len = 0;
		}
		p = buffer;
		while ((size_t)(p - buffer) < *lenp && len < (size_t)maxlen - 1) {
			c = *(p++);
			if (c == 0 || c == '\n')
				break;
			data[len++] = c;
		}
		data[len] = 0;
	} else {
		len = strnlen(data, (size_t)maxlen);
		if (*ppos > (loff_t)len) {
			*lenp = 0;
			return 0;
		}
		data += *ppos;
		len -= (size_t)*ppos;
		if (len > *lenp)
			len = *lenp;
		if (len)
			memcpy(buffer, data, len);
		if (len < *lenp) {
			buffer[len] = '\n';
			len++;
		}
		*lenp = len;
	}
	*ppos += (loff_t)*lenp;
	return 0;
}

/* Converts one slot between its text form (negative flag, magnitude) and
 * the variable; -EINVAL refuses a written value. */
using int_conv = int (*)(bool *negp, unsigned long *lvalp, int *valp, int write, void *data);

int do_proc_dointvec_conv(bool *negp, unsigned long *lvalp, int *valp, int write, void *)
{
	if (write) {
		if (*negp) {
			if (*lvalp > (unsigned long)INT_MAX + 1)
				return -EINVAL;
			WRITE_ONCE(*valp, (int)-*lvalp);
		} else {
			if (*lvalp > (unsigned long)INT_MAX)
				return -EINVAL;
			WRITE_ONCE(*valp, (int)*lvalp);
		}
	} else {
		int val = READ_ONCE(*valp);
		if (val < 0) {
			*negp = true;
			*lvalp = -(unsigned long)val;
		} else {
			*negp = false;
			*lvalp = (unsigned long)val;
		}
	}
	return 0;
}

int __do_proc_dointvec(void *tbl_data, struct ctl_table *table, int write, void *buffer, size_t *lenp,
		       loff_t *ppos, int_conv conv, void *data)
{
	int *i = (int *)tbl_data, vleft, err = 0;
	bool first = true;
	size_t left = *lenp;
	char *p = (char *)buffer;

	if (!tbl_data || !table->maxlen || !*lenp || (*ppos && !write)) {
		*lenp = 0;
		return 0;
	}
	vleft = table->maxlen / (int)sizeof(*i);
	if (!conv)
		conv = do_proc_dointvec_conv;

	if (write) {
		if (proc_first_pos_non_zero_ignore(ppos, table))
			goto out;
		if (left > WRITE_LIMIT)
			left = WRITE_LIMIT;
	}

	for (; left && vleft--; i++, first = false) {
		unsigned long lval;
		bool neg;

		if (write) {
			proc_skip_spaces(&p, &left);
			if (!left)
				break;
			err = proc_get_long(&p, &left, &lval, &neg, proc_wspace_sep, sizeof(proc_wspace_sep),
					    nullptr);
			if (err)
				break;
			if (conv(&neg, &lval, i, 1, data)) {
				err = -EINVAL;
				break;
			}
		} else {
			if (conv(&neg, &lval, i, 0, data)) {
				err = -EINVAL;
				break;
			}
			if (!first)
				proc_put_char(&p, &left, '\t');
			proc_put_long(&p, &left, lval, neg);
		}
	}

	if (!write && !first && left && !err)
		proc_put_char(&p, &left, '\n');
	if (write && !err && left)
		proc_skip_spaces(&p, &left);
	if (write && first)
		return err ? err : -EINVAL;
	*lenp -= left;
out:
	*ppos += (loff_t)*lenp;
	return err;
}

using uint_conv = int (*)(unsigned long *lvalp, unsigned int *valp, int write, void *data);

int do_proc_douintvec_conv(unsigned long *lvalp, unsigned int *valp, int write, void *)
{
	if (write) {
		if (*lvalp > UINT_MAX)
			return -EINVAL;
		WRITE_ONCE(*valp, (unsigned int)*lvalp);
	} else {
		*lvalp = READ_ONCE(*valp);
	}
	return 0;
}

int do_proc_douintvec(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos,
		      uint_conv conv, void *data)
{
	unsigned int *i = (unsigned int *)table->data;
	char *p = (char *)buffer;
	size_t left = *lenp;

	if (!i || !table->maxlen || !*lenp || (*ppos && !write)) {
		*lenp = 0;
		return 0;
	}
	/* One value per file. */
	if (table->maxlen != (int)sizeof(unsigned int))
		return -EINVAL;
	if (!conv)
		conv = do_proc_douintvec_conv;

	if (write) {
		unsigned long lval;
		bool neg;

		if (proc_first_pos_non_zero_ignore(ppos, table))
			goto out;
		if (left > WRITE_LIMIT)
			left = WRITE_LIMIT;
		proc_skip_spaces(&p, &left);
		if (!left)
			return -EINVAL;
		int err = proc_get_long(&p, &left, &lval, &neg, proc_wspace_sep, sizeof(proc_wspace_sep),
					nullptr);
		if (err || neg)
			return -EINVAL;
		if (conv(&lval, i, 1, data))
			return -EINVAL;
		/* The whole input counts as consumed. */
	} else {
		unsigned long lval;
		if (conv(&lval, i, 0, data))
			return -EINVAL;
		proc_put_long(&p, &left, lval, false);
		proc_put_char(&p, &left, '\n');
		*lenp -= left;
	}
out:
	*ppos += (loff_t)*lenp;
	return 0;
}

struct do_proc_dointvec_minmax_conv_param {
	int *min;
	int *max;
};

int do_proc_dointvec_minmax_conv(bool *negp, unsigned long *lvalp, int *valp, int write, void *data)
{
	auto *param = (struct do_proc_dointvec_minmax_conv_param *)data;
	int tmp;
	int ret = do_proc_dointvec_conv(negp, lvalp, write ? &tmp : valp, write, nullptr);
	if (ret)
		return ret;
	if (write) {
		if ((param->min && *param->min > tmp) || (param->max && *param->max < tmp))
			return -EINVAL;
		WRITE_ONCE(*valp, tmp);
	}
	return 0;
}

struct do_proc_douintvec_minmax_conv_param {
	unsigned int *min;
	unsigned int *max;
};

int do_proc_douintvec_minmax_conv(unsigned long *lvalp, unsigned int *valp, int write, void *data)
{
	auto *param = (struct do_proc_douintvec_minmax_conv_param *)data;
	unsigned int tmp;
	int ret = do_proc_douintvec_conv(lvalp, write ? &tmp : valp, write, nullptr);
	if (ret)
		return ret;
	if (write) {
		if ((param->min && *param->min > tmp) || (param->max && *param->max < tmp))
			return -ERANGE;
		WRITE_ONCE(*valp, tmp);
	}
	return 0;
}

int do_proc_dobool_conv(bool *negp, unsigned long *lvalp, int *valp, int write, void *)
{
	bool *slot = (bool *)valp;
	if (write) {
		*slot = *lvalp != 0 || *negp;
	} else {
		*lvalp = *slot ? 1 : 0;
		*negp = false;
	}
	return 0;
}

int do_proc_dointvec_jiffies_conv(bool *negp, unsigned long *lvalp, int *valp, int write, void *)
{
	if (write) {
		if (*lvalp > (unsigned long)(INT_MAX / HZ))
			return 1;
		*valp = *negp ? -(int)(*lvalp * HZ) : (int)(*lvalp * HZ);
	} else {
		int val = *valp;
		unsigned long lval;
		if (val < 0) {
			*negp = true;
			lval = -(unsigned long)val;
		} else {
			*negp = false;
			lval = (unsigned long)val;
		}
		*lvalp = lval / HZ;
	}
	return 0;
}

constexpr unsigned long USERHZ_WRITE_LIMIT = 3074457345618258600UL;
/* The tick rate is a whole multiple of the user tick rate. */
static_assert(HZ % USER_HZ == 0);

int do_proc_dointvec_userhz_jiffies_conv(bool *negp, unsigned long *lvalp, int *valp, int write, void *)
{
	if (write) {
		if (*lvalp > USERHZ_WRITE_LIMIT)
			return 1;
		unsigned long j = *lvalp * (HZ / USER_HZ);
		*valp = *negp ? -(int)j : (int)j;
	} else {
		int val = *valp;
		unsigned long lval;
		if (val < 0) {
			*negp = true;
			lval = -(unsigned long)val;
		} else {
			*negp = false;
			lval = (unsigned long)val;
		}
		*lvalp = lval / (HZ / USER_HZ);
	}
	return 0;
}

int do_proc_dointvec_ms_jiffies_conv(bool *negp, unsigned long *lvalp, int *valp, int write, void *)
{
	if (write) {
		/* Rounded up, so that a non-zero time never becomes 0 ticks. */
		unsigned long long jif = ((unsigned long long)*lvalp * HZ + 999) / 1000;
		if (jif > (unsigned long long)INT_MAX)
			return 1;
		*valp = *negp ? -(int)jif : (int)jif;
	} else {
		int val = *valp;
		unsigned long lval;
		if (val < 0) {
			*negp = true;
			lval = -(unsigned long)val;
		} else {
			*negp = false;
			lval = (unsigned long)val;
		}
		*lvalp = jiffies_to_msecs(lval);
	}
	return 0;
}

int __do_proc_doulongvec_minmax(void *data, struct ctl_table *table, int write, void *buffer, size_t *lenp,
				loff_t *ppos, unsigned long convmul, unsigned long convdiv)
{
	unsigned long *i, *min, *max;
	int vleft, err = 0;
	bool first = true;
	size_t left = *lenp;
	char *p = (char *)buffer;

	if (!data || !table->maxlen || !*lenp || (*ppos && !write)) {
		*lenp = 0;
		return 0;
	}
	i = (unsigned long *)data;
	min = (unsigned long *)table->extra1;
	max = (unsigned long *)table->extra2;
	vleft = table->maxlen / (int)sizeof(unsigned long);

	if (write) {
		if (proc_first_pos_non_zero_ignore(ppos, table))
			goto out;
		if (left > WRITE_LIMIT)
			left = WRITE_LIMIT;
	}

	for (; left && vleft--; i++, first = false) {
		unsigned long val;

		if (write) {
			bool neg;
			proc_skip_spaces(&p, &left);
			if (!left)
				break;
			err = proc_get_long(&p, &left, &val, &neg, proc_wspace_sep, sizeof(proc_wspace_sep),
					    nullptr);
			if (err || neg) {
				err = -EINVAL;
				break;
			}
			val = val * convmul / convdiv;
			if ((min && val < *min) || (max && val > *max)) {
				err = -EINVAL;
				break;
			}
			WRITE_ONCE(*i, val);
		} else {
			val = convdiv * READ_ONCE(*i) / convmul;
			if (!first)
				proc_put_char(&p, &left, '\t');
			proc_put_long(&p, &left, val, false);
		}
	}

	if (!write && !first && left && !err)
		proc_put_char(&p, &left, '\n');
	if (write && !err)
		proc_skip_spaces(&p, &left);
	if (write && first)
		return err ? err : -EINVAL;
	*lenp -= left;
out:
	*ppos += (loff_t)*lenp;
	return err;
}
} // namespace

int proc_dostring(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	if (write && *ppos && sysctl_writes_strict == SYSCTL_WRITES_WARN)
		proc_first_pos_non_zero_ignore(ppos, table);
	return _proc_do_string((char *)table->data, table->maxlen, write, (char *)buffer, lenp, ppos);
}

int proc_dobool(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	return __do_proc_dointvec(table->data, table, write, buffer, lenp, ppos, do_proc_dobool_conv, nullptr);
}

int proc_dointvec(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	return __do_proc_dointvec(table->data, table, write, buffer, lenp, ppos, nullptr, nullptr);
}

int proc_douintvec(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	return do_proc_douintvec(table, write, buffer, lenp, ppos, do_proc_douintvec_conv, nullptr);
}

int proc_dointvec_minmax(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	struct do_proc_dointvec_minmax_conv_param param = {
		.min = (int *)table->extra1,
		.max = (int *)table->extra2,
	};
	return __do_proc_dointvec(table->data, table, write, buffer, lenp, ppos, do_proc_dointvec_minmax_conv,
				  &param);
}

int proc_douintvec_minmax(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	struct do_proc_douintvec_minmax_conv_param param = {
		.min = (unsigned int *)table->extra1,
		.max = (unsigned int *)table->extra2,
	};
	int ret = do_proc_douintvec(table, write, buffer, lenp, ppos, do_proc_douintvec_minmax_conv, &param);
	/* Out-of-bounds values are refused like every other bad value. */
	return ret == -ERANGE ? -EINVAL : ret;
}

int proc_dou8vec_minmax(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	struct ctl_table tmp;
	unsigned int min = 0, max = 255U, val;
	u8 *data = (u8 *)table->data;
	struct do_proc_douintvec_minmax_conv_param param = {
		.min = &min,
		.max = &max,
	};
	int res;

	if (table->maxlen != (int)sizeof(u8))
		return -EINVAL;
	if (table->extra1) {
		min = *(unsigned int *)table->extra1;
		if (min > 255U)
			return -EINVAL;
	}
	if (table->extra2) {
		max = *(unsigned int *)table->extra2;
		if (max > 255U)
			return -EINVAL;
	}
	tmp = *table;
	tmp.maxlen = sizeof(val);
	tmp.data = &val;
	val = READ_ONCE(*data);
	res = do_proc_douintvec(&tmp, write, buffer, lenp, ppos, do_proc_douintvec_minmax_conv, &param);
	if (res == -ERANGE)
		res = -EINVAL;
	if (res)
		return res;
	if (write)
		WRITE_ONCE(*data, (u8)val);
	return 0;
}

int proc_dointvec_jiffies(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	return __do_proc_dointvec(table->data, table, write, buffer, lenp, ppos,
				  [](bool *n, unsigned long *l, int *v, int w, void *d) {
					  return do_proc_dointvec_jiffies_conv(n, l, v, w, d) ? -EINVAL : 0;
				  },
				  nullptr);
}

int proc_dointvec_userhz_jiffies(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	return __do_proc_dointvec(table->data, table, write, buffer, lenp, ppos,
				  [](bool *n, unsigned long *l, int *v, int w, void *d) {
					  return do_proc_dointvec_userhz_jiffies_conv(n, l, v, w, d) ? -EINVAL : 0;
				  },
				  nullptr);
}

int proc_dointvec_ms_jiffies(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	return __do_proc_dointvec(table->data, table, write, buffer, lenp, ppos,
				  [](bool *n, unsigned long *l, int *v, int w, void *d) {
					  return do_proc_dointvec_ms_jiffies_conv(n, l, v, w, d) ? -EINVAL : 0;
				  },
				  nullptr);
}

int proc_doulongvec_minmax(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	return __do_proc_doulongvec_minmax(table->data, table, write, buffer, lenp, ppos, 1, 1);
}

int proc_doulongvec_ms_jiffies_minmax(struct ctl_table *table, int write, void *buffer, size_t *lenp,
				      loff_t *ppos)
{
	return __do_proc_doulongvec_minmax(table->data, table, write, buffer, lenp, ppos, HZ, 1000);
}

int proc_dointvec_minmax_sysadmin(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	if (write && !capable(CAP_SYS_ADMIN))
		return -EPERM;
	return proc_dointvec_minmax(table, write, buffer, lenp, ppos);
}

int proc_dointvec_minmax_warn_RT_change(struct ctl_table *table, int write, void *buffer, size_t *lenp,
					loff_t *ppos)
{
	return proc_dointvec_minmax(table, write, buffer, lenp, ppos);
}

int proc_do_large_bitmap(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	int err = 0;
	size_t left = *lenp;
	unsigned long bitmap_len = (unsigned long)table->maxlen;
	unsigned long *bitmap = *(unsigned long **)table->data;
	unsigned long *tmp_bitmap = nullptr;
	char tr_a[] = { '-', ',', '\n' }, tr_b[] = { ',', '\n', 0 }, c;
	char *p = (char *)buffer;

	if (!bitmap || !bitmap_len || !left || (*ppos && !write)) {
		*lenp = 0;
		return 0;
	}

	if (write) {
		if (left > WRITE_LIMIT)
			left = WRITE_LIMIT;
		tmp_bitmap = bitmap_zalloc((unsigned int)bitmap_len, GFP_KERNEL);
		if (!tmp_bitmap)
			return -ENOMEM;
		proc_skip_char(&p, &left, '\n');
		while (!err && left) {
			unsigned long val_a, val_b;
			bool neg;
			size_t saved_left;

			/* In case we stop parsing mid-number, we can reset. */
			saved_left = left;
			c = 0;
			err = proc_get_long(&p, &left, &val_a, &neg, tr_a, sizeof(tr_a), &c);
			/* A number cut off at the buffer's end of a continued write
			 * is an error only when it does not end the input. */
			if (err)
				break;
			if (val_a >= bitmap_len || neg) {
				err = -EINVAL;
				break;
			}
			val_b = val_a;
			if (left) {
				p++;
				left--;
			}
			if (c == '-') {
				c = 0;
				err = proc_get_long(&p, &left, &val_b, &neg, tr_b, sizeof(tr_b), &c);
				if (err)
					break;
				if (val_b >= bitmap_len || neg || val_a > val_b) {
					err = -EINVAL;
					break;
				}
				if (left) {
					p++;
					left--;
				}
			}
			bitmap_set(tmp_bitmap, (unsigned int)val_a, (unsigned int)(val_b - val_a + 1));
			proc_skip_char(&p, &left, '\n');
			(void)saved_left;
		}
	} else {
		unsigned long bit_a, bit_b = 0;
		bool first = true;

		while (left) {
			bit_a = find_next_bit(bitmap, bitmap_len, bit_b);
			if (bit_a >= bitmap_len)
				break;
			bit_b = find_next_zero_bit(bitmap, bitmap_len, bit_a + 1) - 1;
			if (!first)
				proc_put_char(&p, &left, ',');
			proc_put_long(&p, &left, bit_a, false);
			if (bit_a != bit_b) {
				proc_put_char(&p, &left, '-');
				proc_put_long(&p, &left, bit_b, false);
			}
			first = false;
			bit_b++;
		}
		proc_put_char(&p, &left, '\n');
	}

	if (!err) {
		if (write) {
			if (*ppos)
				bitmap_or(bitmap, bitmap, tmp_bitmap, (unsigned int)bitmap_len);
			else
				bitmap_copy(bitmap, tmp_bitmap, (unsigned int)bitmap_len);
		}
		*lenp -= left;
		*ppos += (loff_t)*lenp;
	}
	bitmap_free(tmp_bitmap);
	return err;
}

