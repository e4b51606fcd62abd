/* Host layer: the architecture's string primitives are the C library's. */
#pragma once
#include <string.h>
