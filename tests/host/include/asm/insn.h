/* Host layer: the instruction library's header is plain declarations, so
 * host tests use it as it stands. */
#include "../../../../arch/arm64/include/asm/insn.h"
