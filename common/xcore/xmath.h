// The library's own natural exponential, logarithm and power.
//
// Built only from operations that IEEE 754 rounds exactly and alike on every
// platform (+, -, *, /, sqrt, scaling by powers of two and bit work on the
// representation), so the results are the same bits on Linux x86-64 and on the
// 32-bit Windows DLL, whatever the host's math library does. Before the last
// rounding the value is within about 2^-85 (pow) to 2^-95 (exp, log) of the
// exact one, relative, so every result is within 0.5 ulp plus under 2^-30 ulp
// of the exact value: correctly rounded but for the rare inputs whose exact
// result lies that close to a rounding boundary. Special values follow the C
// library's conventions (signed zeros, infinities, NaN, overflow to infinity,
// gradual underflow).
#pragma once

#include <cstdint>
#include <cstring>

// The bits of a double and back.
inline uint64_t xBitsOf(double x) {
    uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}
inline double xDoubleOf(uint64_t b) {
    double x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

// e^x.
double xExp(double x);
// Natural logarithm: -inf for +-0, NaN below zero.
double xLog(double x);
// x^y with the C library's special cases (pow(x, +-0) = 1, pow(1, y) = 1,
// negative x only for integer y, ...). Exact cases such as powers of two with
// integer exponents come out exact.
double xPow(double x, double y);
