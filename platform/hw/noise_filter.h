// The noise-reduction filter that the 1500TV family may put in its video path
// ("AVerMedia Noise Reduction Filter"): YUY2 in, YUY2 out, each picture's luma blended
// with the one before (a quarter of the previous picture), the chroma passed as it is.
// Its control interface sets the algorithm and three values; algorithm 0 passes the
// pictures unchanged.
#pragma once

#include "platform/com/unknown.h"
#include "platform/win/guid.h"
#include "platform/win/hresult.h"

namespace pel::hw {

struct INoiseReductionControl : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{942BCAAB-1DDD-4145-B522-2F4F581498D3}");
  using Base = IUnknown;
  virtual HRESULT SetParameters(LONG algorithm, LONG a, LONG b, LONG c) = 0;
  virtual HRESULT GetParameters(LONG* algorithm, LONG* a, LONG* b, LONG* c) = 0;
};

inline constexpr CLSID CLSID_AverNoiseReduction = pel::MakeGuid("{AE3C4B86-893B-4E21-B0A8-757064BB6677}");

HRESULT CreateNoiseReductionFilter(REFIID iid, void** object);
// Makes CLSID_AverNoiseReduction reachable through CoCreateInstance and lists the
// filter under its name among the registered DirectShow filters.
HRESULT RegisterNoiseReductionFilter();

}  // namespace pel::hw
