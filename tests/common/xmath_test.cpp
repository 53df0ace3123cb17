// The library's own exp, log and pow: special values, accuracy against a
// 113-bit reference over random and boundary inputs, monotonicity next to the
// points where the reduction or the result's binade changes, and one digest
// of many results pinned so that every platform must give the same bits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "support/references.h"
#include "xcore/xmath.h"

#if defined(__SIZEOF_FLOAT128__)
#define XMATH_TEST_QUAD 1
#endif

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

uint64_t Bits(double x) { return xBitsOf(x); }
double FromBits(uint64_t b) { return xDoubleOf(b); }

// Same value, zeros told apart by sign, every NaN equal.
bool SameValue(double a, double b) {
    if (a != a || b != b) return a != a && b != b;
    return Bits(a) == Bits(b);
}

// 64-bit linear congruential generator: the same sequence everywhere.
struct Lcg {
    uint64_t s;
    uint64_t Next() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return s;
    }
    // Uniform in [0, 1) with 53 random bits.
    double Unit() { return static_cast<double>(Next() >> 11) * 0x1p-53; }
    double Uniform(double lo, double hi) { return lo + (hi - lo) * Unit(); }
    // Random significand, exponent uniform in [lo_exp, hi_exp).
    double LogUniform(int lo_exp, int hi_exp) {
        const double m = 1.0 + Unit();
        const int e = lo_exp + static_cast<int>(Next() >> 33) % (hi_exp - lo_exp);
        return std::ldexp(m, e);
    }
};

// Sample counts scale with NORB_XMATH_SCALE (default 1) for long runs.
int64_t Samples(int64_t base) {
    const char *s = std::getenv("NORB_XMATH_SCALE");
    const long scale = s != nullptr ? std::strtol(s, nullptr, 10) : 1;
    return base * (scale > 0 ? scale : 1);
}

#ifdef XMATH_TEST_QUAD
// Reference values in 113-bit binary128 arithmetic (the compiler's runtime
// does it exactly rounded in software), by plain series: about 2^-105
// relative, far closer than the double results under test.
using Q = __float128;

Q QAbs(Q x) { return x < 0 ? -x : x; }

// 2^k as binary128, k within twice the double exponent range.
Q QPow2(int k) {
    const int k1 = k / 2;
    return static_cast<Q>(std::ldexp(1.0, k1)) * static_cast<Q>(std::ldexp(1.0, k - k1));
}

// 2 atanh(s) = ln((1 + s) / (1 - s)) for |s| <= 1/3.
Q QTwoAtanh(Q s) {
    const Q s2 = s * s;
    Q term = s;
    Q sum = 0;
    for (int k = 0; k < 200 && QAbs(term) > static_cast<Q>(0x1p-130) * QAbs(sum); ++k) {
        sum += term / (2 * k + 1);
        term *= s2;
    }
    return 2 * sum;
}

const Q kQLn2 = QTwoAtanh(static_cast<Q>(1) / 3);

Q QExp(Q z) {
    const double zd = static_cast<double>(z);
    if (zd > 800.0) return static_cast<Q>(kInf);
    if (zd < -800.0) return 0;
    const int k = static_cast<int>(std::floor(zd / 0.6931471805599453 + 0.5));
    const Q r = z - k * kQLn2;  // |r| <= 0.35
    Q term = 1;
    Q sum = 1;
    for (int n = 1; n < 60 && QAbs(term) > static_cast<Q>(0x1p-130); ++n) {
        term *= r / n;
        sum += term;
    }
    return sum * QPow2(k);
}

Q QLog(double x) {
    int e = 0;
    double m = std::frexp(x, &e);  // exact; m in [0.5, 1)
    if (m < 0.7071067811865476) {
        m *= 2.0;
        --e;
    }
    const Q s = (static_cast<Q>(m) - 1) / (static_cast<Q>(m) + 1);
    return e * kQLn2 + QTwoAtanh(s);
}

// For x > 0, or x < 0 with an integer y.
Q QPow(double x, double y) {
    const Q v = QExp(y * QLog(std::fabs(x)));
    const bool odd = x < 0.0 && std::fabs(y) < 0x1p53 && static_cast<int64_t>(std::fabs(y)) % 2 == 1;
    return odd ? -v : v;
}
#endif

