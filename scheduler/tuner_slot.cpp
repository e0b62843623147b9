#include "scheduler/tuner_slot.h"

#include "platform/com/connection_point.h"
#include "platform/com/local_server.h"
#include "platform/win/trace.h"
#include "platform/win/win_time.h"

#include <ctime>

PEL_TRACE_CHANNEL(quillon);

namespace quillon {
namespace {

using namespace pel::viewer;

// IVELMORATV over the dispatch proxy of a viewer object in its own process.
class CViewerProxy final : public pel::CComObjectBase<CViewerProxy, IVELMORATV> {
 public:
  explicit CViewerProxy(IDispatch* generic) : generic_(generic) {}
  HRESULT QueryExtra(REFIID iid, void** object) { return generic_->QueryInterface(iid, object); }
  HRESULT GetTypeInfoCount(UINT* n) override { return generic_->GetTypeInfoCount(n); }
  HRESULT GetTypeInfo(UINT i, LCID l, ITypeInfo** t) override { return generic_->GetTypeInfo(i, l, t); }
  HRESULT GetIDsOfNames(REFIID r, LPCSTR* n, UINT c, LCID l, DISPID* d) override {
    return generic_->GetIDsOfNames(r, n, c, l, d);
  }
  HRESULT Invoke(DISPID id, REFIID r, LCID l, WORD f, DISPPARAMS* p, VARIANT* v, EXCEPINFO* e, UINT* a) override {
    return generic_->Invoke(id, r, l, f, p, v, e, a);
  }
  HRESULT Initialize(DWORD dwDevice) override {
    CComVariant d(static_cast<ULONG>(dwDevice));
    return Call(DISPID_Initialize, DISPATCH_METHOD, {&d});
  }
  HRESULT put_Show(DWORD dwCmdShow) override {
    CComVariant c(static_cast<ULONG>(dwCmdShow));
    return Call(DISPID_Show, DISPATCH_PROPERTYPUT, {&c});
  }
  HRESULT put_StartCapture(BSTR* title, BSTR* genre, DWORD format, DWORD language, DATE start, DATE stop,
                           BSTR leave) override {
    if (!title || !genre) return E_POINTER;
    VARIANT t = pel::MakeByRef(VT_BSTR, title), g = pel::MakeByRef(VT_BSTR, genre);
    CComVariant f(static_cast<ULONG>(format)), l(static_cast<ULONG>(language));
    CComVariant s(start), e(stop);
    s.vt = VT_DATE;
    e.vt = VT_DATE;
    CComVariant lv(pel::BstrView(leave));
    return Call(DISPID_StartCapture, DISPATCH_PROPERTYPUT, {&t, &g, &f, &l, &s, &e, &lv});
  }
  HRESULT StopCapture() override { return Call(DISPID_StopCapture, DISPATCH_METHOD, {}); }
  HRESULT LockCapture() override { return Call(DISPID_LockCapture, DISPATCH_METHOD, {}); }
  HRESULT UnlockCapture() override { return Call(DISPID_UnlockCapture, DISPATCH_METHOD, {}); }
  HRESULT TileWindow() override { return Call(DISPID_TileWindow, DISPATCH_METHOD, {}); }
  HRESULT SetChannel(DWORD input, DWORD channel) override {
    CComVariant i(static_cast<ULONG>(input)), c(static_cast<ULONG>(channel));
    return Call(DISPID_SetChannel, DISPATCH_METHOD, {&i, &c});
  }
  HRESULT PlayVideo(DWORD content, LONG fromHead) override {
    CComVariant c(static_cast<ULONG>(content)), f(fromHead);
    return Call(DISPID_PlayVideo, DISPATCH_METHOD, {&c, &f});
  }
  HRESULT putref_SwitchOSDOption(LONG index, LONG option) override {
    CComVariant i(index), o(option);
    return Call(DISPID_SwitchOSDOption, DISPATCH_PROPERTYPUTREF, {&i, &o});
  }

 private:
  HRESULT Call(DISPID id, WORD flags, std::vector<VARIANT*> args) {
    CComVariant ignored;
    return pel::InvokeDispatch(generic_, id, flags, std::move(args), &ignored);
  }
  CComPtr<IDispatch> generic_;
};

DATE ToDate(Time t) {
  std::tm tm{};
  const std::time_t tt = static_cast<std::time_t>(t);
  localtime_r(&tt, &tm);
  const SYSTEMTIME st = pel::MakeSystemTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                                            tm.tm_sec);
  DATE d = 0;
  SystemTimeToVariantTime(&st, &d);
  return d;
}

}  // namespace

void RegisterViewerInterfaces() {
  static const bool once = [] {
    pel::RegisterInterfaceInfo(&VelmoraTvInfo());
    pel::RegisterInterfaceInfo(&VelmoraTvEventsInfo());
    pel::RegisterProxyFactory(IID_IVELMORATV, [](IDispatch* generic, void** object) {
      *object = static_cast<IVELMORATV*>(new CViewerProxy(generic));
      return S_OK;
    });
    return true;
  }();
  (void)once;
}

