// The recording object of the live TV graph: names the file, reads the capture preset,
// creates the recording format that adds the encoding and writing filters to the graph,
// writes and finishes the recording information file, and answers the elapsed time and
// the file size. One per recorded file.
#pragma once
#include "platform/dshow/device_interfaces.h"
#include "tvengine/engine_links.h"
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pelsetup2 {
class CAppEngine;
}

namespace APE {

using pelsetup2::RecordingChannelInfo;

// One capture preset ("SOFTWARE\VELMORA\pelorin\1.0\Setting\Capture\NN").
struct CRecordingPreset {
  std::map<std::string, std::string> strings;
  std::map<std::string, DWORD> dwords;
  std::map<std::string, std::vector<BYTE>> binaries;
  LONG width = 0, height = 0;
  LONG videoBitrate = 0, audioBitrate = 0;  // kbit/s
  std::string codecDescription;             // "AVICodec"
  std::string codecName;                    // "FormatType"
  std::string frameRate;                    // "FrameRate"
  std::vector<BYTE> compressorState;        // "AVICodecConfig" past its first 256 bytes
  LONG sampleRateKHz = 0, bitsPerSample = 0, stereo = 0;

  std::string GetString(const std::string& name) const;
  DWORD GetDword(const std::string& name) const;
};

CRecordingPreset LoadRecordingPreset(LONG index);

// A recording format: adds its filters to the graph; the extension without dot.
class CCodecBase {
 public:
  virtual ~CCodecBase() = default;
  virtual HRESULT Build(ICaptureGraphBuilder2* builder, IBaseFilter* videoSource,
                        IBaseFilter* audioSource) = 0;
  virtual std::string GetExtension() const = 0;
};

std::shared_ptr<CCodecBase> CreateRecordingFormat(const CRecordingPreset& preset,
                                                  const std::string& pathBase);

class CCapExec {
 public:
  CCapExec(const RecordingChannelInfo& info, pelsetup2::CAppEngine& engine);
  ~CCapExec();
  CCapExec(const CCapExec&) = delete;
  CCapExec& operator=(const CCapExec&) = delete;

  HRESULT Begin(ICaptureGraphBuilder2* builder, IBaseFilter* videoSource,
                IBaseFilter* audioSource);
  void MarkStart(pelsetup2::ILiveTVGraph& graph);
  void End();
  void DeleteFiles();
  LONGLONG GetElapsedSeconds() const;
  LONG GetFileSizeMB() const;
  const std::string& Folder() const { return folder_; }
  const std::string& PathBase() const { return pathBase_; }
  // The file name of the recording (the path base's last component).
  std::string FileName() const;

 private:
  pelsetup2::CAppEngine& engine_;
  RecordingChannelInfo info_;
  std::shared_ptr<CCodecBase> format_;
  std::string folder_;
  std::string pathBase_;
  double startTime_ = 0.0;
  bool startValid_ = true;
};

}  // namespace APE
