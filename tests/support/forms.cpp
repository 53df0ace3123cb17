/*
 * Tracks which kernel form the tests run at and loops a test body over the forms this processor
 * supports. ForEachForm sets g_form, and CurrentKernels and OpenAt read it, so code inside the
 * body follows the loop without taking a parameter.
 */
#include "support/forms.h"

#include <gtest/gtest.h>


namespace norbtest {
namespace {
// The highest form the tests use: NORB_Init's choice, so that NORB_SIMD=avx2
// runs the suite as on a processor without AVX-512.
const SimdForm g_top = SimdFormOfEnvironment();
SimdForm g_form = g_top;
}  // namespace

std::vector<SimdForm> RunnableForms() {
    std::vector<SimdForm> forms;
    for (int32_t i = 0; i <= static_cast<int32_t>(g_top); ++i) {
        const SimdForm f = static_cast<SimdForm>(i);
        // A form the processor lacks resolves to a lower one and is skipped here.
        if (SimdBestUpTo(f) == f) forms.push_back(f);
    }
    return forms;
}

std::vector<SimdForm> VectorForms() {
    std::vector<SimdForm> forms = RunnableForms();
    // Relies on the scalar form standing first in the list.
    forms.erase(forms.begin());
    return forms;
}

const InstanceKernels &KernelsAt(SimdForm form) {
    static const std::vector<InstanceKernels> records = [] {
        std::vector<InstanceKernels> r(kSimdFormCount);
        for (int32_t i = 0; i < kSimdFormCount; ++i) InitInstanceKernels(&r[i], SimdBestUpTo(static_cast<SimdForm>(i)));
        return r;
    }();
    return records[static_cast<size_t>(form)];
}

SimdForm CurrentForm() { return g_form; }
const InstanceKernels &CurrentKernels() { return KernelsAt(g_form); }

void ForEachForm(const std::function<void()> &body) {
    const SimdForm saved = g_form;
    for (SimdForm f : RunnableForms()) {
        g_form = f;
        SCOPED_TRACE(std::string("kernel form ") + SimdFormName(f));
        // A fatal assertion returns from the body alone, so the remaining forms still run.
        body();
    }
    g_form = saved;
}

uint32_t OpenAt(InstanceHandle **hd, const InstanceConfig *config) { return NorbInitAtForm(hd, config, g_form); }

}  // namespace norbtest
