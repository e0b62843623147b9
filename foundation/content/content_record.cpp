// The recording context and the rows of the recording in progress.
#include "foundation/content/content_record.h"

#include "foundation/content/content_host.h"
#include "foundation/content/content_service.h"
#include "foundation/content/content_tables.h"
#include "foundation/content/file_data_table.h"
#include "foundation/log/log.h"
#include "interface/capture_device.h"
#include "interface/play_graph.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <filesystem>

namespace {

constexpr DWORD kCategoryError = 0x20000000;
constexpr DWORD kCategoryIo = 0x40000000;

COleDateTime NullDate() {
  COleDateTime d;
  d.SetStatus(COleDateTime::null);
  return d;
}

// The last two characters of the codec name, leading white space removed ("9" of
// "Windows Media Video 9").
std::string LastDigit(const std::string& codec) {
  std::string tail = codec.size() >= 2 ? codec.substr(codec.size() - 2) : codec;
  while (!tail.empty() && (tail.front() == ' ' || tail.front() == '\t')) tail.erase(0, 1);
  return tail;
}

bool IsWindowsMedia(const std::string& c) {
  return c == "Windows Media Video 9" || c == "Windows Media Video 8" ||
         c == "Windows Media Video 7";
}
bool IsMpegCodec(const std::string& c) {
  return c == "MPEG2 Video" || c == "MPEG1 Video" || c == "HWMPEG2 Video" || c == "HWMPEG1 Video" ||
         c == "HWMPEG4 Video";
}

const char kOther[] = "\xE3\x81\x9D\xE3\x81\xAE\xE4\xBB\x96";                  // その他
const char kAudioOnly[] = "\xE9\x9F\xB3\xE5\xA3\xB0\xE3\x81\xAE\xE3\x81\xBF";  // 音声のみ

// Seconds from now to the stop time, rounded half away from zero.
LONGLONG SecondsUntil(const COleDateTime& stop) {
  const double days = static_cast<DATE>(stop) - static_cast<DATE>(COleDateTime::GetCurrentTime());
  return static_cast<LONGLONG>(std::llround(days * 86400.0));
}

}  // namespace

std::string FileFormatText(const CRecordSettings& s) {
  const std::string& c = s.formatType;
  const bool audioOnly = s.IsAudioOnly();
  if (IsWindowsMedia(c)) return (audioOnly ? "WMA" : "WMV") + LastDigit(c);
  if (c == "AVI" || c == kOther) return kOther;
  if (c == "HWDivX") return audioOnly ? kOther : "DivX";
  if (IsMpegCodec(c)) return audioOnly ? std::string(kOther) : c.substr(c.size() - 11, 5);
  return audioOnly ? kOther : "";
}

std::string VideoCodecText(const CRecordSettings& s) {
  const std::string& c = s.formatType;
  if (s.IsAudioOnly()) return kAudioOnly;
  if (c == "AVI" || c == kOther) return s.aviCodec;
  if (c.compare(0, 2, "HW") == 0) return c.substr(2);
  return c;
}

std::string AudioCodecText(const CRecordSettings& s) {
  const std::string& c = s.formatType;
  if (c == "AVI" || c == "HWDivX" || c == "HWMPEG4 Video" || c == kOther) return s.aviAudioCodec;
  if (c == "MPEG2 Video" || c == "MPEG1 Video" || c == "HWMPEG2 Video" || c == "HWMPEG1 Video")
    return "MPEG-1 Audio Layer-2";
  if (IsWindowsMedia(c)) return "Windows Media Audio " + LastDigit(c);
  return "";
}

LONGLONG GetFileSize64(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    Utlo::Log::LogPrintf(kCategoryIo, 10000436, "rtl[%#x]", static_cast<unsigned>(errno));
    return 0;
  }
  return static_cast<LONGLONG>(st.st_size);
}

CContentRecord::CContentRecord() : recordStart(NullDate()), fileStart(NullDate()) {}

CContentRecord::~CContentRecord() = default;

COleDateTimeSpan CContentRecord::GetElapsed() const {
  if (!IsFileOpen()) return COleDateTimeSpan();
  return COleDateTime::GetCurrentTime() - fileStart;
}

std::string CContentRecord::DottedExtension() const {
  const char* ext = format ? format->GetExtension() : "";
  return (ext && *ext) ? std::string(".") + ext : std::string();
}

HRESULT CContentRecord::Create(ICaptureDevice* device, int mode, bool handOff) {
  return Insert(device, format.get(), mode, handOff);
}

