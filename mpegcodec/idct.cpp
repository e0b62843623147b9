#include "mpegcodec/idct.h"

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mpegcodec {

namespace {

// Fixed-point scales: the column pass uses constants scaled by 2^13 and keeps 4
// fractional bits; the row pass uses constants scaled by 2^12, so that no sum of
// coefficients within -2048..2047 can leave 32 bits.
constexpr int kConstBits1 = 13;
constexpr int kFracBits = 4;
constexpr int kConstBits2 = 12;
constexpr int kPass1Shift = kConstBits1 - kFracBits;
constexpr int kPass2Shift = kConstBits2 + kFracBits;

// Basis of the 1-D transform: M[n][k] = c(k)/2 * cos((2n+1) k pi / 16) for n = 0..3,
// scaled by 2^13; the outputs n = 4..7 follow by symmetry.
struct Basis {
  int32_t m[4][8];
  explicit Basis(int kConstBits) {
    const double pi = 3.14159265358979323846;
    for (int n = 0; n < 4; ++n)
      for (int k = 0; k < 8; ++k) {
        const double c = (k == 0 ? std::sqrt(0.5) : 1.0) / 2.0;
        m[n][k] = static_cast<int32_t>(std::lround(c * std::cos((2 * n + 1) * k * pi / 16.0) * (1 << kConstBits)));
      }
  }
};
const Basis kBasis1(kConstBits1);
const Basis kBasis2(kConstBits2);

// One 1-D transform of eight values spaced `step` apart, results spaced the same.
template <typename In>
inline void Transform1D(const Basis& basis, const In* in, int step, int32_t* out, int outStep, int shift) {
  const int32_t x0 = in[0], x1 = in[step], x2 = in[2 * step], x3 = in[3 * step];
  const int32_t x4 = in[4 * step], x5 = in[5 * step], x6 = in[6 * step], x7 = in[7 * step];
  const int32_t round = shift > 0 ? 1 << (shift - 1) : 0;
  for (int n = 0; n < 4; ++n) {
    const int32_t* m = basis.m[n];
    const int32_t e = m[0] * x0 + m[2] * x2 + m[4] * x4 + m[6] * x6;
    const int32_t o = m[1] * x1 + m[3] * x3 + m[5] * x5 + m[7] * x7;
    out[n * outStep] = (e + o + round) >> shift;
    out[(7 - n) * outStep] = (e - o + round) >> shift;
  }
}

inline uint8_t Clip255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

}  // namespace

void InverseDctPlain(int16_t block[64]) {
  int32_t tmp[64];
  // Columns first, then rows.
  for (int c = 0; c < 8; ++c) Transform1D(kBasis1, block + c, 8, tmp + c, 8, kPass1Shift);
  int32_t out[8];
  for (int r = 0; r < 8; ++r) {
    Transform1D(kBasis2, tmp + 8 * r, 1, out, 1, kPass2Shift);
    for (int c = 0; c < 8; ++c) block[8 * r + c] = static_cast<int16_t>(out[c]);
  }
}

void InverseDct(int16_t block[64]) { InverseDctPlain(block); }

void InverseDctReference(const int16_t in[64], int16_t out[64]) {
  const double pi = 3.14159265358979323846;
  double c[8][8];
  for (int x = 0; x < 8; ++x)
    for (int u = 0; u < 8; ++u) c[x][u] = (u == 0 ? std::sqrt(0.5) : 1.0) / 2.0 * std::cos((2 * x + 1) * u * pi / 16.0);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      double s = 0;
      for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) s += c[y][v] * c[x][u] * in[8 * v + u];
      out[8 * y + x] = static_cast<int16_t>(std::floor(s + 0.5));
    }
}

void ForwardDctReference(const int16_t in[64], int16_t out[64]) {
  const double pi = 3.14159265358979323846;
  double c[8][8];
  for (int x = 0; x < 8; ++x)
    for (int u = 0; u < 8; ++u) c[x][u] = (u == 0 ? std::sqrt(0.5) : 1.0) / 2.0 * std::cos((2 * x + 1) * u * pi / 16.0);
  for (int v = 0; v < 8; ++v)
    for (int u = 0; u < 8; ++u) {
      double s = 0;
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) s += c[y][v] * c[x][u] * in[8 * y + x];
      long r = std::lround(std::floor(s + 0.5));
      if (r < -2048) r = -2048;
      if (r > 2047) r = 2047;
      out[8 * v + u] = static_cast<int16_t>(r);
    }
}

void InverseDctPut(int16_t block[64], uint8_t* dst, int pitch) {
  InverseDct(block);
  for (int r = 0; r < 8; ++r, dst += pitch)
    for (int c = 0; c < 8; ++c) dst[c] = Clip255(block[8 * r + c]);
}

void InverseDctAdd(int16_t block[64], uint8_t* dst, int pitch) {
  InverseDct(block);
  for (int r = 0; r < 8; ++r, dst += pitch)
    for (int c = 0; c < 8; ++c) dst[c] = Clip255(dst[c] + block[8 * r + c]);
}

}  // namespace mpegcodec
