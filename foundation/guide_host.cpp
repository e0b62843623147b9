/*
 * Answers the guide control's calls by passing them on to the EPG store and the viewer's
 * controller, and embeds that control in a widget. The window makes the control and one host
 * object, places the control's child widget, fetches the dispatch interface and then hands the
 * host over, after which the control can call back through it. The controller pointer is shared by
 * the host objects and read at each call. On teardown the control is told to let the host go
 * before the window drops its references.
 */
#include "foundation/guide_host.h"

#include "common/epg_store.h"
#include "foundation/channel_table.h"
#include "platform/com/class_table.h"
#include "platform/ui/control_window.h"
#include "platform/win/guid.h"

#include <QVBoxLayout>

#include <atomic>
#include <cstring>
#include <new>
#include <utility>

namespace {

// Borrowed: nothing here deletes the controller, so it has to outlive its use or be set back to
// null first.
IGuideHostController* g_controller = nullptr;
std::atomic<LONG> g_liveHosts{0};

}  // namespace

void SetGuideHostController(IGuideHostController* controller) { g_controller = controller; }
IGuideHostController* GetGuideHostController() { return g_controller; }

// ---- CGuideHost ----

CGuideHost::CGuideHost() {
  pel::ObjectCountIncrement();  // the module lock
  ++g_liveHosts;
}

CGuideHost::~CGuideHost() {
  --g_liveHosts;
  pel::ObjectCountDecrement();
}

LONG CGuideHost::LiveCount() { return g_liveHosts.load(); }