HRESULT CContentRecord::Insert(ICaptureDevice* device, CRecordFormat* recordFormat, int mode,
                               bool handOff) {
  if (!device) return E_UNEXPECTED;
  if (!recordFormat) return E_POINTER;
  if (!recordFormat->settings) return E_FAIL;
  const CRecordSettings& settings = *recordFormat->settings;
  if (settings.disableDisplay) mode = 0;
  const bool hwMpeg2 = settings.formatType == "HWMPEG2 Video";

  HRESULT hr = device->BuildRecordGraph(mode, settings.formatType);
  if (FAILED(hr)) return hr;
  device->SetRecordFormat(settings);
  bool stereo = true;
  DWORD frequency = 0;
  WORD bits = 0;
  recordFormat->GetAudioFormat(stereo, frequency, bits);
  device->RenderStream(stereo, frequency, bits, hwMpeg2);
  hr = device->ConnectPreview(mode, hwMpeg2);
  Utlo::Log::LogHResult(hr, kCategoryError, 10000435, "ConnectPreview");
  const HRESULT built = recordFormat->Build(device, MakePath(baseName).c_str());
  Utlo::Log::LogHResult(built, kCategoryError, 10000774, "Build");
  if (FAILED(built)) return built;
  device->PrepareRecord(request, settings);
  WriteFileRow(settings);
  GetStateBoard().BroadcastMessage(DllSh::NC_ContentChanged, 0);

  if (recordFormat->IsMPEG2ProgramStream() && handOff) {
    if (IContentHost* host = GetContentHost()) {
      if (IPlayGraph* player = host->GetPlayGraph()) {
        player->OpenContents({request.contentId}, true);
        player->ResetPlayState(0);
      }
    }
  }
  return built;
}

void CContentRecord::WriteFileRow(const CRecordSettings& settings) {
  const std::string uri = MakePath(baseName + DottedExtension());
  DWORD denominator = 0, numerator = 0;
  ParseFrameRate(settings, denominator, numerator);
  LONGLONG estimate = 0;
  if (request.HasStop()) {
    const LONGLONG bytesPerSecond =
        (static_cast<LONGLONG>(settings.bitrate) + settings.audioBitrate) * 1024 / 8;
    estimate = SecondsUntil(request.stop) * bytesPerSecond;
  }
  CDBConnection connection;
  CFileDataTable row;
  DWORD key = 0;
  const HRESULT hr = row.Insert(
      connection, request.contentId, uri, FileFormatText(settings), VideoCodecText(settings),
      AudioCodecText(settings), static_cast<DWORD>(settings.width),
      static_cast<DWORD>(settings.height), settings.bitrate,
      static_cast<DWORD>(settings.audioBitrate), numerator,
      static_cast<DWORD>(settings.audioSampleRate), static_cast<DWORD>(settings.audioBitsPerSample),
      settings.audioChannelMode == Mono ? 1 : 2, fileIndex, estimate, &key);
  if (SUCCEEDED(hr)) fileNo = key;
}

void CContentRecord::UpdateRows(bool fileOnly) {
  CDBConnection connection;
  CFileDataTable file;
  if (SUCCEEDED(file.Query(connection, "file_no", fileNo, DBCOMPAREOPS_EQ)) &&
      file.MoveNext() == S_OK) {
    file.CloseRowset();
    file.file_size = GetFileSize64(file.file_uri);
    file.WriteRow(connection);
  }
  if (fileOnly) return;
  ContentDataTable content;
  if (FAILED(QueryContentRows(connection, content, "content_id", request.contentId,
                              DBCOMPAREOPS_EQ)) ||
      content.MoveNext() != S_OK)
    return;
  content.CloseRowset();
  content.status_flag &= ~kContentRecording;
  content.tuner = -1;
  const COleDateTimeSpan length = totalDuration + GetElapsed();
  content.duration =
      length.GetStatus() == COleDateTimeSpan::valid ? static_cast<double>(length) : 0.0;
  content.thumbnail_uri = ThumbnailPath(request.contentId);
  content.WriteGroup(connection, 1);
}

void CContentRecord::CloseFile() {
  if (!IsFileOpen()) return;
  UpdateRows(true);
  totalDuration += COleDateTime::GetCurrentTime() - fileStart;
  fileStart = NullDate();
}

void CContentRecord::Close(ICaptureDevice* device) {
  if (IsFileOpen()) {
    UpdateRows(false);
    GetStateBoard().BroadcastMessage(DllSh::NC_ContentChanged, 0);
  } else if (!reservedPath_.empty() && fileNo == 0) {
    // A name reserved for a recording that never started: the empty file goes again.
    std::error_code ec;
    if (std::filesystem::file_size(reservedPath_, ec) == 0 && !ec)
      std::filesystem::remove(reservedPath_, ec);
  }
  reservedPath_.clear();
  if (format) {
    format->Teardown(device);
    format.reset();
  }
  request.Clear();
  baseName.clear();
  fileStart = NullDate();
  recordStart = NullDate();
  totalDuration = COleDateTimeSpan();
  fileIndex = 0;
  fileNo = 0;
}
