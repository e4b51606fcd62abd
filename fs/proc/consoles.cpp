/* /proc/consoles: the registered consoles in list order, each with what it
 * can do (read, write, unblank), its flags as letters and, when it has a
 * terminal device, that device's number.  The console lock is held from
 * the start to the stop of each read chunk. */
#include "internal.h"
#include <vemar/seq_file.h>
#include <vemar/console.h>
#include <vemar/tty.h>
#include <vemar/init.h>

namespace {
/* Flag letters in the order they are shown; an absent flag is a space. */
constexpr struct {
	s16 flag;
	char name;
} con_flags[] = {
	{ CONSOLE_FLAG_ENABLED, 'E' }, { CONSOLE_FLAG_PRIMARY, 'C' }, { CONSOLE_FLAG_BOOT, 'B' },
	{ CONSOLE_FLAG_REPLAY, 'p' },  { CONSOLE_FLAG_BRAILLE, 'b' }, { CONSOLE_FLAG_ANYTIME, 'a' },
};
constexpr size_t NAME_COLUMN = 20;

int show_console_dev(struct seq_file *m, void *v)
{
	struct console *con = (struct console *)v;
	char flags[sizeof(con_flags) / sizeof(con_flags[0]) + 1];
	size_t i = 0;
	for (const auto &f : con_flags)
		flags[i++] = (con->flags & f.flag) ? f.name : ' ';
	flags[i] = 0;

	seq_setwidth(m, NAME_COLUMN);
	seq_printf(m, "%s%d", con->name, con->index);
	seq_pad(m, ' ');
	seq_printf(m, "%c%c%c (%s)", con->read ? 'R' : '-', con->write ? 'W' : '-', con->unblank ? 'U' : '-', flags);
	if (con->device) {
		int index = 0;
		struct tty_driver *driver = con->device(con, &index);
		if (driver)
			seq_printf(m, " %4d:%d", driver->major, driver->minor_start + index);
	}
	seq_putc(m, '\n');
	return 0;
}

void *c_start(struct seq_file *, loff_t *pos)
{
	struct console *con;
	loff_t off = 0;
	console_lock();
	for_each_console(con)
		if (off++ == *pos)
			break;
	return con;
}

void *c_next(struct seq_file *, void *v, loff_t *pos)
{
	++*pos;
	return ((struct console *)v)->next;
}

void c_stop(struct seq_file *, void *) { console_unlock(); }

const struct seq_operations consoles_op = {
	.start = c_start,
	.stop = c_stop,
	.next = c_next,
	.show = show_console_dev,
};
} // namespace

extern "C" int __init proc_consoles_init(void)
{
	proc_create_seq("consoles", 0, nullptr, &consoles_op);
	return 0;
}
fs_initcall(proc_consoles_init);
