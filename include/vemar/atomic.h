/* Atomic integers.  Built on the compiler's atomic operations, which give
 * the A64 exclusive or LSE sequences in the kernel and the host's in tests.
 * Plain operations are relaxed; _return forms and the comparisons are fully
 * ordered; _acquire/_release forms say so. */
#pragma once

#include <vemar/types.h>

typedef struct {
	int counter;
} atomic_t;
typedef struct {
	s64 counter;
} atomic64_t;
typedef struct {
	long counter;
} atomic_long_t;

#define ATOMIC_INIT(i) { (i) }
#define ATOMIC64_INIT(i) { (i) }
#define ATOMIC_LONG_INIT(i) { (i) }

#define __ATOMIC_OPS(pfx, type, vtype)                                                          \
	static __always_inline vtype pfx##_read(const type *v) { return __atomic_load_n(&v->counter, __ATOMIC_RELAXED); } \
	static __always_inline vtype pfx##_read_acquire(const type *v) { return __atomic_load_n(&v->counter, __ATOMIC_ACQUIRE); } \
	static __always_inline void pfx##_set(type *v, vtype i) { __atomic_store_n(&v->counter, i, __ATOMIC_RELAXED); } \
	static __always_inline void pfx##_set_release(type *v, vtype i) { __atomic_store_n(&v->counter, i, __ATOMIC_RELEASE); } \
	static __always_inline void pfx##_add(vtype i, type *v) { __atomic_fetch_add(&v->counter, i, __ATOMIC_RELAXED); } \
	static __always_inline void pfx##_sub(vtype i, type *v) { __atomic_fetch_sub(&v->counter, i, __ATOMIC_RELAXED); } \
	static __always_inline void pfx##_inc(type *v) { pfx##_add(1, v); }                     \
	static __always_inline void pfx##_dec(type *v) { pfx##_sub(1, v); }                     \
	static __always_inline vtype pfx##_add_return(vtype i, type *v) { return __atomic_add_fetch(&v->counter, i, __ATOMIC_SEQ_CST); } \
	static __always_inline vtype pfx##_sub_return(vtype i, type *v) { return __atomic_sub_fetch(&v->counter, i, __ATOMIC_SEQ_CST); } \
	static __always_inline vtype pfx##_add_return_relaxed(vtype i, type *v) { return __atomic_add_fetch(&v->counter, i, __ATOMIC_RELAXED); } \
	static __always_inline vtype pfx##_fetch_add(vtype i, type *v) { return __atomic_fetch_add(&v->counter, i, __ATOMIC_SEQ_CST); } \
	static __always_inline vtype pfx##_fetch_add_relaxed(vtype i, type *v) { return __atomic_fetch_add(&v->counter, i, __ATOMIC_RELAXED); } \
	static __always_inline vtype pfx##_fetch_sub(vtype i, type *v) { return __atomic_fetch_sub(&v->counter, i, __ATOMIC_SEQ_CST); } \
	static __always_inline vtype pfx##_fetch_sub_release(vtype i, type *v) { return __atomic_fetch_sub(&v->counter, i, __ATOMIC_RELEASE); } \
	static __always_inline vtype pfx##_fetch_or(vtype i, type *v) { return __atomic_fetch_or(&v->counter, i, __ATOMIC_SEQ_CST); } \
	static __always_inline vtype pfx##_fetch_and(vtype i, type *v) { return __atomic_fetch_and(&v->counter, i, __ATOMIC_SEQ_CST); } \
	static __always_inline void pfx##_or(vtype i, type *v) { __atomic_fetch_or(&v->counter, i, __ATOMIC_RELAXED); } \
	static __always_inline void pfx##_and(vtype i, type *v) { __atomic_fetch_and(&v->counter, i, __ATOMIC_RELAXED); } \
	static __always_inline vtype pfx##_inc_return(type *v) { return pfx##_add_return(1, v); } \
	static __always_inline vtype pfx##_dec_return(type *v) { return pfx##_sub_return(1, v); } \
	static __always_inline bool pfx##_dec_and_test(type *v) { return pfx##_sub_return(1, v) == 0; } \
	static __always_inline bool pfx##_inc_and_test(type *v) { return pfx##_add_return(1, v) == 0; } \
	static __always_inline bool pfx##_sub_and_test(vtype i, type *v) { return pfx##_sub_return(i, v) == 0; } \
	static __always_inline vtype pfx##_xchg(type *v, vtype n) { return __atomic_exchange_n(&v->counter, n, __ATOMIC_SEQ_CST); } \
	static __always_inline vtype pfx##_cmpxchg(type *v, vtype o, vtype n)                  \
	{                                                                                       \
		__atomic_compare_exchange_n(&v->counter, &o, n, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST); \
		return o;                                                                       \
	}                                                                                       \
	static __always_inline bool pfx##_try_cmpxchg(type *v, vtype *o, vtype n)              \
	{                                                                                       \
		return __atomic_compare_exchange_n(&v->counter, o, n, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST); \
	}                                                                                       \
	static __always_inline bool pfx##_try_cmpxchg_relaxed(type *v, vtype *o, vtype n)      \
	{                                                                                       \
		return __atomic_compare_exchange_n(&v->counter, o, n, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED); \
	}                                                                                       \
	static __always_inline bool pfx##_try_cmpxchg_acquire(type *v, vtype *o, vtype n)      \
	{                                                                                       \
		return __atomic_compare_exchange_n(&v->counter, o, n, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED); \
	}                                                                                       \
	static __always_inline bool pfx##_try_cmpxchg_release(type *v, vtype *o, vtype n)      \
	{                                                                                       \
		return __atomic_compare_exchange_n(&v->counter, o, n, false, __ATOMIC_RELEASE, __ATOMIC_RELAXED); \
	}                                                                                       \
	/* Adds a unless the value is u; returns the old value. */                              \
	static __always_inline vtype pfx##_fetch_add_unless(type *v, vtype a, vtype u)         \
	{                                                                                       \
		vtype c = pfx##_read(v);                                                        \
		do {                                                                            \
			if (c == u)                                                             \
				break;                                                          \
		} while (!pfx##_try_cmpxchg(v, &c, c + a));                                     \
		return c;                                                                       \
	}                                                                                       \
	static __always_inline bool pfx##_inc_not_zero(type *v) { return pfx##_fetch_add_unless(v, 1, 0) != 0; }

__ATOMIC_OPS(atomic, atomic_t, int)
__ATOMIC_OPS(atomic64, atomic64_t, s64)
__ATOMIC_OPS(atomic_long, atomic_long_t, long)
#undef __ATOMIC_OPS

#define smp_mb() __atomic_thread_fence(__ATOMIC_SEQ_CST)
#define smp_rmb() __atomic_thread_fence(__ATOMIC_ACQUIRE)
#define smp_wmb() __atomic_thread_fence(__ATOMIC_RELEASE)
#define smp_load_acquire(p) __atomic_load_n((p), __ATOMIC_ACQUIRE)
#define smp_store_release(p, v) __atomic_store_n((p), (v), __ATOMIC_RELEASE)
#define smp_mb__before_atomic() smp_mb()
#define smp_mb__after_atomic() smp_mb()
#define cmpxchg(ptr, o, n)                                                                           \
	({                                                                                           \
		__typeof__(*(ptr)) __old = (o);                                                      \
		__atomic_compare_exchange_n((ptr), &__old, (n), false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST); \
		__old;                                                                               \
	})
#define xchg(ptr, v) __atomic_exchange_n((ptr), (v), __ATOMIC_SEQ_CST)
#define try_cmpxchg(ptr, oldp, n) \
	__atomic_compare_exchange_n((ptr), (oldp), (n), false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)
