// Placeholder until the denoise module's temporal history lands.
#include "api/api_stream.h"

bool ApiDenoiseReturnedPrevious(const InstanceHandle *) { return false; }
