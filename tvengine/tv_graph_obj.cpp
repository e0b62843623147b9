#include "tvengine/tv_graph_obj.h"

#include "tvengine/dispatch_helpers.h"
#include "tvengine/tune_objects.h"

namespace pelsetup2 {

namespace {

using namespace disp;
using Table = pel::CDispatchTable;

HRESULT CopyOut(const std::string& text, BSTR* out) {
  if (!out) return E_POINTER;
  *out = pel::SysAllocString(text);
  return *out ? S_OK : E_OUTOFMEMORY;
}

template <typename I>
HRESULT SubObject(IUnknown* object, I** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!object) return S_OK;  // the TV graph was made without one
  return object->QueryInterface(I::kIid, reinterpret_cast<void**>(out)) == S_OK ? S_OK : E_NOINTERFACE;
}

// The dispatch members of ITVGraph2, in declaration order from 0x60020000.
void AddTVGraphDispatch(Table& t, ITVGraph2* g) {
  auto method = [&t](const char* name, DISPID id, HRESULT (ITVGraph2::*call)(), ITVGraph2* target) {
    t.Add({name, id, DISPATCH_METHOD, [target, call](const pel::DispArgs&, VARIANT*) { return (target->*call)(); }});
  };
  method("Start2", kFirst, &ITVGraph2::Start2, g);
  method("Stop2", kFirst + 1, &ITVGraph2::Stop2, g);
  method("ReBuildGraph2", kFirst + 2, &ITVGraph2::ReBuildGraph2, g);
  t.Add({"TVLang", kFirst + 3, DISPATCH_PROPERTYPUT, [g](const pel::DispArgs& a, VARIANT*) {
           LONG v = 0;
           const HRESULT hr = a.GetI4(0, v);
           return FAILED(hr) ? hr : g->put_TVLang(static_cast<TVLang_Mode>(v));
         }});
  t.Add({"TVLang", kFirst + 3, DISPATCH_PROPERTYGET, [g](const pel::DispArgs&, VARIANT* r) {
           TVLang_Mode v{};
           const HRESULT hr = g->get_TVLang(&v);
           return SetI4(hr, v, r);
         }});
  t.Add({"GetCurrentTVLangMode", kFirst + 4, DISPATCH_METHOD, [g](const pel::DispArgs&, VARIANT* r) {
           LONG v = 0;
           const HRESULT hr = g->GetCurrentTVLangMode(&v);
           return SetI4(hr, v, r);
         }});
  method("RecLock2", kFirst + 5, &ITVGraph2::RecLock2, g);
  method("RecUnlock2", kFirst + 6, &ITVGraph2::RecUnlock2, g);
  t.Add({"EnableFlags", kFirst + 7, DISPATCH_PROPERTYGET, [g](const pel::DispArgs&, VARIANT* r) {
           ENABLE_FLAGS_TV v{};
           const HRESULT hr = g->get_EnableFlags(&v);
           return SetI4(hr, v, r);
         }});
  t.Add({"TVAutoTune", kFirst + 8, DISPATCH_PROPERTYGET, [g](const pel::DispArgs&, VARIANT* r) {
           ITVAutoTune2* p = nullptr;
           const HRESULT hr = g->get_TVAutoTune(&p);
           return SetDispatch(hr, p, r);
         }});
  t.Add({"TVFrequency", kFirst + 9, DISPATCH_PROPERTYGET, [g](const pel::DispArgs&, VARIANT* r) {
           ITVFrequency2* p = nullptr;
           const HRESULT hr = g->get_TVFrequency(&p);
           return SetDispatch(hr, p, r);
         }});
  auto text = [&t, g](const char* name, DISPID id, HRESULT (ITVGraph2::*put)(BSTR),
                      HRESULT (ITVGraph2::*get)(BSTR*)) {
    t.Add({name, id, DISPATCH_PROPERTYPUT, [g, put](const pel::DispArgs& a, VARIANT*) {
             std::string v;
             const HRESULT hr = a.GetBstr(0, v);
             if (FAILED(hr)) return hr;
             CComBSTR b(v);
             return (g->*put)(b);
           }});
    t.Add({name, id, DISPATCH_PROPERTYGET, [g, get](const pel::DispArgs&, VARIANT* r) {
             BSTR b = nullptr;
             const HRESULT hr = (g->*get)(&b);
             return SetBstr(hr, b, r);
           }});
  };
  text("AudioRenderer", kFirst + 10, &ITVGraph2::put_AudioRenderer, &ITVGraph2::get_AudioRenderer);
  text("VideoCaptureDevice", kFirst + 11, &ITVGraph2::put_VideoCaptureDevice, &ITVGraph2::get_VideoCaptureDevice);
  text("VideoCaptureDeviceID", kFirst + 12, &ITVGraph2::put_VideoCaptureDeviceID,
       &ITVGraph2::get_VideoCaptureDeviceID);
  t.Add({"DirectSound", kFirst + 13, DISPATCH_PROPERTYGET, [g](const pel::DispArgs&, VARIANT* r) {
           LONG v = 0;
           const HRESULT hr = g->get_DirectSound(&v);
           return SetI4(hr, v, r);
         }});
}

// The library's scan and frequency objects for a TV graph; the frequency engine starts
// with the TV graph's device table.
TVSubEngines MakeTuneObjects(CLiveTVGraph& tv) {
  TVSubEngines s;
  CComPtr<ITVAutoTune2> scan;
  CTVAutoTuneObj* autoTune = nullptr;
  if (SUCCEEDED(CreateObject<CTVAutoTuneObj>(ITVAutoTune2::kIid, reinterpret_cast<void**>(&scan), &tv))) {
    s.scan = scan;
    autoTune = static_cast<CTVAutoTuneObj*>(scan.Get());
  }
  CTVFrequencyObj* frequency = nullptr;
  CComPtr<ITVFrequency2> f;
  if (SUCCEEDED(CreateObject<CTVFrequencyObj>(ITVFrequency2::kIid, reinterpret_cast<void**>(&f), &tv))) {
    s.frequency = f;
    frequency = static_cast<CTVFrequencyObj*>(f.Get());
  }
  if (frequency)
    s.startFrequency = [frequency](const std::string& path) { frequency->Engine().Initialize(path); };
  s.detach = [autoTune, frequency] {
    if (autoTune) autoTune->SetTVGraph(nullptr);
    if (frequency) frequency->SetTVGraph(nullptr);
  };
  return s;
}

}  // namespace

