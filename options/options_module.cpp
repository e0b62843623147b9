#include "options/options_module.h"

#include "options/controls/rec_level.h"
#include "options/controls/velcolset.h"
#include "options/presets/rec_setting.h"
#include "options/pref/pel_pref.h"
#include "options/regtree/reg_tree.h"
#include "platform/com/class_table.h"

#include <iterator>

namespace peloptions {

namespace {

const OptionsClass kClasses[] = {
    {&CLSID_CPELPref, "CPELPref Object", "PELOPTIONS.PELPref.1", "PELOPTIONS.PELPref", CreatePELPref},
    {&CLSID_RegKeys, "CRegKeys Object", "CRegKeys.CRegKeys.1", "CRegKeys.CRegKeys", CreateRegKeys},
    {&CLSID_RegValue, "CRegValue Object", "CRegValue.CRegValue.1", "CRegValue.CRegValue",
     CreateRegValue},
    {&CLSID_PELPREFKEY, "CPELPREFKEY Object", "PELOPTIONS.PELPREFKEY.1", "PELOPTIONS.PELPREFKEY",
     CreatePrefKey},
    {&CLSID_VELCOLSET, "CVELCOLSET Object", "PELOPTIONS.VELCOLSET.1", "PELOPTIONS.VELCOLSET",
     CreateColourSlider},
    {&CLSID_VELRECLEVEL, "CVELRECLEVEL Object", "PELOPTIONS.VELRECLEVEL.1",
     "PELOPTIONS.VELRECLEVEL", CreateLevelMeter},
    {&CLSID_PELRecSetting, "CPELRecSetting Object", "PELOPTIONS.PELRecSetting.1",
     "PELOPTIONS.PELRecSetting", CreateRecSetting},
};

// The controls among them: recompose on resize, cannot link inside, inside-out, activate
// when visible, set client site first.
constexpr const char* kControlMiscStatus = "131473";
bool IsControl(REFCLSID clsid) {
  return clsid == CLSID_VELCOLSET || clsid == CLSID_VELRECLEVEL;
}

}  // namespace

const OptionsClass* FindOptionsClass(REFCLSID clsid) {
  for (const OptionsClass& c : kClasses)
    if (*c.clsid == clsid) return &c;
  return nullptr;
}

HRESULT RegisterOptionsClasses(const std::string& modulePath) {
  if (modulePath.empty()) return SELFREG_E_CLASS;
  for (std::size_t i = 0; i < std::size(kClasses); ++i) {
    const OptionsClass& c = kClasses[i];
    pel::ClassRegistration reg;
    reg.clsid = *c.clsid;
    reg.description = c.description;
    reg.progId = c.progId;
    reg.versionIndependentProgId = c.versionIndependentProgId;
    reg.inprocServer = modulePath;
    reg.threadingModel = "Apartment";
    if (FAILED(pel::RegisterClass(reg)) ||
        (IsControl(*c.clsid) &&
         FAILED(RegisterControlKeys(*c.clsid, modulePath, kControlMiscStatus)))) {
      pel::UnregisterClass(*c.clsid);
      for (std::size_t k = 0; k < i; ++k) pel::UnregisterClass(*kClasses[k].clsid);
      return SELFREG_E_CLASS;
    }
  }
  return S_OK;
}

HRESULT UnregisterOptionsClasses() {
  HRESULT result = S_OK;
  for (const OptionsClass& c : kClasses)
    if (FAILED(pel::UnregisterClass(*c.clsid))) result = SELFREG_E_CLASS;
  return result;
}

}  // namespace peloptions
