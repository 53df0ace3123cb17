// Kernel forms in the tests: the records an instance of each form holds,
// the forms this processor runs, and one loop that runs a test body once per
// form (the rigs and OpenAt take the loop's form).
#pragma once

#include <functional>
#include <vector>

#include "api/api_internal.h"
#include "xcpu.h"

namespace norbtest {

// The forms this processor runs, the scalar form first.
std::vector<SimdForm> RunnableForms();
// The kernel records of `form`, as an instance of that form holds them.
const InstanceKernels &KernelsAt(SimdForm form);
// The form of the running ForEachForm loop; outside one, the form NORB_Init
// chooses on this processor without NORB_SIMD.
SimdForm CurrentForm();
const InstanceKernels &CurrentKernels();
// Runs `body` once per runnable form, each failure tagged with the form's name.
void ForEachForm(const std::function<void()> &body);
// NORB_Init at the current form.
uint32_t OpenAt(InstanceHandle **hd, const InstanceConfig *config);

}  // namespace norbtest
