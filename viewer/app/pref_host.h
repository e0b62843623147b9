// The settings dialog host: the settings library's dialog (CPELPref with IPELPref, an
// in-process object) runs modally while the viewer lends it a CPrefHost (IPrefHost), through
// which its pages read the running viewer's defaults and set live picture values.
//
// One settings dialog on the machine: the named mutex Global\VELMORA_PELORIN_PREFMUTEX is
// created once and held while the dialog runs; a viewer that finds it existing says
// "既に開いています" and does nothing else.
#pragma once

#include "interface/pelpref.h"
#include "platform/com/unknown.h"

class CAppController;

namespace pel::viewer {
constexpr CLSID CLSID_PELPref = CLSID_CPELPref;
constexpr IID IID_IPELPref = ::IID_IPELPref;
constexpr IID IID_IPrefHost = ::IID_IPrefHost;
inline constexpr const char* kPrefMutexName = kPrefDialogMutexName;
inline constexpr const char* kTextAlreadyOpen = "既に開いています";
}  // namespace pel::viewer

// The callback the dialog calls with picture values (p0 0: hue, saturation, brightness,
// contrast, sharpness in p1..p5; p6 and other p0 unused); a PELOPTIONS_CALLBACK.
void PrefOptionsCallback(int p0, int p1, int p2, int p3, int p4, int p5, int p6);

class CPrefHost final : public pel::CComObjectBase<CPrefHost, IPrefHost> {
 public:
  explicit CPrefHost(CAppController* controller) : c_(controller) {}
  HRESULT UpdateEPGParam() override;
  HRESULT ApplySettings() override;
  HRESULT SetProcAmp(ULONG hue, ULONG saturation, ULONG brightness, ULONG contrast) override;
  HRESULT GetStationCodes(unsigned short** codes, int* count) override;
  HRESULT GetStationName(unsigned short code, char* buffer, int size) override;
  HRESULT GetGhostReduction(long* value) override;
  HRESULT SetGhostReduction(long value) override;
  HRESULT Get3DYC(long* value) override;
  HRESULT Set3DYC(long value) override;
  HRESULT GetDefaultRenderDWORD(const char* name, long* value) override;
  HRESULT GetDefaultRenderString(const char* name, char* buffer, unsigned size) override;
  HRESULT GetDefaultRenderDisplayDWORD(const char* display, const char* name, long* value) override;
  HRESULT GetDefaultSettingDWORD(const char* name, long* value) override;
  HRESULT GetDefaultString(const char* name, char* buffer, unsigned size) override;

 private:
  CAppController* c_;
};

// The HKCU key of LastRecQuality: "General" in view mode 1, else "General<slot>".
std::string LastRecQualityKey(int viewMode, int slot);
