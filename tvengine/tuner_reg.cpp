#include "tvengine/tuner_reg.h"

#include "platform/dshow/streaming_interfaces.h"
#include "platform/win/product_registry.h"
#include "platform/win/trace.h"
#include "tvengine/capture_lookup.h"
#include "tvengine/dispatch_helpers.h"
#include "tvengine/reg_key.h"

#include <algorithm>
#include <cstdio>

PEL_TRACE_CHANNEL(tunerreg);

namespace pelsetup2 {

namespace {

constexpr REGSAM kReadWrite = 0x2001F;
constexpr REGSAM kRead = 0x20019;

struct PictureValue {
  const char* name;
  LONG property;  // VideoProcAmp property number
  DWORD value;
  const char* range;
};
constexpr PictureValue kPictureValues[] = {
    {pel::reg::kPictureBrightness.prefix, 0, 128, "0,255,128"},
    {pel::reg::kPictureContrast.prefix, 1, 68, "0,127,68"},
    {pel::reg::kPictureHue.prefix, 2, 0, "-128,127,0"},
    {pel::reg::kPictureSaturation.prefix, 3, 64, "0,127,64"},
    {pel::reg::kPictureSharpness.prefix, 4, 0, "-8,7,0"},
};

HRESULT NewBstr(const std::string& text, BSTR* out) {
  *out = pel::SysAllocString(text);
  return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

std::string TunerIdToKeyName(std::string id) {
  std::replace(id.begin(), id.end(), '\\', '/');
  return id;
}

std::string KeyNameToTunerId(std::string key) {
  std::replace(key.begin(), key.end(), '/', '\\');
  return key;
}

// The dispatch members of IDeviceOrderReg (the settings pages call them by name); the key
// handle of IVideoReg does not travel through a VARIANT.
CPELORINRegObj::CPELORINRegObj() {
  using namespace disp;
  table_.Add({"QueryTunerID", kFirst, DISPATCH_METHOD, [this](const pel::DispArgs& a, VARIANT* r) {
                ULONG n = 0;
                const HRESULT hr = a.GetUI4(0, n);
                if (FAILED(hr)) return hr;
                BSTR b = nullptr;
                const HRESULT result = QueryTunerID(n, &b);
                return SetBstr(result, b, r);
              }});
  table_.Add(
      {"QueryTunerNo", kFirst + 1, DISPATCH_METHOD, [this](const pel::DispArgs& a, VARIANT* r) {
         BstrArg id;
         const HRESULT hr = id.Read(a, 0);
         if (FAILED(hr)) return hr;
         ULONG n = 0;
         const HRESULT result = QueryTunerNo(id, &n);
         return SetUI4(result, n, r);
       }});
  auto conv = [this](bool toKey) {
    return [this, toKey](const pel::DispArgs& a, VARIANT* r) {
      BstrArg in;
      const HRESULT hr = in.Read(a, 0);
      if (FAILED(hr)) return hr;
      BSTR b = nullptr;
      const HRESULT result =
          toKey ? ConvTunerIDToTunerRegKeyFormat(in, &b) : ConvTunerRegKeyFormatToTunerID(in, &b);
      return SetBstr(result, b, r);
    };
  };
  table_.Add({"ConvTunerIDToTunerRegKeyFormat", kFirst + 2, DISPATCH_METHOD, conv(true)});
  table_.Add({"ConvTunerRegKeyFormatToTunerID", kFirst + 3, DISPATCH_METHOD, conv(false)});
}

HRESULT CPELORINRegObj::CreateVideoReg(void* hKey, BSTR bstrSubKey, BSTR bstrHwId) {
  CComPtr<IMoniker> moniker;
  if (!FindCaptureDevice(pel::BstrView(bstrHwId), &moniker)) return E_NOINTERFACE;
  CComPtr<IBaseFilter> filter;
  if (FAILED(moniker->BindToObject(nullptr, nullptr, IBaseFilter::kIid,
                                   reinterpret_cast<void**>(&filter))) ||
      !filter)
    return E_FAIL;
  CComPtr<IAMVideoProcAmp> procAmp;
  if (FAILED(filter->QueryInterface(IAMVideoProcAmp::kIid, reinterpret_cast<void**>(&procAmp))) ||
      !procAmp)
    return E_NOINTERFACE;
  CRegKey key;
  const std::string sub = bstrSubKey ? std::string(pel::BstrView(bstrSubKey)) : std::string();
  if (key.Open(static_cast<HKEY>(hKey), sub, kReadWrite) != ERROR_SUCCESS) return E_FAIL;
  for (const PictureValue& p : kPictureValues) key.SetDword(p.name, p.value);
  for (const PictureValue& p : kPictureValues)
    key.SetString((std::string(p.name) + " Ranges").c_str(), p.range);
  for (const PictureValue& p : kPictureValues) {
    LONG value = 0, flags = 0;
    if (SUCCEEDED(procAmp->Get(p.property, &value, &flags)))
      key.SetDword(p.name, static_cast<DWORD>(value));
  }
  for (const PictureValue& p : kPictureValues) {
    LONG min = 0, max = 0, step = 0, def = 0, caps = 0;
    if (FAILED(procAmp->GetRange(p.property, &min, &max, &step, &def, &caps))) continue;
    char text[48];
    std::snprintf(text, sizeof text, "%d,%d,%d", static_cast<int>(min), static_cast<int>(max),
                  static_cast<int>(def));
    key.SetString((std::string(p.name) + " Ranges").c_str(), text);
  }
  PEL_TRACE(tunerreg, "picture key %s filled", sub.c_str());
  return S_OK;
}

HRESULT CPELORINRegObj::QueryTunerID(ULONG nTunerNo, BSTR* pbstrId) {
  if (!pbstrId) return E_POINTER;
  *pbstrId = nullptr;
  CRegKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, kDeviceOrderKey, kRead) != ERROR_SUCCESS) return E_FAIL;
  const std::string id = key.GetStringOr(std::to_string(nTunerNo).c_str(), "", true);
  if (id.empty()) return E_FAIL;
  return NewBstr(id, pbstrId);
}

HRESULT CPELORINRegObj::QueryTunerNo(BSTR bstrTunerId, ULONG* pnTunerNo) {
  if (!pnTunerNo) return E_POINTER;
  CRegKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, kDeviceOrderKey, kRead) != ERROR_SUCCESS) return E_FAIL;
  const DWORD count = key.GetDwordOr(pel::reg::kTunerCount.name, 0xFFFFFFFF);
  const std::string_view want = pel::BstrView(bstrTunerId);
  if (count != 0) {
    for (DWORD i = 0; i < count; ++i) {
      const std::string value = key.GetStringOr(std::to_string(i).c_str(), "", false);
      if (value.empty()) return E_UNEXPECTED;  // the numbered list is broken
      if (value == want) {
        *pnTunerNo = i;
        return S_OK;
      }
    }
  }
  *pnTunerNo = 0xFFFFFFFF;
  return S_FALSE;
}

HRESULT CPELORINRegObj::ConvTunerIDToTunerRegKeyFormat(BSTR bstrId, BSTR* pbstrForKey) {
  if (!pbstrForKey) return E_POINTER;
  return NewBstr(TunerIdToKeyName(std::string(pel::BstrView(bstrId))), pbstrForKey);
}

HRESULT CPELORINRegObj::ConvTunerRegKeyFormatToTunerID(BSTR bstrForKey, BSTR* pbstrId) {
  if (!pbstrId) return E_POINTER;
  return NewBstr(KeyNameToTunerId(std::string(pel::BstrView(bstrForKey))), pbstrId);
}

}  // namespace pelsetup2
