/* The "#!" format: a file whose first line names an interpreter.  The
 * argument list becomes interpreter, [its one argument], script path,
 * then the caller's argv[1] onwards, and the exec goes on with the
 * interpreter as the file to load. */
#include <vemar/binfmts.h>
#include <vemar/file.h>
#include <vemar/err.h>
#include <vemar/errno.h>
#include <vemar/init.h>

namespace {

int load_script(struct bprm *bprm)
{
	struct script_line line;
	int retval = script_parse_header(bprm->buf, BINPRM_BUF_SIZE, &line);
	if (retval)
		return retval;
	/* The script's name would not be reachable by the interpreter once
	 * the close-on-exec descriptor it came through is closed. */
	if (bprm->interp_flags & BINPRM_FLAGS_PATH_INACCESSIBLE)
		return -ENOENT;

	/* Both strings end inside the header: terminate them in place. */
	char *i_name = bprm->buf + (line.interp - bprm->buf);
	i_name[line.interp_len] = '\0';
	char *i_arg = nullptr;
	if (line.arg) {
		i_arg = bprm->buf + (line.arg - bprm->buf);
		i_arg[line.arg_len] = '\0';
	}

	retval = remove_arg_zero(bprm);
	if (retval)
		return retval;
	retval = copy_string_kernel(bprm->interp, bprm);
	if (retval < 0)
		return retval;
	bprm->argc++;
	if (i_arg) {
		retval = copy_string_kernel(i_arg, bprm);
		if (retval < 0)
			return retval;
		bprm->argc++;
	}
	retval = copy_string_kernel(i_name, bprm);
	if (retval < 0)
		return retval;
	bprm->argc++;
	retval = bprm_change_interp(i_name, bprm);
	if (retval < 0)
		return retval;

	struct file *file = open_exec(i_name);
	if (IS_ERR(file))
		return (int)PTR_ERR(file);
	bprm->interpreter = file;
	return 0;
}

} // namespace

struct binfmt script_format = {
	.lh = {},
	.module = nullptr,
	.load_binary = load_script,
	.load_shlib = nullptr,
	.core_dump = nullptr,
	.min_coredump = 0,
};

/* Scripts are looked at first.  The loaders register at the same initcall
 * level in link order, so this one goes to the head of the list. */
extern "C" int __init init_script_binfmt(void)
{
	insert_binfmt(&script_format);
	return 0;
}

extern "C" void exit_script_binfmt(void)
{
	unregister_binfmt(&script_format);
}

core_initcall(init_script_binfmt);
