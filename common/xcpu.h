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
//     if (max < SimdForm::kAvx512Vbmi) return;
//     k->entry = EntryAvx512Vbmi;
//
// (in <family>/<family>_init.cpp). A level raises only the entries it has a
// form of. Forms of one entry differ only in their instructions: each leaves
// the same bytes. A further level is one more enumerator below, its detection
// in xcpu.cpp, and one more step in each family's cascade; a kernel that
// needs an instruction set beyond its level's is the form of a higher level,
// never a choice inside a cascade.
//
// Each instance fills its records once, at the form NORB_Init chose
// (SimdFormOfEnvironment: the variable NORB_SIMD), and hands them to
// the modules through their run parameters; there is no process-wide choice.
#pragma once

#include <cstdint>

// The one test for an x86 build. Files named *_ssse3.cpp, *_avx2.cpp and
// *_avx512.cpp are built only there, and the cascades raise no entry
// elsewhere. The AVX-512 VBMI kernels live in *_avx512.cpp files, each
// function marked with the VBMI target.
#if defined(__i386__) || defined(__x86_64__)
#define NORB_X86 1
#else
#define NORB_X86 0
#endif

enum class SimdForm : int32_t {
    kScalar = 0,      // per-pixel code, the reference
    kSsse3 = 1,       // 16-byte vectors up to SSSE3
    kAvx2 = 2,        // 32-byte vectors, AVX2 with fused multiply-add
    kAvx512 = 3,      // 64-byte vectors and mask registers: AVX-512 F, BW and VL
    kAvx512Vbmi = 4,  // and AVX-512 VBMI: byte permutes across the whole register
};
constexpr int32_t kSimdFormCount = 5;
// The highest form this build can raise a record to.
constexpr SimdForm kSimdBuildMax = NORB_X86 ? SimdForm::kAvx512Vbmi : SimdForm::kScalar;

// True when this processor (and operating system) can run `form`; each form
// needs every one below it.
bool SimdFormSupported(SimdForm form);
// "scalar", "ssse3", "avx2", "avx512", "avx512vbmi".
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
