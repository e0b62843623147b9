// 8x8 inverse DCT (the 2-D IDCT of ISO/IEC 13818-2 Annex A, IEEE 1180 accuracy).
#pragma once

#include <cstdint>

namespace mpegcodec {

// In place: 64 coefficients in raster order (each within -2048..2047) become 64
// samples (not clipped). An all-zero block stays all zero.
void InverseDct(int16_t block[64]);
// The same with a bound on where the non-zero coefficients are: extent is the OR of the
// raster positions of every non-zero coefficient except perhaps 63 (which is looked at
// on its own); 63 means no bound.
void InverseDct(int16_t block[64], int extent);
// Switches the vector paths of the IDCT and the motion compensation off (false) or back
// on where the processor has them (the default); for comparing them with the plain
// paths on whole streams. Not to be called while a picture is being decoded.
void SetSimdEnabled(bool on);
// True when InverseDct runs a vector version, AVX-512, AVX2 or SSE2 (same results as the
// plain one).
bool InverseDctUsesSimd();
// The instruction sets the IDCT has versions for.
enum class IdctSimd { None, Sse2, Avx2, Avx512 };
// Makes the IDCT use the given instruction set, or the best one below it that the
// processor has; returns the one in use. For comparing the versions; not to be called
// while a picture is being decoded.
IdctSimd SetIdctSimd(IdctSimd level);
// The instruction set the IDCT uses now (the best the processor has unless SetIdctSimd
// chose a lower one); the rest of the core follows it.
IdctSimd IdctSimdInUse();
// The portable version of InverseDct, always available (InverseDct may use SIMD).
void InverseDctPlain(int16_t block[64]);
// The exact transform in double precision, rounded to the nearest integer; for tests.
void InverseDctReference(const int16_t in[64], int16_t out[64]);
// Exact forward transform, rounded and clamped to -2048..2047; for tests.
void ForwardDctReference(const int16_t in[64], int16_t out[64]);

// Writes the IDCT of an intra block into 8 rows of 8 samples, clipped to 0..255. The
// block is left all zero, ready for the next one.
void InverseDctPut(int16_t block[64], uint8_t* dst, int pitch);
// Adds the IDCT of a non-intra block to the 8 x 8 prediction at dst, clipped to 0..255;
// the block is left all zero.
void InverseDctAdd(int16_t block[64], uint8_t* dst, int pitch);
// The same with the coefficients bounded by extent as for InverseDct.
void InverseDctPut(int16_t block[64], uint8_t* dst, int pitch, int extent);
void InverseDctAdd(int16_t block[64], uint8_t* dst, int pitch, int extent);
// True when the transforms below take transposed blocks faster than raster ones (the
// SSE2 level: its row pass starts from the columns).
bool IdctTakesTransposed();
// InverseDctPut and InverseDctAdd of a transposed block: row r, column c at 8 c + r;
// extent is the OR of those positions as for InverseDct. Right at every level (where
// transposed blocks are slower, they are put back in raster order first).
void InverseDctPutTransposed(int16_t block[64], uint8_t* dst, int pitch, int extent);
void InverseDctAddTransposed(int16_t block[64], uint8_t* dst, int pitch, int extent);
#if defined(__x86_64__)
// InverseDctPut and InverseDctAdd as they run at the AVX2 level and above, for the parts
// of the core compiled for those processors (one call less a block). Only to be called
// while IdctSimdInUse() is Avx2 or Avx512.
void InverseDctPutAvx2Level(int16_t block[64], uint8_t* dst, int pitch, int extent);
void InverseDctAddAvx2Level(int16_t block[64], uint8_t* dst, int pitch, int extent);
#endif

}  // namespace mpegcodec
