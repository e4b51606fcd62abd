/* The return-to-user work loop, signal delivery with the restart rules,
 * and the native signal frame: its layout plan, writer and rt_sigreturn.
 * Every return to user mode with one of the work flags (bits 0-6) set runs
 * do_notify_resume with everything masked; it loops until no work is left
 * and returns with everything masked again. */
#include <vemar/errno.h>
#include <vemar/init.h>
#include <vemar/bug.h>
#include <vemar/sched.h>
#include <vemar/signal.h>
#include <vemar/string.h>
#include <vemar/syscalls.h>
#include <vemar/task_work.h>
#include <vemar/security.h>
#include <vemar/uaccess.h>
#include <vemar/mm_space.h>
#include <asm/debug-monitors.h>
#include <asm/exception.h>
#include <asm/fpsimd.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/signal.h>
#include <asm/traps.h>
#include <asm/vdso.h>
#include <vemar/rseq.h>

#define SEGV_MTEAERR 8

__BEGIN_DECLS
/* Not built: no task can hit a user probe. */
void uprobe_notify_resume(struct pt_regs *regs) __weak;
__END_DECLS

/* Interim until the signal core is linked in: its calls are weak here, and
 * while get_signal is absent nothing can be queued, delivered or returned
 * from (do_signal drops the pending flags, rt_sigreturn is a bad frame). */
#pragma weak get_signal
#pragma weak signal_setup_done
#pragma weak __set_current_blocked
#pragma weak set_current_blocked
#pragma weak __save_altstack
#pragma weak restore_altstack
#pragma weak copy_siginfo_to_user
#pragma weak send_sig_fault

namespace {
inline bool signal_core_linked()
{
	return get_signal != nullptr;
}
} // namespace

/* ---- the native signal frame ------------------------------------------ */

