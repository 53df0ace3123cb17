// The processor's vector levels and the kernel forms built for them.
//
// Every kernel family (filter/filter_kernels.h, dehaze/dehaze_kernels.h,
// denoise/denoise_kernels.h, low_light/low_light_kernels.h,
// wb/wb_kernels.h) has one record of function pointers and one function
// XxxInitKernels(record, max) that fills the scalar forms and then raises the
// entries level by level up to `max`:
//
//     k->entry = EntryScalar;
//     if (max < SimdForm::kSsse3) return;
//     k->entry = EntrySsse3;
//     if (max < SimdForm::kAvx2) return;
//     k->entry = EntryAvx2;
//     if (max < SimdForm::kAvx512) return;
//     k->entry = EntryAvx512;
//
// Forms of one entry differ only in their instructions: each leaves the same
// bytes. A further level is one more enumerator below, its detection in
// xcpu.cpp, and one more step in each family's cascade.
//
// Each instance fills its records once, at the form NORB_Init chose
// (SimdFormOfEnvironment: the variable NORB_SIMD), and hands them to
// the modules through their run parameters; there is no process-wide choice.
#pragma once

#include <cstdint>

// The one test for an x86 build. Files named *_ssse3.cpp, *_avx2.cpp and
// *_avx512.cpp are built only there, and the cascades raise no entry
// elsewhere.
#if defined(__i386__) || defined(__x86_64__)
#define NORB_X86 1
#else
#define NORB_X86 0
#endif

enum class SimdForm : int32_t {
    kScalar = 0,  // per-pixel code, the reference
    kSsse3 = 1,   // 16-byte vectors up to SSSE3
    kAvx2 = 2,    // 32-byte vectors, AVX2
    kAvx512 = 3,  // 64-byte vectors and mask registers: AVX-512 F, BW and VL (with FMA)
};
constexpr int32_t kSimdFormCount = 4;
// The highest form this build can raise a record to.
constexpr SimdForm kSimdBuildMax = NORB_X86 ? SimdForm::kAvx512 : SimdForm::kScalar;

// True when this processor (and operating system) can run `form`.
bool SimdFormSupported(SimdForm form);
// True when this processor has fused multiply-add. An entry of the AVX2 form
// that uses it is chosen by its family's init cascade on this, once, with
// its form without fused multiply-add otherwise.
bool SimdHasFma();
// True when this processor runs the AVX-512 form and has AVX-512 VBMI (byte
// permutes across the whole register). Kernels of the AVX-512 form that use
// it are entered only then; the cascade keeps the entry below otherwise.
bool SimdHasAvx512Vbmi();
// "scalar", "ssse3", "avx2", "avx512".
const char *SimdFormName(SimdForm form);
// Parses a name as NORB_SIMD takes it; false when it names no form.
bool SimdFormFromName(const char *name, SimdForm *form);
// The best form this build and processor run at or below `limit`.
SimdForm SimdBestUpTo(SimdForm limit);
// The form for a NORB_SIMD value (null or empty: not set): the named form, or
// the best one the processor has below it when it lacks that one; any other
// value means the best form there is.
SimdForm SimdChooseForm(const char *env_value);
// The form the environment asks for: SimdChooseForm of NORB_SIMD, the one
// place that reads the variable.
SimdForm SimdFormOfEnvironment();
