// mpegprobe FILE: walks an MPEG-1 system stream or MPEG-2 program stream and prints
// the packs, system headers and, per stream id, the packets with their first and last
// PTS and DTS (90 kHz). Exit status 0 when the stream is sound, 1 when a unit was
// malformed or cut, 2 when the file could not be read or holds no pack.
#include "muxlab/mpeg_errors.h"
#include "muxlab/system_stream_probe.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mpegprobe FILE\n");
    return 2;
  }
  MPEG::ProbeResult result;
  const HRESULT hr = MPEG::ProbeSystemStreamFile(argv[1], result);
  const std::string report = MPEG::ProbeReport(result);
  std::fwrite(report.data(), 1, report.size(), stdout);
  if (hr == S_OK) return 0;
  std::fprintf(stderr, "mpegprobe: %s: %s (0x%08X)\n", argv[1], MPEG::DescribeProbeResult(hr).c_str(),
               static_cast<unsigned>(hr));
  return (hr == E_MPEG_SYNTAX || hr == E_BITSTREAM_BOUNDARY) ? 1 : 2;
}