namespace {

struct aarch64_ctx {
	u32 magic;
	u32 size;
};

constexpr u32 FPSIMD_MAGIC = 0x46508001, ESR_MAGIC = 0x45535201, SVE_MAGIC = 0x53564501,
	      EXTRA_MAGIC = 0x45585401;

struct fpsimd_context {
	struct aarch64_ctx head;
	u32 fpsr;
	u32 fpcr;
	__uint128_t vregs[32];
};
static_assert(sizeof(struct fpsimd_context) == 528);

struct esr_context {
	struct aarch64_ctx head;
	u64 esr;
};
static_assert(sizeof(struct esr_context) == 16);

struct extra_context {
	struct aarch64_ctx head;
	u64 datap;
	u32 size;
	u32 __reserved[3];
};
static_assert(sizeof(struct extra_context) == 32);

struct sve_context {
	struct aarch64_ctx head;
	u16 vl;
	u16 __reserved[3];
};
static_assert(sizeof(struct sve_context) == 16);

struct sigcontext {
	u64 fault_address;
	u64 regs[31];
	u64 sp;
	u64 pc;
	u64 pstate;
	u8 __reserved[4096] __aligned(16);
};

struct ucontext {
	unsigned long uc_flags;
	unsigned long uc_link;
	struct user_sigaltstack uc_stack;
	u64 uc_sigmask;
	u8 __unused[128 - sizeof(u64)];
	struct sigcontext uc_mcontext;
};

struct rt_sigframe {
	struct siginfo info;
	struct ucontext uc;
};

struct frame_record {
	u64 fp;
	u64 lr;
};

static_assert(__builtin_offsetof(struct rt_sigframe, uc) == 0x80);
static_assert(__builtin_offsetof(struct rt_sigframe, uc.uc_stack) == 0x90);
static_assert(__builtin_offsetof(struct rt_sigframe, uc.uc_sigmask) == 0xa8);
static_assert(__builtin_offsetof(struct rt_sigframe, uc.uc_mcontext) == 0x130);
static_assert(__builtin_offsetof(struct rt_sigframe, uc.uc_mcontext.regs) == 0x138);
static_assert(__builtin_offsetof(struct rt_sigframe, uc.uc_mcontext.sp) == 0x230);
static_assert(__builtin_offsetof(struct rt_sigframe, uc.uc_mcontext.pstate) == 0x240);
static_assert(__builtin_offsetof(struct rt_sigframe, uc.uc_mcontext.__reserved) == 0x250);
static_assert(sizeof(struct rt_sigframe) == 4688);

constexpr unsigned long RESERVED_START = __builtin_offsetof(struct rt_sigframe, uc.uc_mcontext.__reserved);
constexpr unsigned long RESERVED_SIZE = 4096;
constexpr unsigned long TERMINATOR_SIZE = 16;
constexpr unsigned long EXTRA_CONTEXT_SIZE = 32;
constexpr unsigned long SIGFRAME_MAXSZ = 0x10000;

inline unsigned long round16(unsigned long x)
{
	return (x + 15) & ~15UL;
}

inline unsigned long sve_sig_regs_size(unsigned int vq)
{
	return 546UL * vq;
}

inline unsigned long sve_sig_context_size(unsigned int vq)
{
	return vq ? 16 + sve_sig_regs_size(vq) : 16;
}

struct sigframe_layout {
	u64 sigframe;	/* user address of the frame */
	u64 next_frame; /* the frame record */
	unsigned long size;
	unsigned long limit;
	unsigned long fpsimd_offset;
	unsigned long esr_offset;
	unsigned long sve_offset;
	unsigned long extra_offset;
	unsigned long end_offset;
};

int __sigframe_alloc(struct sigframe_layout *user, unsigned long *offset, size_t size, bool extend)
{
	size_t padded = round16(size);
	if (padded > user->limit - user->size && !user->extra_offset && extend) {
		user->limit += EXTRA_CONTEXT_SIZE;
		int ret = __sigframe_alloc(user, &user->extra_offset, sizeof(struct extra_context), false);
		if (ret) {
			user->limit -= EXTRA_CONTEXT_SIZE;
			return ret;
		}
		/* The terminator after the extension record. */
		user->size += TERMINATOR_SIZE;
		user->limit = SIGFRAME_MAXSZ - TERMINATOR_SIZE;
	}
	if (padded > user->limit - user->size)
		return -ENOMEM;
	*offset = user->size;
	user->size += padded;
	return 0;
}

int sigframe_alloc(struct sigframe_layout *user, unsigned long *offset, size_t size)
{
	return __sigframe_alloc(user, offset, size, true);
}

int sigframe_alloc_end(struct sigframe_layout *user)
{
	/* Give back the terminator's reserved space and take it. */
	user->limit += TERMINATOR_SIZE;
	int ret = sigframe_alloc(user, &user->end_offset, sizeof(struct aarch64_ctx));
	if (ret)
		return ret;
	user->limit = user->size;
	return 0;
}

void init_user_layout(struct sigframe_layout *user)
{
	memset(user, 0, sizeof(*user));
	user->size = RESERVED_START;
	user->limit = RESERVED_START + RESERVED_SIZE - TERMINATOR_SIZE - EXTRA_CONTEXT_SIZE;
}

unsigned long sigframe_size(const struct sigframe_layout *user)
{
	unsigned long s = user->size > sizeof(struct rt_sigframe) ? user->size : sizeof(struct rt_sigframe);
	return round16(s);
}

int setup_sigframe_layout(struct sigframe_layout *user, bool add_all)
{
	int err;
	if (system_supports_fpsimd()) {
		err = sigframe_alloc(user, &user->fpsimd_offset, sizeof(struct fpsimd_context));
		if (err)
			return err;
	}
	if (add_all || current->thread.fault_code) {
		err = sigframe_alloc(user, &user->esr_offset, sizeof(struct esr_context));
		if (err)
			return err;
	}
	if (system_supports_sve()) {
		unsigned int vq = 0;
		if (add_all || (READ_ONCE(current->thread_info.flags) & (1UL << TIF_SVE)))
			vq = (add_all ? sve_max_vl : current->thread.sve_task_vl) / 16;
		err = sigframe_alloc(user, &user->sve_offset, sve_sig_context_size(vq));
		if (err)
			return err;
	}
	return sigframe_alloc_end(user);
}

void __user *apply_user_offset(const struct sigframe_layout *user, unsigned long offset)
{
	return (void __user *)(user->sigframe + offset);
}

/* Each write records its failure in err; the sequence continues. */
inline void put64(u64 v, void __user *p, int &err)
{
	err |= put_user_u64(v, p);
}

inline void put32(u32 v, void __user *p, int &err)
{
	err |= put_user_u32(v, p);
}

inline void put16(u16 v, void __user *p, int &err)
{
	/* Two-byte stores go through a full copy. */
	err |= copy_to_user(p, &v, sizeof(v)) ? -EFAULT : 0;
}

int preserve_fpsimd_context(struct fpsimd_context __user *ctx)
{
	const struct fpsimd_regs *fp = &current->thread.fpsimd_state;
	int err = copy_to_user(ctx->vregs, fp->vregs, sizeof(fp->vregs)) ? -EFAULT : 0;
	put32(fp->fpsr, &ctx->fpsr, err);
	put32(fp->fpcr, &ctx->fpcr, err);
	put32(FPSIMD_MAGIC, &ctx->head.magic, err);
	put32(sizeof(struct fpsimd_context), &ctx->head.size, err);
	return err ? -EFAULT : 0;
}

int preserve_sve_context(struct sve_context __user *ctx)
{
	unsigned int vl = current->thread.sve_task_vl;
	unsigned int vq = 0;
	if (READ_ONCE(current->thread_info.flags) & (1UL << TIF_SVE))
		vq = vl / 16;
	int err = 0;
	put32(SVE_MAGIC, &ctx->head.magic, err);
	put32((u32)round16(sve_sig_context_size(vq)), &ctx->head.size, err);
	put16((u16)vl, &ctx->vl, err);
	u16 zeros[3] = {};
	err |= copy_to_user(ctx->__reserved, zeros, sizeof(zeros)) ? -EFAULT : 0;
	if (vq && current->thread.sve_state)
		err |= copy_to_user(reinterpret_cast<u8 __user *>(ctx) + 16, current->thread.sve_state,
				    sve_sig_regs_size(vq))
			       ? -EFAULT
			       : 0;
	return err ? -EFAULT : 0;
}

int setup_sigframe(struct sigframe_layout *user, struct pt_regs *regs, const u64 *set)
{
	auto __user *sf = reinterpret_cast<struct rt_sigframe __user *>(user->sigframe);
	int err = 0;
	put64(0, &sf->uc.uc_flags, err);
	put64(0, &sf->uc.uc_link, err);
	err |= __save_altstack(&sf->uc.uc_stack, regs->sp);

	auto __user *rec = reinterpret_cast<struct frame_record __user *>(user->next_frame);
	put64(regs->regs[29], &rec->fp, err);
	put64(regs->regs[30], &rec->lr, err);

	for (int i = 0; i < 31; i++)
		put64(regs->regs[i], &sf->uc.uc_mcontext.regs[i], err);
	put64(regs->sp, &sf->uc.uc_mcontext.sp, err);
	put64(regs->pc, &sf->uc.uc_mcontext.pc, err);
	put64(regs->pstate, &sf->uc.uc_mcontext.pstate, err);
	put64(current->thread.fault_address, &sf->uc.uc_mcontext.fault_address, err);
	put64(*set, &sf->uc.uc_sigmask, err);

	if (!err && system_supports_fpsimd())
		err |= preserve_fpsimd_context(
			static_cast<struct fpsimd_context __user *>(apply_user_offset(user, user->fpsimd_offset)));
	if (!err && user->esr_offset) {
		auto __user *esr = static_cast<struct esr_context __user *>(apply_user_offset(user, user->esr_offset));
		put32(ESR_MAGIC, &esr->head.magic, err);
		put32(sizeof(*esr), &esr->head.size, err);
		put64(current->thread.fault_code, &esr->esr, err);
	}
	if (!err && system_supports_sve() && user->sve_offset)
		err |= preserve_sve_context(
			static_cast<struct sve_context __user *>(apply_user_offset(user, user->sve_offset)));
	if (!err && user->extra_offset) {
		auto __user *extra =
			static_cast<struct extra_context __user *>(apply_user_offset(user, user->extra_offset));
		u64 datap = (u64)extra + sizeof(*extra) + TERMINATOR_SIZE;
		u64 extra_size = user->sigframe + round16(user->size) - datap;
		put32(EXTRA_MAGIC, &extra->head.magic, err);
		put32(sizeof(*extra), &extra->head.size, err);
		put64(datap, &extra->datap, err);
		put32((u32)extra_size, &extra->size, err);
		auto __user *term = reinterpret_cast<struct aarch64_ctx __user *>((u64)extra + sizeof(*extra));
		put32(0, &term->magic, err);
		put32(0, &term->size, err);
	}
	if (!err) {
		auto __user *end = static_cast<struct aarch64_ctx __user *>(apply_user_offset(user, user->end_offset));
		put32(0, &end->magic, err);
		put32(0, &end->size, err);
	}
	return err;
}

int get_sigframe(struct sigframe_layout *user, struct ksignal *ksig, struct pt_regs *regs)
{
	init_user_layout(user);
	int err = setup_sigframe_layout(user, false);
	if (err)
		return err;
	unsigned long sp = sigsp(regs->sp, ksig);
	/* The frame record sits directly above the frame. */
	sp = ((sp - sizeof(struct frame_record)) & ~15UL);
	user->next_frame = sp;
	sp -= sigframe_size(user);
	user->sigframe = sp;
	if (!access_ok((void __user *)user->sigframe, user->next_frame + sizeof(struct frame_record) - sp))
		return -EFAULT;
	return 0;
}

void setup_return(struct pt_regs *regs, struct sig_action *ka, struct sigframe_layout *user, int usig)
{
	regs->regs[0] = (u64)usig;
	regs->sp = user->sigframe;
	regs->regs[29] = user->next_frame;
	regs->pc = (u64)ka->handler;
	/* No branch-target identification: BTYPE stays as it is. */
	regs->pstate &= ~(u64)PSR_TCO_BIT;
	if (ka->flags & SA_RESTORER)
		regs->regs[30] = (u64)ka->restorer;
	else
		regs->regs[30] = VDSO_SYMBOL(current->mm->context.vdso, __kernel_rt_sigreturn);
}

/* ---- rt_sigreturn ---------------------------------------------------------- */

struct user_ctxs {
	struct fpsimd_context __user *fpsimd;
	struct sve_context __user *sve;
};

int parse_user_sigframe(struct user_ctxs *user, struct rt_sigframe __user *sf)
{
	u8 __user *base = sf->uc.uc_mcontext.__reserved;
	size_t offset = 0, limit = RESERVED_SIZE;
	bool have_extra = false;
	user->fpsimd = nullptr;
	user->sve = nullptr;
	if ((unsigned long)base % 16)
		return -EINVAL;
	for (;;) {
		auto __user *head = reinterpret_cast<struct aarch64_ctx __user *>(base + offset);
		u32 magic, size;
		if (limit - offset < sizeof(*head))
			return -EINVAL;
		if (offset % 16)
			return -EINVAL;
		if (get_user_u32(&magic, &head->magic) || get_user_u32(&size, &head->size))
			return -EFAULT;
		if (size > limit - offset)
			return -EINVAL;
		switch (magic) {
		case 0:
			if (size)
				return -EINVAL;
			return 0;
		case FPSIMD_MAGIC:
			if (!system_supports_fpsimd() || user->fpsimd || size < sizeof(struct fpsimd_context))
				return -EINVAL;
			user->fpsimd = reinterpret_cast<struct fpsimd_context __user *>(head);
			break;
		case ESR_MAGIC:
			if (size < sizeof(struct aarch64_ctx))
				return -EINVAL;
			break;
		case SVE_MAGIC:
			if (!system_supports_sve() || user->sve || size < sizeof(struct sve_context))
				return -EINVAL;
			user->sve = reinterpret_cast<struct sve_context __user *>(head);
			break;
		case EXTRA_MAGIC: {
			if (have_extra || size < sizeof(struct extra_context))
				return -EINVAL;
			auto __user *extra = reinterpret_cast<struct extra_context __user *>(head);
			u64 datap;
			u32 extra_size;
			if (get_user_u64(&datap, &extra->datap) || get_user_u32(&extra_size, &extra->size))
				return -EFAULT;
			if (limit - offset - size < TERMINATOR_SIZE)
				return -EINVAL;
			/* The terminator right after the extension record. */
			auto __user *end = reinterpret_cast<struct aarch64_ctx __user *>(base + offset + size);
			u32 end_magic, end_size;
			if (get_user_u32(&end_magic, &end->magic) || get_user_u32(&end_size, &end->size))
				return -EFAULT;
			if (end_magic || end_size)
				return -EINVAL;
			if (datap % 16 || extra_size % 16)
				return -EINVAL;
			if (datap != (u64)(base + offset + size + TERMINATOR_SIZE))
				return -EINVAL;
			if ((long)extra_size > (long)((u64)sf + SIGFRAME_MAXSZ - datap))
				return -EINVAL;
			if (!access_ok((void __user *)datap, extra_size))
				return -EFAULT;
			if (extra_size < sizeof(struct aarch64_ctx))
				return -EINVAL;
			have_extra = true;
			base = reinterpret_cast<u8 __user *>(datap);
			limit = extra_size;
			offset = 0;
			continue;
		}
		default:
			return -EINVAL;
		}
		offset += size;
		if (limit - offset < sizeof(struct aarch64_ctx) || offset % 16)
			return -EINVAL;
	}
}

int read_fpsimd_record(const struct fpsimd_context __user *ctx, struct fpsimd_regs *fp)
{
	int err = copy_from_user(fp->vregs, ctx->vregs, sizeof(fp->vregs)) ? -EFAULT : 0;
	err |= get_user_u32(&fp->fpsr, &ctx->fpsr);
	err |= get_user_u32(&fp->fpcr, &ctx->fpcr);
	return err ? -EFAULT : 0;
}

void clear_sve_flag()
{
	__atomic_fetch_and(&current->thread_info.flags, ~(1UL << TIF_SVE), __ATOMIC_RELAXED);
}

int restore_fpsimd_context(const struct fpsimd_context __user *ctx)
{
	u32 magic, size;
	if (get_user_u32(&magic, &ctx->head.magic) || get_user_u32(&size, &ctx->head.size))
		return -EFAULT;
	if (magic != FPSIMD_MAGIC || size != sizeof(struct fpsimd_context))
		return -EINVAL;
	struct fpsimd_regs fp = {};
	int err = read_fpsimd_record(ctx, &fp);
	clear_sve_flag();
	if (err)
		return -EFAULT;
	fpsimd_update_current_state(&fp);
	return 0;
}

int restore_sve_fpsimd_context(struct user_ctxs *user)
{
	struct sve_context sve;
	if (copy_from_user(&sve, user->sve, sizeof(sve)))
		return -EFAULT;
	if (sve.vl != current->thread.sve_task_vl)
		return -EINVAL;
	unsigned int vq = sve.vl / 16;
	if (sve.head.size <= sizeof(sve)) {
		clear_sve_flag();
	} else {
		if (sve.head.size < sve_sig_context_size(vq))
			return -EINVAL;
		/* Detach first: a switch in between must not write the old
		 * registers over the new state. */
		fpsimd_flush_task_state(current);
		if (!sve_alloc(current)) {
			clear_sve_flag();
			return -ENOMEM;
		}
		if (copy_from_user(current->thread.sve_state, reinterpret_cast<const u8 __user *>(user->sve) + 16,
				   sve_sig_regs_size(vq)))
			return -EFAULT;
		__atomic_fetch_or(&current->thread_info.flags, 1UL << TIF_SVE, __ATOMIC_RELAXED);
	}
	struct fpsimd_regs fp = {};
	if (read_fpsimd_record(user->fpsimd, &fp))
		return -EFAULT;
	fpsimd_update_current_state(&fp);
	return 0;
}

int restore_sigframe(struct pt_regs *regs, struct rt_sigframe __user *sf)
{
	u64 set;
	int err = get_user_u64(&set, &sf->uc.uc_sigmask);
	if (!err)
		set_current_blocked(&set);
	for (int i = 0; i < 31; i++)
		err |= get_user_u64(&regs->regs[i], &sf->uc.uc_mcontext.regs[i]);
	err |= get_user_u64(&regs->sp, &sf->uc.uc_mcontext.sp);
	err |= get_user_u64(&regs->pc, &sf->uc.uc_mcontext.pc);
	err |= get_user_u64(&regs->pstate, &sf->uc.uc_mcontext.pstate);
	/* Not a restartable call to the exit path. */
	regs->syscall_nr = NO_SYSCALL;
	if (err == 0 && !valid_user_regs(&regs->user_regs, current))
		err = -EINVAL;
	struct user_ctxs user;
	if (err == 0)
		err = parse_user_sigframe(&user, sf);
	if (err == 0 && system_supports_fpsimd()) {
		if (!user.fpsimd)
			return -EINVAL;
		if (user.sve) {
			if (!system_supports_sve())
				return -EINVAL;
			err = restore_sve_fpsimd_context(&user);
		} else {
			err = restore_fpsimd_context(user.fpsimd);
		}
	}
	return err;
}

} // namespace

