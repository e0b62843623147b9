// The elementary-stream source of mpmux: one output pin per file, each delivering the
// file's pictures or audio frames as samples with their presentation times (pictures
// decoded before they are shown marked as preroll, as the multiplexer takes them).
#pragma once

#include "muxlab/mux/es_cutter.h"
#include "platform/dshow/source.h"

#include <string>
#include <vector>

namespace mpmux {

// A whole input file mapped read-only.
class CMappedFile {
 public:
  CMappedFile() = default;
  ~CMappedFile();
  CMappedFile(CMappedFile&& o) noexcept;
  CMappedFile& operator=(CMappedFile&& o) = delete;
  CMappedFile(const CMappedFile&) = delete;
  bool Open(const std::string& path);
  const BYTE* data() const { return data_; }
  size_t size() const { return size_; }
  BYTE operator[](size_t i) const { return data_[i]; }

 private:
  const BYTE* data_ = nullptr;
  size_t size_ = 0;
};

class CEsSource;

class CEsStream final : public CSourceStream {
 public:
  CEsStream(CEsSource* filter, HRESULT* hr, const WCHAR* name, CMappedFile bytes, mpg2mux::EsCut cut);
  HRESULT GetMediaType(CMediaType* mt) override;
  using CSourceStream::GetMediaType;
  HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* request) override;
  // Samples over the mapped file: one sample object per unit, no copy, no waiting.
  HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) override;
  HRESULT FillBuffer(IMediaSample* sample) override;
  HRESULT OnThreadStartPlay() override;
  ULONGLONG Bytes() const { return bytes_.size(); }

 private:
  CMappedFile bytes_;
  mpg2mux::EsCut cut_;
  size_t next_ = 0;
  ULONG largest_ = 0;
};

class CEsSource final : public CSource {
 public:
  // Reads and cuts both files; a file that is not of its kind gives E_INVALIDARG and `error`.
  static CEsSource* Create(const std::string& video, const std::string& audio, HRESULT* hr, std::string* error);
  CEsStream* Video() { return static_cast<CEsStream*>(GetPin(0)); }
  CEsStream* Audio() { return static_cast<CEsStream*>(GetPin(1)); }

 private:
  CEsSource();
};

}  // namespace mpmux
