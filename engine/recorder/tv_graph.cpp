#include "engine/recorder/tv_graph.h"

#include "engine/graph/graph_drain.h"

#include "engine/devices/capture_device_base.h"
#include "engine/devices/device_factory.h"
#include "engine/player/playback_graph.h"
#include "engine/recorder/audio_control.h"
#include "engine/recorder/record_format_select.h"
#include "engine/recorder/tuner_table.h"
#include "engine/recorder/video_quality.h"
#include "filters/VELVIEW/velview_interfaces.h"
#include "foundation/content/content_host.h"
#include "foundation/content/content_service.h"
#include "foundation/content/file_data_table.h"
#include "foundation/db_connection.h"
#include "foundation/log/log.h"
#include "interface/app_controller.h"
#include "interface/play_graph.h"
#include "interface/settings.h"
#include "platform/com/unknown.h"
#include "platform/dshow/device_interfaces.h"
#include "platform/dshow/streaming_interfaces.h"
#include "platform/win/loop/message_queue.h"
#include "platform/win/paths.h"
#include "platform/win/process.h"
#include "platform/win/registry.h"
#include "platform/win/trace.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

PEL_TRACE_CHANNEL(recorder);

using Utlo::Log::LogHResult;
using Utlo::Log::LogPrintf;
using Utlo::Log::LogResult;

