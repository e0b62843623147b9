// An in-process module for the tests: one class, "PelComTest.Counter", whose objects
// count through IDispatch (Add, Value) and are made by the module's class factory.
#include "platform/com/class_table.h"
#include "platform/com/dispatch.h"
#include "platform/win/kernel_objects.h"

#include <atomic>

namespace {

constexpr CLSID CLSID_Counter = pel::MakeGuid("{6C1D2E3F-4A5B-4C6D-8E9F-A0B1C2D3E4F5}");
std::atomic<LONG> gModuleObjects{0};

class CCounter final : public pel::CDispatchObject<CCounter, IDispatch> {
 public:
  CCounter() {
    ++gModuleObjects;
    table_.Add({"Add", 1, DISPATCH_METHOD, [this](const pel::DispArgs& a, VARIANT* r) {
                  LONG n = 0;
                  HRESULT hr = a.GetI4(0, n);
                  if (FAILED(hr)) return hr;
                  value_ += n;
                  r->vt = VT_I4;
                  r->lVal = value_;
                  return S_OK;
                }});
    table_.Add({"Value", 2, DISPATCH_PROPERTYGET, [this](const pel::DispArgs&, VARIANT* r) {
                  r->vt = VT_I4;
                  r->lVal = value_;
                  return S_OK;
                }});
  }
  ~CCounter() override { --gModuleObjects; }

 private:
  LONG value_ = 0;
};

}  // namespace

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (clsid != CLSID_Counter) return CLASS_E_CLASSNOTAVAILABLE;
  auto* f = new pel::CClassFactory(pel::CreatorOf<CCounter>());
  HRESULT hr = f->QueryInterface(iid, object);
  f->Release();
  return hr;
}

extern "C" HRESULT DllCanUnloadNow() { return gModuleObjects.load() == 0 ? S_OK : S_FALSE; }

extern "C" HRESULT DllRegisterServer() {
  pel::ClassRegistration reg;
  reg.clsid = CLSID_Counter;
  reg.description = "Counter Class";
  reg.progId = "PelComTest.Counter.1";
  reg.versionIndependentProgId = "PelComTest.Counter";
  reg.inprocServer = pel::ModulePathOf(reinterpret_cast<const void*>(&DllGetClassObject));
  reg.threadingModel = "Apartment";
  return pel::RegisterClass(reg);
}

extern "C" HRESULT DllUnregisterServer() {
  HRESULT hr = pel::UnregisterClass(CLSID_Counter);
  return SUCCEEDED(hr) ? S_OK : hr;
}

// Kernel handles made and waited on from the module's code, for the test that a handle
// means one object in every module of the process.
extern "C" HANDLE PelTestModuleCreateEvent() { return CreateEventA(nullptr, TRUE, FALSE, nullptr); }
extern "C" DWORD PelTestModuleWait(HANDLE handle) { return WaitForSingleObject(handle, 0); }
extern "C" BOOL PelTestModuleSetEvent(HANDLE handle) { return SetEvent(handle); }
extern "C" BOOL PelTestModuleCloseHandle(HANDLE handle) { return CloseHandle(handle); }
