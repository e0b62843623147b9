#include "viewer/app/velmora_tv.h"

#include "engine/recorder/record_format_select.h"  // SplitGenre, the recorder's own split

#include "foundation/diag/report.h"
#include "foundation/log/log.h"
#include "interface/settings.h"
#include "platform/com/automation.h"
#include "platform/win/trace.h"
#include "viewer/app/controller.h"
#include "viewer/app/startup.h"

#include <QCoreApplication>

#include <QEventLoop>
#include <QTimer>

PEL_TRACE_CHANNEL(viewer);

using Utlo::Log::LogPrintf;

namespace {

constexpr DWORD kCatTrace = 0x20000000;
constexpr DWORD kCat40 = 0x40000000;
constexpr DWORD kCatDetail = 0x80000000;

CVELMORATV*& AutomationSlot() {
  static CVELMORATV* object = nullptr;
  return object;
}

CountdownPrompt& Prompt() {
  // Without a window layer nobody can answer: the count runs out (30 s, serving calls).
  static CountdownPrompt prompt = [](int, int seconds) {
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    return 0;
  };
  return prompt;
}

// The window's end: the run loop takes over (it deletes the object and tells the sinks).
void OnMainWindowDestroyed() { QCoreApplication::exit(1); }

std::string FromBstr(BSTR b) { return b ? std::string(pel::BstrView(b)) : std::string(); }

}  // namespace

IMainWindow* GetMainWindow() { return MainWindowSlot().get(); }
std::unique_ptr<IMainWindow>& MainWindowSlot() {
  static std::unique_ptr<IMainWindow> window;
  return window;
}

CVELMORATV* GetAutomationObject() { return AutomationSlot(); }
void SetCountdownPrompt(CountdownPrompt prompt) { Prompt() = std::move(prompt); }

namespace {
std::function<void()>& ClientGone() {
  static std::function<void()> handler;
  return handler;
}
}  // namespace

void SetClientGoneHandler(std::function<void()> handler) { ClientGone() = std::move(handler); }

DWORD TVLanguageCode(DWORD dwLanguage) {
  switch (dwLanguage) {
    case 2: return 3;
    case 3: return 4;
    default: return 2;
  }
}