namespace {

constexpr DWORD kCatTrace = 0x20000000;
constexpr DWORD kCatDetail = 0x80000000;
constexpr UINT kPollMs = 500;
constexpr int kRunning = 2;
constexpr int kStopped = 0;
// A stopping recording drains into its file until every branch has ended; the limit only
// guards against a graph that never completes.
constexpr LONG kDrainWaitMs = 60000;

// Milliseconds on the steady clock, for the trace lines of a recording's start and stop.
long long SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

CTVGraph*& CurrentSlot() {
  static CTVGraph* current = nullptr;
  return current;
}

void CALLBACK_Poll(HWND, UINT, UINT_PTR, DWORD) {
  if (CTVGraph* g = CTVGraph::Current()) g->Poll();
}

void CALLBACK_Boundary(HWND, UINT, UINT_PTR, DWORD) {
  if (CTVGraph* g = CTVGraph::Current()) g->CheckFileBoundary();
}

void CALLBACK_Stop(HWND, UINT, UINT_PTR, DWORD) {
  if (CTVGraph* g = CTVGraph::Current()) g->CheckStop();
}

// How often a stopping recording looks whether its last group has reached the file.
constexpr UINT kStopCheckMs = 10;

// How often a file at its size limit is looked at for the card's next group of pictures.
constexpr UINT kBoundaryCheckMs = 5;
// Near the 4 GiB a file may not pass, the next file begins at once.
constexpr LONGLONG kNoWaitFromBytes = (4LL << 30) - (16LL << 20);

DWORD ReadDword(HKEY root, const std::string& path, const char* name, DWORD def, bool* found = nullptr) {
  if (found) *found = false;
  pel::CUniqueHKey key;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return def;
  DWORD type = 0, value = 0, size = sizeof value;
  if (RegQueryValueExA(key.get(), name, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) != ERROR_SUCCESS ||
      type != REG_DWORD)
    return def;
  if (found) *found = true;
  return value;
}

void WriteDword(HKEY root, const std::string& path, const char* name, DWORD value) {
  pel::CUniqueHKey key;
  if (RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(), nullptr) != ERROR_SUCCESS)
    return;
  RegSetValueExA(key.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// The TV language code that follows a choice (the sound command cycles through them).
DWORD LanguageFromChoice(DWORD choice, bool distinguish) {
  static constexpr DWORD kPlain[5] = {1, 2, 3, 4, 1};
  static constexpr DWORD kDistinct[5] = {2, 0, 3, 4, 2};
  if (choice > 4) return 0;
  return distinguish ? kDistinct[choice] : kPlain[choice];
}

}  // namespace

CTVGraph* CTVGraph::Current() { return CurrentSlot(); }

CTVGraph::CTVGraph(IAppController* controller, IRecorderCallback* callback, IVideoDisplay* display,
                   CContentService* contentService, const std::string& deviceName, const std::u16string& devicePath)
    : deviceName_(deviceName),
      devicePath_(devicePath),
      controller_(controller),
      display_(display),
      contentService_(contentService),
      callback_(callback),
      autoTune_(this) {
  record_.fileStart.SetStatus(COleDateTime::null);
  record_.recordStart.SetStatus(COleDateTime::null);
  tvLanguage_ = ReadDword(HKEY_CURRENT_USER, kProductKey, TVLanguageValueName().c_str(), 0);
  CurrentSlot() = this;
}

CTVGraph::~CTVGraph() {
  WriteDword(HKEY_CURRENT_USER, kProductKey, TVLanguageValueName().c_str(), tvLanguage_);
  if (pollTimer_) KillTimer(nullptr, pollTimer_);
  pollTimer_ = 0;
  // A stop still draining ends here with its file closed; the preview is not built again.
  if (stop_.drain) {
    KillStopTimer();
    stop_.drain->Finish();
    stop_.drain.reset();
  }
  SettleContinuation();
  CancelBoundaryWatch();
  if (record_.IsFileOpen()) {
    // A recording still open at the end: its rows are closed with what was written.
    GraphStop();
    record_.Close(device_.get());
  }
  EndRecordingLock();
  record_.format.reset();
  device_.reset();
  tunerTable_.reset();
  if (CurrentSlot() == this) CurrentSlot() = nullptr;
}

std::string CTVGraph::TVLanguageValueName() const {
  IAppController* app = controller_ ? controller_ : GetAppController();
  if (app && app->GetViewMode() == kViewModeSeveral) return "LastTVLanguage" + std::to_string(app->GetDeviceNumber());
  return "LastTVLanguage";
}

// ---- device ---------------------------------------------------------------------------

void CTVGraph::CreateDevice() {
  CompleteStop();
  device_.reset();
  int result = -1;
  const int number = controller_ ? controller_->GetDeviceNumber() : 0;
  device_.reset(CreateCaptureDevice(devicePath_, result, number, false));
  if (result == kDeviceFound) released_ = false;
  tunerTable_ = std::make_unique<CTunerTable>(this, device_ ? device_->GetDeviceTablePath() : std::string());
  const bool any = contentService_ && contentService_->ProbeContentTable();
  flags_ = any ? (flags_ | EftBit(EFT_QuickClipShelf)) : (flags_ & ~EftBit(EFT_QuickClipShelf));
}

void CTVGraph::PutNullDevice() {
  int result = -1;
  device_.reset(CreateCaptureDevice(std::u16string(), result, 0, true));
}

void CTVGraph::ReleaseDevice() {
  CompleteStop();
  SettleContinuation();
  CancelBoundaryWatch();
  GraphStop();
  autoTune_.ClearCallback();
  released_ = true;
  flags_ = 0;
  tunerTable_.reset();
  if (display_ && device_ && device_->GetCaptureDevice()) display_->EraseGraph(device_->GetCaptureDevice()->Graph());
  PutNullDevice();
  record_.Close(device_.get());
  EndRecordingLock();
}

ITunerTable* CTVGraph::GetTunerTable() { return tunerTable_.get(); }

// ---- render mode, graph stop and restart ---------------------------------------------

int CTVGraph::ChooseRenderMode(bool mainDisplay) const {
  if (!mainDisplay)
    return ReadDword(HKEY_CURRENT_USER, pel::reg::kSettingKey, pel::reg::kVmrPinP.name, 0) ? 3 : 2;
  IAppController* app = controller_ ? controller_ : GetAppController();
  const int view = app ? app->GetViewMode() : kViewModeSingle;
  if (view == 1) return 1;
  if (view == 2) return 0;
  return 3;
}

void CTVGraph::GraphStop() {
  if (!device_) return;
  LogPrintf(kCatTrace, 10000632, "GraphStop ...");
  HRESULT hr = S_OK;
  CCaptureDevice* d = device_->GetCaptureDevice();
  // A recording ends on whole pictures: the card stops first and the encoders and the
  // multiplexer drain into the file before the graph stops.
  // Every source of samples stops at the stop request (the capture filter, not the device's
  // "video filter", which on some cards is the renderer); what they made drains into the file.
  if (d && d->Graph() && record_.IsFileOpen()) DrainAndStop(d->Graph(), d->CaptureFilter(), kDrainWaitMs);
  if (d) hr = d->SetState(kStopped);
  LogHResult(hr, kCatDetail, 10000632, "... GraphStop");
  device_->TearDownGraph(renderMode_);
}

void CTVGraph::AttachToDisplay() {
  CCaptureDevice* d = device_ ? device_->GetCaptureDevice() : nullptr;
  if (!d || !d->Graph()) return;
  if (display_) {
    if (HWND w = display_->GetWindow())
      if (auto events = CComPtr<IMediaEventEx>::From(d->Graph()))
        events->SetNotifyWindow(reinterpret_cast<OAHWND>(w), WM_APP + 1, reinterpret_cast<LONG_PTR>(d->Graph()));
    display_->AddGraph(d->Graph());
    display_->AttachRenderer(d->Graph(), renderMode_ == 1);
  }
}

HRESULT CTVGraph::RestartGraph(int mode, HWND ownerWindow) {
  HRESULT hr = device_->BuildPreviewGraph(mode);
  LogHResult(hr, kCatDetail, 10000628, nullptr);
  if (FAILED(hr)) return hr;
  hr = device_->SetCaptureFormat(mainDisplay_);
  LogHResult(hr, kCatTrace, 10000629, nullptr);
  hr = device_->ApplyDeviceSettings();
  LogHResult(hr, kCatTrace, 10000630, nullptr);
  device_->ConnectRecordStream(mode);

  CCaptureDevice* d = device_->GetCaptureDevice();
  if (mainDisplay_) {
    AttachToDisplay();
  } else if (d && d->Graph()) {
    if (auto window = CComPtr<IVideoWindow>::From(d->Graph())) {
      window->put_Owner(reinterpret_cast<OAHWND>(ownerWindow));
      window->put_WindowStyle(static_cast<LONG>(WS_CHILD));
      window->put_MessageDrain(reinterpret_cast<OAHWND>(ownerWindow));
      if (auto events = CComPtr<IMediaEventEx>::From(d->Graph()))
        events->SetNotifyWindow(reinterpret_cast<OAHWND>(ownerWindow), WM_APP + 2,
                                reinterpret_cast<LONG_PTR>(d->Graph()));
    }
  }
  TuneChannel(currentInput_, currentChannel_, true);
  ApplyPictureEnhancements(true);
  if (tvLanguage_ != 0) audioMode_ = SetDeviceTVAudio(tvLanguage_, true, audioMode_);
  hr = d ? d->SetState(kRunning) : E_UNEXPECTED;
  LogHResult(hr, kCatDetail, 10000631, nullptr);
  if (FAILED(hr)) return hr;
  hr = device_->OnGraphRunning();
  device_->ApplyVideoQuality(true, false);
  if (tvLanguage_ == 0) tvLanguage_ = 2;
  return hr;
}

LONG CTVGraph::SetDeviceTVAudio(DWORD code, bool force, LONG oldBits) {
  CCaptureDevice* d = device_ ? device_->GetCaptureDevice() : nullptr;
  if (!d || code == 0) return oldBits;
  return d->SetTVAudioLanguage(static_cast<int>(code), force, oldBits);
}

HRESULT CTVGraph::RestartPollTimer() {
  if (pollTimer_) KillTimer(nullptr, pollTimer_);
  pollTimer_ = SetTimer(nullptr, 0, kPollMs, CALLBACK_Poll);
  return pollTimer_ ? S_OK : HRESULT_FROM_WIN32(GetLastError());
}

// ---- preview ----------------------------------------------------------------------------

int CTVGraph::StartPreview(bool /*singleView*/, HWND ownerWindow) {
  CompleteStop();
  mainDisplay_ = ownerWindow == nullptr;
  ownerWindow_ = ownerWindow;
  renderMode_ = ChooseRenderMode(mainDisplay_);
  HRESULT hr = RestartPollTimer();
  LogHResult(hr, kCatTrace, 10000633, nullptr);

  int state = 0;
  CCaptureDevice* d = device_ ? device_->GetCaptureDevice() : nullptr;
  if (d && SUCCEEDED(d->GetState(state)) && state == kRunning) {
    if (display_) {
      display_->ShowVideo(true);
      display_->LayoutVideo();
    }
    if (callback_) callback_->OnTVStarted(device_->GetCaptureFilterName());
    return 0;
  }
  if (audio_) audio_->SilenceLine();
  hr = device_ ? RestartGraph(renderMode_, ownerWindow) : E_UNEXPECTED;
  LogHResult(hr, kCatDetail, 10000634, nullptr);
  if (FAILED(hr)) {
    if (display_ && d && d->Graph()) display_->RemoveGraph(d->Graph(), renderMode_ == 1);
    GraphStop();
    if (display_ && d && d->Graph()) display_->EraseGraph(d->Graph());
    PutNullDevice();
    if (callback_) callback_->EnablePlayback(false);
    return kPreviewNullDevice;
  }
  if (display_) {
    display_->ShowVideo(true);
    display_->LayoutVideo();
    display_->Repaint();
  }
  if (mainDisplay_) {
    if (callback_) {
      callback_->OnTVStarted(device_->GetCaptureFilterName());
      callback_->EnablePlayback(false);
    }
  }
  PreviewFlags(mainDisplay_, Bilingual());
  if (callback_) callback_->NotifyPair(kEventLiveChanged, kEventTVFlagsChanged);
  return 0;
}

void CTVGraph::StopGraph() {
  CompleteStop();
  GraphStop();
  if (mainDisplay_) {
    if (display_) display_->ShowVideo(false);
    if (callback_) {
      callback_->OnTVStopped();
      callback_->EnablePlayback(false);
    }
  }
  flags_ = (flags_ & EftBit(EFT_QuickClipShelf)) | EftBit(EFT_RecModeSelect) | EftBit(EFT_RecStart);
  if (callback_) callback_->NotifyPair(kEventLiveChanged, kEventTVFlagsChanged);
}

// ---- recording --------------------------------------------------------------------------

int CTVGraph::StartCapture(const RecordRequest& request, bool /*singleView*/, bool mainDisplay) {
  // A recording still draining into its file ends first.
  CompleteStop();
  mainDisplay_ = mainDisplay;
  renderMode_ = ChooseRenderMode(mainDisplay_);
  IAppController* app = controller_ ? controller_ : GetAppController();
  std::string presetDevice = deviceName_;
  if (presetDevice.empty() && app) {
    const std::u16string n = app->GetDeviceName();
    presetDevice.assign(n.begin(), n.end());
  }
  if (FAILED(SelectRecordFormat(record_, device_.get(), request, presetDevice))) return kCaptureFailed;
  if (record_.folder.empty()) return kCaptureNoFolder;
  if (!database_) database_ = std::make_unique<CDBConnection>();

  const HRESULT hr = StartRecordingGraph(record_.request);
  LogHResult(hr, kCatTrace, 10000636, nullptr);
  CCaptureDevice* d = device_->GetCaptureDevice();
  if (SUCCEEDED(hr)) {
    if (inhibitor_) inhibitor_->Acquire("recording \"" + record_.request.title + "\"");
    const bool ps = record_.format && record_.format->IsMPEG2ProgramStream();
    if (ps) flags_ |= EftBit(EFT_QuickClipShelf);
    RecordingFlags();
    if (callback_) callback_->EnablePlayback(!ps);
    if (display_) {
      display_->LayoutVideo();
      display_->SetLiveFilterName(device_->GetCaptureFilterName());
      display_->ShowVideo(!(callback_ && callback_->HasPlayGraph()) && display_->HasOwnerWindow());
    }
    if (callback_) callback_->NotifyPair(kEventRecordingChanged, kEventTVFlagsChanged);
    return kCaptureStarted;
  }

  // The half-made recording goes: rows, file and the format, then the preview comes back.
  if (display_ && d && d->Graph()) display_->EraseGraph(d->Graph());
  const std::string name = record_.baseName;
  const std::string extension = record_.format ? record_.format->GetExtension() : "";
  const DWORD failedContent = record_.request.contentId;
  GraphStop();
  record_.Close(device_.get());
  DeleteRecordingFile(name, extension);
  RemoveRows(failedContent, -1);
  const HRESULT restart = RestartGraph(renderMode_, nullptr);
  LogHResult(restart, kCatDetail, 10000637, nullptr);
  if (SUCCEEDED(restart)) {
    const HRESULT tuned = TuneChannel(static_cast<DWORD>(request.station.inputKind),
                                      static_cast<LONG>(request.station.channel_number), false);
    LogHResult(tuned, kCatDetail, 10000638, nullptr);
    if (SUCCEEDED(tuned)) {
      ApplyPictureEnhancements(true);
      currentInput_ = static_cast<DWORD>(request.station.inputKind);
      currentChannel_ = static_cast<LONG>(request.station.channel_number);
    }
    if (audio_) audio_->ReapplyTVSound();
    if (display_) display_->LayoutVideo();
    IdleFlags(Bilingual());
    return kCaptureFailed;
  }
  d = device_->GetCaptureDevice();
  if (display_ && d && d->Graph()) display_->RemoveGraph(d->Graph(), renderMode_ == 1);
  GraphStop();
  if (display_ && d && d->Graph()) display_->EraseGraph(d->Graph());
  PutNullDevice();
  if (callback_) callback_->EnablePlayback(false);
  return kCaptureFailed;
}

HRESULT CTVGraph::StartRecordingGraph(const RecordRequest& request) {
  CCaptureDevice* d = device_ ? device_->GetCaptureDevice() : nullptr;
  if (!d || !d->Graph() || !d->Builder()) {
    LogPrintf(kCatTrace, 10000639, "no graph or no capture graph builder");
    return E_UNEXPECTED;
  }
  GraphStop();
  sizeAtPoll_ = 0;
  growthPerPoll_ = 0;
  writerCannotDecide_ = false;
  HRESULT hr = record_.MakeUniqueFileName(request);
  if (FAILED(hr)) return hr;
  hr = record_.Create(device_.get(), renderMode_, request.quality == kQualityRecordCurrent);
  LogHResult(hr, kCatDetail, 10000640, nullptr);
  if (FAILED(hr)) return hr;
  AttachToDisplay();
  if (display_) display_->ShowVideo(!(callback_ && callback_->HasPlayGraph()));
  TuneChannel(static_cast<DWORD>(request.station.inputKind), static_cast<LONG>(request.station.channel_number),
              d->ForceTuning());
  ApplyPictureEnhancements(false);
  audioMode_ = 0;
  runsSince_ = std::chrono::steady_clock::now();
  hr = d->SetState(kRunning);
  LogHResult(hr, kCatDetail, 10000641, nullptr);
  PEL_TRACE(recorder, "%lld: the recording graph runs (%#x)", SteadyMs(), static_cast<unsigned>(hr));
  if (FAILED(hr)) return hr;
  device_->OnGraphRunning();
  record_.recordStart = record_.fileStart = COleDateTime::GetCurrentTime();
  ArmContinuation();
  tvLanguage_ = record_.request.tvLanguage;
  audioMode_ = SetDeviceTVAudio(tvLanguage_, false, audioMode_);
  hr = RestartPollTimer();
  LogHResult(hr, kCatTrace, 10000642, nullptr);
  if (callback_) callback_->RestoreTVAudio();
  return hr;
}

void CTVGraph::DeleteRecordingFile(const std::string& name, const std::string& extension) {
  if (name.empty()) return;
  const std::string path = record_.folder.empty() ? std::string() : record_.MakePath(name + "." + extension);
  if (path.empty()) return;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return;
  if (!std::filesystem::remove(path, ec)) {
    LogHResult(HRESULT_FROM_WIN32(ec.value() == EACCES ? ERROR_ACCESS_DENIED : ERROR_WRITE_FAULT), kCatTrace,
               10000439, "%s", path.c_str());
    PEL_TRACE(recorder, "the half-made recording %s could not be deleted: %s", path.c_str(), ec.message().c_str());
  }
}

void CTVGraph::Poll() {
  if (!pollTimer_ || !device_) return;
  device_->Poll();
  if (stop_.drain) return;  // the recording drains into its file
  if (record_.IsFileOpen()) {
    if (boundaryTimer_) return;  // the file already waits for the end of its group
    // A full folder and a full file both go on in the next file; when no folder has
    // room left, StartNextFile ends the recording (event 0x20001, StopCapture). Where
    // the writer can change file at a group's start, the graph keeps running, and under a
    // size limit the writer changes file itself, before the group that would take the
    // file past it: the poll only learns that it has.
    const bool writerDecides = continuation_.waiting && continuation_.limit != 0;
    if (writerDecides && WriterWentOn()) {
      FinishContinuation();
      ArmContinuation();
      return;
    }
    if (record_.IsFolderFull(device_.get())) {
      if (writerDecides && SettleContinuation()) return;  // the writer went on meanwhile
      if (!BeginContinuation(0)) ContinueInNextFolder();
      return;
    }
    if (writerDecides) {
      // A file at its limit whose writer found no group start with room (a group larger
      // than the room kept, or none marked): it goes on in the next file at once.
      if (static_cast<ULONGLONG>(record_.GetCurrentFileSize(device_.get())) >= continuation_.limit) {
        PEL_TRACE(recorder, "%lld: the file reached its limit before its writer changed file", SteadyMs());
        if (SettleContinuation()) return;
        if (!BeginContinuation(0)) StartBoundaryWatch();
        return;
      }
      // The next file's folder was chosen when the file began: once it has no room for a
      // new file (or no folder has), the change is asked for again, or ends the recording
      // at the limit.
      if (!NextFolderStillChosen()) {
        PEL_TRACE(recorder, "%lld: the folder of the next file is no longer the one with room", SteadyMs());
        if (SettleContinuation()) return;
        ArmContinuation();
      }
    } else {
      // A file begun by a change the poll asked for is given its limit here; a writer that
      // cannot decide it has the change asked for ahead of the limit.
      ArmContinuation();
      if (!continuation_.waiting && (record_.IsFileSizeLimitReached(device_.get()) || SizeLimitAhead())) {
        if (!BeginContinuation(0)) StartBoundaryWatch();
        return;
      }
    }
  }
  const LONG bits = SetDeviceTVAudio(tvLanguage_, false, audioMode_);
  if (bits != audioMode_) {
    audioMode_ = bits;
    SetLanguageBits(Bilingual());
    if (callback_) callback_->Notify(kEventTVFlagsChanged);
  }
}

ULONGLONG CTVGraph::FileSizeLimitBytes() const {
  if (!record_.format) return 0;
  DWORD limit = record_.format->settings ? record_.format->settings->maxRecFileSize : 0;
  const DWORD own = record_.format->GetMaxFileSize();
  if (limit == 0 || (own != 0 && own < limit)) limit = own;
  if (limit <= kFileSizeLimitMarginKiB) return 0;
  return static_cast<ULONGLONG>(limit) * 1024;
}

bool CTVGraph::SizeLimitAhead() {
  const ULONGLONG limit = FileSizeLimitBytes();
  if (limit == 0) return false;
  const LONGLONG size = record_.GetCurrentFileSize(device_.get());
  // The most the file grew from one poll to the next: what it may take on before the next
  // poll, and again once the change is asked for (the group the writer is given meanwhile
  // still goes into this file). The growth out of an empty file (the encoder's start) and
  // into a new file only sets the mark.
  if (sizeAtPoll_ > 0 && size >= sizeAtPoll_) growthPerPoll_ = std::max(growthPerPoll_, size - sizeAtPoll_);
  sizeAtPoll_ = size;
  PEL_TRACE(recorder, "%lld: the file holds %lld bytes (at most %lld more a poll, limit %llu)", SteadyMs(),
            static_cast<long long>(size), static_cast<long long>(growthPerPoll_), static_cast<unsigned long long>(limit));
  if (growthPerPoll_ <= 0) return false;
  return static_cast<ULONGLONG>(size + 2 * growthPerPoll_) >= limit;
}

void CTVGraph::StartBoundaryWatch() {
  boundarySize_ = record_.GetCurrentFileSize(device_.get());
  boundaryDeadline_ = SteadyMs() + kBoundaryWaitMs;
  if (boundarySize_ < kNoWaitFromBytes) boundaryTimer_ = SetTimer(nullptr, 0, kBoundaryCheckMs, CALLBACK_Boundary);
  if (!boundaryTimer_) ContinueInNextFolder();
}

void CTVGraph::CancelBoundaryWatch() {
  if (boundaryTimer_) KillTimer(nullptr, boundaryTimer_);
  boundaryTimer_ = 0;
}

void CTVGraph::ArmContinuation() {
  if (writerCannotDecide_ || continuation_.waiting || boundaryTimer_ || stop_.drain || !record_.IsFileOpen()) return;
  const ULONGLONG limit = FileSizeLimitBytes();
  if (limit == 0) return;
  // A writer that cannot is not asked again in this recording; without a folder for the
  // next file the next poll asks again.
  bool refused = false;
  if (!BeginContinuation(limit, &refused) && refused) writerCannotDecide_ = true;
}

bool CTVGraph::NextFolderStillChosen() {
  const std::string folder = record_.folder;
  const DWORD capacity = record_.capacity;
  const bool chosen = record_.SelectFolder() && record_.folder == continuation_.folder;
  record_.folder = folder;
  record_.capacity = capacity;
  return chosen;
}

bool CTVGraph::WriterWentOn() {
  ULONGLONG left = 0;
  const HRESULT hr = record_.format ? record_.format->GetContinuation(device_.get(), &left) : E_UNEXPECTED;
  return hr == S_OK;
}

bool CTVGraph::BeginContinuation(ULONGLONG limit, bool* refused) {
  if (refused) *refused = false;
  if (!record_.format || !device_ || boundaryTimer_ || continuation_.waiting) return false;
  // The next file's folder and name, while the record stays on the file being written
  // until the writer has left it.
  const std::string baseName = record_.baseName, folder = record_.folder;
  const DWORD fileIndex = record_.fileIndex, capacity = record_.capacity;
  const COleDateTime fileStart = record_.fileStart;
  record_.PrepareNextFile();
  Continuation next;
  next.baseName = record_.baseName;
  next.folder = record_.folder;
  next.fileIndex = record_.fileIndex;
  next.capacity = record_.capacity;
  if (!next.folder.empty()) next.path = record_.MakePath(next.baseName);
  record_.baseName = baseName;
  record_.folder = folder;
  record_.fileIndex = fileIndex;
  record_.capacity = capacity;
  record_.fileStart = fileStart;
  if (next.folder.empty()) return false;  // storage full: the stop path ends the recording
  const std::string file = next.path + "." + record_.format->GetExtension();
  const HRESULT hr = limit != 0 ? record_.format->ContinueInFileBefore(device_.get(), next.path.c_str(), limit)
                                 : record_.format->ContinueInFile(device_.get(), next.path.c_str());
  if (FAILED(hr)) {
    if (refused) *refused = true;
    if (hr != E_NOTIMPL) LogHResult(hr, kCatTrace, 10000645, "%s", file.c_str());
    // The name reserved for the next file is given back (it is still empty).
    std::error_code ec;
    if (std::filesystem::file_size(file, ec) == 0 && !ec) std::filesystem::remove(file, ec);
    return false;
  }
  next.waiting = true;
  next.limit = limit;
  continuation_ = next;
  if (limit != 0) {
    // No deadline: the writer changes file whenever the limit comes near.
    PEL_TRACE(recorder, "%lld: the writer goes on in %s before the group that would pass %llu bytes", SteadyMs(),
              file.c_str(), static_cast<unsigned long long>(limit));
    return true;
  }
  continuation_.deadline = SteadyMs() + kContinuationWaitMs;
  boundaryTimer_ = SetTimer(nullptr, 0, kBoundaryCheckMs, CALLBACK_Boundary);
  PEL_TRACE(recorder, "%lld: the writer goes on in %s at the next group", SteadyMs(), file.c_str());
  // Without a timer to watch the change it is withdrawn and the graph stops for it,
  // unless the writer has made it already.
  if (!boundaryTimer_) return SettleContinuation();
  return true;
}

bool CTVGraph::SettleContinuation() {
  if (!continuation_.waiting) return false;
  // Made when it cannot be withdrawn and the writer says so: a writer that stopped (its
  // disk ran full) drops the change without making it.
  const bool made =
      record_.format && record_.format->CancelContinuation(device_.get()) != S_OK && WriterWentOn();
  if (made) {
    FinishContinuation();
    return true;
  }
  continuation_.waiting = false;
  const std::string file = continuation_.path + "." + (record_.format ? record_.format->GetExtension() : "");
  std::error_code ec;
  if (std::filesystem::file_size(file, ec) == 0 && !ec) std::filesystem::remove(file, ec);
  PEL_TRACE(recorder, "%lld: the change to %s was withdrawn", SteadyMs(), file.c_str());
  return false;
}

void CTVGraph::FinishContinuation() {
  CancelBoundaryWatch();
  continuation_.waiting = false;
  PEL_TRACE(recorder, "%lld: the writer went on in %s", SteadyMs(), continuation_.baseName.c_str());
  // The file left behind is complete: its row takes its final size and its time, and the
  // next file begins at the same clock reading, so the recording's length loses nothing
  // at the change.
  record_.UpdateRows(true);
  const COleDateTime now = COleDateTime::GetCurrentTime();
  record_.totalDuration += now - record_.fileStart;
  record_.fileStart.SetStatus(COleDateTime::null);
  flags_ |= EftBit(EFT_QuickClipShelf);
  if (callback_) callback_->Notify(kEventRecordingChanged);
  record_.baseName = continuation_.baseName;
  record_.folder = continuation_.folder;
  record_.fileIndex = continuation_.fileIndex;
  record_.capacity = continuation_.capacity;
  PEL_TRACE(recorder, "%lld: the next file is %s", SteadyMs(), record_.baseName.c_str());
  // The row of the file left is finished: a failed insert must not leave its key in use.
  record_.fileNo = 0;
  if (record_.format && record_.format->settings) record_.WriteFileRow(*record_.format->settings);
  GetStateBoard().BroadcastMessage(DllSh::NC_ContentChanged, 0);
  if (record_.format && record_.format->IsMPEG2ProgramStream() && record_.request.quality == kQualityRecordCurrent) {
    if (IContentHost* host = GetContentHost()) {
      if (IPlayGraph* player = host->GetPlayGraph()) {
        player->OpenContents({record_.request.contentId}, true);
        player->ResetPlayState(0);
      }
    }
  }
  ApplyPictureEnhancements(false);
  record_.fileStart = now;
  tvLanguage_ = record_.request.tvLanguage;
  audioMode_ = SetDeviceTVAudio(tvLanguage_, false, audioMode_);
  if (callback_) callback_->RestoreTVAudio();
  GetStateBoard().BroadcastMessage(DllSh::NC_StateChanged, 0);
}

void CTVGraph::CheckFileBoundary() {
  if (!boundaryTimer_) return;
  if (!record_.IsFileOpen() || !device_) {
    CancelBoundaryWatch();
    return;
  }
  if (continuation_.waiting) {
    ULONGLONG left = 0;
    const HRESULT hr = record_.format ? record_.format->GetContinuation(device_.get(), &left) : E_UNEXPECTED;
    if (hr == S_OK) {
      FinishContinuation();
      return;
    }
    if (hr == S_FALSE && SteadyMs() < continuation_.deadline) return;
    // No group began in time (or the writer lost the change): the graph stops for it.
    CancelBoundaryWatch();
    if (!SettleContinuation()) ContinueInNextFolder();
    return;
  }
  // The card hands its pictures over a group at a time: the file grows when a group ends.
  if (record_.GetCurrentFileSize(device_.get()) == boundarySize_ && SteadyMs() < boundaryDeadline_) return;
  CancelBoundaryWatch();
  ContinueInNextFolder();
}

void CTVGraph::ContinueInNextFolder() {
  if (SettleContinuation()) return;  // the writer went on in the next file meanwhile
  CancelBoundaryWatch();
  if (stop_.drain) return;  // the file drains already
  PEL_TRACE(recorder, "%lld: the recording goes on in the next file", SteadyMs());
  // The sources end now and the file's last group drains into it while the loop runs on;
  // the next file begins once every branch has ended (CheckStop).
  CCaptureDevice* d = device_ ? device_->GetCaptureDevice() : nullptr;
  if (d && d->Graph() && record_.IsFileOpen()) {
    stop_.drain = std::make_unique<CGraphDrain>();
    stop_.nextFile = true;
    stop_.requestedMs = SteadyMs();
    stop_.drain->Begin(d->Graph(), d->CaptureFilter(), kDrainWaitMs);
    stopTimer_ = SetTimer(nullptr, 0, kStopCheckMs, CALLBACK_Stop);
    if (stopTimer_) return;
  }
  FinishFileChange();
}

void CTVGraph::FinishFileChange() {
  if (stop_.drain) EndDrain();
  else GraphStop();
  PEL_TRACE(recorder, "%lld: the graph of the last file stopped", SteadyMs());
  record_.CloseFile();
  flags_ |= EftBit(EFT_QuickClipShelf);
  if (callback_) callback_->Notify(kEventRecordingChanged);
  const HRESULT hr = StartNextFile(record_.request);
  if (SUCCEEDED(hr)) return;

  // The continuation could not start: the recording ends with what it has written; only
  // the file this attempt made goes (with its row, which Close finishes).
  const std::string name = record_.baseName;
  const std::string extension = record_.format ? record_.format->GetExtension() : "";
  const std::string folder = record_.folder;
  const DWORD contentId = record_.request.contentId;
  const LONG failedIndex = static_cast<LONG>(record_.fileIndex);
  record_.Close(device_.get());
  EndRecordingLock();
  GraphStop();
  if (!folder.empty()) {
    const std::string keep = record_.folder;
    record_.folder = folder;
    DeleteRecordingFile(name, extension);
    record_.folder = keep;
  }
  RemoveRows(contentId, failedIndex);
  if (SUCCEEDED(RestartGraph(renderMode_, nullptr))) {
    IdleFlags(Bilingual());
    GetStateBoard().BroadcastMessage(DllSh::NC_StateChanged, 0);
    return;
  }
  CCaptureDevice* d = device_->GetCaptureDevice();
  if (display_ && d && d->Graph()) display_->RemoveGraph(d->Graph(), renderMode_ == 1);
  GraphStop();
  if (display_ && d && d->Graph()) display_->EraseGraph(d->Graph());
  PutNullDevice();
  if (callback_) callback_->EnablePlayback(false);
}

HRESULT CTVGraph::StartNextFile(const RecordRequest& request) {
  record_.PrepareNextFile();
  if (record_.folder.empty()) {
    // No folder has room for the next file: storage full. The recording ends here (event
    // 0x20001 and StopCapture), whichever check asked for the next file.
    LogPrintf(kCatTrace, 10000619, "no storage folder has room for the next file");
    if (callback_) callback_->Notify(kEventStorageFull);
    const int r = StopCapture();
    LogResult(r != 0, kCatTrace, 10000620, "%#x", r);
    return S_OK;
  }
  CCaptureDevice* d = device_->GetCaptureDevice();
  PEL_TRACE(recorder, "%lld: the next file is %s", SteadyMs(), record_.baseName.c_str());
  HRESULT hr = record_.Create(device_.get(), renderMode_, request.quality == kQualityRecordCurrent);
  LogHResult(hr, kCatTrace, 10000645, nullptr);
  PEL_TRACE(recorder, "%lld: its rows and branch are made (%#x)", SteadyMs(), static_cast<unsigned>(hr));
  if (FAILED(hr)) return hr;
  AttachToDisplay();
  if (display_) display_->ShowVideo(!(callback_ && callback_->HasPlayGraph()));
  hr = TuneChannel(static_cast<DWORD>(request.station.inputKind), static_cast<LONG>(request.station.channel_number),
                   d ? d->ForceTuning() : false);
  LogHResult(hr, kCatTrace, 10000646, nullptr);
  ApplyPictureEnhancements(false);
  audioMode_ = 0;
  PEL_TRACE(recorder, "%lld: tuned (%#x)", SteadyMs(), static_cast<unsigned>(hr));
  hr = d ? d->SetState(kRunning) : E_UNEXPECTED;
  LogHResult(hr, kCatTrace, 10000647, nullptr);
  PEL_TRACE(recorder, "%lld: the graph of the next file runs (%#x)", SteadyMs(), static_cast<unsigned>(hr));
  if (FAILED(hr)) return hr;
  device_->OnGraphRunning();
  record_.fileStart = COleDateTime::GetCurrentTime();
  ArmContinuation();
  tvLanguage_ = request.tvLanguage;
  audioMode_ = SetDeviceTVAudio(tvLanguage_, false, audioMode_);
  if (callback_) callback_->RestoreTVAudio();
  GetStateBoard().BroadcastMessage(DllSh::NC_StateChanged, 0);
  return S_OK;
}

int CTVGraph::StopCapture() {
  if (stop_.drain && !stop_.nextFile) return 0;  // the stop asked for before still drains
  // A file draining for a change of file is the recording's last: the stop waits for the
  // same drain, and no next file begins.
  const bool draining = stop_.drain != nullptr;
  if (!draining) {
    // A change of file still waiting is withdrawn; one the writer made is followed first.
    SettleContinuation();
    CancelBoundaryWatch();
  }
  if (!record_.IsFileOpen()) return 0;
  stop_.requestedMs = SteadyMs();
  PEL_TRACE(recorder, "%lld: the recording stops", stop_.requestedMs);
  CCaptureDevice* d = device_ ? device_->GetCaptureDevice() : nullptr;
  if (display_ && d && d->Graph()) display_->RemoveGraph(d->Graph(), renderMode_ == 1);
  stop_.contentId = record_.request.contentId;
  stop_.station = record_.request.station;
  stop_.nextFile = false;
  if (draining) return 0;
  // The sources end now; the encoders and the multiplexers drain into the file while the
  // loop runs on, and the file closes once the last branch has ended (CheckStop).
  stop_.drain = std::make_unique<CGraphDrain>();
  if (d && d->Graph()) stop_.drain->Begin(d->Graph(), d->CaptureFilter(), kDrainWaitMs);
  stopTimer_ = SetTimer(nullptr, 0, kStopCheckMs, CALLBACK_Stop);
  if (!stopTimer_) return CompleteStop();
  return 0;
}

void CTVGraph::CheckStop() {
  if (!stop_.drain) {
    KillStopTimer();
    return;
  }
  if (!stop_.drain->Check(0)) return;
  if (stop_.nextFile) FinishFileChange();
  else CompleteStop();
}

void CTVGraph::KillStopTimer() {
  if (stopTimer_) KillTimer(nullptr, stopTimer_);
  stopTimer_ = 0;
}

void CTVGraph::EndDrain() {
  KillStopTimer();
  std::unique_ptr<CGraphDrain> drain = std::move(stop_.drain);
  const bool nextFile = stop_.nextFile;
  stop_.nextFile = false;
  LogPrintf(kCatTrace, 10000632, "GraphStop ...");
  if (drain) drain->Finish();
  drain.reset();
  CCaptureDevice* d = device_ ? device_->GetCaptureDevice() : nullptr;
  const HRESULT hr = d ? d->SetState(kStopped) : S_OK;
  LogHResult(hr, kCatDetail, 10000632, "... GraphStop");
  if (device_) device_->TearDownGraph(renderMode_);
  PEL_TRACE(recorder, "%lld: the recording graph stopped (%lld ms after the %s)", SteadyMs(),
            SteadyMs() - stop_.requestedMs, nextFile ? "change of file began" : "stop request");
}

int CTVGraph::CompleteStop() {
  // A change of file still draining goes on in the next file (or ends the recording when
  // no folder has room for it).
  if (stop_.drain && stop_.nextFile) FinishFileChange();
  if (!stop_.drain) return stop_.result;
  EndDrain();
  stop_.result = FinishStop(stop_.contentId, stop_.station);
  return stop_.result;
}

int CTVGraph::FinishStop(DWORD contentId, const CStationRecord& station) {
  record_.Close(device_.get());
  // The file and its rows are final here; what follows brings the preview back.
  PEL_TRACE(recorder, "%lld: the file and its rows are closed (%lld ms after the stop request)", SteadyMs(),
            SteadyMs() - stop_.requestedMs);
  EndRecordingLock();
  const bool any = contentService_ ? contentService_->ProbeContentTable() : true;
  flags_ = any ? (flags_ | EftBit(EFT_QuickClipShelf)) : (flags_ & ~EftBit(EFT_QuickClipShelf));

  if (contentId != 0) {
    CDBConnection db;
    CFileDataTable files;
    if (SUCCEEDED(files.Query(db, "content_id", contentId, 0, "file_index", 0)) && files.MoveNext() == S_OK)
      LaunchThumbnailGrabber(files.file_uri, contentId);
  }

  if (callback_ && callback_->GetActiveSource() != kSourceTV) {
    IdleFlags(false);
    callback_->EnablePlayback(false);
    callback_->Notify(kEventRecordingChanged);
    return 0;
  }
  const HRESULT restart = RestartGraph(renderMode_, nullptr);
  LogHResult(restart, kCatDetail, 10000643, nullptr);
  if (SUCCEEDED(restart)) {
    const HRESULT tuned =
        TuneChannel(static_cast<DWORD>(station.inputKind), static_cast<LONG>(station.channel_number), false);
    LogHResult(tuned, kCatDetail, 10000644, nullptr);
    if (SUCCEEDED(tuned)) {
      ApplyPictureEnhancements(true);
      currentInput_ = static_cast<DWORD>(station.inputKind);
      currentChannel_ = static_cast<LONG>(station.channel_number);
    }
    if (callback_) callback_->RestoreTVAudio();
    IdleFlags(Bilingual());
    if (callback_) {
      callback_->EnablePlayback(false);
      callback_->NotifyPair(kEventRecordingChanged, kEventTVFlagsChanged);
      callback_->Notify(kEventLiveChanged);
    }
    if (display_) {
      display_->LayoutVideo();
      display_->ShowVideo(!(callback_ && callback_->HasPlayGraph()));
    }
    GetStateBoard().BroadcastMessage(DllSh::NC_StateChanged, 0);
    return 0;
  }
  CCaptureDevice* d = device_->GetCaptureDevice();
  if (display_ && d && d->Graph()) display_->RemoveGraph(d->Graph(), renderMode_ == 1);
  GraphStop();
  if (display_ && d && d->Graph()) display_->EraseGraph(d->Graph());
  PutNullDevice();
  if (callback_) callback_->EnablePlayback(false);
  return 1;
}

void CTVGraph::RemoveRows(DWORD contentId, LONG fileIndex) {
  if (contentId == 0) return;
  CDBConnection db;
  pel::db::CConnection* session = db.Session();
  if (!session) return;
  const std::string id = std::to_string(contentId);
  pel::db::CTransaction transaction(*session);
  HRESULT hr = transaction.Begin();
  if (SUCCEEDED(hr)) {
    if (fileIndex < 0) {
      hr = session->Execute("DELETE FROM file_data WHERE content_id = " + id);
      if (SUCCEEDED(hr)) hr = session->Execute("DELETE FROM content_data WHERE content_id = " + id);
    } else {
      hr = session->Execute("DELETE FROM file_data WHERE content_id = " + id +
                            " AND file_index = " + std::to_string(fileIndex));
    }
    hr = SUCCEEDED(hr) ? transaction.Commit() : (transaction.Rollback(), hr);
  }
  LogHResult(hr, kCatTrace, 10000441, "rows of content %s", id.c_str());
  if (SUCCEEDED(hr)) GetStateBoard().BroadcastMessage(DllSh::NC_ContentChanged, 0);
}

void CTVGraph::EndRecordingLock() {
  if (inhibitor_) inhibitor_->Release();
}

void CTVGraph::LaunchThumbnailGrabber(const std::string& videoPath, DWORD contentId) {
  std::string program = thumbnailProgram_;
  if (program.empty()) {
    std::string install;
    GetInstallPath(install);
    program = (std::filesystem::path(install) / "thumbshot.exe").string();
  }
  // The grabber writes into the picture's folder and makes none: it is made here first.
  const std::string picture = ThumbnailPath(contentId);
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(pel::ToNativePath(picture)).parent_path(), ec);
  // The video and the picture as the program's two arguments, never through a shell.
  PROCESS_INFORMATION pi{};
  if (!pel::CreateProcessArgv(program, {videoPath, picture}, nullptr, nullptr, &pi)) {
    PEL_TRACE(recorder, "the thumbnail grabber %s did not start (%u)", program.c_str(),
              static_cast<unsigned>(GetLastError()));
    return;
  }
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
}

