// The settings' texts that allocate, kept out of the library's copy of the table.
#include <climits>

#include "host/settings.h"

namespace norbhost {

std::string RangeText(int32_t lo, int32_t hi) {
    if (hi == INT32_MAX) return std::to_string(lo) + " or more";
    return std::to_string(lo) + " to " + std::to_string(hi);
}

}  // namespace norbhost
