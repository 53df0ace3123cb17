// Which form of the vector kernels runs: chosen once per process from the
// processor's features, or forced with the environment variable
// NORB_SIMD=scalar|ssse3|avx2 (a form the processor lacks falls back to the
// best one it has below it; any other value means automatic choice).
//
// Every kernel family keeps one table of function pointers per form and picks
// the active table with SimdActiveForm(); tests and benchmarks select a form
// explicitly with the family's own "kernels of form" accessor.
#pragma once

#include <cstdint>

enum class SimdForm : int32_t {
    kScalar = 0,  // plain per-pixel code, the reference
    kSsse3 = 1,   // 16-byte vectors up to SSSE3
    kAvx2 = 2,    // 32-byte vectors, AVX2
};
constexpr int32_t kSimdFormCount = 3;

// True when this processor (and operating system) can run `form`.
bool SimdFormSupported(SimdForm form);
// True when this processor has fused multiply-add (kernels of the AVX2 form
// that use it check this and otherwise keep to plain AVX2).
bool SimdHasFma();
// The form in use: decided on the first call (thread-safe), fixed afterwards.
SimdForm SimdActiveForm();
// "scalar", "ssse3", "avx2".
const char *SimdFormName(SimdForm form);
// Parses a name as NORB_SIMD takes it; false when it names no form.
bool SimdFormFromName(const char *name, SimdForm *form);
// The form the rules above give for a NORB_SIMD value (null: not set).
SimdForm SimdChooseForm(const char *env_value);

// The table of the best form this build has at or below the active form:
// `of` gives a family's table of a form, or null where the build lacks it.
// Families keep the answer in a function-local static, so it is chosen once.
template <class Table>
const Table *SimdBestTable(const Table *(*of)(SimdForm)) {
    for (int32_t i = static_cast<int32_t>(SimdActiveForm()); i >= 0; --i) {
        const Table *t = of(static_cast<SimdForm>(i));
        if (t != nullptr) return t;
    }
    return nullptr;
}