// ---- state and flags --------------------------------------------------------------------

void CTVGraph::IsRecording(bool* recording, COleDateTimeSpan* elapsed) {
  const bool open = record_.IsFileOpen();
  if (recording) *recording = open;
  if (!elapsed) return;
  if (open) *elapsed = record_.GetElapsed() + record_.totalDuration;
  else *elapsed = COleDateTimeSpan();
}

void CTVGraph::SetLanguageBits(bool bilingual) {
  constexpr DWORD kLang = (1u << EFT_TVLangNormal) | (1u << EFT_TVLangMain) | (1u << EFT_TVLangSub) |
                          (1u << EFT_TVLangDual);
  flags_ &= ~kLang;
  if (!bilingual || !device_) return;
  // The card's three languages (A, B, both) are offered when its TV audio table names them.
  CCaptureDevice* d = device_->GetCaptureDevice();
  const LONG* modes = d ? d->TVAudioModeTable() : nullptr;
  if (modes && modes[0]) flags_ |= EftBit(EFT_TVLangMain);
  if (modes && modes[1]) flags_ |= EftBit(EFT_TVLangSub);
  if (modes && modes[2]) flags_ |= EftBit(EFT_TVLangDual);
}

void CTVGraph::RecordingFlags() {
  flags_ |= EftBit(EFT_RecModeSelect) | EftBit(EFT_RecStop);
  flags_ &= ~(EftBit(EFT_RecStart) | EftBit(EFT_Channel));
  SetLanguageBits(false);
}

