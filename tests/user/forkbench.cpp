/* Benchmark (/init): guest instructions per fork + exit + wait of this small
 * static program, from the virtual counter under -icount shift=0 (one
 * instruction per guest nanosecond); then powers off. */
#include "lib/ulib.h"
#include "lib/process.h"

extern "C" int main(int, char **, char **)
{
	constexpr long ROUNDS = 200;
	/* One round first, so that what runs once (page faults of the first
	 * copy) is not counted. */
	for (long i = 0; i <= ROUNDS; i++) {
		static unsigned long start;
		if (i == 1)
			start = read_cntvct();
		long pid = fork();
		if (pid == 0)
			exit_now(0);
		int status;
		if (sys::is_error(pid) || wait4(pid, &status) != pid || !exited(status))
			udie("forkbench", "fork, exit or wait failed", pid, 1);
		if (i == ROUNDS) {
			unsigned long ticks = read_cntvct() - start, freq = read_cntfrq();
			unsigned long ns = ticks * (1000000000UL / freq);
			uputs(1, "bench: fork+exit+wait: ");
			uputn(1, (long)(ns / ROUNDS));
			uputs(1, " guest instructions per operation\n");
		}
	}
	power_off();
	return 1;
}
