// The tuner registry object: a tuner's picture-adjustment key filled from the capture
// card's own ranges (IVideoReg), and the DeviceOrder key that maps tuner numbers to
// device paths (IDeviceOrderReg), with the '\' <-> '/' form of a device path that the
// suite's "tuner\<id>" keys use.
#pragma once

#include "interface/pelsetup2_lib.h"
#include "tvengine/automation_object.h"

#include <string>

namespace pelsetup2 {

std::string TunerIdToKeyName(std::string id);
std::string KeyNameToTunerId(std::string key);

class CPELORINRegObj final : public CAutomationObject<CPELORINRegObj, IVideoReg, IDeviceOrderReg> {
 public:
  CPELORINRegObj();
  // IVideoReg
  HRESULT CreateVideoReg(void* hKey, BSTR bstrSubKey, BSTR bstrHwId) override;
  // IDeviceOrderReg
  HRESULT QueryTunerID(ULONG nTunerNo, BSTR* pbstrId) override;
  HRESULT QueryTunerNo(BSTR bstrTunerId, ULONG* pnTunerNo) override;
  HRESULT ConvTunerIDToTunerRegKeyFormat(BSTR bstrId, BSTR* pbstrForKey) override;
  HRESULT ConvTunerRegKeyFormatToTunerID(BSTR bstrForKey, BSTR* pbstrId) override;
};

}  // namespace pelsetup2