void CTVGraph::IdleFlags(bool bilingual) {
  flags_ |= EftBit(EFT_RecModeSelect) | EftBit(EFT_RecStart);
  flags_ &= ~EftBit(EFT_RecStop);
  CCaptureDevice* d = device_ ? device_->GetCaptureDevice() : nullptr;
  if (d && d->HasTuner(true)) flags_ |= EftBit(EFT_Channel);
  else flags_ &= ~EftBit(EFT_Channel);
  SetLanguageBits(bilingual);
}

void CTVGraph::PreviewFlags(bool mainDisplay, bool bilingual) {
  flags_ |= EftBit(EFT_RecModeSelect);
  flags_ &= ~EftBit(EFT_RecStop);
  if (mainDisplay) flags_ |= EftBit(EFT_RecStart);
  else flags_ &= ~EftBit(EFT_RecStart);
  CCaptureDevice* d = device_ ? device_->GetCaptureDevice() : nullptr;
  if (d && d->HasTuner(mainDisplay)) flags_ |= EftBit(EFT_Channel);
  else flags_ &= ~EftBit(EFT_Channel);
  SetLanguageBits(bilingual);
}

void CTVGraph::UpdateEnableFlags(bool recording) {
  if (recording) RecordingFlags();
  else IdleFlags(Bilingual());
  flags_ &= ~EftBit(EFT_RecStart);
  if (callback_) callback_->EnablePlayback(true);
}