extern "C" int setup_rt_frame(int usig, struct ksignal *ksig, const u64 *set, struct pt_regs *regs)
{
	struct sigframe_layout user;
	fpsimd_signal_preserve_current_state();
	if (get_sigframe(&user, ksig, regs))
		return 1;
	auto __user *frame = reinterpret_cast<struct rt_sigframe __user *>(user.sigframe);
	int err = setup_sigframe(&user, regs, set);
	if (err == 0) {
		setup_return(regs, &ksig->ka, &user, usig);
		if (ksig->ka.flags & SA_SIGINFO) {
			err |= copy_siginfo_to_user(&frame->info, &ksig->info);
			regs->regs[1] = (u64)&frame->info;
			regs->regs[2] = (u64)&frame->uc;
		}
	}
	return err;
}

SYSCALL_DEFINE0(rt_sigreturn)
{
	struct pt_regs *regs = current_pt_regs();
	current->restart_block.fn = do_no_restart_syscall;
	auto __user *frame = reinterpret_cast<struct rt_sigframe __user *>(regs->sp);
	if (!signal_core_linked())
		goto badframe;
	if (regs->sp & 15)
		goto badframe;
	if (!access_ok(frame, sizeof(*frame)))
		goto badframe;
	if (restore_sigframe(regs, frame))
		goto badframe;
	if (restore_altstack(&frame->uc.uc_stack))
		goto badframe;
	return (long)regs->regs[0];
badframe:
	arm64_notify_segfault(regs->sp);
	return 0;
}

