// The settings dialog host: the settings library's dialog (CPELPref with IPELPref, an
// in-process object) runs modally while the viewer lends it a CPrefHost (IPrefHost), through
// which its pages read the running viewer's defaults and set live picture values.
//
// One settings dialog on the machine: the named mutex Global\VELMORA_PELORIN_PREFMUTEX is
// created once and held while the dialog runs; a viewer that finds it existing says
// "既に開いています" and does nothing else.
#pragma once

#include "platform/com/unknown.h"

class CAppController;

namespace pel::viewer {
constexpr CLSID CLSID_PELPref = pel::MakeGuid("{9409F857-CFA8-4C3A-81FB-F977257254FD}");
constexpr IID IID_IPELPref = pel::MakeGuid("{3428D750-4D5B-4203-9424-BFBD156F7832}");
constexpr IID IID_IPrefHost = pel::MakeGuid("{A8365B89-242B-423E-BC4A-5FC925C03232}");
inline constexpr const char* kPrefMutexName = "Global\\VELMORA_PELORIN_PREFMUTEX";
inline constexpr const char* kTextAlreadyOpen = "既に開いています";
}  // namespace pel::viewer

// The settings library's dialog.
struct IPELPref : IUnknown {
  static constexpr IID kIid = pel::viewer::IID_IPELPref;
  using Base = IUnknown;
  virtual HRESULT SetInterface(IUnknown* host) = 0;
  virtual HRESULT SetCallback(void* callback) = 0;
  virtual HRESULT DoModal(HWND owner) = 0;
  virtual HRESULT CloseDialog(HWND owner) = 0;
};

// The host interface, in its binary order. Strings are UTF-8 (the dialog converts).
struct IPrefHost : IUnknown {
  static constexpr IID kIid = pel::viewer::IID_IPrefHost;
  using Base = IUnknown;
  virtual HRESULT UpdateEPGParam() = 0;
  virtual HRESULT ApplySettings() = 0;
  virtual HRESULT SetProcAmp(ULONG hue, ULONG saturation, ULONG brightness, ULONG contrast) = 0;
  virtual HRESULT GetStationCodes(unsigned short** codes, int* count) = 0;
  virtual HRESULT GetStationName(unsigned short code, char* buffer, int size) = 0;
  virtual HRESULT GetGhostReduction(long* value) = 0;
  virtual HRESULT SetGhostReduction(long value) = 0;
  virtual HRESULT Get3DYC(long* value) = 0;
  virtual HRESULT Set3DYC(long value) = 0;
  virtual HRESULT GetDefaultRenderDWORD(const char* name, long* value) = 0;
  virtual HRESULT GetDefaultRenderString(const char* name, char* buffer, unsigned size) = 0;
  virtual HRESULT GetDefaultRenderDisplayDWORD(const char* display, const char* name, long* value) = 0;
  virtual HRESULT GetDefaultSettingDWORD(const char* name, long* value) = 0;
  virtual HRESULT GetDefaultString(const char* name, char* buffer, unsigned size) = 0;
};

// The callback the dialog calls with picture values (p0 0: hue, saturation, brightness,
// contrast, sharpness in p1..p5; p6 and other p0 unused).
using PELOPTIONS_CALLBACK = void (*)(int p0, int p1, int p2, int p3, int p4, int p5, int p6);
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
