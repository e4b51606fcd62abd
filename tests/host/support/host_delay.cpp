/* Host layer: busy waits of the machine's delay loop become short sleeps
 * of the host thread. */
#include <chrono>
#include <thread>
#include <vemar/delay.h>

extern "C" __attribute__((weak)) void __udelay(unsigned long usecs)
{
	std::this_thread::sleep_for(std::chrono::microseconds(usecs));
}
