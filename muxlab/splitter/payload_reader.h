// Payload delivery without the graph: walks the source from a pack boundary in large
// windows and hands each elementary stream's payload bytes, pack by pack, to a sink.
// A pack cut by the end of a window is read again whole with the next window, so every
// payload byte is delivered once.
#pragma once

#include "muxlab/splitter/byte_source.h"
#include "muxlab/splitter/system_reader.h"

#include <functional>
#include <set>

namespace MPEG {

struct PayloadChunk {
  DWORD streamId = 0;
  const BYTE* data = nullptr;  // valid during the sink's call only
  ULONG length = 0;
  bool hasPts = false;
  ULONGLONG pts = 0;       // 90 kHz
  LONGLONG position = 0;   // byte offset of the packet's pack in the source
};

using PayloadSink = std::function<HRESULT(const PayloadChunk&)>;

struct PayloadStats {
  ULONGLONG packs = 0;
  ULONGLONG bytesRead = 0;
  ULONGLONG payloadBytes = 0;
  ULONG resyncs = 0;  // syntax errors skipped to the next pack
};

// Delivers the payloads of the given stream ids (all when empty) from byte `start` to the
// source's end as it is when the walk gets there. A failing sink ends the walk with its
// code. S_OK at the end of the data or at the program end code.
HRESULT DeliverPayloads(IByteSource& source, int version, LONGLONG start, const std::set<DWORD>& streams,
                        const PayloadSink& sink, PayloadStats* stats = nullptr);

}  // namespace MPEG