CTVGraphObj::CTVGraphObj(CAppEngine* engine) {
  if (!engine) {
    own_ = std::make_unique<CAppEngine>();
    engine = own_.get();
  }
  tv_ = std::make_unique<CLiveTVGraph>(*engine, &MakeTuneObjects);
  AddTVGraphDispatch(table_, this);
}

void CTVGraphObj::Orphan() {
  tv_.reset();
  own_ = std::make_unique<CAppEngine>();
  tv_ = std::make_unique<CLiveTVGraph>(*own_, &MakeTuneObjects);
}

CTVGraphObj::~CTVGraphObj() {
  tv_.reset();
}

HRESULT CTVGraphObj::Start2() { return tv_->Start2(); }
HRESULT CTVGraphObj::Stop2() { return tv_->Stop2(); }
HRESULT CTVGraphObj::ReBuildGraph2() { return tv_->ReBuildGraph2(); }
HRESULT CTVGraphObj::put_TVLang(TVLang_Mode newVal) { return tv_->PutTVLang(newVal); }
HRESULT CTVGraphObj::get_TVLang(TVLang_Mode* pVal) {
  if (!pVal) return E_POINTER;
  return tv_->GetTVLang(*pVal);
}
HRESULT CTVGraphObj::GetCurrentTVLangMode(LONG* bSup) {
  if (!bSup) return E_POINTER;
  bool second = false;
  const HRESULT hr = tv_->GetCurrentTVLangMode(second);
  *bSup = second ? 1 : 0;
  return hr;
}
HRESULT CTVGraphObj::RecLock2() { return tv_->RecLock2(); }
HRESULT CTVGraphObj::RecUnlock2() { return tv_->RecUnlock2(); }
HRESULT CTVGraphObj::get_EnableFlags(ENABLE_FLAGS_TV* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = static_cast<ENABLE_FLAGS_TV>(*tv_->EnableFlags());
  return S_OK;
}
HRESULT CTVGraphObj::get_TVAutoTune(ITVAutoTune2** ppVal) { return SubObject(tv_->ScanObject(), ppVal); }
HRESULT CTVGraphObj::get_TVFrequency(ITVFrequency2** ppVal) { return SubObject(tv_->FrequencyObject(), ppVal); }
HRESULT CTVGraphObj::put_AudioRenderer(BSTR newVal) {
  tv_->SetAudioRenderer(std::string(pel::BstrView(newVal)));
  return S_OK;
}
HRESULT CTVGraphObj::get_AudioRenderer(BSTR* pVal) { return CopyOut(tv_->AudioRenderer(), pVal); }
HRESULT CTVGraphObj::put_VideoCaptureDevice(BSTR newVal) {
  tv_->SetVideoCaptureDevice(std::string(pel::BstrView(newVal)));
  return S_OK;
}
HRESULT CTVGraphObj::get_VideoCaptureDevice(BSTR* pVal) { return CopyOut(tv_->VideoCaptureDevice(), pVal); }
HRESULT CTVGraphObj::put_VideoCaptureDeviceID(BSTR newVal) {
  tv_->SetVideoCaptureDeviceID(std::string(pel::BstrView(newVal)));
  return S_OK;
}
HRESULT CTVGraphObj::get_VideoCaptureDeviceID(BSTR* pVal) { return CopyOut(tv_->VideoCaptureDeviceID(), pVal); }
HRESULT CTVGraphObj::get_DirectSound(LONG* bUse) {
  if (!bUse) return E_POINTER;
  *bUse = tv_->UseDirectSound() ? 1 : 0;
  return S_OK;
}

}  // namespace pelsetup2