HRESULT CreateViewerObject(IVELMORATV** viewer) {
  *viewer = nullptr;
  CComPtr<IUnknown> object;
  HRESULT hr = CoCreateInstance(CLSID_VELMORATV, nullptr, 0x17, IID_IUnknown, reinterpret_cast<void**>(&object));
  if (FAILED(hr)) return hr;
  if (FAILED(hr = OleRun(object))) return hr;
  return object->QueryInterface(IID_IVELMORATV, reinterpret_cast<void**>(viewer));
}

// The slot's sink of _IVELMORATVEvents. The slot detaches it before it goes.
class CTunerSlot::CSink final : public pel::CComObjectBase<CSink, IDispatch> {
 public:
  explicit CSink(CTunerSlot* slot) : slot_(slot) {}
  void Detach() { slot_ = nullptr; }
  HRESULT QueryExtra(REFIID iid, void** object) {
    if (iid != DIID__IVELMORATVEvents) return E_NOINTERFACE;
    AddRef();
    *object = static_cast<IDispatch*>(this);
    return S_OK;
  }
  HRESULT GetTypeInfoCount(UINT* n) override {
    if (n) *n = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPCSTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    if (!slot_) return S_OK;
    switch (id) {
      case DISPID_OnStartCapture: return slot_->OnStartCapture();
      case DISPID_OnStopCapture: return slot_->OnStopCapture();
      case DISPID_OnWindowClosed: return slot_->OnWindowClosed();
      default: return DISP_E_MEMBERNOTFOUND;
    }
  }

 private:
  CTunerSlot* slot_;
};

CTunerSlot::CTunerSlot(int tuner, SlotContext& context) : tuner_(tuner), context_(context), sink_(new CSink(this)) {}

CTunerSlot::~CTunerSlot() {
  if (viewer_) DropViewer();
  sink_->Detach();
  sink_->Release();
}

void CTunerSlot::DropViewer() {
  CComPtr<IVELMORATV> viewer;
  viewer.Attach(viewer_.Detach());
  if (viewer && cookie_ != 0) pel::AtlUnadvise(viewer, DIID__IVELMORATVEvents, cookie_);
  cookie_ = 0;
  viewer.Release();
  if (context_.arbiter) context_.arbiter->ReleaseDevice(static_cast<ULONG>(tuner_));
}

bool CTunerSlot::EnsureViewer() {
  if (viewer_) return true;
  if (context_.arbiter) {
    const HRESULT hr = context_.arbiter->AllocateDevice(static_cast<ULONG>(tuner_), 1);
    if (FAILED(hr)) {
      PEL_TRACE(quillon, "tuner %d refused by the arbitration server [%08X]", tuner_, static_cast<unsigned>(hr));
      return false;
    }
  }
  // A viewer that cannot be made or set up gives the tuner back at once.
  auto fail = [this](const char* what, HRESULT hr) {
    PEL_TRACE(quillon, "viewer for tuner %d: %s failed [%08X]", tuner_, what, static_cast<unsigned>(hr));
    if (context_.arbiter && !viewer_) context_.arbiter->ReleaseDevice(static_cast<ULONG>(tuner_));
    return false;
  };
  CComPtr<IVELMORATV> viewer;
  HRESULT hr = context_.makeViewer ? context_.makeViewer(&viewer) : E_FAIL;
  if (FAILED(hr) || !viewer) return fail("creation", FAILED(hr) ? hr : E_FAIL);
  DWORD cookie = 0;
  hr = pel::AtlAdvise(viewer, static_cast<IDispatch*>(sink_), DIID__IVELMORATVEvents, &cookie);
  if (FAILED(hr)) return fail("event connection", hr);
  hr = viewer->Initialize(static_cast<DWORD>(tuner_));
  if (FAILED(hr)) {
    pel::AtlUnadvise(viewer, DIID__IVELMORATVEvents, cookie);
    return fail("Initialize", hr);
  }
  if (viewer_) {  // another call made one meanwhile: keep that one
    pel::AtlUnadvise(viewer, DIID__IVELMORATVEvents, cookie);
    return true;
  }
  viewer_ = viewer;
  cookie_ = cookie;
  return true;
}

HRESULT CTunerSlot::TileWindow() {
  if (!viewer_) return S_FALSE;
  CComPtr<IVELMORATV> viewer = viewer_;  // the call may let the slot drop it
  return viewer->TileWindow();
}

HRESULT CTunerSlot::Show(DWORD nCmdShow) {
  HRESULT hr = E_FAIL;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!EnsureViewer()) return E_FAIL;
    CComPtr<IVELMORATV> viewer = viewer_;
    hr = viewer->put_Show(nCmdShow);
    if (!IsDeadViewer(hr)) break;
    if (viewer_ == viewer) DropViewer();
  }
  windowShown_ = SUCCEEDED(hr) && viewer_;
  return hr;
}

