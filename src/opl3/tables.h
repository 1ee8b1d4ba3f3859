// Constant tables of the chip. The log-sine and exponent ROMs follow from formulas (the
// published readouts of the YM3812/YMF262 die match them entry for entry) and are computed
// here at compile time; the key-scale-level ROM has no formula and is data.
#pragma once

#include <array>
#include <cstdint>

namespace vaq::opl3::tables {

namespace detail {

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kLn2 = 0.69314718055994530942;

constexpr double Sin(double x) {  // Taylor series, x in [0, pi/2]
  double term = x, sum = x;
  for (int n = 1; n < 30; ++n) {
    term *= -x * x / ((2 * n) * (2 * n + 1));
    sum += term;
  }
  return sum;
}

constexpr double Ln(double x) {  // 0 < x <= 1: x = m 2^-k with m in [1/2, 1], then atanh series
  int k = 0;
  while (x < 0.5) {
    x *= 2;
    ++k;
  }
  const double y = (x - 1) / (x + 1);
  double term = y, sum = 0;
  for (int n = 0; n < 60; ++n) {
    sum += term / (2 * n + 1);
    term *= y * y;
  }
  return 2 * sum - k * kLn2;
}

constexpr double Exp(double x) {  // Taylor series, |x| < 1
  double term = 1, sum = 1;
  for (int n = 1; n < 30; ++n) {
    term *= x / n;
    sum += term;
  }
  return sum;
}

constexpr int Round(double x) { return static_cast<int>(x + 0.5); }

}  // namespace detail

// Quarter sine wave as attenuation: -log2(sin((i + 0.5) * pi / 512)) in 1/256 steps (4.8 fixed).
inline constexpr std::array<uint16_t, 256> kLogSin = [] {
  std::array<uint16_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    const double s = detail::Sin((i + 0.5) * detail::kPi / 512);
    t[i] = static_cast<uint16_t>(detail::Round(-detail::Ln(s) / detail::kLn2 * 256));
  }
  return t;
}();

// Fractional part of the exponent: (2^(i/256) - 1) * 1024, i.e. the low 10 bits of the
// mantissa; the leading 1 (0x400) is added by the operator.
inline constexpr std::array<uint16_t, 256> kExp = [] {
  std::array<uint16_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    t[i] = static_cast<uint16_t>(detail::Round((detail::Exp(i / 256.0 * detail::kLn2) - 1) * 1024));
  }
  return t;
}();

// Key-scale-level ROM, indexed by the top four bits of the frequency number (data sheet curve,
// in 0.75 dB steps at block 8).
inline constexpr std::array<uint8_t, 16> kKeyScaleLevel = {0,  32, 40, 45, 48, 51, 53, 55,
                                                           56, 58, 59, 60, 61, 62, 63, 64};

// Frequency multiple MULT as twice the factor (0 stands for 1/2).
inline constexpr std::array<uint8_t, 16> kMultipleX2 = {1,  2,  4,  6,  8,  10, 12, 14,
                                                        16, 18, 20, 20, 24, 24, 30, 30};

}  // namespace vaq::opl3::tables
