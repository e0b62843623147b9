#include "viewer/toolbars/play_time.h"

#include "interface/app_controller.h"
#include "interface/recorder_control.h"
#include "platform/win/trace.h"

#include <algorithm>
#include <cstdio>

PEL_TRACE_CHANNEL(playtime);

REFERENCE_TIME SliderValueToTime(long long value, long long range, REFERENCE_TIME duration) {
  if (range <= 0 || duration <= 0) return 0;
  value = std::clamp(value, 0LL, range);
  return static_cast<REFERENCE_TIME>(static_cast<double>(duration) * static_cast<double>(value) /
                                     static_cast<double>(range));
}

long long TimeToSliderValue(REFERENCE_TIME position, REFERENCE_TIME duration, long long range) {
  if (duration <= 0 || range <= 0) return 0;
  const auto value = static_cast<long long>(static_cast<double>(position) / static_cast<double>(duration) *
                                            static_cast<double>(range));
  return std::clamp(value, 0LL, range);
}

std::string FormatPlayTime(REFERENCE_TIME position, REFERENCE_TIME duration) {
  const auto secs = [](REFERENCE_TIME t) { return t > 0 ? static_cast<long long>(t / 10000000) : 0LL; };
  const long long p = secs(position), d = secs(duration);
  char text[64];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld/%02lld:%02lld:%02lld", p / 3600, p / 60 % 60, p % 60,
                d / 3600, d / 60 % 60, d % 60);
  return text;
}

IPlayGraph* PlayTimeModel::Player() const {
  IAppController* controller = m_controller ? m_controller : GetAppController();
  return controller ? controller->GetPlayGraph() : nullptr;
}

void PlayTimeModel::Refresh(IPlayTimeView* exceptView) {
  if (IPlayGraph* player = Player()) {
    player->GetPosition(&m_position);
    player->GetDuration(&m_duration);
  }
  // A view may take itself out while it is told; walk a copy.
  const std::vector<IPlayTimeView*> views = m_views;
  for (IPlayTimeView* view : views)
    if (view != exceptView) view->OnTimeChanged();
}

void PlayTimeModel::RefreshDuration() {
  if (IPlayGraph* player = Player()) player->GetDuration(&m_duration);
}

void PlayTimeModel::NotifyReset() {
  const std::vector<IPlayTimeView*> views = m_views;
  for (IPlayTimeView* view : views) view->OnTimeReset();
}

void PlayTimeModel::AddView(IPlayTimeView* view) {
  if (view && std::find(m_views.begin(), m_views.end(), view) == m_views.end()) m_views.push_back(view);
}

void PlayTimeModel::RemoveView(IPlayTimeView* view) { std::erase(m_views, view); }

void PlayTimeModel::SeekTo(long long pos, long long range, IPlayTimeView* exceptView) {
  IPlayGraph* player = Player();
  if (!player) {
    PEL_TRACE(playtime, "seek to %lld/%lld without a player", pos, range);
    return;
  }
  if (range <= 0) {
    PEL_TRACE(playtime, "seek with an empty range refused");
    return;
  }
  pos = std::clamp(pos, 0LL, range);
  player->SetFilePosition(static_cast<ULONG>(pos), static_cast<ULONG>(range));
  Refresh(exceptView);
}

COleDateTimeSpan PlayTimeModel::GetPlannedLength() {
  if (static_cast<double>(m_plannedEnd) == 0.0) return m_limit;
  IAppController* controller = m_controller ? m_controller : GetAppController();
  IRecorderControl* recorder = controller ? controller->GetRecorder() : nullptr;
  if (!recorder) return m_limit;
  COleDateTime start;
  start.SetStatus(COleDateTime::null);
  recorder->GetRecordStartTime(start);
  return PlannedLength(m_limit, m_plannedEnd, start);
}

COleDateTimeSpan PlannedLength(const COleDateTimeSpan& limit, const COleDateTime& plannedEnd,
                               const COleDateTime& start) {
  if (static_cast<double>(plannedEnd) == 0.0 || start.GetStatus() == COleDateTime::null) return limit;
  return plannedEnd - start;
}
