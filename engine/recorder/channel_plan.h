// The channel plan the analogue tuner follows: terrestrial 1-62 (VHF 1-12, UHF 13-62) and
// cable C13-C63. What a frequency table names outside it is not used.
#pragma once

#include "platform/win/types.h"

inline constexpr LONG kAntennaPlanFirst = 1;
inline constexpr LONG kAntennaPlanLast = 62;
inline constexpr LONG kCablePlanFirst = 13;
inline constexpr LONG kCablePlanLast = 63;
