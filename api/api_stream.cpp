// What the last call on an instance did, and the most delay a mode has.
#include "api/api_stream.h"

#include "api/api_internal.h"
#include "api/api_registry.h"
#include "denoise/denoise_api.h"
#include "denoise/denoise_own.h"

bool ApiDenoiseReturnedPrevious(const InstanceHandle *hd) {
    // The entry marks the instance busy while the module is asked, so a simultaneous NORB_Process
    // is refused and cannot change the answer.
    const ApiInstanceEntry entry(hd);
    if (entry.found() != ApiInstanceState::kIdle) return false;
    return Denoise_ReturnedPrevious(&hd->denoise_api);
}

bool ApiLastCall(const InstanceHandle *hd, XCallReport *report) {
    const ApiInstanceEntry entry(hd);
    // The report is copied while the entry is held; on a refusal *report stays as it was.
    if (entry.found() != ApiInstanceState::kIdle) return false;
    *report = hd->last_call;
    return true;
}

int32_t ApiMaxDelay(const ProcessParam *param) {
    // Only denoise with a nonzero video mode can delay. There the own bit in option selects
    // kDenoiseOwnDelay, otherwise the delay is one frame.
    if (param->type != NORB_FUNC_TYPE_DENOISE || param->video_mode == 0) return 0;
    return (param->option & NORB_MODE_OWN) != 0 ? kDenoiseOwnDelay : 1;
}
