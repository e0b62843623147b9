// A settings object of our own for the application engine's tests: registered in this
// process under CLSID_CPELPref, it records the calls the engine makes and answers
// dispProp as configured (E_NOTIMPL like the real one by default).
#pragma once

#include "interface/pelpref.h"
#include "platform/com/class_table.h"

#include <functional>
#include <string>
#include <vector>

namespace tvtest {

struct PrefLog {
  std::vector<std::string> calls;
  HRESULT dispResult = E_NOTIMPL;
  LONG dispValue = 0;
  LONG putValue = 0;
  std::function<void(PELOPTIONS_CALLBACK)> duringModal;
  PELOPTIONS_CALLBACK callback = nullptr;
};

class CFakePref final : public pel::CDispatchObject<CFakePref, IPELPref> {
 public:
  explicit CFakePref(PrefLog* log) : log_(log) {}
#define STUB1(name, A)       \
  HRESULT name(A) override { \
    return E_NOTIMPL;        \
  }
#define STUB2(name, A, B)       \
  HRESULT name(A, B) override { \
    return E_NOTIMPL;           \
  }
#define STUB3(name, A, B, C)       \
  HRESULT name(A, B, C) override { \
    return E_NOTIMPL;              \
  }
  STUB2(get_longProp, BSTR, LONG*)
  STUB2(put_longProp, BSTR, LONG)
  STUB2(get_strProp, BSTR, BSTR*) STUB2(put_strProp, BSTR, BSTR) STUB2(get_baseProp, BSTR, BSTR*)
      STUB2(put_baseProp, BSTR, BSTR) HRESULT get_dispProp(BSTR name, LONG* v) override {
    log_->calls.push_back("get_dispProp " + std::string(pel::BstrView(name)));
    if (SUCCEEDED(log_->dispResult)) *v = log_->dispValue;
    return log_->dispResult;
  }
  HRESULT put_dispProp(BSTR name, LONG v) override {
    log_->calls.push_back("put_dispProp " + std::string(pel::BstrView(name)));
    log_->putValue = v;
    return log_->dispResult;
  }
  STUB2(GetRecPref, LONG, IDispatch**)
  HRESULT Load() override {
    return Log("Load");
  }
  HRESULT Save() override {
    return Log("Save");
  }
  HRESULT BrowseForFolder(BSTR, BSTR, BSTR, BSTR*) override {
    return E_NOTIMPL;
  }
  HRESULT DoModal(HWND owner) override {
    log_->calls.push_back("DoModal " + std::to_string(reinterpret_cast<std::uintptr_t>(owner)));
    if (log_->duringModal) log_->duringModal(log_->callback);
    return S_OK;
  }
  HRESULT DoSubclass() override {
    return E_NOTIMPL;
  }
  STUB2(get_AVICodecs, LONG, BSTR*)
  STUB2(get_CapSize, LONG, BSTR*)
  STUB2(get_capProcAmp, BSTR, LONG*) STUB2(put_capProcAmp, BSTR, LONG)
      STUB2(get_capProcAmpMin, BSTR, LONG*) STUB2(get_capProcAmpMax, BSTR, LONG*)
          STUB2(get_capProcAmpDef, BSTR, LONG*) STUB2(get_SubKey, BSTR, IDispatch**)
              STUB1(GetCurrentSkin, BSTR*) STUB2(GetSkin, LONG, BSTR*) STUB1(SetSkin, BSTR)
                  STUB3(get_recLevel, BSTR, BSTR, LONG*)
                      STUB3(put_recLevel, BSTR, BSTR, LONG) HRESULT
      CloseDialog(HWND owner) override {
    log_->calls.push_back("CloseDialog " + std::to_string(reinterpret_cast<std::uintptr_t>(owner)));
    return S_OK;
  }
  STUB2(get_hkcuStrProp, BSTR, BSTR*)
  STUB2(put_hkcuStrProp, BSTR, BSTR) HRESULT SetCallback(void* cb) override {
    log_->callback = reinterpret_cast<PELOPTIONS_CALLBACK>(cb);
    return Log("SetCallback");
  }
  HRESULT Callback(LONG, LONG, LONG, LONG, LONG, LONG, LONG) override {
    return E_NOTIMPL;
  }
  STUB1(get_WMAFormat, BSTR*)
  STUB1(get_LastRecPref, LONG*)
  STUB1(put_LastRecPref, LONG) STUB1(SetInterface, IUnknown*) HRESULT UpdateEPGParam() override {
    return E_NOTIMPL;
  }
  HRESULT SetVRMangerPrcAmp(ULONG, ULONG, ULONG, ULONG) override {
    return E_NOTIMPL;
  }
  STUB1(GetGhostReduction, LONG*)
  STUB1(SetGhostReduction, LONG)
  STUB1(Get3DYC, LONG*) STUB1(Set3DYC, LONG) STUB2(GetDefaultRenderDWORD, BSTR, LONG*)
      STUB2(GetDefaultRenderString, BSTR, BSTR*)
          STUB3(GetDefaultRenderDisplayDWORD, BSTR, BSTR, LONG*)
              STUB2(GetDefaultSettingDWORD, BSTR, LONG*) STUB2(get_AudioCodecs, LONG, BSTR*)
                  STUB2(DoChooseColor, ULONG, ULONG*) STUB1(get_regHKLM, IRegKeys**)
                      STUB1(get_regHKCU, IRegKeys**) HRESULT ShowGuideSignupDialog() override {
    return E_NOTIMPL;
  }
  STUB1(get_StationDB, IStationDB**)
  STUB1(get_ViewMode, LONG*)
  STUB2(ConvTunerIDToTunerRegKeyFormat, BSTR, BSTR*) STUB1(get_DeviceOrderReg, IDeviceOrderReg**)
      STUB2(GetDefaultString, BSTR, BSTR*) STUB2(get_DeviceTypes, LONG, BSTR*)
          STUB1(get_CurrentTunerIndex, ULONG*) STUB1(get_CurrentTunerId, BSTR*) HRESULT
      Cancel() override {
    return E_NOTIMPL;
  }
  STUB3(GetRecPref2, BSTR, LONG, IDispatch**)
  STUB1(GetDrives, VARIANT*)
  STUB2(GetDiskSpace, BSTR, LONG*)
#undef STUB1
#undef STUB2
#undef STUB3

      private : HRESULT Log(const char* call) {
    log_->calls.push_back(call);
    return S_OK;
  }
  PrefLog* log_;
};

// Registers the fake's class object for the life of the object.
class PrefRegistration {
 public:
  explicit PrefRegistration(PrefLog* log) {
    auto* f = new pel::CClassFactory([log](IUnknown* outer, REFIID iid, void** object) -> HRESULT {
      if (outer) return CLASS_E_NOAGGREGATION;
      auto* p = new CFakePref(log);
      const HRESULT hr = p->QueryInterface(iid, object);
      p->Release();
      return hr;
    });
    CoRegisterClassObject(CLSID_CPELPref, f, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_);
    f->Release();
  }
  ~PrefRegistration() { CoRevokeClassObject(cookie_); }

 private:
  DWORD cookie_ = 0;
};

}  // namespace tvtest
