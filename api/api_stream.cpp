// Whether the last denoise run handed back the previous frame of the stream.
#include "api/api_stream.h"

#include "api/api_internal.h"
#include "api/api_registry.h"
#include "denoise/denoise_api.h"

bool ApiDenoiseReturnedPrevious(const InstanceHandle *hd) {
    const ApiInstanceEntry entry(hd);
    if (entry.found() != ApiInstanceState::kIdle) return false;
    return Denoise_ReturnedPrevious(&hd->denoise_api);
}

int32_t ApiLastCallDelay(const InstanceHandle *hd) {
    const ApiInstanceEntry entry(hd);
    if (entry.found() != ApiInstanceState::kIdle) return 0;
    return hd->last_call.delay;
}