CVELMORATV::CVELMORATV() : events_(new pel::CConnectionPoint(this, pel::viewer::DIID__IVELMORATVEvents)) {
  using pel::DispArgs;
  using namespace pel::viewer;
  auto ui4 = [](const DispArgs& a, UINT i, ULONG& v) { return a.GetUI4(i, v); };
  table_ = {
      {"Initialize", DISPID_Initialize, DISPATCH_METHOD,
       [this, ui4](const DispArgs& a, VARIANT*) {
         ULONG d = 0;
         if (HRESULT hr = ui4(a, 0, d); FAILED(hr)) return hr;
         return Initialize(d);
       }},
      {"Show", DISPID_Show, DISPATCH_PROPERTYPUT,
       [this, ui4](const DispArgs& a, VARIANT*) {
         ULONG c = 0;
         if (HRESULT hr = ui4(a, 0, c); FAILED(hr)) return hr;
         return put_Show(c);
       }},
      {"StartCapture", DISPID_StartCapture, DISPATCH_PROPERTYPUT,
       [this, ui4](const DispArgs& a, VARIANT*) {
         std::string title, genre, leave;
         ULONG format = 0, language = 0;
         CComVariant start, stop;
         if (HRESULT hr = a.GetBstr(0, title); FAILED(hr)) return hr;
         if (HRESULT hr = a.GetBstr(1, genre); FAILED(hr)) return hr;
         if (HRESULT hr = ui4(a, 2, format); FAILED(hr)) return hr;
         if (HRESULT hr = ui4(a, 3, language); FAILED(hr)) return hr;
         if (HRESULT hr = a.Get(4, VT_DATE, start); FAILED(hr)) return hr;
         if (HRESULT hr = a.Get(5, VT_DATE, stop); FAILED(hr)) return hr;
         if (HRESULT hr = a.GetBstr(6, leave); FAILED(hr)) return hr;
         BSTR t = pel::SysAllocString(std::string_view(title)), g = pel::SysAllocString(std::string_view(genre));
         BSTR l = pel::SysAllocString(std::string_view(leave));
         const HRESULT hr = put_StartCapture(&t, &g, format, language, start.date, stop.date, l);
         if (SUCCEEDED(hr)) {
           a.SetOut(0, CComVariant(pel::BstrView(t)));
           a.SetOut(1, CComVariant(pel::BstrView(g)));
         }
         SysFreeString(t), SysFreeString(g), SysFreeString(l);
         return hr;
       }},
      {"StopCapture", DISPID_StopCapture, DISPATCH_METHOD, [this](const DispArgs&, VARIANT*) { return StopCapture(); }},
      {"LockCapture", DISPID_LockCapture, DISPATCH_METHOD, [this](const DispArgs&, VARIANT*) { return LockCapture(); }},
      {"UnlockCapture", DISPID_UnlockCapture, DISPATCH_METHOD,
       [this](const DispArgs&, VARIANT*) { return UnlockCapture(); }},
      {"TileWindow", DISPID_TileWindow, DISPATCH_METHOD, [this](const DispArgs&, VARIANT*) { return TileWindow(); }},
      {"SetChannel", DISPID_SetChannel, DISPATCH_METHOD,
       [this, ui4](const DispArgs& a, VARIANT*) {
         ULONG input = 0, channel = 0;
         if (HRESULT hr = ui4(a, 0, input); FAILED(hr)) return hr;
         if (HRESULT hr = ui4(a, 1, channel); FAILED(hr)) return hr;
         return SetChannel(input, channel);
       }},
      {"PlayVideo", DISPID_PlayVideo, DISPATCH_METHOD,
       [this, ui4](const DispArgs& a, VARIANT*) {
         ULONG id = 0;
         LONG head = 0;
         if (HRESULT hr = ui4(a, 0, id); FAILED(hr)) return hr;
         if (HRESULT hr = a.GetI4(1, head); FAILED(hr)) return hr;
         return PlayVideo(id, head);
       }},
      {"SwitchOSDOption", DISPID_SwitchOSDOption, DISPATCH_PROPERTYPUTREF,
       [this](const DispArgs& a, VARIANT*) {
         LONG index = 0, option = 0;
         if (HRESULT hr = a.GetI4(0, index); FAILED(hr)) return hr;
         if (HRESULT hr = a.GetI4(1, option); FAILED(hr)) return hr;
         return putref_SwitchOSDOption(index, option);
       }},
  };
  AutomationSlot() = this;
  if (CAppController* c = GetViewerController()) {
    source_ = c;
    source_->AddListener(this);
  }
}

CVELMORATV::~CVELMORATV() {
  if (source_ && GetViewerController() == source_) source_->RemoveListener(this);
  // The client let go (or left the bus) of a viewer that shows no window: the engines close
  // now and the server ends, so that the capture device's graph and filters (objects of
  // this process too) do not keep it running. A window on the screen holds the server on
  // its own lock; a hidden one (shown with SW_HIDE) is nobody's to use and does not.
  const bool windowShown = GetMainWindow() && GetMainWindow()->Shown();
  if (AutomationSlot() == this)
    PEL_TRACE(viewer, "the client let go of the viewer; %s",
              windowShown ? "its window is on the screen and keeps it" : "no window on the screen: the viewer ends");
  if (CAppController* c = GetViewerController(); AutomationSlot() == this && c && !windowShown) {
    c->ShutdownEngines();
    if (ClientGone()) QTimer::singleShot(0, [] {
        if (ClientGone() && !GetAutomationObject()) ClientGone()();
      });
  }
  if (AutomationSlot() == this) AutomationSlot() = nullptr;
  events_->UnadviseAll();
  events_->Detach();
  events_->Release();
}

HRESULT CVELMORATV::FindConnectionPoint(REFIID iid, IConnectionPoint** point) {
  if (!point) return E_POINTER;
  *point = nullptr;
  if (iid != pel::viewer::DIID__IVELMORATVEvents) return CONNECT_E_NOCONNECTION;
  *point = events_;
  events_->AddRef();
  return S_OK;
}

HRESULT CVELMORATV::Fire(DISPID id) {
  HRESULT last = S_OK;
  for (const CComPtr<IUnknown>& sink : events_->Sinks()) {
    CComPtr<IDispatch> disp;
    if (FAILED(sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&disp))) || !disp) continue;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    last = disp->Invoke(id, IID_NULL, 0x400, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr);
  }
  return last;
}

