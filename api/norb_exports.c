/* The shared library's own translation unit: the exported functions come from
 * the internal library linked whole; only they are exported. */
#include "norb.h"