TEST(XMathTest, SpecialValues) {
    const double kMinSub = FromBits(1);
    const double kMax = std::numeric_limits<double>::max();
    struct Case {
        const char *what;
        double got;
        double want;
    };
    const Case cases[] = {
        {"exp(NaN)", xExp(kNaN), kNaN},
        {"exp(+inf)", xExp(kInf), kInf},
        {"exp(-inf)", xExp(-kInf), 0.0},
        {"exp(+0)", xExp(0.0), 1.0},
        {"exp(-0)", xExp(-0.0), 1.0},
        {"exp(1)", xExp(1.0), 0x1.5bf0a8b145769p+1},
        {"exp(710)", xExp(710.0), kInf},
        {"exp(-746)", xExp(-746.0), 0.0},
        {"exp(-1000)", xExp(-1000.0), 0.0},
        {"exp(1e308)", xExp(1e308), kInf},
        {"exp(largest finite)", xExp(0x1.62e42fefa39efp+9), 0x1.fffffffffff2ap+1023},
        {"exp(past largest finite)", xExp(0x1.62e42fefa39f0p+9), kInf},
        {"exp to smallest subnormal", xExp(-0x1.74910d52d3051p+9), kMinSub},
        {"exp(tiny)", xExp(0x1p-60), 1.0},
        {"exp(-tiny)", xExp(-0x1p-60), 1.0},
        {"log(NaN)", xLog(kNaN), kNaN},
        {"log(-1)", xLog(-1.0), kNaN},
        {"log(-inf)", xLog(-kInf), kNaN},
        {"log(+0)", xLog(0.0), -kInf},
        {"log(-0)", xLog(-0.0), -kInf},
        {"log(+inf)", xLog(kInf), kInf},
        {"log(1)", xLog(1.0), 0.0},
        {"log(2)", xLog(2.0), 0x1.62e42fefa39efp-1},
        {"log(smallest subnormal)", xLog(kMinSub), -0x1.74385446d71c3p+9},
        {"log(largest finite)", xLog(kMax), 0x1.62e42fefa39efp+9},
        {"log(1 + 2^-52)", xLog(1.0 + 0x1p-52), 0x1.fffffffffffffp-53},
        {"log(1 - 2^-53)", xLog(1.0 - 0x1p-53), -0x1.0000000000000p-53},
        {"pow(x, +0) for NaN x", xPow(kNaN, 0.0), 1.0},
        {"pow(x, -0)", xPow(-3.0, -0.0), 1.0},
        {"pow(1, NaN)", xPow(1.0, kNaN), 1.0},
        {"pow(1, -inf)", xPow(1.0, -kInf), 1.0},
        {"pow(NaN, 1)", xPow(kNaN, 1.0), kNaN},
        {"pow(2, NaN)", xPow(2.0, kNaN), kNaN},
        {"pow(+0, -3)", xPow(0.0, -3.0), kInf},
        {"pow(-0, -3)", xPow(-0.0, -3.0), -kInf},
        {"pow(-0, -2)", xPow(-0.0, -2.0), kInf},
        {"pow(-0, -0.5)", xPow(-0.0, -0.5), kInf},
        {"pow(-0, 3)", xPow(-0.0, 3.0), -0.0},
        {"pow(-0, 2)", xPow(-0.0, 2.0), 0.0},
        {"pow(-0, 0.5)", xPow(-0.0, 0.5), 0.0},
        {"pow(-1, inf)", xPow(-1.0, kInf), 1.0},
        {"pow(-1, -inf)", xPow(-1.0, -kInf), 1.0},
        {"pow(0.5, -inf)", xPow(0.5, -kInf), kInf},
        {"pow(0.5, inf)", xPow(0.5, kInf), 0.0},
        {"pow(-2, -inf)", xPow(-2.0, -kInf), 0.0},
        {"pow(2, inf)", xPow(2.0, kInf), kInf},
        {"pow(-inf, -3)", xPow(-kInf, -3.0), -0.0},
        {"pow(-inf, -2)", xPow(-kInf, -2.0), 0.0},
        {"pow(-inf, 3)", xPow(-kInf, 3.0), -kInf},
        {"pow(-inf, 2.5)", xPow(-kInf, 2.5), kInf},
        {"pow(inf, -1)", xPow(kInf, -1.0), 0.0},
        {"pow(inf, 0.1)", xPow(kInf, 0.1), kInf},
        {"pow(-8, 1/3)", xPow(-8.0, 1.0 / 3.0), kNaN},
        {"pow(-2, 3)", xPow(-2.0, 3.0), -8.0},
        {"pow(-2, 2^53)", xPow(-2.0, 0x1p53), kInf},
        {"pow(-0.5, 2^53 + 2)", xPow(-0.5, 0x1p53 + 2.0), 0.0},
        {"pow(-3, 1e300) (even)", xPow(-3.0, 1e300), kInf},
        {"pow(4, 2.5)", xPow(4.0, 2.5), 32.0},
        {"pow(4, -0.5)", xPow(4.0, -0.5), 0.5},
        {"pow(2, 1023)", xPow(2.0, 1023.0), 0x1p1023},
        {"pow(2, 1024)", xPow(2.0, 1024.0), kInf},
        {"pow(2, -1074)", xPow(2.0, -1074.0), kMinSub},
        {"pow(2, -1075)", xPow(2.0, -1075.0), 0.0},
        {"pow(2, -1022.5)", xPow(2.0, -1022.5), 0x1.6a09e667f3bccp-1023},
        {"pow(10, 22)", xPow(10.0, 22.0), 1e22},
        {"pow(3, 0.5)", xPow(3.0, 0.5), 0x1.bb67ae8584caap+0},
        {"pow(1 + 2^-52, 2^62)", xPow(1.0 + 0x1p-52, 0x1p62), kInf},
        {"pow(1 - 2^-53, 2^63)", xPow(1.0 - 0x1p-53, 0x1p63), 0.0},
    };
    for (const Case &c : cases)
        EXPECT_TRUE(SameValue(c.got, c.want)) << c.what << ": got " << std::hexfloat << c.got << ", want " << c.want;
}