HRESULT CVELMORATV::Initialize(DWORD dwDevice) {
  CAppController* c = GetViewerController();
  if (!c) return E_POINTER;
  const HRESULT hr = c->Initialize(static_cast<int>(dwDevice));
  Utlo::Log::LogHResult(hr, kCatDetail, 10000718, "Initialize");
  return hr;
}

HRESULT CVELMORATV::put_Show(DWORD dwCmdShow) {
  CAppController* c = GetViewerController();
  if (!c) return E_POINTER;
  Utlo::Diag::WriteDiagnosticReport();
  IMainWindow* window = GetMainWindow();
  if (window && window->Exists()) {
    window->RestoreAndRaise();
    LogPrintf(kCatTrace, 10000020, "MainWindow exists.\r\n");
    return S_OK;
  }
  if (!window) {
    MainWindowSlot() = MainWindowFactory() ? MainWindowFactory()(&OnMainWindowDestroyed) : nullptr;
    window = GetMainWindow();
    if (!window) {
      LogPrintf(kCatDetail, 10000021, "Main window allocation failed!\r\n");
      return E_OUTOFMEMORY;
    }
  }
  if (!window->Create()) {
    LogPrintf(kCatDetail, 10000022, "Main window creation failed!\r\n");
    return E_FAIL;
  }
  pel::ObjectCountIncrement();  // the open window's lock, given back when it is destroyed
  window->Show(dwCmdShow);
  return S_OK;
}

HRESULT CVELMORATV::put_StartCapture(BSTR* bstrTitle, BSTR* bstrGenre, DWORD dwFormat, DWORD dwLanguage,
                                     DATE dStart, DATE dStop, BSTR bstrLeave) {
  LogPrintf(kCatTrace, 10000005, "CPELORINObj::StartCapture()");
  CAppController* c = GetViewerController();
  if (!c) return E_POINTER;
  IMainWindow* window = GetMainWindow();
  c->ClosePreferences(window ? window->Handle() : nullptr);
  if (window && window->Exists()) window->HideOSD();
  IRecorderEngine* recorder = c->Recorder();
  if (!recorder) return E_FAIL;
  RecordRequest request;
  int index = 0;
  if (CChannelTable* channels = c->GetChannelTable(); channels && channels->GetCurrentIndex(&index) == 0) {
    const auto* stations = channels->GetStations();
    if (index >= 0 && index < static_cast<int>(stations->size())) request.station = (*stations)[index];
  }
  request.title = FromBstr(bstrTitle ? *bstrTitle : nullptr);
  SplitGenre(FromBstr(bstrGenre ? *bstrGenre : nullptr), request.genre, request.subGenre);
  request.leaveCondition = FromBstr(bstrLeave);
  request.tvLanguage = TVLanguageCode(dwLanguage);
  request.quality = static_cast<std::int32_t>(dwFormat);
  request.start = COleDateTime(dStart);
  request.stop = COleDateTime(dStop);
  request.contentId = 0;
  recorder->PrepareForCommand();
  const int rc = recorder->StartCapture(request, c->GetViewMode() != kViewModeSeveral, true);
  if (rc != 0) {
    LogPrintf(kCat40, 10000007, "failed. rc[%#x]\r\n", static_cast<unsigned>(rc));
    return E_FAIL;
  }
  recorder->UpdateEnableFlags(true);
  std::string title, genre;
  recorder->GetTitle(title);
  recorder->GetGenre(genre);
  if (bstrTitle) {
    SysFreeString(*bstrTitle);
    *bstrTitle = title.empty() ? nullptr : pel::SysAllocString(std::string_view(title));
  }
  if (bstrGenre) {
    SysFreeString(*bstrGenre);
    *bstrGenre = genre.empty() ? nullptr : pel::SysAllocString(std::string_view(genre));
  }
  return S_OK;
}

HRESULT CVELMORATV::StopCapture() {
  LogPrintf(kCatTrace, 10000008, "CPELORINObj::StopCapture()");
  CAppController* c = GetViewerController();
  if (!c || !c->Recorder()) return E_FAIL;
  c->Recorder()->PrepareForCommand();
  return c->Recorder()->StopCapture() > 0 ? E_FAIL : S_OK;
}

