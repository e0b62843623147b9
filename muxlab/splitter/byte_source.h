// The random-access byte source the splitter's engine reads: the pull input's reader
// in the filter, a plain file in the tools and tests.
#pragma once

#include "platform/win/hresult.h"
#include "platform/win/types.h"

#include <string>

namespace MPEG {

class IByteSource {
 public:
  virtual ~IByteSource() = default;
  // The current length; a growing source reports a larger one later.
  virtual HRESULT Length(LONGLONG* total) = 0;
  // Reads n bytes at pos: S_OK when all were read, S_FALSE for a short read (the rest
  // of buffer zeroed), a failure otherwise.
  virtual HRESULT SyncRead(LONGLONG pos, LONG n, BYTE* buffer) = 0;
};

// A file read with pread; the length is asked afresh each time, so a file that another
// process is still writing is followed to its current end.
class CFileByteSource : public IByteSource {
 public:
  CFileByteSource() = default;
  ~CFileByteSource() override;
  CFileByteSource(const CFileByteSource&) = delete;
  CFileByteSource& operator=(const CFileByteSource&) = delete;

  HRESULT Open(const std::string& path);
  HRESULT Length(LONGLONG* total) override;
  HRESULT SyncRead(LONGLONG pos, LONG n, BYTE* buffer) override;

 private:
  int fd_ = -1;
};

}  // namespace MPEG
