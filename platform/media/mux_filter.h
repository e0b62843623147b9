// Multiplexers on libavformat: input pins for compressed (or PCM / uncompressed picture)
// streams and one byte-stream output pin for the File Writer. The header is written when
// the filter starts, the trailer when every connected input has ended or the filter
// stops. When the downstream file is known (a file sink behind the output), the header
// fields the format fills in at the end (AVI sizes, index) are written into that file
// in place, so the file is complete however the recording ends.
#pragma once

#include "platform/dshow/filter.h"
#include "platform/media/av.h"
#include "platform/media/media_filters.h"
#include "platform/win/unique_fd.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The AVI multiplexer's settings.
struct IConfigAviMux : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{5ACD6AA0-F482-11CE-8B67-00AA00A3F1A6}");
  using Base = IUnknown;
  // -1: no master stream; else an input's index.
  virtual HRESULT SetMasterStream(LONG stream) = 0;
  virtual HRESULT GetMasterStream(LONG* stream) = 0;
  virtual HRESULT SetOutputCompatibilityIndex(BOOL oldIndex) = 0;
  virtual HRESULT GetOutputCompatibilityIndex(BOOL* oldIndex) = 0;
};

namespace pel::media {

struct MuxKind {
  const CLSID* clsid;
  const char16_t* name;
  const char* format;  // libavformat's muxer
  const GUID* outputSubtype;
  int fixedInputs;     // 0: inputs grow, one free input always
  bool aviConfig;      // answers IConfigAviMux
  std::vector<AVCodecID> codecs;
};

// The stream parameters of a media type a multiplexer takes; false for other types.
bool StreamParamsOf(const AM_MEDIA_TYPE& mt, AVCodecParameters* p, bool keepTags);

class CAvMuxFilter;

class CAvMuxInput final : public CBaseInputPin {
 public:
  CAvMuxInput(CAvMuxFilter* f, HRESULT* hr, const std::u16string& name, int index);
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT CompleteConnect(IPin* pin) override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  int Index() const { return index_; }

 private:
  CAvMuxFilter* f_;
  int index_;
};

class CAvMuxOutput final : public CBaseOutputPin {
 public:
  CAvMuxOutput(CAvMuxFilter* f, HRESULT* hr);
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

 private:
  CAvMuxFilter* f_;
};

class CAvMuxFilter final : public CBaseFilter, public IConfigAviMux {
 public:
  CAvMuxFilter(const MuxKind& kind, IUnknown* outer, HRESULT* hr);
  ~CAvMuxFilter() override;
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;
  HRESULT Pause() override;
  HRESULT Stop() override;

  HRESULT SetMasterStream(LONG stream) override;
  HRESULT GetMasterStream(LONG* stream) override;
  HRESULT SetOutputCompatibilityIndex(BOOL oldIndex) override;
  HRESULT GetOutputCompatibilityIndex(BOOL* oldIndex) override;

  const MuxKind& Kind() const { return kind_; }
  void InputConnected();
  HRESULT Write(int input, IMediaSample* sample);
  HRESULT InputEnded(int input);
  HRESULT Flushing(bool on);

 private:
  HRESULT Start();
  HRESULT Finish();
  static int WriteCallback(void* self, uint8_t* data, int size);
  static int64_t SeekCallback(void* self, int64_t offset, int whence);
  int WriteBytes(const uint8_t* data, int size);
  std::string DownstreamFile();

  const MuxKind& kind_;
  CCritSec lock_;
  std::vector<std::unique_ptr<CAvMuxInput>> inputs_;
  std::unique_ptr<CAvMuxOutput> output_;

  std::mutex mux_;  // the muxer and its byte position
  IoContextPtr io_;
  OutputFormatPtr fmt_;
  PacketPtr packet_;
  std::vector<int> streamOf_;   // input index -> stream index, -1 none
  std::vector<bool> ended_;
  std::vector<int64_t> lastDts_;
  bool open_ = false;
  bool finishing_ = false;
  std::string path_;            // the downstream file, empty when unknown
  pel::CUniqueFd patch_;        // that file, for writes behind the stream's end
  int64_t pos_ = 0;
  int64_t end_ = 0;             // bytes delivered downstream so far
  HRESULT writeError_ = S_OK;
  LONG master_ = -1;
  BOOL oldIndex_ = TRUE;
};

}  // namespace pel::media
