// SPDX-License-Identifier: GPL-2.0
/* What signal delivery calls of core dumps, until they are built; weak,
 * and as the system behaves without them:
 *   do_coredump               core dumps: none is written */
#include <vemar/signal.h>
#include <vemar/rwlock.h>
#include <vemar/pid.h>
#include <vemar/compiler.h>

__weak void do_coredump(const struct ksiginfo *)
{
}
