// What a host needs to know of a stream's calls, behind the extension
// exports of norb_ext.h (NORBX_LastCall, NORBX_MaxDelay), which hosts use to
// write one output frame per input frame. The tests also ask the denoise
// module's own answer directly.
#pragma once

#include "norb.h"
#include "xmode.h"

// After a successful NORB_Process of the denoise function on `hd`: true when
// the planes now hold the enhancement of the frame submitted by the call
// before (the temporal path's one-frame delay), false when they hold the
// enhancement of the frame just submitted. It answers from the very noise
// estimate and history rule the denoise module used for that call.
// False, without touching it, when hd is no live instance or a call is
// inside it. The denoise adapter turns it into the call report's delay.
bool ApiDenoiseReturnedPrevious(const InstanceHandle *hd);

// What the last NORB_Process on hd did. False, without touching *report, when
// hd is no live instance or a call is inside it.
bool ApiLastCall(const InstanceHandle *hd, XCallReport *report);

// The most delay ApiLastCall can report for calls with these parameters: the
// temporal denoise hands a frame back one call late while it filters. An own
// mode that hands frames back later says so here.
int32_t ApiMaxDelay(const ProcessParam *param);
