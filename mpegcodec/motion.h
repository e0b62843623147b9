// Half-sample motion-compensated prediction of 8-bit blocks (ISO/IEC 13818-2 7.6.4).
#pragma once

#include <cstdint>

namespace mpegcodec {

// Forms the prediction of a w x h block (w 8 or 16) from src with the half-sample flags
// hx, hy and stores it at dst (average = false) or averages it into dst with rounding
// up, (dst + pred + 1) / 2 (average = true, the second prediction of a bidirectional
// macroblock). src must hold w + hx columns and h + hy rows.
void PredictBlock(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int w, int h, int hx, int hy,
                  bool average);
// The same for two 8-wide blocks at the same place of two planes with the same pitches
// (Cb and Cr of a macroblock), formed together.
void PredictBlockPair(uint8_t* dstA, uint8_t* dstB, int dstPitch, const uint8_t* srcA, const uint8_t* srcB,
                      int srcPitch, int h, int hx, int hy, bool average);
void PredictBlockPairPlain(uint8_t* dstA, uint8_t* dstB, int dstPitch, const uint8_t* srcA, const uint8_t* srcB,
                           int srcPitch, int h, int hx, int hy, bool average);
// Switches the vector version of PredictBlock off (false) or back on; see SetSimdEnabled.
void SetMotionSimdEnabled(bool on);
void PredictBlockPlain(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int w, int h, int hx, int hy,
                       bool average);

}  // namespace mpegcodec
