/* Error sequence words.  Writers change the word only by compare-and-swap;
 * readers need no lock, though a shared cursor is its owner's to protect. */
#include <vemar/errseq.h>
#include <vemar/atomic.h>
#include <vemar/bug.h>
#include <vemar/err.h>

extern "C" {

errseq_t errseq_set(errseq_t *eseq, int err)
{
	errseq_t cur, old;

	old = READ_ONCE(*eseq);
	if (WARN(unlikely(err == 0 || (unsigned int)-err > MAX_ERRNO), "err = %d\n", err))
		return old;

	for (;;) {
		errseq_t nw = (old & ~(ERRSEQ_ERRNO_MASK | ERRSEQ_SEEN)) | (errseq_t)-err;
		/* Only a seen error needs a new counter value: an unseen one
		 * is reported anyway. */
		if (old & ERRSEQ_SEEN)
			nw += ERRSEQ_CTR_INC;
		if (nw == old) {
			cur = nw;
			break;
		}
		cur = cmpxchg(eseq, old, nw);
		if (likely(cur == old || cur == nw))
			break;
		old = cur;
	}
	return cur;
}

errseq_t errseq_sample(errseq_t *eseq)
{
	errseq_t old = READ_ONCE(*eseq);
	/* An error nobody has seen yet must still reach this reader. */
	if (!(old & ERRSEQ_SEEN))
		old = 0;
	return old;
}

int errseq_check(errseq_t *eseq, errseq_t since)
{
	errseq_t cur = READ_ONCE(*eseq);
	if (likely(cur == since))
		return 0;
	return -(int)(cur & ERRSEQ_ERRNO_MASK);
}

int errseq_check_and_advance(errseq_t *eseq, errseq_t *since)
{
	int err = 0;
	errseq_t old = READ_ONCE(*eseq);
	if (old != *since) {
		errseq_t nw = old | ERRSEQ_SEEN;
		if (nw != old)
			(void)cmpxchg(eseq, old, nw);
		*since = nw;
		err = -(int)(nw & ERRSEQ_ERRNO_MASK);
	}
	return err;
}

} // extern "C"
