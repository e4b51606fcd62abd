/* The system's phase, which start-up advances (booting, scheduling,
 * running). */
#include <vemar/init.h>

enum system_states system_state = SYSTEM_BOOTING;
