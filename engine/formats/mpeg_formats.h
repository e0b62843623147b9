// The MPEG recording formats of the encoders outside the card:
//   CRecordFormatHWStream  the card's MPEG video stream, its PCM audio encoded to Layer-2,
//                          multiplexed (Multiplexer2 for an MPEG-2 program stream, else the
//                          system-stream multiplexer) and written by the File Writer;
//   CRecordFormatMPEG      the card's pictures and sound encoded in software (MPEG-1 or
//                          MPEG-2 video, Layer-2 audio), multiplexed and written likewise.
// Both write "<base path>.MPG" while the File Writer publishes the growing length.
// Both go on in the next file without stopping: the multiplexer (either kind) begins a
// pack of its own (with a system header) at every group of pictures and marks it, and the
// writer changes file there; with "ClosedGOP" set (CreateRecordFormat sets it for a
// recording with a file-size limit) the software encoder closes its groups. The hardware
// stream's groups are as the card's encoder makes them.
#pragma once

#include "interface/record_format.h"

#include "platform/com/unknown.h"
#include "platform/dshow/streaming_interfaces.h"


class CRecordFormatHWStream : public CRecordFormat {
 public:
  explicit CRecordFormatHWStream(CRecordSettings* settings) : CRecordFormat(settings) {}
  HRESULT Build(ICaptureDevice* device, const char* basePath) override;
  // The filters stay until the device tears its graph down.
  void Teardown(ICaptureDevice*) override {}
  const char* GetExtension() override { return "MPG"; }
  bool IsMPEG2ProgramStream() override { return settings && settings->IsMPEG2ProgramStream(); }
  HRESULT ContinueInFileBefore(ICaptureDevice* device, const char* basePath, ULONGLONG limitBytes) override;
  HRESULT GetContinuation(ICaptureDevice* device, ULONGLONG* leftBytes) override;
  HRESULT CancelContinuation(ICaptureDevice* device) override;
};

// The four filters one Build holds while it builds (the graph keeps them afterwards).
struct MpegRecordFilters {
  CComPtr<IBaseFilter> videoEncoder, audioEncoder, multiplexer, writer;
};

class CRecordFormatMPEG : public CRecordFormat {
 public:
  explicit CRecordFormatMPEG(CRecordSettings* settings) : CRecordFormat(settings) {}
  HRESULT Build(ICaptureDevice* device, const char* basePath) override;
  // Removes "MPEG Writer", "MPEG Mux", "MPEG Video Encoder" and "MPEG Audio Encoder".
  void Teardown(ICaptureDevice* device) override;
  const char* GetExtension() override { return "MPG"; }
  bool IsMPEG2ProgramStream() override { return settings && settings->IsMPEG2ProgramStream(); }
  HRESULT ContinueInFileBefore(ICaptureDevice* device, const char* basePath, ULONGLONG limitBytes) override;
  HRESULT GetContinuation(ICaptureDevice* device, ULONGLONG* leftBytes) override;
  HRESULT CancelContinuation(ICaptureDevice* device) override;

  // Creates, adds and configures the four filters and names the output file. closedGroups:
  // the video encoder closes its groups of pictures.
  static HRESULT AddFilters(IGraphBuilder* graph, MpegRecordFilters* filters, bool mpeg2, bool vbr, const char* path,
                            DWORD audioBitrate, DWORD videoBitrate, bool closedGroups = false);
};
