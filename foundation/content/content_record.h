// The recording context: what the recorder keeps of the recording it makes, for the
// whole life of a viewer. It carries the request, the recording format, the storage
// state (folder, file names), the keys of the content row and the current file row, and
// the times the recorded length is computed from.
//
// CVideoStorage is the same class: the storage operations (folder choice, file names,
// size watch) are called through that name, the content operations through this one.
//
// A recording over the context:
//   recorder:  SelectRecordFormat (copies the request, attaches the format, SelectFolder)
//              MakeUniqueFileName (registers the content, chooses and reserves the name)
//              Create (records branch, file row, broadcast), recordStart = fileStart = now
//   each poll: IsFolderFull / IsFileSizeLimitReached
//   next file: CloseFile, PrepareNextFile, Create
//   end:       Close (rows finished, broadcast, format torn down, context idle)
// Everything runs on the viewer's user-interface thread.
#pragma once

#include "foundation/record_request.h"
#include "interface/record_format.h"
#include "platform/win/hresult.h"
#include "platform/win/product_registry.h"
#include "platform/win/types.h"
#include "platform/win/win_time.h"

#include <memory>
#include <string>

class ICaptureDevice;
class CRecordSettings;

// Room asked of a folder for a recording, free space below which a drive is skipped or
// full, margin of the capacity check while recording, margin of the file-size limit.
inline constexpr LONGLONG kMinimumRecordingRoom = 104857600;  // 100 MiB
inline constexpr LONGLONG kMinimumFreeSpace = 209715200;      // 200 MiB
inline constexpr LONGLONG kRecordingSafetyMargin = 10485760;  // 10 MiB
inline constexpr DWORD kFileSizeLimitMarginKiB = 30;
inline constexpr int kUniqueNameCandidates = 10000;
// The storage folders of the recordings.
using pel::reg::kVideoStorageKey;

class CContentRecord {
 public:
  CContentRecord();
  ~CContentRecord();
  CContentRecord(const CContentRecord&) = delete;
  CContentRecord& operator=(const CContentRecord&) = delete;

  // ---- recording context ----
  // now - fileStart, or zero when no file is open.
  COleDateTimeSpan GetElapsed() const;
  // True while a format is attached.
  bool CheckSizeLimit() const { return format != nullptr; }
  bool IsFileOpen() const { return fileStart.GetStatus() != COleDateTime::null; }

  // ---- storage (CVideoStorage) ----
  // Chooses the folder for the next file; true when one was chosen.
  bool SelectFolder();
  bool IsFolderFull(ICaptureDevice* device);
  bool IsFileSizeLimitReached(ICaptureDevice* device);
  LONGLONG GetCurrentFileSize(ICaptureDevice* device);
  // The current folder with the name appended; empty without a folder.
  std::string MakePath(const std::string& name) const;
  // Registers the content, then chooses a base name from its title that no file of the
  // folder starts with, and reserves the file (created empty, exclusively). Fails,
  // leaving the base name empty, without a folder, for a title that makes no file name,
  // or when every candidate is taken.
  HRESULT MakeUniqueFileName(const RecordRequest& request);
  // The base name of the next file of the running recording ("news(2)", "news(3)", ...).
  void PrepareNextFile();

  // ---- content rows ----
  // Completes the request copy (title, genre, sub-genre), inserts the content row and
  // stores its content_id in the copy (0 when the insert failed).
  void RegisterContent(const RecordRequest& request);
  // Builds the recording branch and writes the new file's row.
  HRESULT Create(ICaptureDevice* device, int mode, bool handOff);
  HRESULT Insert(ICaptureDevice* device, CRecordFormat* recordFormat, int mode, bool handOff);
  void WriteFileRow(const CRecordSettings& settings);
  void UpdateRows(bool fileOnly);
  // Ends the current file of a recording that goes on in another file.
  void CloseFile();
  // Ends the recording: rows finished, format torn down and destroyed, context idle.
  void Close(ICaptureDevice* device);

  // ---- the record ----
  COleDateTime recordStart;
  COleDateTime fileStart;
  DWORD fileIndex = 0;
  COleDateTimeSpan totalDuration;
  std::string baseName;
  DWORD fileNo = 0;
  std::unique_ptr<CRecordFormat> format;
  RecordRequest request;
  std::string folder;
  DWORD capacity = 0;  // units of 2^30 bytes

 private:
  // The extension of the active format with its dot, or "".
  std::string DottedExtension() const;
  // Creates the file of base name + extension in the folder exclusively: S_OK when this
  // call made it, ERROR_FILE_EXISTS when it is there already, else the failure.
  HRESULT ReserveFile(const std::string& name);

  std::string reservedPath_;  // the file reserved for the current name, until it is written
};

using CVideoStorage = CContentRecord;

// The size of a file, 0 (logged) when it cannot be examined.
LONGLONG GetFileSize64(const std::string& path);

// The file_data texts of a recording made with these settings.
std::string FileFormatText(const CRecordSettings& settings);
std::string VideoCodecText(const CRecordSettings& settings);
std::string AudioCodecText(const CRecordSettings& settings);