// A signalling NaN comes back quiet with its payload, on every platform (the
// 32-bit x86 calling convention returns doubles through the x87 stack, which
// would quiet it there only).
TEST(XMathTest, SignallingNaNComesBackQuiet) {
    const double snan = FromBits(0x7ff5313511170001ull);
    const uint64_t quiet = 0x7ffd313511170001ull;
    EXPECT_EQ(Bits(xExp(snan)), quiet);
    EXPECT_EQ(Bits(xLog(snan)), quiet);
    EXPECT_EQ(Bits(xPow(snan, 3.0)), quiet);
    EXPECT_EQ(Bits(xPow(2.0, snan)), quiet);
}

#ifdef XMATH_TEST_QUAD
// Distance of `got` from the exact value `ref` in units of the last place of
// doubles at the magnitude of `ref` (subnormal spacing below the normals).
double UlpError(double got, Q ref) {
    // The double nearest below |ref| in magnitude fixes the binade.
    double low = std::fabs(static_cast<double>(ref));
    if (static_cast<Q>(low) > QAbs(ref)) low = std::nextafter(low, 0.0);
    int e = 0;
    std::frexp(low, &e);  // low in [2^(e-1), 2^e)
    const int spacing = (e - 1 < -1022 ? -1022 : e - 1) - 52;
    return static_cast<double>(QAbs(static_cast<Q>(got) - ref) * QPow2(-spacing));
}

struct Stats {
    int64_t n = 0;
    int64_t rounded = 0;    // equal to the reference rounded to nearest
    int64_t same_libm = 0;  // equal to the host's math library
    int64_t libm_rounded = 0;
    double max_ulp = 0.0;
    double max_ulp_libm = 0.0;

    void Add(double got, double libm, Q ref) {
        ++n;
        const double want = static_cast<double>(ref);
        if (SameValue(got, want)) ++rounded;
        if (SameValue(got, libm)) ++same_libm;
        if (SameValue(libm, want)) ++libm_rounded;
        if (std::isfinite(want) && std::isfinite(got)) {
            const double u = UlpError(got, ref);
            if (u > max_ulp) max_ulp = u;
            const double ul = UlpError(libm, ref);
            if (ul > max_ulp_libm) max_ulp_libm = ul;
        }
    }
    void Report(const char *name) const {
        std::printf(
            "%-34s %9lld inputs: correctly rounded %.6f%% (libm %.6f%%), same as libm %.6f%%, "
            "max error %.9f ulp (libm %.6f)\n",
            name, static_cast<long long>(n), 100.0 * rounded / n, 100.0 * libm_rounded / n, 100.0 * same_libm / n,
            max_ulp, max_ulp_libm);
    }
    // Within 0.5 ulp plus the small reduction and series error; misrounded
    // only next to a rounding boundary, hence very rarely.
    void Check(const char *name) const {
        EXPECT_LT(max_ulp, 0.5 + 1e-9) << name;
        EXPECT_LE(n - rounded, n / 100000) << name;
    }
};

