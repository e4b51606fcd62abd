/* The futex word's atomic operations in user memory are declared with the
 * futex interfaces (vemar/futex.h); this architecture implements them with
 * exclusive load/store loops (arch/arm64/lib/futex_atomic.cpp). */
#pragma once

#include <vemar/futex.h>