/* The smallest stack a handler's frame fits on: the largest frame this
 * system can build, its frame record and alignment slack. */
unsigned long signal_minsigstksz;

extern "C" int __init minsigstksz_setup(void)
{
	struct sigframe_layout user;
	init_user_layout(&user);
	if (WARN_ON(setup_sigframe_layout(&user, true)))
		return 0;
	signal_minsigstksz = sigframe_size(&user) + round16(sizeof(struct frame_record)) + 16;
	return 0;
}
arch_initcall(minsigstksz_setup);

/* ---- delivery and the restart rules ------------------------------------ */

namespace {

inline bool thread_flag(int bit)
{
	return READ_ONCE(current->thread_info.flags) & (1UL << bit);
}

void handle_signal(struct ksignal *ksig, struct pt_regs *regs)
{
	u64 *oldset = sigmask_to_save();
	int failed;
	/* Out of a restartable sequence before the frame records the pc. */
	rseq_signal_deliver(ksig, regs);
	if (thread_flag(TIF_32BIT))
		failed = 1; /* no 32-bit frames: such a task cannot take a handler */
	else
		failed = setup_rt_frame(ksig->sig, ksig, oldset, regs);
	failed |= !valid_user_regs(&regs->user_regs, current);
	signal_setup_done(failed, ksig, thread_flag(TIF_SINGLESTEP));
}

/* An interrupted call's restart code decides, with the handler's
 * SA_RESTART, whether it runs again, fails with EINTR or returns as is. */
void do_signal(struct pt_regs *regs)
{
	if (!signal_core_linked()) {
		__atomic_fetch_and(&current->thread_info.flags,
				   ~((1UL << TIF_SIGPENDING) | (1UL << TIF_NOTIFY_SIGNAL)), __ATOMIC_SEQ_CST);
		return;
	}
	unsigned long continue_addr = 0, restart_addr = 0;
	int retval = 0;
	bool syscall = regs->syscall_nr != NO_SYSCALL;
	struct ksignal ksig;
	memset(&ksig, 0, sizeof(ksig));
	if (syscall) {
		continue_addr = regs->pc;
		restart_addr = continue_addr - ((regs->pstate & PSR_AA32_T_BIT) ? 2 : 4);
		retval = (int)regs->regs[0];
		regs->syscall_nr = NO_SYSCALL;
		switch (retval) {
		case -ERESTARTNOHAND:
		case -ERESTARTSYS:
		case -ERESTARTNOINTR:
		case -ERESTART_RESTARTBLOCK:
			regs->regs[0] = regs->entry_x0;
			regs->pc = restart_addr;
			break;
		}
	}
	if (get_signal(&ksig)) {
		if (syscall && regs->pc == restart_addr &&
		    (retval == -ERESTARTNOHAND || retval == -ERESTART_RESTARTBLOCK ||
		     (retval == -ERESTARTSYS && !(ksig.ka.flags & SA_RESTART)))) {
			regs->regs[0] = thread_flag(TIF_32BIT) ? (u64)(u32)-EINTR : (u64)-EINTR;
			regs->pc = continue_addr;
		}
		handle_signal(&ksig, regs);
		return;
	}
	if (syscall && regs->pc == restart_addr) {
		if (retval == -ERESTART_RESTARTBLOCK) {
			/* restart_syscall: 128 for 64-bit tasks, 0 for 32-bit */
			if (thread_flag(TIF_32BIT))
				regs->regs[7] = 0;
			else
				regs->regs[8] = 128;
		}
		user_rewind_single_step(current);
	}
	restore_saved_sigmask();
}

} // namespace

