/* Command-line overrides of identification-register fields, parsed before
 * start_kernel from the device tree's bootargs: the words
 * "<set>.<field>=<value>" and their aliases ("arm64.nobti", ...) force a
 * field down in the sanitised view (cpufeature.cpp), which drops unsafe
 * ones.  The hypervisor stub reads ID_AA64MMFR1's record with the MMU
 * off, so each record is cleaned to the point of coherency at the end. */
#include <asm/cacheflush.h>
#include <asm/cpufeature.h>
#include <vemar/kstrtox.h>
#include <vemar/moduleparam.h>
#include <vemar/of_fdt.h>
#include <vemar/sprintf.h>
#include <vemar/string.h>
#include <libfdt.h>

namespace {

struct ftr_set_field {
	const char *name;
	unsigned int shift;
	bool (*filter)(u64 v);
};

struct ftr_set_desc {
	const char *name;
	struct idreg_override *override;
	const ftr_set_field *fields;
};

/* "vh=0" cannot be honoured by a kernel already running at EL2 (VHE). */
bool mmfr1_vh_filter(u64 v)
{
	u64 el;
	__asm__("mrs %0, CurrentEL" : "=r"(el));
	return !(el == 8 && v == 0);
}

const ftr_set_field mmfr1_fields[] = { { "vh", 8, mmfr1_vh_filter }, {} };
const ftr_set_field pfr1_fields[] = { { "bt", 0, nullptr }, { "mte", 8, nullptr }, {} };
const ftr_set_field isar1_fields[] = {
	{ "gpi", 28, nullptr }, { "gpa", 24, nullptr }, { "api", 8, nullptr }, { "apa", 4, nullptr }, {},
};
const ftr_set_field kaslr_fields[] = { { "disabled", 0, nullptr }, {} };

const ftr_set_desc regs[] = {
	{ "id_aa64mmfr1", &id_aa64mmfr1_override, mmfr1_fields },
	{ "id_aa64pfr1", &id_aa64pfr1_override, pfr1_fields },
	{ "id_aa64isar1", &id_aa64isar1_override, isar1_fields },
	{ "kaslr", nullptr, kaslr_fields },
};

struct alias {
	const char *alias;
	const char *feature;
};
const alias aliases[] = {
	{ "kvm-arm.mode=nvhe", "id_aa64mmfr1.vh=0" },
	{ "kvm-arm.mode=protected", "id_aa64mmfr1.vh=0" },
	{ "arm64.nobti", "id_aa64pfr1.bt=0" },
	{ "arm64.nopauth", "id_aa64isar1.gpi=0 id_aa64isar1.gpa=0 id_aa64isar1.api=0 id_aa64isar1.apa=0" },
	{ "arm64.nomte", "id_aa64pfr1.mte=0" },
	{ "nokaslr", "kaslr.disabled=1" },
};

constexpr size_t FTR_DESC_NAME_LEN = 20;
constexpr size_t FTR_DESC_FIELD_LEN = 10;
constexpr size_t CMDLINE_WORD = 256;

void match_options(const char *cmdline)
{
	for (const ftr_set_desc &setr : regs) {
		const ftr_set_desc *set = &setr;
		if (!set->override)
			continue;
		for (const ftr_set_field *f = set->fields; f->name; f++) {
			char opt[FTR_DESC_NAME_LEN + FTR_DESC_FIELD_LEN + 2];
			snprintf(opt, sizeof(opt), "%s.%s=", set->name, f->name);
			size_t len = strlen(opt);
			if (!parameqn(cmdline, opt, len))
				continue;
			unsigned long long v;
			if (kstrtoull(cmdline + len, 0, &v))
				continue;
			u64 mask = 0xfULL << f->shift;
			if (f->filter && !f->filter(v)) {
				/* Marked impossible: val set, mask clear. */
				set->override->val |= mask;
				set->override->mask &= ~mask;
				continue;
			}
			set->override->val &= ~mask;
			set->override->val |= (v << f->shift) & mask;
			set->override->mask |= mask;
			return;
		}
	}
}

const char *skip_spaces(const char *s)
{
	while (*s == ' ' || *s == '\t' || *s == '\n')
		s++;
	return s;
}

void __parse_cmdline(const char *cmdline, bool parse_aliases)
{
	for (;;) {
		char buf[CMDLINE_WORD];
		cmdline = skip_spaces(cmdline);
		size_t len;
		for (len = 0; cmdline[len] && cmdline[len] != ' ' && cmdline[len] != '\t' && cmdline[len] != '\n' &&
			      len < sizeof(buf) - 1;
		     len++)
			buf[len] = cmdline[len];
		if (!len)
			return;
		buf[len] = 0;
		if (strcmp(buf, "--") == 0)
			return;
		cmdline += len;
		match_options(buf);
		for (const alias &a : aliases) {
			if (!parse_aliases || !parameq(buf, a.alias))
				continue;
			__parse_cmdline(a.feature, false);
		}
	}
}

void parse_cmdline(void)
{
	const void *fdt = get_early_fdt_ptr();
	const char *prop = nullptr;
	if (fdt) {
		int node = fdt_path_offset(fdt, "/chosen");
		if (node >= 0)
			prop = (const char *)fdt_getprop(fdt, node, "bootargs", nullptr);
	}
	/* No tree, node or property: the built-in command line, empty here. */
	if (!prop || !prop[0])
		prop = "";
	__parse_cmdline(prop, true);
}

} // namespace

void init_feature_override(void)
{
	for (const ftr_set_desc &setr : regs) {
		const ftr_set_desc *set = &setr;
		if (set->override) {
			set->override->val = 0;
			set->override->mask = 0;
		}
	}
	parse_cmdline();
	for (const ftr_set_desc &setr : regs) {
		const ftr_set_desc *set = &setr;
		if (set->override)
			dcache_clean_inval_poc((unsigned long)set->override,
					       (unsigned long)set->override + sizeof(*set->override));
	}
}
