/* Processor hints for busy-wait loops.  cpu_relax (the YIELD hint) is
 * defined with the I/O accessors; this is the header spin loops outside
 * drivers include for it. */
#pragma once

#include <asm/io.h>