void CTVGraph::PrepareForCommand() {
  if (callback_) callback_->EnablePlayback(false);
}

int CTVGraph::GetDeviceStatus() {
  if (record_.IsFileOpen()) return 2;
  return device_ && device_->HasCaptureFilter() ? 1 : 0;
}

int CTVGraph::GetCurrentTVLangMode() {
  const LONG mode = SetDeviceTVAudio(0, false, audioMode_);
  if (mode & 0x40) return 4;
  if (mode & 0x20) return 3;
  if (mode & 0x10) return 2;
  return mode ? 1 : 0;
}

void CTVGraph::SetTVLanguage(DWORD choice) {
  if (record_.IsFileOpen()) {
    LogPrintf(kCatTrace, 10000616, "the TV language does not change while recording");
    return;
  }
  tvLanguage_ = LanguageFromChoice(choice, device_ && device_->DistinguishSoundMultiplex());
  audioMode_ = SetDeviceTVAudio(tvLanguage_, true, audioMode_);
  if (callback_) callback_->Notify(kEventTVFlagsChanged);
}

// ---- video window -------------------------------------------------------------------------

void CTVGraph::SetVideoWindow(const VideoSize& size) {
  if (mainDisplay_ || !size.width || !size.height) return;
  CCaptureDevice* d = device_ ? device_->GetCaptureDevice() : nullptr;
  if (!d || !d->Graph()) return;
  if (auto window = CComPtr<IVideoWindow>::From(d->Graph())) window->SetWindowPosition(0, 0, size.width, size.height);
}

