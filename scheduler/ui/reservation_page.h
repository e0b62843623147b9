// The reservation page of the settings sheet: the list of the reservations that users
// and clients made (keyword reservations are not listed), the form that registers a new
// one or changes the selected one, in-place priority and tuner combos, and the size and
// time estimates. Every change goes through the scheduler.
#pragma once

#include "foundation/station_record.h"
#include "scheduler/scheduler.h"

#include <QWidget>

#include <array>
#include <functional>
#include <string>
#include <vector>

class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimeEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace quillon {

// What the page shows before it exists or while it is shown (Reserve).
struct PagePrefill {
  std::string title;
  std::uint16_t genreCode = 0;  // first byte genre letter, second byte sub-genre letter
  Time start = 0, stop = 0;
  std::uint32_t channelWord = 0;
  // When not negative: the station with this preset number gives the channel word (the
  // automation method's channel is a preset number).
  int preset = -1;
};

// The answers of the page's message boxes; tests replace them.
struct PageDialogs {
  std::function<void(const QString&)> warn;
  std::function<bool(const QString&)> confirm;
};

// The largest "Bitrate" + "AudioBitrate" (kbit/s) of quality q over the hardware
// settings; 0 when none is set.
std::uint32_t MaxCaptureRate(int quality);
// The texts of a recording of d seconds at rate kbit/s.
QString IntervalText(std::int64_t seconds);
QString SizeText(std::uint64_t bytes);
// The recording space left over the storage folders: each folder's capacity less what its
// recordings take (nothing when they take more).
std::uint64_t RecordingSpaceLeft(const std::function<std::uint64_t(const std::string&)>& recordedBytes);
// The guide's text of how long quality q still records in that space (empty without a rate).
QString LongestRecordingText(std::uint64_t spaceLeft, std::uint32_t rateKbps);

// The caption of the sheet and of the page's messages.
QString SheetCaption();

class ReservationPage : public QWidget {
 public:
  ReservationPage(CScheduler& scheduler, std::vector<CStationRecord> stations, QWidget* parent = nullptr);

  void Prefill(const PagePrefill& p);
  void SelectReservation(int n);
  void Refresh();
  void SetDialogs(PageDialogs d) { dialogs_ = std::move(d); }
  // Called after an in-place change (the tray tip).
  void SetOnChanged(std::function<void()> f) { onChanged_ = std::move(f); }

  // The buttons' actions; true when the scheduler took the change.
  bool Register();
  bool Change();
  bool Delete();

  // For tests and the list's drawing.
  QTreeWidget* List() const { return list_; }
  ReservationPtr RowReservation(int row) const;
  int ConflictMark(int row) const;
  QLineEdit* TitleEdit() const { return title_; }
  QDateEdit* DateEdit() const { return date_; }
  QTimeEdit* StartEdit() const { return startTime_; }
  QTimeEdit* StopEdit() const { return stopTime_; }
  QComboBox* ChannelCombo() const { return channel_; }
  QComboBox* RepeatCombo() const { return repeat_; }
  QComboBox* QualityCombo() const { return quality_; }
  QComboBox* ExtensionCombo() const { return extension_; }
  QComboBox* GenreCombo() const { return genre_; }
  QComboBox* SubGenreCombo() const { return subGenre_; }
  // The in-place combo over a cell of column 1 (priority) or 8 (tuner); null elsewhere.
  QComboBox* OpenInPlace(QTreeWidgetItem* item, int column);
  // Sets the form's times from time values (local time).
  void SetTimes(Time start, Time stop);
  static int SortColumn();
  // A click on the header of a column.
  void ClickHeader(int column) { SortBy(column); }

 private:
  void OnSelectionChanged();
  void ShowReservation(const CReservation& r);
  void ClearForm();
  void UpdateMarks();
  void OnExtensionChanged(int index);
  void OnChannelChanged(int index);
  void OnGenreChanged(int index);
  void SortBy(int column);
  // Puts the rows in the order of the remembered sort column; the current row stays current.
  void SortRows();
  void SetMarks(const ReservationPtr& selected, int selectedRow);
  bool ReadForm(CReservation& into, bool& ok);
  void Warn(const QString& text);
  void UpdateEstimate();

  CScheduler& scheduler_;
  std::vector<CStationRecord> stations_;
  PageDialogs dialogs_;
  std::function<void()> onChanged_;
  QLineEdit* title_;
  QDateEdit* date_;
  QTimeEdit* startTime_;
  QTimeEdit* stopTime_;
  QComboBox* extension_;
  QComboBox* channel_;
  QComboBox* genre_;
  QComboBox* subGenre_;
  QComboBox* repeat_;
  QComboBox* quality_;
  QComboBox* sound_;
  QPushButton* register_;
  QPushButton* change_;
  QPushButton* delete_;
  QTreeWidget* list_;
  QLabel* sizeText_;
  QLabel* timeText_;
  std::array<QLabel*, 7> longest_{};

 public:
  QLabel* SizeLabel() const { return sizeText_; }
  QLabel* TimeLabel() const { return timeText_; }
  QLabel* LongestLabel(int quality) const { return longest_[static_cast<std::size_t>(quality)]; }
  int lastExtension_ = 0;
  QComboBox* inPlace_ = nullptr;
  QTreeWidgetItem* selectedBeforeClick_ = nullptr;
  // The reservation of each row as the list was built (the scheduler's order changes).
  std::vector<ReservationPtr> rows_;
  bool refreshing_ = false;
};

}  // namespace quillon
