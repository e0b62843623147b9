// The viewer's one live-TV and recording controller. It holds the capture device and its
// graph, shows the live picture through the video display, tunes through the tuner table,
// starts and stops recordings from a RecordRequest into the recording context (content
// and file rows, storage folders, continuation files), makes the thumbnail when a
// recording ends and keeps the TV enable-flag word. Everything runs on the user-interface
// thread; a 500 ms thread timer drives the poll.
#pragma once

#include "engine/devices/tv_auto_tune.h"
#include "engine/graph/graph_drain.h"
#include "engine/recorder/recorder_host.h"
#include "foundation/channel_table.h"
#include "foundation/content/content_record.h"
#include "foundation/record_request.h"
#include "interface/capture_device.h"
#include "interface/recorder_control.h"

#include <chrono>
#include <memory>
#include <string>

class IAppController;
class CContentService;
class CDBConnection;
class CTunerTable;

class CTVGraph : public IRecorderControl, public IVolumeTarget, public ITunerAccess {
 public:
  // deviceName: the friendly name of the card (its presets live under it); devicePath: the
  // path handed to the device factory. controller, display and contentService may be null.
  CTVGraph(IAppController* controller, IRecorderCallback* callback, IVideoDisplay* display,
           CContentService* contentService, const std::string& deviceName, const std::u16string& devicePath);
  ~CTVGraph() override;
  CTVGraph(const CTVGraph&) = delete;
  CTVGraph& operator=(const CTVGraph&) = delete;

  // ---- IRecorderControl
  int StartPreview(bool singleView, HWND ownerWindow) override;
  void StopGraph() override;
  int StartCapture(const RecordRequest& request, bool singleView, bool mainDisplay) override;
  int StopCapture() override;
  void GetRecordFolder(std::string& folder) override { folder = record_.folder; }
  bool IsMPEG2ProgramStream() override { return record_.format && record_.format->IsMPEG2ProgramStream(); }
  void GetTitle(std::string& title) override { title = record_.request.title; }
  void GetGenre(std::string& genre) override { genre = record_.request.genre + "::" + record_.request.subGenre; }
  void IsRecording(bool* recording, COleDateTimeSpan* elapsed) override;
  void SetTVLanguage(DWORD choice) override;
  DWORD GetTVLanguage() override { return tvLanguage_; }
  int GetCurrentTVLangMode() override;
  void UpdateEnableFlags(bool recording) override;
  void PrepareForCommand() override;
  DWORD* EnableFlags() override { return released_ ? &releasedFlags_ : &flags_; }
  CTVAutoTune* GetTVAutoTune() override { return &autoTune_; }
  ITunerTable* GetTunerTable() override;
  CVideoQuality* GetVideoQuality() override { return device_ ? device_->GetVideoQuality() : nullptr; }
  int GetDeviceStatus() override;
  void SetVideoWindow(const VideoSize& size) override;
  LRESULT HandleGraphEvent(WPARAM source, LPARAM parameter) override;
  void RefreshVideoPositions() override;
  void Reserved(int) override {}
  HWND GetVideoOwner() override;
  void GetRecordStartTime(COleDateTime& start) override { start = record_.recordStart; }
  void LayoutVideo() override;
  bool IsCaptureRunning() override {
    return record_.recordStart.GetStatus() == COleDateTime::valid && record_.format != nullptr;
  }
  void SetDeviceReleased(bool released) override { released_ = released; }
  bool IsPreviewAvailable() override { return !record_.IsFileOpen() && device_ && device_->HasCaptureFilter(); }
  int GetYCSeparation() override { return device_->GetYCSeparation(); }
  int GetGhostReducer() override { return device_->GetGhostReducer(); }
  bool SetYCSeparation(int mode) override { return device_->SetYCSeparation(mode); }
  bool SetGhostReducer(bool on) override { return device_->SetGhostReducer(on); }
  void SetLock(bool locked) override { locked_ = locked; }
  bool IsLocked() override { return locked_; }
  void GetDeviceName(std::string& name) override { name = deviceName_; }

  // ---- IVolumeTarget
  void SetVolume(long centiBel) override;
  bool IsAnalogAudioOutput() override { return device_ && device_->IsAnalogAudioOutput(); }
  void SetAudioParam(CAudioControl* audioControl) override { audio_ = audioControl; }

  // ---- ITunerAccess
  HRESULT GetTVTuner(IAMTVTuner** tuner) override;
  void GetChannelRange(long& antennaMin, long& antennaMax, long& cableMin, long& cableMax) override;
  HRESULT SetChannel(DWORD input, DWORD channel) override;

