/* Host layer: the architecture header is portable (compiler builtins and
 * plain C++), so host tests use it as it stands. */
#include "../../../../arch/arm64/include/asm/bitops.h"
