// Internal helper for hosts of this project (the command-line tool and the
// integrations) that must write one output frame per input frame. Not exported
// from the shared library; linked from norb_internal.
#pragma once

#include "norb.h"

// After a successful NORB_Process of the denoise function on `hd`: true when
// the planes now hold the enhancement of the frame submitted by the call
// before (the temporal path's one-frame delay), false when they hold the
// enhancement of the frame just submitted. It answers from the very noise
// estimate and history rule the denoise module used for that call.
// False, without touching it, when hd is no live instance or a call is
// inside it.
bool ApiDenoiseReturnedPrevious(const InstanceHandle *hd);

// After a successful NORB_Process on `hd`: the calls from the submission of
// the frame the planes now hold to this call (XCallReport.delay; 0 for every
// function but norb's own denoise mode on a stream). 0 when hd is no live
// instance or a call is inside it.
int32_t ApiLastCallDelay(const InstanceHandle *hd);
