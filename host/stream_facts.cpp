/*
 * Merges a stream's colour facts into an option by OR, so flags already set stay set.
 */
#include "host/stream_facts.h"

#include "norb.h"

namespace norbhost {

int32_t OptionWithFacts(int32_t option, const StreamFacts &facts) {
    if ((option & NORB_MODE_OWN) == 0) return option;
    return option | (facts.full_range ? NORB_RANGE_FULL : 0) | (facts.bt709 ? NORB_MATRIX_BT709 : 0);
}

}  // namespace norbhost
