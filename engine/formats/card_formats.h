// The recording formats of the cards whose own encoder makes the stream:
//   CRecordFormat1000TV, CRecordFormat1500TV  program the encoder through the card's
//       helper library (the thirteen MPEG parameters, via the device) and route the card's
//       encoded stream into the File Writer;
//   CRecordFormat1700TV  the card's encoded video with its PCM audio encoded to Layer-2,
//       multiplexed by the system-stream multiplexer, into the File Writer;
//   CRecordFormatM775    the card's multiplexed stream straight into the File Writer.
// All write "<base path>.MPG" and go on in the next file without stopping: the writer
// changes file at the start of a group of pictures, which the card's program stream marks
// (1000TV, 1500TV, M775) and the 1700TV's multiplexer marks from the video it carries.
// CreateRecordFormat gives a 1000TV, 1500TV or M775 recording with a file-size limit closed
// groups ("ClosedGOP" 1), so that each file's first group needs nothing of the file before
// it; the 1700TV takes no such setting, and its groups are as its encoder makes them.
#pragma once

#include "engine/cards/card_bindings.h"
#include "interface/record_format.h"

#include "platform/com/unknown.h"
#include "platform/dshow/streaming_interfaces.h"


// ---- the thirteen encoder values ----------------------------------------------------------

// The first of 64, 128, 160, 192, 224, 256 not below kbps; above 256: 384.
unsigned RoundUpAudioBitrate1000TV(unsigned kbps);
// The first of 128, 160, 192, 224, 256, 320 not below kbps; above 320: 384.
unsigned RoundUpAudioBitrate1500TV(unsigned kbps);
// MPEG2 0, MPEG1 1, VCD 3, DVD 2, anything else 0.
int MapStreamType1000TV(MpegStreamType type);
// "%d(%d)": GOP length and I/P distance; a part missing or 0 gives 15 or 3.
void ParseGopStructure(const std::string& text, int* length, int* distance);
// The parameters of each driver from the preset. On the 1000TV, position 5 holds the bit
// rate in its low 16 bits and the peak in its high 16 bits: a value that does not fit is
// clamped to 0xFFFF (and logged), never cut.
MpegEncoderParams MpegParams1000TV(const CRecordSettings& settings);
MpegEncoderParams MpegParams1500TV(const CRecordSettings& settings);

// Creates the File Writer into *writer (an earlier one released first), adds it as name
// and names its file. The first failure is returned; a writer made stays in *writer.
HRESULT AddFileWriter(IGraphBuilder* graph, CComPtr<IBaseFilter>& writer, const std::string& path, const WCHAR* name,
                      const DWORD ids[4]);

class CRecordFormat1000TV : public CRecordFormat {
 public:
  explicit CRecordFormat1000TV(CRecordSettings* settings) : CRecordFormat(settings) {}
  HRESULT Build(ICaptureDevice* device, const char* basePath) override;
  void Teardown(ICaptureDevice* device) override;
  const char* GetExtension() override { return "MPG"; }
  bool IsMPEG2ProgramStream() override { return settings && settings->IsMPEG2ProgramStream(); }
  HRESULT ContinueInFileBefore(ICaptureDevice* device, const char* basePath, ULONGLONG limitBytes) override;
  HRESULT GetContinuation(ICaptureDevice* device, ULONGLONG* leftBytes) override;
  HRESULT CancelContinuation(ICaptureDevice* device) override;

 private:
  CComPtr<IBaseFilter> fileWriter;
};

class CRecordFormat1500TV : public CRecordFormat {
 public:
  explicit CRecordFormat1500TV(CRecordSettings* settings) : CRecordFormat(settings) {}
  HRESULT Build(ICaptureDevice* device, const char* basePath) override;
  void Teardown(ICaptureDevice* device) override;
  const char* GetExtension() override { return "MPG"; }
  bool IsMPEG2ProgramStream() override { return settings && settings->IsMPEG2ProgramStream(); }
  HRESULT ContinueInFileBefore(ICaptureDevice* device, const char* basePath, ULONGLONG limitBytes) override;
  HRESULT GetContinuation(ICaptureDevice* device, ULONGLONG* leftBytes) override;
  HRESULT CancelContinuation(ICaptureDevice* device) override;

 private:
  CComPtr<IBaseFilter> fileWriter;
};

class CRecordFormat1700TV : public CRecordFormat {
 public:
  explicit CRecordFormat1700TV(CRecordSettings* settings) : CRecordFormat(settings) {}
  ~CRecordFormat1700TV() override;
  HRESULT Build(ICaptureDevice* device, const char* basePath) override;
  // Removes "File Writer", "VELMORA MPEG-1/2 Multiplexer", "VELMORA MPEG-1/2 Audio Encoder".
  void Teardown(ICaptureDevice* device) override;
  const char* GetExtension() override { return "MPG"; }
  bool IsMPEG2ProgramStream() override { return settings && settings->IsMPEG2ProgramStream(); }
  HRESULT ContinueInFileBefore(ICaptureDevice* device, const char* basePath, ULONGLONG limitBytes) override;
  HRESULT GetContinuation(ICaptureDevice* device, ULONGLONG* leftBytes) override;
  HRESULT CancelContinuation(ICaptureDevice* device) override;

 private:
  CComPtr<IBaseFilter> audioEncoder, multiplexer, fileWriter;
};

class CRecordFormatM775 : public CRecordFormat {
 public:
  explicit CRecordFormatM775(CRecordSettings* settings) : CRecordFormat(settings) {}
  HRESULT Build(ICaptureDevice* device, const char* basePath) override;
  // The device's teardown takes the writer away.
  void Teardown(ICaptureDevice*) override {}
  const char* GetExtension() override { return "MPG"; }
  bool IsMPEG2ProgramStream() override { return settings && settings->IsMPEG2ProgramStream(); }
  HRESULT ContinueInFileBefore(ICaptureDevice* device, const char* basePath, ULONGLONG limitBytes) override;
  HRESULT GetContinuation(ICaptureDevice* device, ULONGLONG* leftBytes) override;
  HRESULT CancelContinuation(ICaptureDevice* device) override;
};
