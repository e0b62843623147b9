// The macroblock layer compiled for processors with AVX2 and BMI2; DecodeSlice calls it
// when the core runs at the AVX2 level or above. The headers come first with the options
// of every other file, so that only this file's own functions take the wider set.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>

#include "mpegcodec/decoder.h"
#include "mpegcodec/idct.h"
#include "mpegcodec/idct_narrow.h"
#include "mpegcodec/motion.h"
#include "mpegcodec/tables.h"
#include "mpegcodec/vlc.h"

#if defined(__x86_64__)
#pragma GCC push_options
#pragma GCC target("avx2,bmi,bmi2,lzcnt,popcnt")
#define PEL_SLICE_DECODER DecodeSliceAvx2
#define PEL_IDCT_ADD InverseDctAddAvx2Level
#define PEL_IDCT_PUT InverseDctPutAvx2Level
#define PEL_TRACK_EXTENT 0
#define PEL_TRANSPOSED_BLOCKS 0
#define PEL_EXPAND_AVX2_TRANSFORM 1
#include "mpegcodec/macroblock.cpp"
#pragma GCC pop_options
#endif
