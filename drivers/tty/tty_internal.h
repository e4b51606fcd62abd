/* What the files of the tty core share among themselves and nobody else:
 * the file-operation tables, the console redirection, the open-count
 * check and the final release steps. */
#pragma once

#include <vemar/tty.h>
#include <vemar/bug.h>
#include <vemar/init.h>
#include <vemar/kstrtox.h>
#include <vemar/pid.h>
#include <vemar/printk.h>
#include <vemar/sched.h>
#include <vemar/signal_group.h>
#include <vemar/signal.h>
#include <vemar/sprintf.h>

struct task_struct;

#define tty_msg(fn, tty, f, ...) fn("%s %s: " f, tty_driver_name(tty), tty_name(tty), ##__VA_ARGS__)
#define tty_err(tty, f, ...) tty_msg(pr_err, tty, f, ##__VA_ARGS__)
#define tty_warn(tty, f, ...) tty_msg(pr_warn, tty, f, ##__VA_ARGS__)
#define tty_notice(tty, f, ...) tty_msg(pr_notice, tty, f, ##__VA_ARGS__)
#define tty_info(tty, f, ...) tty_msg(pr_info, tty, f, ##__VA_ARGS__)

__BEGIN_DECLS
extern const struct file_operations tty_fops;
extern const struct file_operations console_fops;
extern const struct file_operations hung_up_tty_fops;
extern spinlock_t redirect_lock;
extern struct file *redirect;

int tty_open(struct inode *inode, struct file *filp);
int tty_check_count(struct tty_struct *tty, const char *routine);
void release_tty(struct tty_struct *tty, int idx);
ssize_t redirected_tty_write(struct kiocb *iocb, struct iov_iter *iter);
void __tty_hangup(struct tty_struct *tty, int exit_session);
void tty_vhangup_work(struct work_item *work);
void do_SAK_work(struct work_item *work);
void __proc_set_tty(struct tty_struct *tty);
void proc_set_tty(struct tty_struct *tty);
int tty_sigpending_blocked_or_ignored(int sig);
void tty_write_unlock(struct tty_struct *tty);
int tty_write_lock(struct tty_struct *tty, bool ndelay);
int tioccons(struct file *file);
struct device *tty_class_node_create(dev_t devt, const char *name);
void tty_signal_pgrp(struct tty_struct *tty, int sig);
__END_DECLS