HRESULT CVELMORATV::LockCapture() {
  LogPrintf(kCatTrace, 10000010, "CVELMORATV::LockCapture()");
  CAppController* c = GetViewerController();
  if (!c || !c->Recorder()) return E_FAIL;
  IRecorderEngine* recorder = c->Recorder();
  if (recorder->IsRecording()) {
    if (IMainWindow* window = GetMainWindow(); window && window->Exists()) window->RestoreAndRaise();
    const int answer = Prompt()(194, 30);
    if (answer != 7) return E_FAIL;  // keep the current recording (or nobody answered)
    if (const int rc = recorder->StopCapture(); rc != 0) LogPrintf(kCatTrace, 10000013, "%d", rc);
    recorder->UpdateEnableFlags(false);
  }
  recorder->SetLock(true);
  return S_OK;
}

HRESULT CVELMORATV::UnlockCapture() {
  CAppController* c = GetViewerController();
  if (c && c->Recorder()) {
    c->Recorder()->SetLock(false);
    c->Recorder()->PrepareForCommand();
  }
  LogPrintf(kCatTrace, 10000011, "CVELMORATV::UnlockCapture()");
  return S_OK;
}

HRESULT CVELMORATV::TileWindow() {
  CAppController* c = GetViewerController();
  if (IMainWindow* window = GetMainWindow(); c && window && window->Exists())
    window->TileWindow(c->GetSharedStateSlot());
  return S_OK;
}

HRESULT CVELMORATV::SetChannel(DWORD dwInput, DWORD dwChannel) {
  CAppController* c = GetViewerController();
  if (c && c->GetChannelTable()) c->GetChannelTable()->SetChannel(dwInput, dwChannel);
  return S_OK;
}

HRESULT CVELMORATV::PlayVideo(DWORD dwContentID, LONG bFromHead) {
  CAppController* c = GetViewerController();
  if (c && c->Player()) {
    c->Player()->OpenContent(dwContentID, bFromHead != 0);
    c->Player()->Start(0);
  }
  return S_OK;
}

HRESULT CVELMORATV::putref_SwitchOSDOption(LONG nIndex, LONG nOption) {
  CAppController* c = GetViewerController();
  if (!c) return S_OK;
  IMainWindow* window = GetMainWindow();
  switch (nIndex) {
    case 0: c->SelectDisplaySetting(nOption + 1); break;
    case 1: c->SetAspectRatio(nOption); break;
    case 2: WriteSettingDWORD(pel::reg::kUseOsd.name, nOption == 0 ? 1 : 0); break;
    case 3: {
      // Only an index of a recording preset the device has.
      const auto titles = c->GetRecordingPresetTitles();
      if (nOption < 0 || nOption >= static_cast<LONG>(titles.size())) {
        PEL_TRACE(viewer, "recording quality %ld refused: %zu presets", static_cast<long>(nOption), titles.size());
        break;
      }
      if (window) window->SetRecordingQualityChoice(nOption);
      break;
    }
    case 4:
      if (window) window->SetProgramSpanChoice(nOption + 1);
      break;
    case 5:
      if (window) window->SendCommand(436);
      break;
    case 6: WriteSettingDWORD(pel::reg::kAnimateOsd.name, nOption == 0 ? 1 : 0); break;
    case 9: WriteSettingDWORD(pel::reg::kBackgroundOsd.name, nOption == 0 ? 1 : 0); break;
    default: break;
  }
  return S_OK;
}

bool CVELMORATV::OnEvent(DWORD code, IEventSource*) {
  if (code != VE_RecordingChanged) return true;
  CAppController* c = GetViewerController();
  IRecorderEngine* recorder = c ? c->Recorder() : nullptr;
  if (!recorder) return true;
  if (recorder->IsRecording()) {
    const HRESULT hr = Fire(pel::viewer::DISPID_OnStartCapture);
    Utlo::Log::LogHResult(hr, kCatTrace, 10000017, "OnStartCapture");
  } else if (!recorder->IsCaptureRunning()) {
    const HRESULT hr = Fire(pel::viewer::DISPID_OnStopCapture);
    Utlo::Log::LogHResult(hr, kCatTrace, 10000018, "OnStopCapture");
  }
  return true;
}
