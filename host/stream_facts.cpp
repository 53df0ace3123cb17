#include "host/stream_facts.h"

#include "norb.h"

namespace norbhost {

int32_t OptionWithFacts(int32_t option, const StreamFacts &facts) {
    if ((option & NORB_MODE_OWN) == 0) return option;
    return option | (facts.full_range ? NORB_RANGE_FULL : 0) | (facts.bt709 ? NORB_MATRIX_BT709 : 0);
}

StreamFacts FactsOfY4mHeader(const std::string &header) {
    StreamFacts facts;
    // Parameters are separated by spaces; the header line may end in a newline.
    size_t pos = 0;
    while (pos < header.size()) {
        size_t end = header.find_first_of(" \n", pos);
        if (end == std::string::npos) end = header.size();
        const std::string token = header.substr(pos, end - pos);
        if (token == "XCOLORRANGE=FULL") facts.full_range = true;
        if (token == "XCOLORRANGE=LIMITED") facts.full_range = false;
        pos = end + 1;
    }
    return facts;
}

}  // namespace norbhost
