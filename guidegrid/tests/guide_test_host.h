// A guide host for the tests: IGuideHost over a real EPG store on a folder of files that
// the test writes, with switches that make single calls fail and a log of the calls.
#pragma once

#include "common/epg_describe.h"
#include "common/epg_store.h"
#include "foundation/guide_host.h"
#include "platform/win/codepage.h"
#include "platform/win/product_registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

class CTestGuideHost final : public pel::CComObjectBase<CTestGuideHost, IGuideHost> {
 public:
  explicit CTestGuideHost(const std::string& folder) : store_(folder, ruvur::EpgScrambleKey{}) {}

  bool failCodes = false, failDates = false;
  int beginCount = 0, endCount = 0;
  std::vector<std::string> calls;
  std::vector<std::vector<long>> moves;
  std::vector<std::pair<ULONG, ULONG>> channels;
  std::vector<USHORT> overrideDates;  // when set, GetDates answers these

  HRESULT BeginAccess() override {
    ++beginCount;
    return S_OK;
  }
  HRESULT EndAccess() override {
    ++endCount;
    return S_OK;
  }
  HRESULT GetMTTData(const BYTE** d, int* n) override { return store_.GetMTTData(d, n); }
  HRESULT GetTCTData(const BYTE** d, int* n) override { return store_.GetTCTData(d, n); }
  HRESULT GetKCTData(const BYTE** d, int* n) override { return store_.GetKCTData(d, n); }
  HRESULT GetStationCodes(const USHORT** c, int* n) override {
    calls.push_back("GetStationCodes");
    return failCodes ? E_FAIL : store_.GetStationCodes(c, n);
  }
  HRESULT GetStationName(USHORT code, char* b, int n) override { return store_.GetEPGEntryText(code, b, n); }
  HRESULT GetDates(const USHORT** d, int* n) override {
    calls.push_back("GetDates");
    if (failDates) return E_FAIL;
    if (!overrideDates.empty()) {
      *d = overrideDates.data();
      *n = static_cast<int>(overrideDates.size());
      return S_OK;
    }
    return store_.GetDates(d, n);
  }
  HRESULT GetProgramFile0(USHORT c, int d, const BYTE** b, int* n, DWORD info[6]) override {
    return File(c, d, ruvur::kEpgKindProgram, b, n, info);
  }
  HRESULT GetProgramFile7(USHORT c, int d, const BYTE** b, int* n, DWORD info[6]) override {
    return File(c, d, ruvur::kEpgKindExtText, b, n, info);
  }
  HRESULT GetProgramFile8(USHORT c, int d, const BYTE** b, int* n, DWORD info[6]) override {
    return File(c, d, ruvur::kEpgKindThird, b, n, info);
  }
  HRESULT GetCacheFolder(const char** p) override {
    *p = store_.Folder().c_str();
    return S_OK;
  }
  HRESULT GetRegistryKey(const char** p) override {
    *p = pel::reg::kProductKey;
    return S_OK;
  }
  HRESULT ReloadEPG() override {
    calls.push_back("ReloadEPG");
    return S_OK;
  }
  HRESULT Reserved1(DWORD) override { return S_OK; }
  HRESULT Reserved2() override { return S_OK; }
  HRESULT MoveVideoWindow(long l, long t, long r, long b) override {
    moves.push_back({l, t, r, b});
    return S_OK;
  }
  HRESULT GetStationCount(ULONG* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT GetStationAt(ULONG, ULONG info[4]) override {
    for (int i = 0; i < 4; ++i) info[i] = 0;
    return S_OK;
  }
  HRESULT SetChannel(ULONG input, ULONG channel) override {
    channels.emplace_back(input, channel);
    return S_OK;
  }

 private:
  HRESULT File(USHORT c, int d, BYTE kind, const BYTE** b, int* n, DWORD info[6]) {
    ruvur::EpgFileInfo fi{};
    const HRESULT hr = store_.GetProgramFile(c, d, kind, b, n, &fi);
    if (SUCCEEDED(hr) && info) std::memcpy(info, &fi, sizeof fi);
    return hr;
  }
  ruvur::CEPGStore store_;
};

// Writes the files of a description text into folder (plain bodies).
inline void WriteDescription(const std::string& folder, const std::string& text) {
  ruvur::EpgDescription desc;
  std::string error;
  ASSERT_TRUE(ruvur::ParseEpgDescription(text, desc, error)) << error;
  std::filesystem::create_directories(folder);
  ASSERT_FALSE(ruvur::WriteEpgDescriptionFiles(desc, folder, ruvur::EpgScrambleKey{}, error).empty()) << error;
}

inline std::string Cp932(const std::string& utf8) {
  std::string out;
  pel::Utf8ToCp932(utf8, out);
  return out;
}
