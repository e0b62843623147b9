// The packs of a file that cover a byte range, each with the file offset of its start
// code: the engine of the pack analysis object.
#pragma once

#include "muxlab/analysis/block_file_parser.h"

#include <vector>

namespace MPEG {

struct AnalyzedPack {
  Ref<CMpegObject> pack;  // Mpeg1PackHeader or Mpeg2PackHeader, with system header and packets
  ULONGLONG offset = 0;   // file offset of the pack start code
};

// From the pack at or before byte first to the pack at or before byte last, in file
// order. E_INVALIDARG for an offset beyond the file or a version other than 1 and 2;
// E_FAIL when no pack starts at or before first; reader errors as they come.
HRESULT AnalyzePacks(const std::string& path, int version, ULONGLONG first, ULONGLONG last,
                     std::vector<AnalyzedPack>& packs);

}  // namespace MPEG