bool CTunerSlot::Lock(const ReservationPtr& r) {
  if (!viewer_ || !r) return false;
  HRESULT hr = E_FAIL;
  for (int attempt = 0; attempt < 2; ++attempt) {
    CComPtr<IVELMORATV> viewer = viewer_;
    if (!viewer) return false;
    hr = viewer->LockCapture();
    if (!IsDeadViewer(hr)) break;
    windowShown_ = false;
    if (viewer_ == viewer) DropViewer();
    if (!EnsureViewer()) return false;
  }
  if (FAILED(hr)) return false;
  current_ = r;
  return true;
}

bool CTunerSlot::StartRecording() {
  if (!viewer_ || !current_) return false;
  ReservationPtr c = current_;
  recording_ = true;
  c->state = RS_Recording;
  if (c->GetQuality() == -1) return true;
  auto failed = [&](HRESULT hr) {
    PEL_TRACE(quillon, "StartCapture on tuner %d refused [%08X]", tuner_, static_cast<unsigned>(hr));
    c->state = RS_Finished;
    if (current_ == c) current_.reset();
    if (viewer_) viewer_->UnlockCapture();
    recording_ = false;
    return false;
  };
  CComPtr<IVELMORATV> viewer = viewer_;
  viewer->SetChannel(c->channelWord >> 16, c->channelWord & 0xFFFF);
  if (!viewer_) return failed(RPC_E_DISCONNECTED);  // let go meanwhile
  BSTR title = pel::SysAllocString(std::string_view(c->title));
  BSTR genre = pel::SysAllocString(std::string_view(c->GetGenre()));
  BSTR leave = c->Rule() ? pel::SysAllocString(std::string_view(c->Rule()->GetTitle())) : nullptr;
  const HRESULT hr =
      viewer->put_StartCapture(&title, &genre, static_cast<DWORD>(c->GetQuality()), static_cast<DWORD>(c->GetSound()),
                               ToDate(c->start), ToDate(c->stop), leave);
  if (hr == S_OK) {
    c->title = std::string(pel::BstrView(title));
    if (!pel::BstrView(genre).empty()) c->genre = std::string(pel::BstrView(genre));
  }
  SysFreeString(title);
  SysFreeString(genre);
  SysFreeString(leave);
  if (hr != S_OK) return failed(hr);
  return true;
}

void CTunerSlot::Unlock() {
  if (CComPtr<IVELMORATV> viewer = viewer_) viewer->UnlockCapture();
}

void CTunerSlot::Stop() {
  if (!current_ || !viewer_) return;
  if (current_->GetQuality() == -1) {
    StopOrFinish(false);
    return;
  }
  CComPtr<IVELMORATV> viewer = viewer_;
  const HRESULT hr = viewer->StopCapture();
  // No OnStopCapture comes from a viewer that refused or has gone: the recording is
  // over for the slot now, and a gone viewer is let go with its tuner.
  if (FAILED(hr)) {
    PEL_TRACE(quillon, "StopCapture on tuner %d failed [%08X]", tuner_, static_cast<unsigned>(hr));
    StopOrFinish(false);
    if (IsDeadViewer(hr) && viewer_ == viewer) {
      windowShown_ = false;
      DropViewer();
    }
  }
}

void CTunerSlot::StopOrFinish(bool stop) {
  if (stop) {
    Stop();
    return;
  }
  if (current_) current_->state = RS_Finished;
  current_.reset();
  recording_ = false;
  Unlock();
}

void CTunerSlot::ResetCurrent() {
  if (!current_) return;
  ReservationPtr c = current_;
  if (recording_ && c->GetQuality() != -1 && viewer_) {
    CComPtr<IVELMORATV> viewer = viewer_;
    viewer->StopCapture();
  }
  c->state = RS_Waiting;
}

bool CTunerSlot::CheckEnd() {
  if (!recording_ || !current_) return false;
  if (current_->state != RS_Finished) {
    if (current_->stop < context_.now()) {
      StopOrFinish(true);
      return true;
    }
    return false;
  }
  current_.reset();
  recording_ = false;
  Unlock();
  return false;
}

bool CTunerSlot::Release() {
  if (current_) {
    current_.reset();
    Unlock();
  }
  if (!viewer_ || windowShown_) return false;
  DropViewer();
  recording_ = false;
  return true;
}

HRESULT CTunerSlot::OnStartCapture() { return S_OK; }

HRESULT CTunerSlot::OnStopCapture() {
  if (current_) current_->state = RS_Finished;
  return S_OK;
}

HRESULT CTunerSlot::OnWindowClosed() {
  windowShown_ = false;
  if (!recording_ && viewer_) DropViewer();
  return S_OK;
}

}  // namespace quillon