HRESULT CGuideHost::CreateInstance(CGuideHost** out) {
  // The new object starts at count 0, so the caller must AddRef before anything pairs a
  // QueryInterface with a Release; that pair alone would take the count to 1 and back to 0, which
  // deletes the object.
  if (out == nullptr) return E_POINTER;
  *out = new (std::nothrow) CGuideHost;
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT CGuideHost::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IGuideHost) {
    *object = static_cast<IGuideHost*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG CGuideHost::AddRef() { return ++refs_; }

ULONG CGuideHost::Release() {
  // The count is kept in a local because refs_ is gone once the object has deleted itself.
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

HRESULT CGuideHost::BeginAccess() { return S_OK; }
HRESULT CGuideHost::EndAccess() { return S_OK; }
HRESULT CGuideHost::GetMTTData(const BYTE** data, int* size) { return ruvur::GetEPGStore()->GetMTTData(data, size); }
HRESULT CGuideHost::GetTCTData(const BYTE** data, int* size) { return ruvur::GetEPGStore()->GetTCTData(data, size); }
HRESULT CGuideHost::GetKCTData(const BYTE** data, int* size) { return ruvur::GetEPGStore()->GetKCTData(data, size); }

HRESULT CGuideHost::GetStationCodes(const USHORT** codes, int* count) {
  return ruvur::GetEPGStore()->GetEPGStoreInfo(codes, count);
}

HRESULT CGuideHost::GetStationName(USHORT code, char* buffer, int bufferSize) {
  return ruvur::GetEPGStore()->GetEPGEntryText(code, buffer, bufferSize);
}

HRESULT CGuideHost::GetDates(const USHORT** dates, int* count) { return ruvur::GetEPGStore()->GetDates(dates, count); }

// The out-parameters are written only when the file is found.
HRESULT CGuideHost::GetProgramFile(BYTE kind, USHORT code, int date, const BYTE** data, int* size, DWORD info[6]) {
  if (data == nullptr || size == nullptr || info == nullptr) return E_POINTER;
  // A success without a body counts as a failure too, and the store's own error code is replaced
  // by E_FAIL.
  const BYTE* body = nullptr;
  int length = 0;
  ruvur::EpgFileInfo fileInfo{};
  if (FAILED(ruvur::GetEPGStore()->GetProgramFile(code, date, kind, &body, &length, &fileInfo)) || body == nullptr)
    return E_FAIL;
  *data = body;
  *size = length;
  // The record is copied as raw memory, so EpgFileInfo must stay plain data of at most six DWORDs,
  // 24 bytes. The compiler does not check this, because info is only a pointer here.
  std::memcpy(info, &fileInfo, sizeof fileInfo);
  return S_OK;
}

HRESULT CGuideHost::GetProgramFile0(USHORT code, int date, const BYTE** data, int* size, DWORD info[6]) {
  return GetProgramFile(ruvur::kEpgKindProgram, code, date, data, size, info);
}
HRESULT CGuideHost::GetProgramFile7(USHORT code, int date, const BYTE** data, int* size, DWORD info[6]) {
  return GetProgramFile(ruvur::kEpgKindExtText, code, date, data, size, info);
}
HRESULT CGuideHost::GetProgramFile8(USHORT code, int date, const BYTE** data, int* size, DWORD info[6]) {
  return GetProgramFile(ruvur::kEpgKindThird, code, date, data, size, info);
}

HRESULT CGuideHost::GetCacheFolder(const char** path) { return ruvur::CEPGStoreAccess::GetCacheFolder(path); }
HRESULT CGuideHost::GetRegistryKey(const char** path) { return ruvur::CEPGStoreAccess::GetRegistryKey(path); }
HRESULT CGuideHost::ReloadEPG() {
  ruvur::GetEPGStore()->ReloadEPG();
  return S_OK;
}
HRESULT CGuideHost::Reserved1(DWORD) { return S_OK; }
HRESULT CGuideHost::Reserved2() { return S_OK; }

HRESULT CGuideHost::MoveVideoWindow(long left, long top, long right, long bottom) {
  if (g_controller != nullptr) g_controller->MoveGuideWindow(left, top, right, bottom);
  return S_OK;
}

namespace {

const std::vector<CStationRecord>* Stations() {
  // Looked up afresh on each call, since the controller or its table may change in between; null
  // when either is missing.
  if (g_controller == nullptr) return nullptr;
  CChannelTable* table = g_controller->GetChannelTable();
  return table != nullptr ? table->GetStations() : nullptr;
}

}  // namespace

HRESULT CGuideHost::GetStationCount(ULONG* count) {
  if (count == nullptr) return E_POINTER;
  const auto* stations = Stations();
  *count = stations != nullptr ? static_cast<ULONG>(stations->size()) : 0;
  return S_OK;
}

HRESULT CGuideHost::GetStationAt(ULONG index, ULONG info[4]) {
  if (info == nullptr) return E_POINTER;
  const auto* stations = Stations();
  // An index past the end is no error: with 3 stations, 0 to 2 give a record, and 3 gives four
  // zeros with S_OK.
  if (stations == nullptr || index >= stations->size()) {
    info[0] = info[1] = info[2] = info[3] = 0;
    return S_OK;
  }
  const CStationRecord& s = (*stations)[index];
  info[0] = static_cast<ULONG>(s.preset_number);
  info[1] = static_cast<ULONG>(s.inputKind);
  info[2] = s.channel_number;
  info[3] = s.ruvur_channel_code;
  return S_OK;
}

HRESULT CGuideHost::SetChannel(ULONG input, ULONG channel) {
  // The null test comes first because IsRecording is asked through the same pointer. During a
  // recording the request is dropped, and the control still gets S_OK.
  if (g_controller == nullptr || g_controller->IsRecording()) return S_OK;
  if (CChannelTable* table = g_controller->GetChannelTable()) table->SetChannel(input, channel);
  return S_OK;
}

// ---- the host window ----

void GuidToStringW(std::u16string& text, const GUID& guid) {
  OLECHAR buffer[128] = {};
  // The count includes the closing null, 39 for a GUID in braces, and is 0 when the text does not
  // fit.
  const int n = StringFromGUID2(guid, buffer, 128);
  text.assign(n > 0 ? buffer : u"");
}

CGuideHostWindow::CGuideHostWindow(QWidget* parent) : QWidget(parent) { CreateGuideControl(); }

CGuideHostWindow::~CGuideHostWindow() { DestroyGuideControl(); }

void CGuideHostWindow::Call(DISPID id, VARIANT* argument) {
  // Without a connected control a call does nothing. The list below holds a pointer to the
  // caller's VARIANT, which has to live until the call returns.
  if (!dispatch_) return;
  std::vector<VARIANT*> args;
  if (argument != nullptr) args.push_back(argument);
  // The destructor comes through here too, so no exception may get out.
  try {
    (void)pel::InvokeDispatch(dispatch_.Get(), id, DISPATCH_METHOD, args, nullptr);  // errors are ignored
  } catch (...) {
  }
}

void CGuideHostWindow::CreateGuideControl() {
  // The control by the text form of its CLSID; a second call keeps the control made by
  // the first, so that the window has one control, released with the window.
  if (!control_) {
    std::u16string text;
    GuidToStringW(text, CLSID_GuideGrid);
    CLSID clsid{};
    if (text.empty() || FAILED(CLSIDFromString(text.c_str(), &clsid)) ||
        FAILED(::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                  reinterpret_cast<void**>(&control_))))
      control_.Release();
  }
  if (host_ == nullptr) {
    CGuideHost* host = nullptr;
    if (SUCCEEDED(CGuideHost::CreateInstance(&host))) {
      // CreateInstance returns the object at count 0; this makes it 1, the reference that
      // DestroyGuideControl gives back.
      host->AddRef();
      host_ = host;
    }
  }
  // The control's window fills this one before the control is bound.
  CComPtr<IControlWindow> window;
  if (control_ && SUCCEEDED(control_->QueryInterface(IID_IControlWindow, reinterpret_cast<void**>(&window))) &&
      window) {
    QWidget* child = nullptr;
    if (SUCCEEDED(window->CreateControlWindow(this, &child)) && child != nullptr) {
      if (layout() == nullptr) {
        auto* fill = new QVBoxLayout(this);
        fill->setContentsMargins(0, 0, 0, 0);
      }
      // On a second call the child may already be in the layout and must not be added twice.
      if (layout()->indexOf(child) < 0) layout()->addWidget(child);
    }
  }
  CComPtr<IUnknown> hostUnknown;
  // Takes a further reference that hostUnknown gives back on return, so the control has to take
  // its own to keep the host.
  if (host_ != nullptr) host_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&hostUnknown));
  // QueryInterface below overwrites the raw pointer, so a reference left from an earlier call has
  // to be released first.
  dispatch_.Release();
  if (!control_ ||
      FAILED(control_->QueryInterface(IID__DGuideGrid, reinterpret_cast<void**>(&dispatch_))) || !dispatch_) {
    dispatch_.Release();
    return;
  }
  Call(kDispidChangeResource);
  CComVariant argument(hostUnknown.Get());
  Call(kDispidSetAEPGIF, &argument);
}

void CGuideHostWindow::DestroyGuideControl() {
  // This call needs dispatch_, so it goes out before the pointers are released. All three members
  // end up empty, which is why a second call does nothing.
  if (dispatch_) Call(kDispidUnsetAEPGIF);
  dispatch_.Release();
  control_.Release();
  // Only the reference this window took: references the control still holds keep the
  // object alive until the control lets them go.
  if (CGuideHost* host = std::exchange(host_, nullptr)) host->Release();
}

void CGuideHostWindow::UpdateEPGParam() { Call(kDispidUpdateEPGParam); }
void CGuideHostWindow::ChangeResource() { Call(kDispidChangeResource); }
