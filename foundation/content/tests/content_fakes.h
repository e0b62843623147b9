// Small stand-ins for the engines around the content library: a capture device that
// records what it is asked, a recording format that writes its file, a player, a host
// and a storage probe with chosen free space.
#pragma once

#include "foundation/content/content_host.h"
#include "foundation/content/storage_probe.h"
#include "interface/capture_device.h"
#include "interface/play_graph.h"
#include "interface/record_format.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace contentfake {

class Device : public ICaptureDevice {
 public:
  std::vector<std::string> calls;
  HRESULT buildResult = S_OK;

  HRESULT Initialize(const std::string&, const std::u16string&, const std::string&, const std::string&, DWORD) override {
    return S_OK;
  }
  HRESULT BuildPreviewGraph(int) override { return S_OK; }
  HRESULT SetCaptureFormat(bool) override { return S_OK; }
  HRESULT ApplyDeviceSettings() override { return S_OK; }
  HRESULT PrepareRecord(const RecordRequest&, const CRecordSettings&) override {
    calls.push_back("PrepareRecord");
    return S_OK;
  }
  HRESULT OnGraphRunning() override { return S_OK; }
  void ConnectRecordStream(int) override {}
  HRESULT AuxiliaryHook() override { return S_OK; }
  HRESULT BuildRecordGraph(int mode, const std::string& codec) override {
    calls.push_back("BuildRecordGraph " + std::to_string(mode) + " " + codec);
    return buildResult;
  }
  HRESULT SetRecordFormat(const CRecordSettings&) override {
    calls.push_back("SetRecordFormat");
    return S_OK;
  }
  HRESULT RenderStream(bool stereo, DWORD rate, WORD bits, bool hw) override {
    calls.push_back("RenderStream " + std::to_string(stereo) + " " + std::to_string(rate) + " " + std::to_string(bits) +
                    " " + std::to_string(hw));
    return S_OK;
  }
  HRESULT ConnectPreview(int mode, bool hw) override {
    calls.push_back("ConnectPreview " + std::to_string(mode) + " " + std::to_string(hw));
    return S_OK;
  }
  void TearDownGraph(int) override {}
  void ApplyVideoQuality(bool, bool) override {}
  CCaptureDevice* GetCaptureDevice() override { return nullptr; }
  std::string GetCaptureFilterName() override { return {}; }
  CVideoQuality* GetVideoQuality() override { return nullptr; }
  LRESULT ProcessGraphEvents(WPARAM, LPARAM) override { return 0; }
  std::string GetDeviceTablePath() override { return {}; }
  std::string GetModelName() override { return "FAKE"; }
  bool IsAnalogAudioOutput() override { return false; }
  bool DistinguishSoundMultiplex() override { return true; }
  long GetVolume() override { return 0; }
  void SetVolume(long) override {}
  std::string GetBoardName() override { return "FAKE"; }
  bool HasCaptureFilter() override { return true; }
  IBaseFilter* GetVideoFilter() override { return nullptr; }
  IBaseFilter* GetSoundFilter() override { return nullptr; }
  IPin* GetAudioOutPin() override { return nullptr; }
  IPin* GetVideoOutPin() override { return nullptr; }
  IPin* GetStreamOutPin() override { return nullptr; }
  bool SetYCSeparation(int) override { return false; }
  int GetYCSeparation() override { return 3; }
  bool SetGhostReducer(bool) override { return false; }
  int GetGhostReducer() override { return 2; }
  LRESULT CheckFirmware(WPARAM, LPARAM) override { return 0; }
  void Poll() override {}
  void FlushAudio() override {}
};

// Writes `bytes` bytes into base path + ".MPG" at Build, as a writer would.
class Format : public CRecordFormat {
 public:
  explicit Format(const std::string& codec = "MPEG2 Video", bool programStream = true)
      : CRecordFormat(new CRecordSettings), programStream(programStream) {
    settings->formatType = codec;
    settings->width = 720;
    settings->height = 480;
    settings->bitrate = 8000;
    settings->audioBitrate = 256;
    settings->frameRate = "29.97";
    settings->audioSampleRate = 48000;
    settings->audioBitsPerSample = 16;
  }
  HRESULT Build(ICaptureDevice* device, const char* basePath) override {
    if (!device) return E_UNEXPECTED;
    built.push_back(basePath);
    std::ofstream(std::string(basePath) + ".MPG", std::ios::binary) << std::string(bytes, 'x');
    return buildResult;
  }
  void Teardown(ICaptureDevice*) override {
    if (teardownSink) ++*teardownSink;
  }
  const char* GetExtension() override { return "MPG"; }
  DWORD GetMaxFileSize() override { return ownLimit; }
  bool IsMPEG2ProgramStream() override { return programStream; }
  bool GetWrittenSize(ICaptureDevice*, ULONGLONG& out) override {
    if (writtenSize < 0) return false;
    out = static_cast<ULONGLONG>(writtenSize);
    return true;
  }

  bool programStream;
  std::size_t bytes = 1000;
  HRESULT buildResult = S_OK;
  DWORD ownLimit = 0;
  long long writtenSize = -1;  // -1: the size comes from the file
  std::vector<std::string> built;
  int* teardownSink = nullptr;  // counts Teardown calls beyond the object's life
};

class Player : public IPlayGraph {
 public:
  HRESULT OpenContents(const std::vector<DWORD>& ids, bool fromHead) override {
    opened = ids;
    head = fromHead;
    return S_OK;
  }
  void ResetPlayState(LONGLONG) override { ++resets; }
  std::vector<DWORD> opened;
  bool head = false;
  int resets = 0;
};

class Host : public IContentHost {
 public:
  std::int32_t GetDeviceNumber() override { return device; }
  IPlayGraph* GetPlayGraph() override { return &player; }
  std::int32_t device = 1;
  Player player;
};

// Every folder lies on a file system of its own, named by the folder's parent ("R/d0"
// for "R/d0/videos"), with the free space the test sets for that root (plenty by default).
class Probe : public IStorageProbe {
 public:
  std::string RootOf(const std::string& folder) override {
    const std::size_t slash = folder.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? folder : folder.substr(0, slash);
  }
  // The free space set for the longest root the path lies in.
  bool FreeBytes(const std::string& path, ULONGLONG& bytes) override {
    bytes = 100ULL << 30;
    std::size_t best = 0;
    for (const auto& [root, value] : free) {
      if (path.compare(0, root.size(), root) == 0 && root.size() > best) {
        best = root.size();
        bytes = value;
      }
    }
    return true;
  }
  std::map<std::string, ULONGLONG> free;
};

}  // namespace contentfake
