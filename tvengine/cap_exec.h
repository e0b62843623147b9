// The recording object of the live TV graph: names the file, reads the capture preset,
// creates the recording format that adds the encoding and writing filters to the graph,
// writes and finishes the recording information file, and answers the elapsed time and
// the file size. One per recorded file.
//
// The TV graph calls, per recording: the constructor, Begin (the format's filters join
// the graph, the start keys of the information file are written and the play graph gets
// the new file), MarkStart once the graph runs, End at the stop; after a failed Begin,
// End and DeleteFiles. GetFileSizeMB on its one-second timer, GetElapsedSeconds on
// request. The UI thread only; no locks.
#pragma once
#include "platform/dshow/device_interfaces.h"
#include "tvengine/engine_links.h"
#include "tvengine/recording_preset.h"

#include <functional>
#include <memory>
#include <string>

namespace pelsetup2 {
class CAppEngine;
}

namespace APE {

using pelsetup2::RecordingChannelInfo;

// A recording format: adds its filters to the graph; the extension without dot. Each
// format keeps its own copy of the preset and the COM filters it made until destroyed.
class CCodecBase {
 public:
  virtual ~CCodecBase() = default;
  virtual HRESULT Build(ICaptureGraphBuilder2* builder, IBaseFilter* videoSource,
                        IBaseFilter* audioSource) = 0;
  virtual std::string GetExtension() const = 0;
};

// The format of a codec name ("FormatType"): "AVI" and "その他" AVI, "MPEG2 Video" and
// "MPEG1 Video" MPEG, "Windows Media Video 7/8/9" Windows Media; any other name, the empty
// one too, the null format (adds nothing, "NUL").
std::shared_ptr<CCodecBase> CreateRecordingFormat(const CRecordingPreset& preset,
                                                  const std::string& pathBase);

// What the formats share: the graph of a capture graph builder (null without one), and a
// source's video capture pin (its capture-category pin, else its output pin 0; borrowed).
CComPtr<IGraphBuilder> BuilderGraph(ICaptureGraphBuilder2* builder);
IPin* CaptureOrFirstOutPin(IBaseFilter* filter);

// The local time as an OLE date with milliseconds; tests hand in their own clock.
using LocalClock = std::function<DATE()>;

class CCapExec {
 public:
  CCapExec(const RecordingChannelInfo& info, pelsetup2::CAppEngine& engine, LocalClock clock = {});
  ~CCapExec();
  CCapExec(const CCapExec&) = delete;
  CCapExec& operator=(const CCapExec&) = delete;

  HRESULT Begin(ICaptureGraphBuilder2* builder, IBaseFilter* videoSource, IBaseFilter* audioSource);
  void MarkStart(pelsetup2::ILiveTVGraph& graph);
  void End();
  void DeleteFiles();
  // Whole seconds since MarkStart, rounded half away from zero; 0 before MarkStart.
  LONGLONG GetElapsedSeconds() const;
  // The recording file's size in decimal megabytes; 0 without a format or a file.
  LONG GetFileSizeMB() const;
  const std::string& Folder() const { return folder_; }
  const std::string& PathBase() const { return pathBase_; }
  // The file name of the recording (the path base's last component).
  std::string FileName() const;
  // The format Begin made (null before).
  const std::shared_ptr<CCodecBase>& Format() const { return format_; }

  // "%d年%d月%d日%d時%d分%d秒 %s" of the moment and the station text, whose path
  // separators become '_' so that the name stays one file of the video folder.
  static std::string RecordingFileName(const SYSTEMTIME& now, const std::string& station);
  // The station of the file name: the user station name, else the iEPG one, else
  // "%dチャンネル" of the preset number.
  static std::string FileStation(const pelsetup2::PresetEntry& entry);
  // Seconds between two local dates, rounded half away from zero.
  static LONGLONG ElapsedSeconds(DATE start, DATE now);

 private:
  DATE Now() const;
  DATE NowWholeSeconds() const;
  std::string RecordingPath() const;

  pelsetup2::CAppEngine& engine_;
  RecordingChannelInfo info_;
  std::shared_ptr<CCodecBase> format_;
  std::string folder_;
  std::string pathBase_;
  LocalClock clock_;
  DATE startTime_ = 0.0;
  bool startValid_ = true;
  bool started_ = false;  // MarkStart has set the start time
};

}  // namespace APE
