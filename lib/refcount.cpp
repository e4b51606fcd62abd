/* The out-of-line part of the saturating reference count: the misuse
 * reporter and the conditional decrements. */
#include <vemar/refcount.h>
#include <vemar/bug.h>

extern "C" void refcount_warn_saturate(refcount_t *r, enum refcount_saturation_type t)
{
	refcount_set(r, REFCOUNT_SATURATED);

	/* One once-flag per kind, so each kind is reported the first time. */
	switch (t) {
	case REFCOUNT_ADD_NOT_ZERO_OVF:
		WARN_ONCE(1, "refcount_t: saturated; leaking memory.\n");
		break;
	case REFCOUNT_ADD_OVF:
		WARN_ONCE(1, "refcount_t: saturated; leaking memory.\n");
		break;
	case REFCOUNT_ADD_UAF:
		WARN_ONCE(1, "refcount_t: addition on 0; use-after-free.\n");
		break;
	case REFCOUNT_SUB_UAF:
		WARN_ONCE(1, "refcount_t: underflow; use-after-free.\n");
		break;
	case REFCOUNT_DEC_LEAK:
		WARN_ONCE(1, "refcount_t: decrement hit 0; leaking memory.\n");
		break;
	default:
		WARN_ONCE(1, "refcount_t: unknown saturation event!?.\n");
	}
}

extern "C" bool refcount_dec_if_one(refcount_t *r)
{
	int val = 1;
	return atomic_try_cmpxchg_release(&r->refs, &val, 0);
}

extern "C" bool refcount_dec_not_one(refcount_t *r)
{
	int val = atomic_read(&r->refs);
	int new_val;

	do {
		if (unlikely(val == REFCOUNT_SATURATED))
			return true;
		if (val == 1)
			return false;
		/* Zero here is a put after the last one; report it but do not
		 * saturate, the count is already dead. */
		if (WARN_ONCE(val == 0, "refcount_t: underflow; use-after-free.\n"))
			return true;
		new_val = __refcount_wrap_add(val, -1);
	} while (!atomic_try_cmpxchg_release(&r->refs, &val, new_val));

	return true;
}
