/* Host layer: the identification-register records and the sanitising
 * rules are plain declarations over register values. */
#include "../../../../arch/arm64/include/asm/cpufeature.h"
