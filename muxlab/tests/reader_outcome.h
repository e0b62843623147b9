// What a reader call ended in: its result, or the code of what it raised
// (MpegException as E_MPEG_SYNTAX with its message kept).
#pragma once

#include "muxlab/mpeg_errors.h"

#include <functional>
#include <string>

namespace muxlab_test {

struct Outcome {
  HRESULT hr;
  std::string message;
};

inline Outcome Attempt(const std::function<HRESULT()>& fn) {
  try {
    return {fn(), {}};
  } catch (const bank::BitStreamException& e) {
    return {e.hr(), "bitstream"};
  } catch (const MPEG::MpegException& e) {
    return {E_MPEG_SYNTAX, e.Message()};
  }
}

}  // namespace muxlab_test
