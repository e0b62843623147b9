// The settings sheet: one modeless window with the reservation page (0) and the keyword
// page (1), a single "閉じる" button, no OK and no Apply. At most one sheet exists;
// opening it again brings it to the front on the page asked for.
#pragma once

#include "scheduler/ui/reservation_page.h"

#include <QDialog>

#include <functional>
#include <memory>

class QTabWidget;

namespace quillon {

class KeywordPage;

class CReservationSheet {
 public:
  // makeKeywordPage may return null (the sheet then shows an empty second page).
  using PageFactory = std::function<QWidget*()>;
  CReservationSheet(CScheduler& scheduler, std::function<std::vector<CStationRecord>()> stations,
                    PageFactory makeKeywordPage = {});
  ~CReservationSheet();

  // page 0 the reservation page, 1 the keyword page.
  void Open(int page);
  // Asks first when the keyword page holds conditions not registered.
  void Close();
  bool IsOpen() const { return dialog_ != nullptr; }
  QDialog* Window() const { return dialog_; }
  ReservationPage* Reservations() const { return reservations_; }
  // The keyword page when the factory made one.
  KeywordPage* Keywords() const { return keywords_; }
  // Both pages show the manager's lists anew (after an update of the lists).
  void Refresh();
  QTabWidget* Tabs() const { return tabs_; }
  // Kept until the reservation page consumes it (at once when the page exists).
  void Prefill(const PagePrefill& p);
  void SetDialogs(PageDialogs d);
  void SetOnChanged(std::function<void()> f) { onChanged_ = std::move(f); }

 private:
  CScheduler& scheduler_;
  std::function<std::vector<CStationRecord>()> stations_;
  PageFactory makeKeywordPage_;
  QDialog* dialog_ = nullptr;
  QTabWidget* tabs_ = nullptr;
  ReservationPage* reservations_ = nullptr;
  KeywordPage* keywords_ = nullptr;
  std::unique_ptr<PagePrefill> prefill_;
  PageDialogs dialogs_;
  std::function<void()> onChanged_;
};

}  // namespace quillon
