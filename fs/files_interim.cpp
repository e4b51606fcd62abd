// SPDX-License-Identifier: GPL-2.0
/* What the file paths call of services not built yet, in weak forms that
 * behave as the system does without them.  Each goes when its service
 * lands:
 *   send_sig    signal delivery (the file-size signal of an over-long
 *               write): no signals exist, so nothing is delivered and the
 *               caller still returns -27 */
#include <vemar/compiler.h>

struct task_struct;

extern "C" __weak void send_sig(int, struct task_struct *, int)
{
}
