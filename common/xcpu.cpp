// The processor's vector levels, read once from its feature flags.
#include "xcpu.h"

#include <cstdlib>
#include <cstring>

#if NORB_X86
#include <cpuid.h>
#endif

namespace {

struct CpuFeatures {
    bool ssse3 = false;
    bool avx2 = false;
    bool fma = false;
    bool avx512 = false;       // F, BW and VL, with the ZMM and opmask state enabled
    bool avx512_vbmi = false;  // and VBMI
};

#if NORB_X86
// XCR0: which register states the operating system saves on a task switch.
uint64_t ReadXcr0() {
    uint32_t eax = 0;
    uint32_t edx = 0;
    __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
    return (static_cast<uint64_t>(edx) << 32) | eax;
}

CpuFeatures DetectFeatures() {
    CpuFeatures f;
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return f;
    f.ssse3 = (ecx & bit_SSSE3) != 0;
    const unsigned int ecx_leaf1 = ecx;
    const bool osxsave = (ecx & bit_OSXSAVE) != 0;
    const bool avx = (ecx & bit_AVX) != 0;
    // AVX state (XMM and YMM) must be enabled by the operating system; for
    // AVX-512 also the opmask registers and both halves of the ZMM state
    // (XCR0 bits 5, 6 and 7).
    const uint64_t xcr0 = osxsave ? ReadXcr0() : 0;
    const bool ymm_saved = (xcr0 & 0x6) == 0x6;
    const bool zmm_saved = (xcr0 & 0xE6) == 0xE6;
    if (avx && ymm_saved && __get_cpuid_max(0, nullptr) >= 7) {
        __cpuid_count(7, 0, eax, ebx, ecx, edx);
        f.avx2 = (ebx & bit_AVX2) != 0;
        f.fma = f.avx2 && (ecx_leaf1 & bit_FMA) != 0;
        // Leaf 7, EBX bits 16 (F), 30 (BW) and 31 (VL); ECX bit 1 (VBMI).
        constexpr unsigned int kAvx512Fbwvl = (1u << 16) | (1u << 30) | (1u << 31);
        f.avx512 = zmm_saved && f.fma && (ebx & kAvx512Fbwvl) == kAvx512Fbwvl;
        f.avx512_vbmi = f.avx512 && (ecx & (1u << 1)) != 0;
    }
    return f;
}
#else
CpuFeatures DetectFeatures() { return CpuFeatures{}; }
#endif

// Read on first use (the processor does not change while the library is
// loaded), so that it is ready for static initialisers of other files too.
const CpuFeatures &Features() {
    static const CpuFeatures features = DetectFeatures();
    return features;
}

}  // namespace

bool SimdFormSupported(SimdForm form) {
    switch (form) {
        case SimdForm::kScalar:
            return true;
        case SimdForm::kSsse3:
            return Features().ssse3;
        case SimdForm::kAvx2:
            return Features().avx2 && Features().ssse3;
        case SimdForm::kAvx512:
            return Features().avx512 && Features().avx2 && Features().ssse3;
    }
    return false;
}

bool SimdHasFma() { return Features().fma; }

bool SimdHasAvx512Vbmi() { return Features().avx512_vbmi && SimdFormSupported(SimdForm::kAvx512); }

const char *SimdFormName(SimdForm form) {
    switch (form) {
        case SimdForm::kScalar:
            return "scalar";
        case SimdForm::kSsse3:
            return "ssse3";
        case SimdForm::kAvx2:
            return "avx2";
        case SimdForm::kAvx512:
            return "avx512";
    }
    return "unknown";
}

bool SimdFormFromName(const char *name, SimdForm *form) {
    if (name == nullptr) return false;
    for (int32_t i = 0; i < kSimdFormCount; ++i) {
        const SimdForm f = static_cast<SimdForm>(i);
        if (std::strcmp(name, SimdFormName(f)) == 0) {
            *form = f;
            return true;
        }
    }
    return false;
}

SimdForm SimdBestUpTo(SimdForm limit) {
    if (kSimdBuildMax < limit) limit = kSimdBuildMax;
    for (int32_t i = static_cast<int32_t>(limit); i > 0; --i) {
        if (SimdFormSupported(static_cast<SimdForm>(i))) return static_cast<SimdForm>(i);
    }
    return SimdForm::kScalar;
}

SimdForm SimdChooseForm(const char *env_value) {
    SimdForm requested = static_cast<SimdForm>(kSimdFormCount - 1);
    if (env_value != nullptr && env_value[0] != '\0') SimdFormFromName(env_value, &requested);
    return SimdBestUpTo(requested);
}

SimdForm SimdFormOfEnvironment() { return SimdChooseForm(std::getenv("NORB_SIMD")); }
