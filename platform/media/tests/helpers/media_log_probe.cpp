// Demuxes and decodes every packet of a file through the wrapper, writing nothing itself:
// whatever reaches standard output came from the libraries.
#include "platform/media/demuxer.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  pel::media::CAvDemuxer d;
  if (FAILED(d.OpenFile(argv[1]))) return 0;
  AVFormatContext* ctx = d.Context();
  std::vector<pel::media::CodecContextPtr> decoders(ctx->nb_streams);
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    const AVCodec* c = avcodec_find_decoder(ctx->streams[i]->codecpar->codec_id);
    if (!c) continue;
    decoders[i].reset(avcodec_alloc_context3(c));
    avcodec_parameters_to_context(decoders[i].get(), ctx->streams[i]->codecpar);
    if (avcodec_open2(decoders[i].get(), c, nullptr) < 0) decoders[i].reset();
  }
  auto packet = pel::media::NewPacket();
  auto frame = pel::media::NewFrame();
  while (d.Read(packet.get()) == S_OK) {
    auto& dec = decoders[static_cast<size_t>(packet->stream_index)];
    if (dec && avcodec_send_packet(dec.get(), packet.get()) >= 0)
      while (avcodec_receive_frame(dec.get(), frame.get()) >= 0) av_frame_unref(frame.get());
    av_packet_unref(packet.get());
  }
  return 0;
}
