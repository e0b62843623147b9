// PlayTimeModel: the main window's last read playback position and duration, the views
// that show them (the channel panel, the seek slider), and the pure rules between slider
// values, times and the play-time text.
#pragma once

#include "interface/play_graph.h"
#include "platform/win/win_time.h"

#include <string>
#include <vector>

class IAppController;

// The slider's range (0xC000) and page (1/32 of it).
inline constexpr int kSeekRange = 49152;
inline constexpr int kSeekPage = 1536;

// The time that slider value stands for in a file of that duration: value / range of it,
// the value held to 0..range; 0 for an empty range or a duration of 0 or less.
REFERENCE_TIME SliderValueToTime(long long value, long long range, REFERENCE_TIME duration);
// The slider value of a position: position / duration × range, held to 0..range; 0 when
// the duration is 0 or less.
long long TimeToSliderValue(REFERENCE_TIME position, REFERENCE_TIME duration, long long range);
// "hh:mm:ss/hh:mm:ss" of position and duration in whole seconds (truncated; a negative
// time reads as 0).
std::string FormatPlayTime(REFERENCE_TIME position, REFERENCE_TIME duration);

// The planned length of a recording: with no planned end (0) the limit; else the planned
// end less the start, or the limit when the start is null (no recording started).
COleDateTimeSpan PlannedLength(const COleDateTimeSpan& limit, const COleDateTime& plannedEnd,
                               const COleDateTime& start);

class IPlayTimeView {
 public:
  virtual ~IPlayTimeView() = default;
  virtual void OnTimeChanged() = 0;
  virtual void OnTimeReset() = 0;
};

class PlayTimeModel {
 public:
  // The controller gives the player and the recorder (null: the process-wide controller
  // at each call).
  explicit PlayTimeModel(IAppController* controller = nullptr) : m_controller(controller) {}

  // Reads position and duration from the player and tells every view but exceptView.
  void Refresh(IPlayTimeView* exceptView = nullptr);
  void RefreshDuration();
  // Tells every view that the time starts again (the recording tick).
  void NotifyReset();
  void AddView(IPlayTimeView* view);
  void RemoveView(IPlayTimeView* view);
  // Seeks the player to pos / range of the file and refreshes every view but exceptView.
  void SeekTo(long long pos, long long range, IPlayTimeView* exceptView = nullptr);
  long long GetSliderPosition(long long range) const { return TimeToSliderValue(m_position, m_duration, range); }
  std::string FormatTime() const { return FormatPlayTime(m_position, m_duration); }

  // How long the running recording is planned to run: with no planned end the recording
  // limit; else the planned end less the recorder's start time, or the limit when the
  // recorder has no start time.
  COleDateTimeSpan GetPlannedLength();
  void SetRecordingLimit(const COleDateTimeSpan& limit) { m_limit = limit; }
  void SetPlannedEnd(const COleDateTime& end) { m_plannedEnd = end; }

  REFERENCE_TIME Position() const { return m_position; }
  REFERENCE_TIME Duration() const { return m_duration; }
  const std::vector<IPlayTimeView*>& Views() const { return m_views; }

 private:
  IPlayGraph* Player() const;

  IAppController* m_controller;
  COleDateTimeSpan m_limit;
  COleDateTime m_plannedEnd{0.0};
  std::vector<IPlayTimeView*> m_views;
  REFERENCE_TIME m_position = 0;
  REFERENCE_TIME m_duration = 0;
};

// The main window's model while the window lives (null otherwise): the other views of the
// play time (the on-screen display) register with it.
inline PlayTimeModel*& MainPlayTimeModelSlot() {
  static PlayTimeModel* model = nullptr;
  return model;
}
inline PlayTimeModel* GetMainPlayTimeModel() { return MainPlayTimeModelSlot(); }
inline void SetMainPlayTimeModel(PlayTimeModel* model) { MainPlayTimeModelSlot() = model; }