  // ---- the controller's operations
  void CreateDevice();
  void ReleaseDevice();
  void ApplyVideoQuality(bool bind, bool save) {
    if (device_) device_->ApplyVideoQuality(bind, save);
  }
  LRESULT CheckDeviceFirmware(WPARAM wParam, LPARAM lParam) {
    return device_ ? device_->CheckFirmware(wParam, lParam) : 0;
  }
  void SetRendererMode(int mode);

  // The poll's work (the timer procedure calls it every 500 ms).
  void Poll();
  // Watches a change of file: where the format's writer changes file at the start of a
  // group while the graph runs, until it has (at most kContinuationWaitMs, then the graph
  // is stopped for the change); for any other format, a file that reached its size limit
  // goes on in the next file once the card has handed over the group of pictures it was
  // making (the file grew), so that the stop at the change loses no half-made group; at
  // the latest after kBoundaryWaitMs.
  void CheckFileBoundary();
  static constexpr int kBoundaryWaitMs = 1000;
  // How long the writer may take to reach the start of a group when it changes file while
  // the graph runs (a group is at most 60 pictures); after that the change stops the graph.
  static constexpr int kContinuationWaitMs = 3000;
  // True while the writer waits for the start of a group to go on in the next file; under a
  // size limit, from the start of each file on.
  bool ContinuationWaiting() const { return continuation_.waiting; }
  // A stop returns at once: the sources end, and the recording drains into its file while
  // the loop runs; a 10 ms timer looks for the end (CheckStop), and once the last branch
  // has ended the file closes, the rows are finished, the preview comes back and the
  // callback hears kEventRecordingChanged. The recording counts as running until then.
  void CheckStop();
  // True from a stop request until its file has closed.
  bool IsStopping() const { return stop_.drain != nullptr && !stop_.nextFile; }
  // A format that cannot change file while the graph runs changes file as a stop does: the
  // sources end, the file drains while the loop runs (the same 10 ms timer), and once the
  // last branch has ended the graph is rebuilt for the next file. True meanwhile; a stop
  // asked for then ends the recording in the draining file.
  bool IsChangingFile() const { return stop_.drain != nullptr && stop_.nextFile; }
  // Waits for a stop or a change of file still draining and completes it (every other
  // command that needs the graph does so first); StopCapture's answer: 0, or 1 when the
  // preview did not come back.
  int CompleteStop();
  // The one recorder of the process, for the timer procedure (null without one).
  static CTVGraph* Current();

  // ---- for the tool and the tests
  // When the recording graph was last asked to run: its sources begin then, and a call
  // that waits for the renderers' first pictures returns later. A caller that records for
  // a given time counts from here.
  std::chrono::steady_clock::time_point RecordingRunsSince() const { return runsSince_; }
  ICaptureDevice* Device() const { return device_.get(); }
  const CContentRecord& Record() const { return record_; }
  int RenderMode() const { return renderMode_; }
  bool DeviceReleased() const { return released_; }
  // The program started at the end of a recording (empty: "thumbshot.exe" of the install
  // folder, which is "thumbshot" here); tests point it elsewhere.
  void SetThumbnailProgram(const std::string& path) { thumbnailProgram_ = path; }
  // Held from the start of a recording to its end; null for none.
  void SetSleepInhibitor(ISleepInhibitor* inhibitor) { inhibitor_ = inhibitor; }
  // The HKCU value name of the TV language kept between runs.
  std::string TVLanguageValueName() const;

