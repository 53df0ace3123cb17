// Kernel forms in the tests: the records an instance of each form holds,
// the forms this processor runs, and one loop that runs a test body once per
// form (the rigs and OpenAt take the loop's form).
#pragma once

#include <functional>
#include <vector>

#include "api/api_internal.h"
#include "xcpu.h"

namespace norbtest {

// The forms this processor runs, the scalar form first, up to the one
// NORB_SIMD names when it is set (as NORB_Init takes it).
std::vector<SimdForm> RunnableForms();
// The same without the scalar form: the forms held to it.
std::vector<SimdForm> VectorForms();
// The kernel records of `form`, as an instance of that form holds them.
const InstanceKernels &KernelsAt(SimdForm form);
// The form of the running ForEachForm loop; outside one, the form NORB_Init
// chooses on this processor (with NORB_SIMD as it is set).
SimdForm CurrentForm();
const InstanceKernels &CurrentKernels();
// Runs `body` once per runnable form, each failure tagged with the form's name.
void ForEachForm(const std::function<void()> &body);
// NORB_Init at the current form.
uint32_t OpenAt(InstanceHandle **hd, const InstanceConfig *config);

}  // namespace norbtest
