// The viewer's link object as the options tests lend it to the settings object.
#pragma once

#include "interface/pelpref.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

// The viewer's side of the link, recording what the settings object asks.
class CFakeHost final : public pel::CComObjectBase<CFakeHost, IPrefHost> {
 public:
  explicit CFakeHost(std::string device = {}) : devicePath(std::move(device)) {}
  HRESULT UpdateEPGParam() override { return Log("UpdateEPGParam", result); }
  HRESULT ApplySettings() override { return Log("ApplySettings", result); }
  HRESULT SetProcAmp(ULONG h, ULONG s, ULONG b, ULONG c) override {
    return Log("SetProcAmp " + std::to_string(h) + " " + std::to_string(s) + " " + std::to_string(b) + " " +
                   std::to_string(c),
               result);
  }
  HRESULT GetStationCodes(unsigned short**, int*) override { return Log("GetStationCodes", E_NOTIMPL); }
  HRESULT GetStationName(unsigned short, char*, int) override { return Log("GetStationName", E_NOTIMPL); }
  HRESULT GetGhostReduction(long* v) override {
    *v = 1;
    return Log("GetGhostReduction", result);
  }
  HRESULT SetGhostReduction(long v) override { return Log("SetGhostReduction " + std::to_string(v), result); }
  HRESULT Get3DYC(long* v) override {
    *v = 0;
    return Log("Get3DYC", result);
  }
  HRESULT Set3DYC(long v) override { return Log("Set3DYC " + std::to_string(v), result); }
  HRESULT GetDefaultRenderDWORD(const char* name, long* v) override {
    auto it = renderDefaults.find(name ? name : "");
    *v = it == renderDefaults.end() ? 1027 : it->second;
    return Log(std::string("GetDefaultRenderDWORD ") + (name ? name : "(null)"), result);
  }
  HRESULT GetDefaultRenderString(const char* name, char* buffer, unsigned size) override {
    std::snprintf(buffer, size, "Display01");
    return Log(std::string("GetDefaultRenderString ") + name + " " + std::to_string(size), result);
  }
  HRESULT GetDefaultRenderDisplayDWORD(const char* d, const char* n, long* v) override {
    auto it = displayDefaults.find(std::string(d) + "/" + n);
    *v = it == displayDefaults.end() ? 750 : it->second;
    return Log(std::string("GetDefaultRenderDisplayDWORD ") + d + " " + n, result);
  }
  HRESULT GetDefaultSettingDWORD(const char* name, long* v) override {
    auto it = settingDefaults.find(name ? name : "");
    *v = it == settingDefaults.end() ? 30 : it->second;
    return Log(std::string("GetDefaultSettingDWORD ") + name, result);
  }
  HRESULT GetDefaultString(const char* name, char* buffer, unsigned size) override {
    const std::string n = name ? name : "";
    std::snprintf(buffer, size, "%s", n == "DevicePath" ? devicePath.c_str() : skinPath.c_str());
    return Log("GetDefaultString " + n + " " + std::to_string(size), result);
  }

  HRESULT Log(const std::string& call, HRESULT hr) {
    calls.push_back(call);
    return hr;
  }
  std::vector<std::string> calls;
  HRESULT result = S_OK;
  std::string devicePath;
  std::string skinPath;
  std::map<std::string, long> settingDefaults;
  std::map<std::string, long> renderDefaults;
  std::map<std::string, long> displayDefaults;  // "<display>/<name>"
};