using Fn1 = std::function<double(double)>;

void RunExp(const char *name, int64_t count, const std::function<double(Lcg &)> &gen, uint64_t seed) {
    Lcg rng{seed};
    Stats s;
    for (int64_t i = 0; i < count; ++i) {
        const double x = gen(rng);
        s.Add(xExp(x), std::exp(x), QExp(x));
    }
    s.Report(name);
    s.Check(name);
}

void RunLog(const char *name, int64_t count, const std::function<double(Lcg &)> &gen, uint64_t seed) {
    Lcg rng{seed};
    Stats s;
    for (int64_t i = 0; i < count; ++i) {
        const double x = gen(rng);
        s.Add(xLog(x), std::log(x), QLog(x));
    }
    s.Report(name);
    s.Check(name);
}

void RunPow(const char *name, int64_t count, const std::function<void(Lcg &, double *, double *)> &gen, uint64_t seed) {
    Lcg rng{seed};
    Stats s;
    for (int64_t i = 0; i < count; ++i) {
        double x, y;
        gen(rng, &x, &y);
        s.Add(xPow(x, y), std::pow(x, y), QPow(x, y));
    }
    s.Report(name);
    s.Check(name);
}

TEST(XMathTest, ExpMatchesReference) {
    RunExp(
        "exp, whole finite range", Samples(400000), [](Lcg &r) { return r.Uniform(-745.2, 709.8); }, 1);
    RunExp(
        "exp, |x| from 2^-60 to 2^9", Samples(200000),
        [](Lcg &r) { return (r.Next() & 1 ? 1.0 : -1.0) * r.LogUniform(-60, 9); }, 2);
    RunExp(
        "exp, subnormal results", Samples(100000), [](Lcg &r) { return r.Uniform(-745.2, -708.39); }, 3);
    // The denoise weight table's arguments: -d / h.
    Stats s;
    for (int32_t h = 1; h <= 100; ++h)
        for (int32_t d = 0; d < 256; ++d) {
            const double x = -static_cast<double>(d) / h;
            s.Add(xExp(x), std::exp(x), QExp(x));
        }
    s.Report("exp(-d/h), d < 256, h <= 100");
    EXPECT_EQ(s.rounded, s.n);
}

TEST(XMathTest, LogMatchesReference) {
    // Every positive finite bit pattern, subnormals included.
    RunLog(
        "log, random positive doubles", Samples(400000),
        [](Lcg &r) {
            double x;
            do x = FromBits(r.Next() >> 1);
            while (!(x > 0.0) || !std::isfinite(x));
            return x;
        },
        4);
    RunLog(
        "log, [0.5, 2)", Samples(200000), [](Lcg &r) { return r.Uniform(0.5, 2.0); }, 5);
    RunLog(
        "log, 1 +- 2^-60..2^-7", Samples(200000),
        [](Lcg &r) { return 1.0 + (r.Next() & 1 ? 1.0 : -1.0) * r.LogUniform(-60, -7); }, 6);
    // The tone mapper's argument: a log-average luminance in (0, 1].
    RunLog(
        "log, (0, 1]", Samples(100000), [](Lcg &r) { return 1.0 - r.Unit(); }, 7);
}

TEST(XMathTest, PowMatchesReference) {
    RunPow(
        "pow, x in 2^[-20,20], |y ln x| < 700", Samples(300000),
        [](Lcg &r, double *x, double *y) {
            *x = r.LogUniform(-20, 20);
            const double lx = std::log(*x);
            const double lim = lx == 0.0 ? 1e6 : 700.0 / std::fabs(lx);
            *y = r.Uniform(-lim, lim);
        },
        8);
    RunPow(
        "pow, x near 1, large y", Samples(100000),
        [](Lcg &r, double *x, double *y) {
            *x = 1.0 + (r.Next() & 1 ? 1.0 : -1.0) * r.LogUniform(-50, -8);
            *y = (r.Next() & 1 ? 1.0 : -1.0) * r.LogUniform(0, 50);
        },
        9);
    RunPow(
        "pow, negative x, integer y", Samples(50000),
        [](Lcg &r, double *x, double *y) {
            *x = -r.LogUniform(-8, 8);
            *y = std::floor(r.Uniform(-80.0, 80.0));
        },
        10);
    // The tone mapper's key and white point: powers of 4 and of 2.
    RunPow(
        "pow(4, y), |y| < 16", Samples(150000),
        [](Lcg &r, double *x, double *y) {
            *x = 4.0;
            *y = r.Uniform(-16.0, 16.0);
        },
        11);
    RunPow(
        "pow(2, y), y in [-6, 24)", Samples(150000),
        [](Lcg &r, double *x, double *y) {
            *x = 2.0;
            *y = r.Uniform(-6.0, 24.0);
        },
        12);
}

