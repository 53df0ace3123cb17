// What a host knows of a stream's colour beyond its planes: full or limited
// range and the BT.709 or BT.601 matrix, from the container, the caps or the
// y4m tags, and the option flags that carry them to the library's own modes.
#pragma once

#include <cstdint>

namespace norbhost {

struct StreamFacts {
    bool full_range = false;  // luma 0..255 (else limited: luma 16..235, chroma 16..240)
    bool bt709 = false;       // BT.709 matrix (else BT.601)
};

// The option value with the stream's facts: NORB_RANGE_FULL and
// NORB_MATRIX_BT709 are added to an own-mode value (NORB_MODE_OWN set) only;
// a documented value is returned as it is.
int32_t OptionWithFacts(int32_t option, const StreamFacts &facts);

}  // namespace norbhost
