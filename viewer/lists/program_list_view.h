// The channel and programme list at the right of the TV view: one line per station of
// the channel table, "%2d. %s" with the preset number (right-aligned in two characters) and the programme now on air (or
// the station name), the current station selected, a click tuning the line's station,
// the programme's title wrapped with its times as the line's tooltip, and a refresh one
// second after each full minute.
#pragma once

#include "common/epg_store.h"
#include "interface/app_controller.h"
#include "platform/win/types.h"

#include <QListWidget>
#include <QTimer>

#include <functional>
#include <string>
#include <unordered_map>

class IListsContext;
class CStationRecord;

// The preset number right-aligned in two characters, a dot, a blank and the text.
std::string FormatProgramLine(long presetNumber, const std::string& text);
// The tooltip of a programme: the title broken into lines of 14 characters plus one for
// each character below 0x80 among them, each ended by CR LF, then "(%02d:%02d ～ %02d:%02d)"
// when start and end are both set (a time that cannot be converted gives -1).
std::string ProgramTooltip(const ruvur::CProgramInfo& info);
// Milliseconds from a time with these seconds to one second after the next full minute
// (61 - s seconds, at most 60).
int NextRefreshDelayMs(int seconds);

// The TV view and the frame reach Refresh, StartRefresh and StopRefresh also by name
// (they are invokable). While the context has an event source, a channel change selects
// the new current station's line.
class CProgramListView : public QListWidget, private IEventListener {
  Q_OBJECT
 public:
  // The programme on air at now on a station (RUVUR channel code); start or end 0 when
  // none is known.
  using ProgramLookup = std::function<void(USHORT code, DATE now, ruvur::CProgramInfo& info)>;
  using Clock = std::function<COleDateTime()>;

  // context must outlive the view. Without a lookup the process's EPG store answers;
  // without a clock the local time.
  explicit CProgramListView(IListsContext* context, QWidget* parent = nullptr, ProgramLookup lookup = {},
                            Clock clock = {});
  ~CProgramListView() override;

  // The first refresh at once, then once a minute.
  Q_INVOKABLE void StartRefresh();
  Q_INVOKABLE void StopRefresh();
  bool IsRefreshing() const { return timer_.isActive(); }
  // The refresh timer's next interval in ms (for the owner and the tests).
  int RefreshInterval() const { return timer_.interval(); }
  // Fills or updates the lines; a line whose text did not change is not rewritten.
  Q_INVOKABLE void Refresh();
  // Selects the current station's line (only while nothing plays).
  Q_INVOKABLE void SelectCurrentChannel();
  // A click on line row: tunes its station unless a recording runs.
  void ClickLine(int row);
  // The tooltip of line row ("" outside the list).
  QString LineTooltip(int row);
  // Lines rewritten by the refreshes so far.
  int RewrittenLines() const { return rewritten_; }

 protected:
  bool viewportEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void OnTimer();
  bool OnEvent(DWORD code, IEventSource* source) override;

  IListsContext* context_;
  IEventSource* listening_ = nullptr;
  ProgramLookup lookup_;
  Clock clock_;
  bool selectedOnce_ = false;
  std::unordered_map<long, ruvur::CProgramInfo> cache_;  // preset number -> programme
  QTimer timer_;
  int rewritten_ = 0;
};
