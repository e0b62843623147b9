// Walks a whole MPEG-1 system stream or MPEG-2 program stream with the pack, system
// header and packet readers and sums up what it met: packs, system headers, and per
// stream id the packets with their first and last time stamps.
#pragma once

#include "platform/win/hresult.h"
#include "platform/win/types.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace MPEG {

struct ProbeStream {
  DWORD packets = 0;
  // 90 kHz values. A packet without its own DTS decodes at its PTS.
  std::optional<ULONGLONG> firstPts, lastPts, firstDts, lastDts;
};

struct ProbeError {
  ULONGLONG offset = 0;
  HRESULT hr = S_OK;
  std::string what;
};

struct ProbeResult {
  int version = 0;  // 1 or 2 once a pack header has been read
  DWORD packs = 0;
  DWORD systemHeaders = 0;
  DWORD endCodes = 0;
  std::map<DWORD, ProbeStream> streams;
  std::vector<ProbeError> errors;
};

// Never raises: a malformed unit is noted in errors and the walk goes on at the next
// start code. Returns S_OK when nothing was wrong, E_MPEG_SYNTAX when some unit was
// malformed, E_BITSTREAM_BOUNDARY when the data ended inside a unit, E_MPEG_NOT_FOUND
// when no pack was found at all.
HRESULT ProbeSystemStream(const BYTE* data, ULONGLONG size, ProbeResult& result) noexcept;
// The file is walked through a window of 1 MiB, so any input (a device without end
// included) takes bounded memory.
HRESULT ProbeSystemStreamFile(const std::string& path, ProbeResult& result) noexcept;

// The text the probe tool prints.
std::string ProbeReport(const ProbeResult& result);
std::string DescribeProbeResult(HRESULT hr);

}  // namespace MPEG