namespace {

inline unsigned long read_flags()
{
	return READ_ONCE(current->thread_info.flags);
}

inline void clear_flag(int bit)
{
	__atomic_fetch_and(&current->thread_info.flags, ~(1UL << bit), __ATOMIC_SEQ_CST);
}

void resume_user_mode_work(struct pt_regs *regs)
{
	clear_flag(TIF_NOTIFY_RESUME);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	if (READ_ONCE(current->task_works))
		task_work_run();
	if (current->cached_requested_key) {
		key_put(current->cached_requested_key);
		current->cached_requested_key = nullptr;
	}
	/* No memory-cgroup limits or block throttling are built. */
	if (current->rseq)
		__rseq_handle_notify_resume(nullptr, regs);
}

} // namespace

extern "C" void do_notify_resume(struct pt_regs *regs, unsigned long thread_flags)
{
	do {
		if (thread_flags & (1UL << TIF_NEED_RESCHED)) {
			/* IRQ and FIQ masked, debug and SError open. */
			local_daif_restore(DAIF_PROCCTX_NOIRQ);
			schedule();
		} else {
			local_daif_restore(DAIF_PROCCTX);
			if ((thread_flags & (1UL << TIF_UPROBE)) && uprobe_notify_resume)
				uprobe_notify_resume(regs);
			if (thread_flags & (1UL << TIF_MTE_ASYNC_FAULT)) {
				clear_flag(TIF_MTE_ASYNC_FAULT);
				if (send_sig_fault)
					send_sig_fault(SIGSEGV, SEGV_MTEAERR, nullptr, current);
			}
			if (thread_flags & ((1UL << TIF_SIGPENDING) | (1UL << TIF_NOTIFY_SIGNAL)))
				do_signal(regs);
			if (thread_flags & (1UL << TIF_NOTIFY_RESUME))
				resume_user_mode_work(regs);
			if (thread_flags & (1UL << TIF_FOREIGN_FPSTATE))
				fpsimd_restore_current_state();
		}
		local_daif_mask();
		thread_flags = read_flags();
	} while (thread_flags & _TIF_WORK_MASK);
}
