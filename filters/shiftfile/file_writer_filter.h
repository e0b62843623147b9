// The File Writer: a sink with one input pin that takes any media type and appends the
// bytes of every sample, without header or framing, to one file named through
// IFileSinkFilter. The bytes go through the overlapped sample writer of muxlab_file, which
// reserves the file in 50 MiB steps, cuts it to the written length at Stop and publishes
// the written length under the file's name, so that a File Source in this or another
// process can play the recording while it is written.
//
// A running recording can go on in another file without stopping (IFileSinkContinuation):
// the next file is created at once, and the writer changes over at the first sample that
// begins a group of pictures (a sync point; on an MPEG program or system stream it must
// also begin with a pack header), so that the file it leaves ends on a whole group and
// the next one starts with what a player needs to play it alone. Given a size limit, the
// writer itself puts the change off to the last group's start that still leaves room under
// the limit, from the sizes of the groups it has written, so no file passes it whatever the
// host is doing meanwhile.
//
// Three objects make one instance: CFileWriterFilter (the outer object, aggregatable,
// answers IFileSinkFilter), CFileWriterBaseFilter (the filter the graph drives) and
// CFileWriterInputPin "Input".
//
// Life of a recording: SetFileName creates the file empty at once (that is where a host
// learns that it cannot be created); Pause creates it again, empty, and attaches the
// writer; the end of the stream (on the streaming thread, before the graph hears of it) or
// else Stop cuts it to the bytes received and closes it, so a host that stops the graph
// once its streams have ended waits on no disk. After the end of the stream the file stays
// as it is until Stop. A graph that goes from Stop to Pause again starts a new, empty file
// under the same name.
//
// Failures reach the host as graph events, never as a wait on the streaming thread:
//  - a file that cannot be created at Pause or Run fails that state change (the graph
//    stays stopped) and is traced;
//  - a disk that runs full stops the filter (the file keeps what was written), sets the
//    write-error flag (Pause then leaves the file alone; Run or SetFileName start a new
//    one), posts EC_ERRORABORT with HRESULT_FROM_WIN32(ERROR_DISK_FULL) and answers the
//    upstream pin with that code. The user interface shows kDiskFullCaption and
//    kDiskFullMessage (ShiftFileErrorText) when it takes that event.
#pragma once

#include "filters/shiftfile/shiftfile_ids.h"
#include "muxlab/file/overlapped_file_writer.h"
#include "platform/dshow/device_interfaces.h"
#include "platform/dshow/filter.h"
#include "platform/dshow/seeking.h"
#include "platform/win/unique_fd.h"

#include <atomic>
#include <memory>
#include <string>

// The text of the disk-full message box (\r\n as the box shows it).
inline constexpr const char* kDiskFullCaption = "Dump Filter failure";
inline constexpr const char* kDiskFullMessage =
    "The disk containing dump file has run out of space, so the dump filter has been "
    "stopped.\r\n\r\n"
    "You must set a new dump file name or restart the graph to clear this filter error.";

// The message a host shows for the code of an EC_ERRORABORT from the File Writer, or null
// for a code the filter has no text for.
inline const char* ShiftFileErrorText(HRESULT code) {
  return code == HRESULT_FROM_WIN32(ERROR_DISK_FULL) ? kDiskFullMessage : nullptr;
}

// Goes on writing in another file while the graph runs.
class IFileSinkContinuation : public IUnknown {
 public:
  static constexpr IID kIid = pel::MakeGuid("{6B1F0C52-3A8E-4D71-9C2B-5E0A7D14F3B6}");
  // Creates (empties) file and writes into it from the next sample that begins a group of
  // pictures on; the file being written is then cut to its length and closed. Only while a
  // file is being written (VFW_E_WRONG_STATE otherwise), one change at a time
  // (E_PENDING while one waits); a name that cannot be created fails
  // here and the recording goes on in its file.
  virtual HRESULT ContinueInFile(const WCHAR* file) = 0;
  // S_OK once the writer writes into the file named last (*leftBytes: the final length of
  // the file it left), S_FALSE while the change still waits for a group's start,
  // VFW_E_WRONG_STATE when no change was asked for or it was withdrawn.
  virtual HRESULT GetContinuation(ULONGLONG* leftBytes) = 0;
  // Withdraws a change not yet made (S_OK; the named file stays, empty); S_FALSE when it
  // was made already or none was asked for.
  virtual HRESULT CancelContinuation() = 0;
  // As ContinueInFile, but the change waits while the file has room for one more group: at
  // each sample that begins a group the writer goes on in file when the bytes written into
  // the current file and the room of one group (half again the largest group written since
  // the run began) would pass limitBytes. 0 changes at the next group's start.
  virtual HRESULT ContinueInFileBefore(const WCHAR* file, ULONGLONG limitBytes) = 0;
};

class CFileWriterFilter;

class CFileWriterBaseFilter final : public CBaseFilter {
 public:
  CFileWriterBaseFilter(CFileWriterFilter* owner, IUnknown* outer, CCritSec* lock);
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME start) override;

 private:
  CFileWriterFilter* owner_;
};

