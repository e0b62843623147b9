// mpmux's file writer: one input pin whose samples are appended to a file through a
// 1 MiB buffer, so that packs of 2 KiB do not cost a system call each. Each run writes
// the file from the start; the buffer goes out at the end of the stream and when the pin
// goes inactive. A failed write stops the stream with EC_ERRORABORT.
#pragma once

#include "platform/dshow/byte_sink_pin.h"
#include "platform/dshow/filter.h"
#include "platform/win/unique_fd.h"

#include <memory>
#include <string>
#include <vector>

namespace mpmux {

class CBufferedWriter;

class CBufferedWriterPin final : public CByteSinkPin {
 public:
  CBufferedWriterPin(CBufferedWriter* f, CCritSec* lock, HRESULT* hr);
  HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
  HRESULT EndOfStream() override;
  HRESULT Active() override;
  HRESULT Inactive() override;

 private:
  HRESULT Consume(const BYTE* p, LONG n) override;

  CBufferedWriter* f_;
};

class CBufferedWriter final : public CBaseFilter {
 public:
  static CBufferedWriter* Create(const std::string& path);  // one reference
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? pin_.get() : nullptr; }
  IPin* In() { return pin_.get(); }
  // The first failure of opening or writing the file, S_OK when none.
  HRESULT Failure() const { return failure_; }
  ULONGLONG Written() const { return written_; }

  HRESULT Open();
  HRESULT Append(const BYTE* p, size_t n);
  HRESULT Flush();
  void Close();

 private:
  explicit CBufferedWriter(std::string path);
  HRESULT WriteOut(const BYTE* p, size_t n);

  CCritSec lock_;
  std::unique_ptr<CBufferedWriterPin> pin_;
  std::string path_;
  pel::CUniqueFd fd_;
  std::vector<BYTE> buffer_;
  size_t used_ = 0;
  ULONGLONG written_ = 0;
  HRESULT failure_ = S_OK;
};

}  // namespace mpmux
