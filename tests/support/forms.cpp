#include "support/forms.h"

#include <gtest/gtest.h>

namespace norbtest {
namespace {
SimdForm g_form = SimdChooseForm(nullptr);
}  // namespace

std::vector<SimdForm> RunnableForms() {
    std::vector<SimdForm> forms;
    for (int32_t i = 0; i < kSimdFormCount; ++i) {
        const SimdForm f = static_cast<SimdForm>(i);
        if (SimdBestUpTo(f) == f) forms.push_back(f);
    }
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
        body();
    }
    g_form = saved;
}

uint32_t OpenAt(InstanceHandle **hd, const InstanceConfig *config) { return NorbInitAtForm(hd, config, g_form); }

}  // namespace norbtest
