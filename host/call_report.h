// What a call did, as the library reports it (NORBX_LastCall): the delay of
// the frame the planes hold as a count, whether an own mode changed the
// frame, and the mean luma before and after. Hosts realign by the delay
// (FrameAligner) and never decide it with a copy of a library rule.
#pragma once

#include "norb_ext.h"

namespace norbhost {

// The report of the last successful NORB_Process on hd; a zero delay, not
// acted and unmeasured means when hd cannot answer.
inline NORBX_CallReport LastCall(const InstanceHandle *hd) {
    NORBX_CallReport report = {0, 0, -1, -1};
    NORBX_LastCall(hd, &report);
    return report;
}

// The most delay calls with param can report: a stream of them needs
// realigning when it is above 0.
inline int32_t MaxDelay(const ProcessParam &param) { return NORBX_MaxDelay(&param); }

}  // namespace norbhost
