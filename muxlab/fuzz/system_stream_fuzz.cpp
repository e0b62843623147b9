// Feeds arbitrary bytes to the pack, system header and packet readers: first as one
// unit of each kind at offset 0 (both versions), then to the elementary-stream header
// readers, then as a whole stream walk. Nothing may crash, read outside the data or
// leave an exception through an entry point.
#include "muxlab/elementary_headers.h"
#include "muxlab/mpeg_syntax.h"
#include "muxlab/system_stream_probe.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace MPEG;
  for (int mode = 0; mode < 2; ++mode) {
    MpegBitStream s(data, size);
    Guarded([&] {
      MPEG1_PACK_HEADER pack;
      return ReadMpeg1PackHeader(s, pack);
    });
    s.position = 0;
    Guarded([&] {
      MPEG2_PACK_HEADER pack;
      return ReadMpeg2PackWithSystemHeader(s, pack);
    });
    s.position = 0;
    Guarded([&] {
      auto h = MakeRef<Mpeg1SystemHeader>();
      return ReadMpeg1SystemHeader(s, *h);
    });
    s.position = 0;
    Guarded([&] {
      auto h = MakeRef<Mpeg2SystemHeader>();
      return ReadMpeg2SystemHeader(s, *h);
    });
    s.position = 0;
    Guarded([&] {
      MPEG1_PACKET p;
      const HRESULT hr = ReadMpeg1Packet(s, p, mode);
      if (SUCCEEDED(hr) && p.payload.GetSize()) {
        volatile std::uint8_t sink = p.payload.GetData()[p.payload.GetSize() - 1];
        (void)sink;
      }
      return hr;
    });
    s.position = 0;
    Guarded([&] {
      MPEG2_PES p;
      const HRESULT hr = ReadMpeg2Pes(s, p, mode);
      if (SUCCEEDED(hr) && p.payload.GetSize()) {
        volatile std::uint8_t sink = p.payload.GetData()[p.payload.GetSize() - 1];
        (void)sink;
      }
      return hr;
    });
  }
  {
    MpegBitStream s(data, size);
    Guarded([&] {
      VIDEO_SEQUENCE v;
      return ReadVideoSequence(s, v, 1);
    });
    s.position = 0;
    Guarded([&] {
      AUDIO_HEADER a;
      return ReadAudioHeader(s, a);
    });
  }
  ProbeResult r;
  ProbeSystemStream(data, size, r);
  return 0;
}