LRESULT CTVGraph::HandleGraphEvent(WPARAM source, LPARAM parameter) {
  if (mainDisplay_ || !device_) return 0;
  return device_->ProcessGraphEvents(source, parameter);
}

void CTVGraph::RefreshVideoPositions() {
  if (display_) display_->RefreshVideoPositions();
}

HWND CTVGraph::GetVideoOwner() {
  if (mainDisplay_) return nullptr;
  CCaptureDevice* d = device_ ? device_->GetCaptureDevice() : nullptr;
  if (!d || !d->Graph()) return nullptr;
  auto window = CComPtr<IVideoWindow>::From(d->Graph());
  OAHWND owner = 0;
  if (!window || FAILED(window->get_Owner(&owner))) return nullptr;
  return reinterpret_cast<HWND>(owner);
}

void CTVGraph::LayoutVideo() {
  if (!display_) return;
  display_->ShowVideo(true);
  display_->LayoutVideo();
}

void CTVGraph::SetRendererMode(int mode) {
  if (renderMode_ == 0 || !device_) return;
  CCaptureDevice* d = device_->GetCaptureDevice();
  if (!d || !d->Graph()) return;
  CComPtr<IBaseFilter> renderer;
  renderer.Attach(FindRenderer(d->Graph(), renderMode_ == 1));
  CComPtr<IVideoRendererControl> control;
  if (renderer) renderer->QueryInterface(IVideoRendererControl::kIid, reinterpret_cast<void**>(&control));
  LogResult(!control, kCatTrace, 10000622, "no renderer control");
  if (!control) return;
  if (mode == 2) {
    LogHResult(control->SetDisplayEnabled(TRUE), kCatTrace, 10000623, nullptr);
    LogHResult(control->SetShowFirstFrameOnly(TRUE), kCatTrace, 10000624, nullptr);
  } else if (mode == 1) {
    LogHResult(control->SetDisplayEnabled(FALSE), kCatTrace, 10000625, nullptr);
  } else {
    LogHResult(control->SetDisplayEnabled(TRUE), kCatTrace, 10000626, nullptr);
    LogHResult(control->SetShowFirstFrameOnly(FALSE), kCatTrace, 10000627, nullptr);
  }
}

