// The keyword page of the settings sheet: the ten rules in priority order with their
// recording check box, the conditions form, the preview of what a rule finds, the
// registration of a rule, and manual reservations made from single found programmes.
#pragma once

#include "foundation/station_record.h"
#include "scheduler/scheduler.h"
#include "scheduler/ui/keyword_rule_list.h"

#include <QWidget>

#include <array>
#include <functional>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace quillon {

class KeywordPage : public QWidget {
 public:
  KeywordPage(CScheduler& scheduler, IKeywordRuleList& rules, std::vector<CStationRecord> stations,
              QWidget* parent = nullptr);

  void RefreshResults();
  void SetAsk(std::function<bool(const QString&)> ask) { ask_ = std::move(ask); }
  void SetOnChanged(std::function<void()> f) { onChanged_ = std::move(f); }
  // Where the page's notes go (a message box when none is set).
  void SetTell(std::function<void(const QString&)> tell) { tell_ = std::move(tell); }
  // Asks to register edited conditions (moving away, closing).
  void ConfirmPendingChanges();

  bool Preview();
  bool RegisterRule();
  bool ReserveResult();
  bool Move(int delta);

  QTreeWidget* Rules() const { return rules_; }
  QTreeWidget* Results() const { return results_; }
  QLineEdit* TitleEdit() const { return title_; }
  QLineEdit* KeywordEdit(int i) const { return keywords_[static_cast<size_t>(i)]; }
  QCheckBox* Weekday(int i) const { return days_[static_cast<size_t>(i)]; }
  QCheckBox* AllDays() const { return allDays_; }
  QPushButton* UpButton() const { return up_; }
  QPushButton* DownButton() const { return down_; }
  QPushButton* ReserveButton() const { return reserve_; }
  int SelectedRule() const;
  // The drop-down over a cell of the rule list: quality (2), sound (3), tuner (4); null
  // for other columns or while one is open.
  QComboBox* OpenInPlace(QTreeWidgetItem* item, int column);
  QComboBox* InPlace() const { return inPlace_; }
  // A click on the header of the result list's column.
  void ClickResultHeader(int column);
  static int ResultSortColumn();
  int ResultMark(int row) const;
  bool Changed() const { return changed_; }

 private:
  void FillRules();
  void ShowRule(int index);
  void ShowResults(const std::vector<ReservationPtr>& results);
  KeywordConditions ReadConditions() const;
  void WriteConditions(const KeywordConditions& c);
  void FillSubGenres(char genre);
  void OnDayClicked();
  void SortResults();
  // Tells the user when a text had characters the rule file cannot hold (replaced).
  void TellSubstitutes(const KeywordConditions& c);

  CScheduler& scheduler_;
  IKeywordRuleList& list_;
  std::vector<CStationRecord> stations_;
  std::function<bool(const QString&)> ask_;
  std::function<void(const QString&)> tell_;
  std::function<void()> onChanged_;
  QTreeWidget* rules_;
  QPushButton* up_;
  QPushButton* down_;
  QLineEdit* title_;
  QCheckBox* allDays_;
  std::array<QCheckBox*, 7> days_{};
  QComboBox* band_;
  QComboBox* genre_;
  QComboBox* subGenre_;
  std::array<QLineEdit*, 5> keywords_{};
  QComboBox* mode_;
  QLineEdit* exception_;
  QPushButton* preview_;
  QPushButton* register_;
  QTreeWidget* results_;
  QPlainTextEdit* text_;
  QPushButton* reserve_;
  std::vector<ReservationPtr> shown_;
  bool previewing_ = false;
  bool changed_ = false;
  bool loading_ = false;
  int current_ = -1;
  QComboBox* inPlace_ = nullptr;
  QTreeWidgetItem* selectedBeforeClick_ = nullptr;
};

}  // namespace quillon
