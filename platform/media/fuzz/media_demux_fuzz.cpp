// The demux side on arbitrary bytes: the program-stream engine of the MPEG-2
// demultiplexer (pieces of the input's own choosing) and libavformat through the
// splitters' demuxer, every packet read to the end.
#include "platform/media/demuxer.h"
#include "platform/media/program_stream_parser.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the piece size of the push.
  const size_t piece = 1 + data[0] * 37;
  size_t payload = 0;
  pel::media::CProgramStreamParser parser([&](const pel::media::PesPacket& p) {
    payload += p.payload.size();
    if (p.payload.size() > p.whole.size()) __builtin_trap();
  });
  for (size_t at = 1; at < size; at += piece)
    parser.Push(std::span<const uint8_t>(data + at, std::min(piece, size - at)));

  pel::media::CAvDemuxer demuxer;
  if (SUCCEEDED(demuxer.OpenMemory(data + 1, size - 1))) {
    auto packet = pel::media::NewPacket();
    for (int i = 0; packet && i < 10000 && demuxer.Read(packet.get()) == S_OK; ++i) {
      demuxer.PacketTime(packet.get());
      av_packet_unref(packet.get());
    }
  }
  return 0;
}
