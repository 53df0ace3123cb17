// The kernel families' tables of the equality harness, one per record of
// InstanceKernels, each defined with its case generators in <family>_cases.cpp.
#pragma once

#include "support/kernel_harness.h"

extern const kernel_harness::KernelFamily kFilterFamily;
extern const kernel_harness::KernelFamily kDehazeFamily;
extern const kernel_harness::KernelFamily kDenoiseFamily;
extern const kernel_harness::KernelFamily kLowLightFamily;
extern const kernel_harness::KernelFamily kWBFamily;
