// The noise-reduction filter that the 1500TV family may put in its video path
// ("AVerMedia Noise Reduction Filter"): YUY2 in, YUY2 out, each picture's luma blended
// with the one before (a quarter of the previous picture), the chroma passed as it is.
#pragma once

#include "platform/win/guid.h"
#include "platform/win/hresult.h"

namespace pel::hw {

inline constexpr CLSID CLSID_AverNoiseReduction = pel::MakeGuid("{AE3C4B86-893B-4E21-B0A8-757064BB6677}");

HRESULT CreateNoiseReductionFilter(REFIID iid, void** object);
// Makes CLSID_AverNoiseReduction reachable through CoCreateInstance and lists the
// filter under its name among the registered DirectShow filters.
HRESULT RegisterNoiseReductionFilter();

}  // namespace pel::hw