 private:
  int ChooseRenderMode(bool mainDisplay) const;
  void GraphStop();
  HRESULT RestartGraph(int mode, HWND ownerWindow);
  HRESULT StartRecordingGraph(const RecordRequest& request);
  HRESULT StartNextFile(const RecordRequest& request);
  void ContinueInNextFolder();
  // The rest of a change of file that stops the graph, once the file has drained: the
  // file closes and the next one begins.
  void FinishFileChange();
  // The next file without stopping the graph, for a format whose writer can change file at
  // the start of a group of pictures: false when it cannot (the caller then stops and
  // rebuilds), true when the writer waits for the group: the next one (limit 0), or the one
  // that would take the file past limit bytes. *refused: the writer was asked and refused.
  bool BeginContinuation(ULONGLONG limit, bool* refused = nullptr);
  // Under a size limit, asks the writer of the file just begun for the next file at once,
  // to be made before the group that would pass the limit (a writer that cannot leaves the
  // poll to ask).
  void ArmContinuation();
  // True once the writer writes into the file of the change asked for last.
  bool WriterWentOn();
  // True while the folder chosen for the next file is still the one a new file would go to.
  bool NextFolderStillChosen();
  // The writer writes into the next file: the rows and the record follow it.
  void FinishContinuation();
  // Withdraws a change of file not made yet (the next file, still empty, goes); when the
  // writer has made it meanwhile, the record follows it. True when it had been made.
  bool SettleContinuation();
  void DeleteRecordingFile(const std::string& name, const std::string& extension);
  void LaunchThumbnailGrabber(const std::string& videoPath, DWORD contentId);
  HRESULT TuneChannel(DWORD input, LONG channel, bool force);
  void ApplyPictureEnhancements(bool registryOnly);
  void PutNullDevice();
  void EndRecordingLock();
  // Takes out the rows of a recording that failed: the content with all its files
  // (fileIndex < 0), or the one file of a continuation that failed.
  void RemoveRows(DWORD contentId, LONG fileIndex);
  HRESULT RestartPollTimer();
  // The file-size limit of the recording in bytes (0: none).
  ULONGLONG FileSizeLimitBytes() const;
  // For a writer that cannot change file under a size limit by itself: true when the file
  // would pass its limit before the change of file that a poll asks for now could land, so
  // the change is asked for while the file is still below it.
  bool SizeLimitAhead();
  void KillStopTimer();
  // Finishes the drain under way and stops the graph (its trace says how long it took).
  void EndDrain();
  // The end of a stop once the graph has stopped: the rows, the thumbnail, the preview.
  int FinishStop(DWORD contentId, const CStationRecord& station);
  void StartBoundaryWatch();
  void CancelBoundaryWatch();
  void AttachToDisplay();

  // Flag-word computations.
  void SetLanguageBits(bool bilingual);
  void RecordingFlags();
  void IdleFlags(bool bilingual);
  void PreviewFlags(bool mainDisplay, bool bilingual);
  bool Bilingual() const { return !(audioMode_ & 0x1) && !(audioMode_ & 0x2); }
  LONG SetDeviceTVAudio(DWORD code, bool force, LONG oldBits);

  UINT_PTR pollTimer_ = 0;
  // While a file at its size limit waits for the end of the card's group of pictures: the
  // timer, the file's size when the wait began and the wait's end (steady milliseconds).
  UINT_PTR boundaryTimer_ = 0;
  // The next file while the writer waits for the start of a group: its base name, index,
  // folder and the folder's capacity, the path made for it and the wait's end; limit: the
  // size limit under which the writer decides when (0: at its next group, watched by the
  // boundary timer until the deadline).
  struct Continuation {
    bool waiting = false;
    ULONGLONG limit = 0;
    std::string baseName, folder, path;
    DWORD fileIndex = 0, capacity = 0;
    long long deadline = 0;
  } continuation_;
  // A stop while its recording drains: the drain, what the stop needs afterwards, when it
  // was asked for (steady milliseconds) and its answer once complete; nextFile while the
  // drain ends only the file and the recording goes on in the next.
  struct PendingStop {
    std::unique_ptr<CGraphDrain> drain;
    bool nextFile = false;
    DWORD contentId = 0;
    CStationRecord station;
    long long requestedMs = 0;
    int result = 0;
  } stop_;
  UINT_PTR stopTimer_ = 0;
  LONGLONG boundarySize_ = 0;
  // The file's size at the last poll and the most it grew from one poll to the next.
  LONGLONG sizeAtPoll_ = 0, growthPerPoll_ = 0;
  // Set when the recording's writer cannot change file under a size limit by itself.
  bool writerCannotDecide_ = false;
  long long boundaryDeadline_ = 0;
  std::string deviceName_;
  std::u16string devicePath_;
  bool locked_ = false;
  std::unique_ptr<CTunerTable> tunerTable_;
  // The content database, open from the first recording on for as long as the recorder
  // lives: the row updates of a stop or a change of file then never close its last
  // connection, whose close writes the log back into the database and flushes both to the
  // disk on this thread (up to seconds on a busy disk).
  std::unique_ptr<CDBConnection> database_;
  std::chrono::steady_clock::time_point runsSince_;
  IAppController* controller_;
  IVideoDisplay* display_;
  CContentService* contentService_;
  IRecorderCallback* callback_;
  DWORD releasedFlags_ = 0;
  DWORD flags_ = 0;
  CTVAutoTune autoTune_;
  CContentRecord record_;
  bool released_ = false;
  int renderMode_ = 0;
  bool mainDisplay_ = true;
  DWORD currentInput_ = 0;
  LONG currentChannel_ = 0;
  DWORD tvLanguage_ = 0;
  LONG audioMode_ = 0;
  CAudioControl* audio_ = nullptr;
  std::unique_ptr<ICaptureDevice> device_;
  HWND ownerWindow_ = nullptr;
  std::string thumbnailProgram_;
  ISleepInhibitor* inhibitor_ = nullptr;
};
