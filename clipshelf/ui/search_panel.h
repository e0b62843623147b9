// The search panel of the category area: free word with the fields it is looked for in,
// genre and sub-genre, a date range, a time band and weekdays. It runs no query itself:
// FillCondition writes the user's choices into a search filter, which the content query
// turns into its clauses.
//
// What the panel tells its parent goes through callbacks: the search button (onSearch),
// the reset button after the form was cleared (onReset), Tab leaving the panel after its
// last control (onLeave, 1 forward) and the released L key (onLKey).
#pragma once

#include "clipshelf/content_db.h"

#include <QWidget>

#include <functional>
#include <vector>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLineEdit;
class QPushButton;
class QScrollBar;

namespace clipshelf {

class CSearchPanel : public QWidget {
 public:
  static constexpr int kContentHeight = 286;
  static constexpr DWORD kBackground = 0xF5F5F5;

  explicit CSearchPanel(QWidget* parent = nullptr);

  // Copies both tables and refills the genre and sub-genre choices.
  void SetGenreData(const GenreMap& genres, const SubgenreMap& subgenres);
  void SetPanelFont(const QFont* font);
  // Writes the choices into the filter; false, and nothing written, without a filter.
  bool FillCondition(CategoryFilter* out) const;
  CategoryFilter Condition() const {
    CategoryFilter f;
    FillCondition(&f);
    return f;
  }
  // The reset button: clears the form, applies the enable rules, then onReset.
  void Reset();

  // The children by their ids (the two date pickers: 2120 first, 2121 last).
  QWidget* Child(int id) const;
  int ScrollPosition() const { return scroll_; }
  void ScrollTo(int position);

  std::function<void()> onSearch;
  std::function<void()> onReset;
  std::function<void(int forward)> onLeave;
  std::function<void()> onLKey;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  void FillSubgenres();
  void ApplyEnableRules();
  // Tab or Shift+Tab released on one of the panel's controls.
  void MoveFocus(QWidget* from, bool forward);
  void PlaceChildren();

  GenreMap genres_;
  SubgenreMap subgenres_;
  QLineEdit* word_ = nullptr;
  QCheckBox *title_ = nullptr, *info_ = nullptr, *person_ = nullptr, *date_ = nullptr;
  QComboBox *genre_ = nullptr, *subgenre_ = nullptr, *band_ = nullptr;
  QDateEdit *from_ = nullptr, *to_ = nullptr;
  std::vector<QCheckBox*> weekdays_;  // Monday .. Saturday, Sunday
  QPushButton *search_ = nullptr, *reset_ = nullptr;
  std::vector<QWidget*> order_;  // the focus order
  QScrollBar* bar_ = nullptr;
  int scroll_ = 0;
};

}  // namespace clipshelf
