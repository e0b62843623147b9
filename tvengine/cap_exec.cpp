#include "tvengine/cap_exec.h"

#include "engine/graph/graph_helpers.h"
#include "platform/win/paths.h"
#include "platform/win/trace.h"
#include "platform/win/win_time.h"
#include "tvengine/app_engine.h"
#include "tvengine/codec_avi.h"
#include "tvengine/codec_mpeg.h"
#include "tvengine/codec_wmv.h"
#include "tvengine/movie_info.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>

PEL_TRACE_CHANNEL(capexec);

namespace APE {

namespace {

// The format of the presets whose codec name no format knows: nothing joins the graph.
class CCodecNull final : public CCodecBase {
 public:
  HRESULT Build(ICaptureGraphBuilder2*, IBaseFilter*, IBaseFilter*) override { return S_OK; }
  std::string GetExtension() const override { return "NUL"; }
};

bool IsAvi(const std::string& name) {
  return name == "AVI" || name == "その他";
}
bool IsMpeg(const std::string& name) {
  return name == "MPEG2 Video" || name == "MPEG1 Video";
}

SYSTEMTIME ToSystemTime(DATE date) {
  SYSTEMTIME st{};
  if (!pel::DateToSystemTime(date, st)) st = SYSTEMTIME{};
  return st;
}

}  // namespace

std::shared_ptr<CCodecBase> CreateRecordingFormat(const CRecordingPreset& preset,
                                                  const std::string& pathBase) {
  const std::string& name = preset.codecName;
  if (IsAvi(name)) return std::make_shared<CCodecAVI>(preset, pathBase);
  if (IsMpeg(name)) return std::make_shared<CCodecMPEG>(preset, pathBase);
  if (FindWmvCodecRow(name)) return std::make_shared<CCodecWMV>(preset, pathBase);
  PEL_TRACE(capexec, "no recording format for \"%s\": nothing is recorded", name.c_str());
  return std::make_shared<CCodecNull>();
}

CComPtr<IGraphBuilder> BuilderGraph(ICaptureGraphBuilder2* builder) {
  CComPtr<IGraphBuilder> graph;
  if (builder) builder->GetFiltergraph(&graph);
  return graph;
}

IPin* CaptureOrFirstOutPin(IBaseFilter* filter) {
  if (IPin* pin = GetPinByCategory(filter, &PIN_CATEGORY_CAPTURE)) return pin;
  return GetOutPin(filter, 0);
}

// ---- CCapExec ---------------------------------------------------------------------------

CCapExec::CCapExec(const RecordingChannelInfo& info, pelsetup2::CAppEngine& engine,
                   LocalClock clock)
    : engine_(engine), info_(info), clock_(std::move(clock)) {
  pelsetup2::CVideoFileStore& store = engine_.VideoFileStore();
  folder_ = store.GetFolder();
  const SYSTEMTIME now = ToSystemTime(NowWholeSeconds());
  pathBase_ = store.MakePath(RecordingFileName(now, FileStation(info_.preset)));
}

CCapExec::~CCapExec() = default;

DATE CCapExec::Now() const {
  return clock_ ? clock_() : pel::CurrentLocalDate();
}

DATE CCapExec::NowWholeSeconds() const {
  SYSTEMTIME st{};
  if (!pel::DateToSystemTime(Now(), st)) return 0.0;
  st.wMilliseconds = 0;
  DATE date = 0.0;
  pel::SystemTimeToDate(st, date);
  return date;
}

std::string CCapExec::FileStation(const pelsetup2::PresetEntry& entry) {
  if (!entry.userStationName.empty()) return entry.userStationName;
  if (!entry.iepgStationName.empty()) return entry.iepgStationName;
  return std::to_string(entry.presetNumber) + "チャンネル";
}

std::string CCapExec::RecordingFileName(const SYSTEMTIME& now, const std::string& station) {
  char stamp[96];
  std::snprintf(stamp, sizeof stamp, "%d年%d月%d日%d時%d分%d秒 ", now.wYear, now.wMonth, now.wDay,
                now.wHour, now.wMinute, now.wSecond);
  // A station name is the user's text: a separator in it must not lead the file out of
  // the video folder or into folders that do not exist.
  std::string name = station;
  for (char& c : name)
    if (c == '\\' || c == '/') c = '_';
  return stamp + name;
}

LONGLONG CCapExec::ElapsedSeconds(DATE start, DATE now) {
  // Whole milliseconds first (the clock has no finer steps), so that a half second of
  // dates in days is a half second and not a hair below it.
  const double ms = (pel::DateToLinearDays(now) - pel::DateToLinearDays(start)) * 86400000.0;
  if (!std::isfinite(ms)) return 0;
  if (ms >= 9.2e18) return std::numeric_limits<LONGLONG>::max() / 1000;
  if (ms <= -9.2e18) return std::numeric_limits<LONGLONG>::min() / 1000;
  const LONGLONG whole = std::llround(ms);
  return (whole >= 0 ? whole + 500 : whole - 500) / 1000;  // half away from zero
}

std::string CCapExec::FileName() const {
  const std::size_t sep = pathBase_.find_last_of("\\/");
  return sep == std::string::npos ? pathBase_ : pathBase_.substr(sep + 1);
}

std::string CCapExec::RecordingPath() const {
  return format_ ? pathBase_ + "." + format_->GetExtension() : std::string();
}

HRESULT CCapExec::Begin(ICaptureGraphBuilder2* builder, IBaseFilter* videoSource,
                        IBaseFilter* audioSource) {
  // The video folder is made when it is missing (the default one on a fresh instance).
  std::error_code ec;
  std::filesystem::create_directories(pel::ToNativePath(folder_), ec);
  if (ec) PEL_TRACE(capexec, "video folder %s not made: %s", folder_.c_str(), ec.message().c_str());
  pelsetup2::EngineLinks& tvLinks = engine_.Links();
  const CRecordingPreset preset =
      LoadRecordingPreset(info_.capturePreset, tvLinks.tv ? tvLinks.tv->CaptureDeviceName() : std::string());
  format_ = CreateRecordingFormat(preset, pathBase_);
  const HRESULT hr = format_->Build(builder, videoSource, audioSource);
  if (FAILED(hr)) {
    PEL_TRACE(capexec, "%s: the recording format was not built (%#x)", pathBase_.c_str(),
              static_cast<unsigned>(hr));
    return hr;
  }

  pelsetup2::MovieInfoStart keys;
  keys.codecName = preset.codecName;
  keys.codecDescription = preset.codecDescription;
  keys.frameRate = preset.frameRate;
  keys.width = preset.width, keys.height = preset.height;
  keys.videoBitrate = preset.videoBitrate, keys.audioBitrate = preset.audioBitrate;
  keys.sampleRateKHz = preset.sampleRateKHz, keys.bitsPerSample = preset.bitsPerSample;
  keys.stereo = preset.stereo != 0;
  keys.presetTitle = preset.GetString(pel::reg::kPresetTitle.prefix);
  keys.presetNumber = info_.preset.presetNumber;
  keys.userStationName = info_.preset.userStationName;
  keys.epgStationName = info_.preset.iepgStationName;
  keys.title = info_.title, keys.genre = info_.genre, keys.subGenre = info_.subGenre;
  pelsetup2::EngineLinks& links = engine_.Links();
  keys.audioMode = links.tv ? static_cast<int>(links.tv->CurrentTVLang()) : 0;
  keys.extension = format_->GetExtension();
  keys.now = ToSystemTime(NowWholeSeconds());
  if (!pelsetup2::WriteMovieInfoStart(pathBase_, keys))
    PEL_TRACE(capexec, "%s: the information file is incomplete", pathBase_.c_str());

  if (links.play) links.play->SetSinglePlayList(pathBase_);
  return hr;
}

void CCapExec::MarkStart(pelsetup2::ILiveTVGraph& graph) {
  SYSTEMTIME st{};
  startValid_ = pel::DateToSystemTime(Now(), st);
  startTime_ = 0.0;
  if (startValid_) {
    st.wMilliseconds = 0;
    startValid_ = pel::SystemTimeToDate(st, startTime_);
  }
  started_ = true;
  graph.PutTVAudioMode(graph.GetMappedSoundMode(info_.tvAudio));
}

LONGLONG CCapExec::GetElapsedSeconds() const {
  // Before the graph ran there is no start: the recording has lasted nothing yet.
  if (!started_ || !startValid_) return 0;
  return ElapsedSeconds(startTime_, Now());
}

void CCapExec::End() {
  LONGLONG seconds = GetElapsedSeconds();
  seconds = std::clamp<LONGLONG>(seconds, std::numeric_limits<LONG>::min(),
                                 std::numeric_limits<LONG>::max());
  if (!pelsetup2::WriteMovieInfoEnd(pathBase_, static_cast<LONG>(seconds), ToSystemTime(Now())))
    PEL_TRACE(capexec, "%s: no end keys written", pathBase_.c_str());
}

void CCapExec::DeleteFiles() {
  pelsetup2::DeleteMovieFiles(pathBase_, format_ ? format_->GetExtension() : std::string("NUL"));
}

LONG CCapExec::GetFileSizeMB() const {
  if (!format_) return 0;
  std::error_code ec;
  const auto bytes = std::filesystem::file_size(pel::ToNativePath(RecordingPath()), ec);
  if (ec) return 0;
  const auto mb = bytes / 1000 / 1000;
  return mb > static_cast<std::uintmax_t>(std::numeric_limits<LONG>::max())
             ? std::numeric_limits<LONG>::max()
             : static_cast<LONG>(mb);
}

}  // namespace APE
