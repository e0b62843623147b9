// An in-process module for the tests, built as the suite's filter modules are: one filter
// class, "Module Probe", that ProbeModuleRegister enters in the process's class table and
// filter table from the module's code.
#include "platform/dshow/filter.h"
#include "platform/dshow/filter_mapper.h"

namespace {

constexpr CLSID kClsidModuleProbe = pel::MakeGuid("{0E6A7B52-93C4-4F1D-A2B8-5C7D9E0F1A23}");

class CModuleProbe : public CBaseFilter {
 public:
  explicit CModuleProbe(IUnknown* outer) : CBaseFilter("module probe", outer, &lock_, kClsidModuleProbe) {}
  int GetPinCount() override { return 0; }
  CBasePin* GetPin(int) override { return nullptr; }
  static CUnknown* CreateInstance(IUnknown* outer, HRESULT*) { return new CModuleProbe(outer); }

 private:
  CCritSec lock_;
};

const AMOVIESETUP_FILTER kSetup = {&kClsidModuleProbe, u"Module Probe", MERIT_DO_NOT_USE, 0, nullptr};
const CFactoryTemplate kTemplates[] = {
    {u"Module Probe", &kClsidModuleProbe, CModuleProbe::CreateInstance, nullptr, &kSetup}};

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT ProbeModuleRegister() {
  return pel::RegisterFilterTemplates(kTemplates);
}
