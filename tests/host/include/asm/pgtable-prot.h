/* Host layer: the descriptor bits and protection values are plain constants,
 * so host tests use the architecture header as it stands. */
#include "../../../../arch/arm64/include/asm/pgtable-prot.h"