// Consecutive doubles on both sides of each point: correctly rounded against
// the reference (where it is not within reach of a rounding boundary) and
// never decreasing.
void Sweep(const char *name, double centre, const Fn1 &f, const std::function<Q(double)> &ref) {
    double x = centre;
    for (int i = 0; i < 300; ++i) x = std::nextafter(x, -kInf);
    double prev = -kInf;
    Stats s;
    for (int i = 0; i < 601; ++i, x = std::nextafter(x, kInf)) {
        const double got = f(x);
        EXPECT_GE(got, prev) << name << " decreases at " << std::hexfloat << x;
        prev = got;
        s.Add(got, got, ref(x));
    }
    EXPECT_LT(s.max_ulp, 0.5 + 1e-9) << name;
    EXPECT_EQ(s.rounded, s.n) << name;
}

TEST(XMathTest, MonotoneAndRoundedAcrossReductionBoundaries) {
    const auto exp_ref = [](double x) { return QExp(x); };
    const auto log_ref = [](double x) { return QLog(x); };
    const double ln2 = 0.6931471805599453;
    const double exp_points[] = {0.0,
                                 0x1p-54,
                                 -0x1p-54,
                                 1.0,
                                 -1.0,
                                 0.5 * ln2 / 128,  // first change of k
                                 -0.5 * ln2 / 128,
                                 127.5 * ln2 / 128,   // table wrap into the next power of two
                                 -708.3964185322641,  // result leaves the normals
                                 -745.1332191019411,  // smallest subnormal result
                                 -744.4400719213812,  // 2^-1074 exactly
                                 709.782712893384,    // largest finite result
                                 709.7800,            // k / 128 reaches 1024
                                 std::log(255.0 / 256.0)};
    for (double p : exp_points)
        Sweep(
            "exp", p, [](double x) { return xExp(x); }, exp_ref);
    const double log_points[] = {1.0,
                                 1.0 + 1.0 / 128,  // first table entry after c = 1
                                 1.4140625,        // m halved from here on
                                 2.0 - 1.0 / 128,  // last entry (c = 1)
                                 2.0,
                                 0.5,
                                 std::numeric_limits<double>::min(),
                                 std::numeric_limits<double>::max() / 2,
                                 1e-300};
    for (double p : log_points)
        Sweep(
            "log", p, [](double x) { return xLog(x); }, log_ref);
    // pow(4, y) around y = 0 and around a result of 1/2.
    for (double p : {0.0, -0.5, 3.0})
        Sweep(
            "pow(4, y)", p, [](double y) { return xPow(4.0, y); }, [](double y) { return QPow(4.0, y); });
}
#endif  // XMATH_TEST_QUAD

// FNV-1a over the bits of many results. The inputs come from an integer
// generator and the functions use exactly rounded operations only, so every
// platform must reach the same digest; a change here means the results moved.
TEST(XMathTest, SameBitsOnEveryPlatform) {
    Lcg rng{20240611};
    uint64_t h = 1469598103934665603ull;
    const auto mix = [&h](double v) {
        const uint64_t b = Bits(v);
        for (int i = 0; i < 8; ++i) {
            h ^= (b >> (8 * i)) & 0xFF;
            h *= 1099511628211ull;
        }
    };
    for (int i = 0; i < 100000; ++i) {
        mix(xExp(rng.Uniform(-745.2, 709.8)));
        mix(xLog(FromBits(rng.Next() >> 1)));
        const double x = rng.Uniform(0.0, 8.0);
        mix(xPow(x, rng.Uniform(-40.0, 40.0)));
        mix(xPow(4.0, rng.Uniform(-16.0, 16.0)));
    }
    EXPECT_TRUE(norbtest::MatchesReference("common", "xmath-exp-log-pow-bits", h));
}
}  // namespace