// ---- sound and tuning -------------------------------------------------------------------

void CTVGraph::SetVolume(long centiBel) {
  if (!device_) return;
  device_->SetVolume(mainDisplay_ ? centiBel : kVolumeSilent);
}

HRESULT CTVGraph::GetTVTuner(IAMTVTuner** tuner) {
  if (!tuner) return E_POINTER;
  *tuner = nullptr;
  CCaptureDevice* d = device_ ? device_->GetCaptureDevice() : nullptr;
  HRESULT hr = d && d->CaptureFilter() ? d->FindInterface(IAMTVTuner::kIid, reinterpret_cast<void**>(tuner))
                                       : E_NOINTERFACE;
  LogHResult(hr, kCatTrace, 10000621, nullptr);
  if (FAILED(hr)) *tuner = nullptr;
  return hr;
}

void CTVGraph::GetChannelRange(long& antennaMin, long& antennaMax, long& cableMin, long& cableMax) {
  if (!tunerTable_) {
    antennaMin = antennaMax = cableMin = cableMax = 0;
    return;
  }
  antennaMin = tunerTable_->AntennaMin();
  antennaMax = tunerTable_->AntennaMax();
  cableMin = tunerTable_->CableMin();
  cableMax = tunerTable_->CableMax();
}

HRESULT CTVGraph::SetChannel(DWORD input, DWORD channelNumber) {
  const LONG channel = static_cast<LONG>(channelNumber);
  if (record_.IsFileOpen()) return S_OK;
  const long volume = device_ ? device_->GetVolume() : kVolumeSilent;
  if (volume != kVolumeSilent) SetVolume(kVolumeSilent);
  CCaptureDevice* d = device_ ? device_->GetCaptureDevice() : nullptr;
  bool runAgain = input != currentInput_;
  if (d && d->TuningStopMode() == 0) runAgain = false;
  if (d && d->TuningStopMode() == 2) runAgain = true;
  const HRESULT hr = TuneChannel(input, channel, d ? d->ForceTuning() : false);
  currentInput_ = input;
  currentChannel_ = channel;
  ApplyPictureEnhancements(true);
  if (runAgain && d) d->SetState(kRunning);
  if (volume != kVolumeSilent) SetVolume(volume);
  return hr;
}

