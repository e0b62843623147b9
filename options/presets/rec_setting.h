// CPELRecSetting: one recording preset of one capture-device type while the settings dialog
// is open — every string and number of the preset key (the "_DEF_" default copies among
// them), the saved state of each video codec configured through it, and a copy of the DivX
// codec's own settings ("div_x_regs"). A generic container for the key the configuration
// program lays out; only FormatType, AVICodec, AVIAudioCodec and AVICodecConfig mean
// anything to it.
#pragma once

#include "options/regtree/reg_tree.h"

#include <map>
#include <string>
#include <vector>

namespace peloptions {

constexpr CLSID CLSID_PELRecSetting = pel::MakeGuid("{0C433DE1-653E-469E-AC1B-CF5F48FF0638}");
constexpr IID IID_IPELRecSetting = pel::MakeGuid("{43133EDE-55C2-40BD-977A-AFE96BE088B2}");

struct IPELRecSetting : IDispatch {
  static constexpr IID kIid = IID_IPELRecSetting;
  using Base = IDispatch;
  virtual HRESULT get_strProp(BSTR name, BSTR* value) = 0;
  virtual HRESULT put_strProp(BSTR name, BSTR value) = 0;
  virtual HRESULT get_longProp(BSTR name, LONG* value) = 0;
  virtual HRESULT put_longProp(BSTR name, LONG value) = 0;
  virtual HRESULT Load(BSTR deviceType, LONG setting) = 0;
  virtual HRESULT Save(BSTR deviceType, LONG setting) = 0;
  virtual HRESULT DoCodecDialog() = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT DoAudioCodecDialog() = 0;
  virtual HRESULT lookupProp(BSTR name, LONG* held) = 0;
};

// "Software\Velmora\Pelorin\1.0\Setting\<device type>\Capture\<NN>" below HKLM.
std::string PresetKeyPath(const std::string& deviceType, LONG setting);
// Where the DivX codec keeps its own settings (below HKCU).
inline constexpr const char* kDivXKey = "Software\\DivXNetworks\\DivX4Windows";

HRESULT CreateRecSetting(REFIID iid, void** out);

}  // namespace peloptions
