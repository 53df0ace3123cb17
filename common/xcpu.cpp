// The processor's vector levels, read once from its feature flags.
#include "xcpu.h"

#include <cstdlib>
#include <cstring>

#if NORB_X86
#include <cpuid.h>
#endif

namespace {

#if NORB_X86
// XCR0: which register states the operating system saves on a task switch.
uint64_t ReadXcr0() {
    uint32_t eax = 0;
    uint32_t edx = 0;
    __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
    return (static_cast<uint64_t>(edx) << 32) | eax;
}

// The highest form whose instructions, and those of every form below it, the
// processor has and the operating system saves the registers of.
SimdForm DetectTopForm() {
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return SimdForm::kScalar;
    if ((ecx & bit_SSSE3) == 0) return SimdForm::kScalar;
    const unsigned int ecx_leaf1 = ecx;
    // AVX state (XMM and YMM) must be enabled by the operating system; for
    // AVX-512 also the opmask registers and both halves of the ZMM state
    // (XCR0 bits 5, 6 and 7).
    const uint64_t xcr0 = (ecx & bit_OSXSAVE) != 0 ? ReadXcr0() : 0;
    if ((ecx & bit_AVX) == 0 || (xcr0 & 0x6) != 0x6 || __get_cpuid_max(0, nullptr) < 7) return SimdForm::kSsse3;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    if ((ebx & bit_AVX2) == 0 || (ecx_leaf1 & bit_FMA) == 0) return SimdForm::kSsse3;
    // Leaf 7, EBX bits 16 (F), 30 (BW) and 31 (VL); ECX bit 1 (VBMI).
    constexpr unsigned int kAvx512Fbwvl = (1u << 16) | (1u << 30) | (1u << 31);
    if ((xcr0 & 0xE6) != 0xE6 || (ebx & kAvx512Fbwvl) != kAvx512Fbwvl) return SimdForm::kAvx2;
    if ((ecx & (1u << 1)) == 0) return SimdForm::kAvx512;
    return SimdForm::kAvx512Vbmi;
}
#else
SimdForm DetectTopForm() { return SimdForm::kScalar; }
#endif

// Read on first use (the processor does not change while the library is
// loaded), so that it is ready for static initialisers of other files too.
SimdForm TopForm() {
    static const SimdForm top = DetectTopForm();
    return top;
}

}  // namespace

bool SimdFormSupported(SimdForm form) {
    return static_cast<int32_t>(form) >= 0 && static_cast<int32_t>(form) <= static_cast<int32_t>(TopForm());
}

const char *SimdFormName(SimdForm form) {
    switch (form) {
    case SimdForm::kScalar: return "scalar";
    case SimdForm::kSsse3: return "ssse3";
    case SimdForm::kAvx2: return "avx2";
    case SimdForm::kAvx512: return "avx512";
    case SimdForm::kAvx512Vbmi: return "avx512vbmi";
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