HRESULT CTVGraph::TuneChannel(DWORD input, LONG channel, bool force) {
  if (input == 0 || channel == 0) return S_OK;
  if (!device_) {
    LogPrintf(kCatTrace, 10000648, "no device to tune");
    return force ? E_FAIL : S_OK;
  }
  CCaptureDevice* d = device_->GetCaptureDevice();
  if (!d || !d->Graph() || !d->Builder()) {
    LogPrintf(kCatTrace, 10000649, "no graph or no capture graph builder to tune");
    return force ? E_FAIL : S_OK;
  }
  const HRESULT hr = d->Tune(input, channel, force);
  LogHResult(hr, kCatTrace, 10000650, "%d, %d", static_cast<int>(input), static_cast<int>(channel));
  return hr;
}

void CTVGraph::ApplyPictureEnhancements(bool registryOnly) {
  if (!device_) return;
  int yc = 3, ghost = 2;
  if (!registryOnly && record_.format && record_.format->settings) {
    const auto& values = record_.format->settings->dwordValues;
    if (auto it = values.find(pel::reg::kTunerYcSeparation.prefix); it != values.end())
      yc = static_cast<int>(it->second);
    if (auto it = values.find(pel::reg::kTunerGhostReduction.prefix); it != values.end()) {
      const DWORD g = it->second;
      ghost = g == 1 ? 1 : (g != 0 ? 2 : 0);
    }
  }
  const std::string key = TunerKeyPath("\\Video");
  if (yc == 3)
    yc = static_cast<int>(
        ReadDword(HKEY_LOCAL_MACHINE, key, pel::reg::kTunerYcSeparation.prefix, 1));
  if (ghost == 2)
    ghost =
        ReadDword(HKEY_LOCAL_MACHINE, key, pel::reg::kTunerGhostReduction.prefix, 1) != 0 ? 1 : 0;
  device_->SetYCSeparation(yc);
  device_->SetGhostReducer(ghost != 0);
}
