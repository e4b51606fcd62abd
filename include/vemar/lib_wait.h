/* The part of wait queues that library code sleeps on (percpu_ref mode
 * switches, sbitmap tag waiters): the scheduler's wait queues. */
#pragma once

#include <vemar/wait.h>