class CFileWriterInputPin final : public CRenderedInputPin {
 public:
  CFileWriterInputPin(CFileWriterFilter* owner, CBaseFilter* filter, CCritSec* lock,
                      CCritSec* receiveLock, HRESULT* hr);
  HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
  HRESULT ReceiveCanBlock() override { return S_FALSE; }
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

 private:
  CFileWriterFilter* owner_;
  CCritSec* receiveLock_;
};

class CFileWriterFilter final : public CUnknown, public IFileSinkFilter, public IFileSinkContinuation {
 public:
  // The growth step of the file: reserved ahead of the data, given back at Stop.
  static constexpr ULONGLONG kGrowthStep = 0x3200000;  // 50 MiB
  // The longest name SetFileName takes, in characters; the same bound applies to the
  // name's length in bytes of the ANSI code page.
  static constexpr size_t kMaxPath = 260;

  // For the class factory: a new object without reference (null when out of memory).
  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* hr);
  ~CFileWriterFilter() override;

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

  // IFileSinkFilter
  HRESULT SetFileName(const WCHAR* file, const AM_MEDIA_TYPE* mt) override;
  HRESULT GetCurFile(WCHAR** file, AM_MEDIA_TYPE* mt) override;

  // IFileSinkContinuation
  HRESULT ContinueInFile(const WCHAR* file) override;
  HRESULT GetContinuation(ULONGLONG* leftBytes) override;
  HRESULT CancelContinuation() override;
  HRESULT ContinueInFileBefore(const WCHAR* file, ULONGLONG limitBytes) override;

  // True when a group beginning after `written` bytes of the file changes it over under
  // `limit` (0: at once), given the largest group written so far: the room kept for the
  // group is half again the largest before it.
  static bool ChangesBefore(ULONGLONG written, ULONGLONG largestGroup, ULONGLONG limit);

  // Creates (empties) the named file and attaches the writer to it; S_OK when a file is
  // open already. The filter lock is taken.
  HRESULT OpenOutputFile();
  // Waits for the pending writes, cuts the file to the written length and closes it.
  HRESULT CloseOutputFile();
  // The end of the stream: the file is closed as by CloseOutputFile, and Pause or Run leave
  // it closed until Stop or a new name.
  void EndStream();
  bool StreamEnded() const { return streamEnded_; }
  void ClearStreamEnded() { streamEnded_ = false; }
  // Appends the sample's bytes; S_FALSE without an open file.
  HRESULT WriteSample(IMediaSample* sample);
  // What a failed write (hr) turns into; the disk-full stop happens here.
  HRESULT OnWriteFailure(HRESULT hr);

  // Read by the streaming thread without the filter lock.
  bool IsFileOpen() const { return fileOpen_.load(std::memory_order_acquire); }
  bool WriteError() const { return writeError_; }
  void ClearWriteError() { writeError_ = false; }
  CFileWriterBaseFilter* Filter() { return filter_.get(); }
  CFileWriterInputPin* InputPin() { return pin_.get(); }
  CCritSec* FilterLock() { return &filterLock_; }

 private:
  explicit CFileWriterFilter(IUnknown* outer);
  // The UTF-8 path of a name, or empty when the name is no valid path.
  static std::string PathOf(const std::u16string& name);
  // Creates (empties) path and attaches a new writer to it.
  static HRESULT CreateFileWriter(const std::string& path, pel::CUniqueFd& fd,
                                  std::unique_ptr<CSampleFileWriter>& writer);
  // True when the sample may begin a file: a sync point and, on an MPEG program or
  // system stream, the start of a pack.
  bool BeginsGroup(IMediaSample* sample, const BYTE* data, LONG length);
  // Closes the file being written and carries on in the waiting one. The filter lock is held.
  void SwitchToNextFile();
  // Closes the waiting file of a change not made.
  void DropNextFile();

  CCritSec filterLock_;
  CCritSec receiveLock_;
  pel::CUniqueFd fd_;  // the output file, while open
  std::atomic<bool> fileOpen_{false};
  std::unique_ptr<CSampleFileWriter> file_;  // adopts fd_ while it is open
  std::u16string name_;
  bool hasName_ = false;
  bool writeError_ = false;
  bool streamEnded_ = false;  // the file was closed at the end of the stream
  std::unique_ptr<CFileWriterBaseFilter> filter_;
  std::unique_ptr<CFileWriterInputPin> pin_;
  std::unique_ptr<CPosPassThru> seeking_;  // made on the first request
  // A change of file: the waiting file and its writer, its name, and the outcome.
  pel::CUniqueFd nextFd_;
  std::unique_ptr<CSampleFileWriter> nextFile_;
  std::u16string nextName_;
  enum class Change { None, Waiting, Made } change_ = Change::None;
  ULONGLONG leftBytes_ = 0;
  // The size limit of a waiting change (0: none, the next group's start).
  ULONGLONG changeLimit_ = 0;
  // Bytes written into the current file, where its last group began in it (while
  // inGroup_), and the largest group written since the run began. Taken under the filter
  // lock.
  ULONGLONG fileBytes_ = 0, groupStart_ = 0, largestGroup_ = 0;
  bool inGroup_ = false;
};
