#include "clipshelf/ui/search_panel.h"

#include "clipshelf/ui/control_layout.h"
#include "platform/win/codepage.h"
#include "platform/win/win_time.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>

#include <algorithm>

namespace clipshelf {
namespace {

// The time bands of combo 2114 after "指定なし": seconds of the day, from and to.
constexpr std::pair<int, int> kBands[] = {
    {5 * 3600, 12 * 3600 - 1}, {12 * 3600, 18 * 3600 - 1}, {18 * 3600, 24 * 3600 - 1}, {0, 5 * 3600 - 1}};

DATE DateOf(const QDate& d) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(d.year());
  st.wMonth = static_cast<WORD>(d.month());
  st.wDay = static_cast<WORD>(d.day());
  DATE out = 0.0;
  pel::SystemTimeToDate(st, out);
  return out;
}

QColor Background() { return QColor(0xF5, 0xF5, 0xF5); }

}  // namespace

CSearchPanel::CSearchPanel(QWidget* parent) : QWidget(parent) {
  CreateChildren(this, SearchPanelChildren());
  auto get = [this](int id) { return Child(id); };
  word_ = static_cast<QLineEdit*>(get(2110));
  title_ = static_cast<QCheckBox*>(get(2111));
  info_ = static_cast<QCheckBox*>(get(2112));
  person_ = static_cast<QCheckBox*>(get(2113));
  genre_ = static_cast<QComboBox*>(get(2117));
  subgenre_ = static_cast<QComboBox*>(get(2118));
  date_ = static_cast<QCheckBox*>(get(2119));
  from_ = static_cast<QDateEdit*>(get(kDateFromId));
  to_ = static_cast<QDateEdit*>(get(kDateToId));
  band_ = static_cast<QComboBox*>(get(2114));
  for (int id = 2122; id <= 2128; ++id) weekdays_.push_back(static_cast<QCheckBox*>(get(id)));
  search_ = static_cast<QPushButton*>(get(2116));
  reset_ = static_cast<QPushButton*>(get(2135));
  word_->setMaxLength(255);

  order_ = {word_, title_, info_, person_, genre_, subgenre_, date_, from_, to_, band_};
  for (QCheckBox* b : weekdays_) order_.push_back(b);
  order_.push_back(search_);
  order_.push_back(reset_);
  for (QWidget* w : order_) {
    w->setFocusPolicy(Qt::StrongFocus);
    w->installEventFilter(this);
  }
  setFocusPolicy(Qt::StrongFocus);

  const QDate today = QDate::currentDate();
  for (QDateEdit* d : {from_, to_}) {
    d->setDisplayFormat(QStringLiteral("yyyy/MM/dd"));
    d->setDate(today);
  }
  // Static texts and check boxes draw on the panel's own background; the edit keeps the
  // system colours.
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Background());
  setPalette(pal);
  for (QWidget* w : findChildren<QWidget*>()) {
    if (w == word_) continue;
    QPalette p = w->palette();
    p.setColor(QPalette::Window, Background());
    w->setPalette(p);
  }

  bar_ = new QScrollBar(Qt::Vertical, this);
  bar_->setSingleStep(5);
  bar_->setRange(0, 0);
  bar_->setPageStep(kContentHeight);
  QObject::connect(bar_, &QScrollBar::valueChanged, [this](int v) { ScrollTo(v); });

  for (QCheckBox* b : {title_, info_, person_, date_})
    QObject::connect(b, &QCheckBox::clicked, [this] { ApplyEnableRules(); });
  QObject::connect(genre_, &QComboBox::currentIndexChanged, [this](int) { FillSubgenres(); });
  QObject::connect(search_, &QPushButton::clicked, [this] {
    if (onSearch) onSearch();
  });
  QObject::connect(reset_, &QPushButton::clicked, [this] { Reset(); });

  SetGenreData({}, {});
  ApplyEnableRules();
}

QWidget* CSearchPanel::Child(int id) const { return findChild<QWidget*>(QString::number(id)); }

void CSearchPanel::SetGenreData(const GenreMap& genres, const SubgenreMap& subgenres) {
  genres_ = genres;
  subgenres_ = subgenres;
  const QSignalBlocker block(genre_);
  genre_->clear();
  genre_->addItem(QString::fromUtf8("指定なし"), -1);
  for (const auto& [no, name] : genres_) genre_->addItem(QString::fromStdString(name), no);
  genre_->setCurrentIndex(0);
  FillSubgenres();
}

void CSearchPanel::FillSubgenres() {
  subgenre_->clear();
  subgenre_->addItem(QString::fromUtf8("指定なし"), -1);
  subgenre_->setCurrentIndex(0);
  const int genre = genre_->currentData().isValid() ? genre_->currentData().toInt() : -1;
  if (genre < 0) return;
  const auto it = subgenres_.find(genre);
  if (it == subgenres_.end()) return;
  for (const auto& [no, name] : it->second) subgenre_->addItem(QString::fromStdString(name), no);
}

void CSearchPanel::SetPanelFont(const QFont* font) {
  if (!font) return;
  for (QWidget* w : findChildren<QWidget*>()) {
    w->setFont(*font);
    if (qobject_cast<QCheckBox*>(w)) FitTextToWidth(w, w->width());
    w->update();
  }
}

void CSearchPanel::ApplyEnableRules() {
  word_->setEnabled(title_->isChecked() || person_->isChecked() || info_->isChecked());
  from_->setEnabled(date_->isChecked());
  to_->setEnabled(date_->isChecked());
}

bool CSearchPanel::FillCondition(CategoryFilter* out) const {
  if (!out) return false;
  CategoryFilter& f = *out;
  f.name = "検索結果";
  f.flags = 0;
  f.keyword_fields = 0;
  f.id = 10;
  f.kind = CATEGORY_SEARCH;
  if (title_->isChecked()) f.keyword_fields |= KEYWORD_TITLE;
  if (person_->isChecked()) f.keyword_fields |= KEYWORD_PERSON;
  if (info_->isChecked()) f.keyword_fields |= KEYWORD_SYNOPSIS;
  if (f.keyword_fields != 0) {
    f.flags |= FILTER_KEYWORD | FILTER_KEYWORD_FIELDS;
    f.keyword = std::string(pel::CutToCp932Bytes(word_->text().toStdString(), 255));
  }
  const int genre = genre_->currentData().isValid() ? genre_->currentData().toInt() : -1;
  if (genre >= 0) {
    f.flags |= FILTER_GENRE;
    f.genre_no = genre;
  }
  const int subgenre = subgenre_->currentData().isValid() ? subgenre_->currentData().toInt() : -1;
  if (subgenre >= 0) {
    f.flags |= FILTER_SUBGENRE;
    f.subgenre_no = subgenre;
  }
  f.date_from = 0.0;
  f.date_to = 0.0;
  if (date_->isChecked()) {
    f.flags |= FILTER_DATE_FROM | FILTER_DATE_TO;
    f.date_from += DateOf(from_->date());
    f.date_to += DateOf(to_->date());
  }
  const int band = band_->currentIndex();
  if (band >= 1 && band <= 4) {
    f.flags |= FILTER_TIME_OF_DAY;
    f.date_from += kBands[band - 1].first / 86400.0;
    f.date_to += kBands[band - 1].second / 86400.0;
  }
  // Monday .. Saturday are bits 1 .. 6, Sunday bit 0.
  f.weekday_mask = 0;
  for (size_t i = 0; i < weekdays_.size(); ++i)
    if (weekdays_[i]->isChecked()) f.weekday_mask |= i == 6 ? 1u : 1u << (i + 1);
  if (f.weekday_mask != 0) f.flags |= FILTER_WEEKDAY;
  return true;
}

void CSearchPanel::Reset() {
  word_->clear();
  for (QCheckBox* b : {title_, info_, person_, date_}) b->setChecked(false);
  genre_->setCurrentIndex(0);
  FillSubgenres();
  band_->setCurrentIndex(0);
  const QDate today = QDate::currentDate();
  from_->setDate(today);
  to_->setDate(today);
  for (QCheckBox* b : weekdays_) b->setChecked(false);
  ApplyEnableRules();
  if (onReset) onReset();
}

void CSearchPanel::MoveFocus(QWidget* from, bool forward) {
  const auto at = std::find(order_.begin(), order_.end(), from);
  if (at == order_.end()) return;
  auto focus = [forward](QWidget* w) { w->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason); };
  if (forward) {
    if (from == reset_) {
      if (onLeave) onLeave(1);
      return;
    }
    if (from == date_ || from == from_) {
      QWidget* next = from == date_ ? from_ : to_;
      focus(next->isEnabled() ? next : band_);
      return;
    }
    for (auto it = at + 1; it != order_.end(); ++it) {
      if ((*it)->isEnabled()) {
        focus(*it);
        return;
      }
    }
    return;
  }
  if (from == word_) {
    focus(this);
    return;
  }
  if (from == title_) {
    focus(word_->isEnabled() ? static_cast<QWidget*>(word_) : this);
    return;
  }
  if (from == to_ || from == band_) {
    QWidget* prev = from == band_ ? to_ : from_;
    focus(prev->isEnabled() ? prev : date_);
    return;
  }
  for (auto it = std::make_reverse_iterator(at); it != order_.rend(); ++it) {
    if ((*it)->isEnabled()) {
      focus(*it);
      return;
    }
  }
}

bool CSearchPanel::eventFilter(QObject* watched, QEvent* event) {
  auto* w = qobject_cast<QWidget*>(watched);
  if (!w || (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease))
    return QWidget::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
  if (tab) {
    // The move is made when the key comes up.
    if (event->type() == QEvent::KeyRelease)
      MoveFocus(w, key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier));
    return true;
  }
  if (event->type() == QEvent::KeyRelease && key->key() == Qt::Key_L && w != word_) {
    if (onLKey) onLKey();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

bool CSearchPanel::event(QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) return true;  // handled on release
  }
  return QWidget::event(event);
}

void CSearchPanel::keyReleaseEvent(QKeyEvent* event) {
  const bool shift = (event->modifiers() & Qt::ShiftModifier) || event->key() == Qt::Key_Backtab;
  if (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) {
    if (!shift) {
      (word_->isEnabled() ? static_cast<QWidget*>(word_) : title_)->setFocus(Qt::TabFocusReason);
    } else if (parentWidget()) {
      parentWidget()->setFocus(Qt::BacktabFocusReason);
    }
    return;
  }
  if (event->key() == Qt::Key_L) {
    if (onLKey) onLKey();
    return;
  }
  QWidget::keyReleaseEvent(event);
}

void CSearchPanel::ScrollTo(int position) {
  const int page = std::min(height(), kContentHeight);
  position = std::clamp(position, 0, std::max(0, kContentHeight - page));
  if (position == scroll_) return;
  scroll_ = position;
  if (bar_->value() != position) bar_->setValue(position);
  PlaceChildren();
}

void CSearchPanel::PlaceChildren() {
  for (const ChildPlace& c : SearchPanelChildren()) {
    QWidget* w = Child(c.id);
    if (!w) continue;
    QRect r = c.Rect();
    if (c.kind == ChildKind::Combo) r.setHeight(std::min(r.height(), 20));
    w->move(r.left(), r.top() - scroll_);
  }
}

void CSearchPanel::resizeEvent(QResizeEvent*) {
  const int page = std::min(height(), kContentHeight);
  bar_->setPageStep(page);
  bar_->setRange(0, kContentHeight - page);
  bar_->setGeometry(width() - 16, 0, 16, height());
  bar_->setVisible(page < kContentHeight);
  ScrollTo(scroll_);
}

void CSearchPanel::wheelEvent(QWheelEvent* event) {
  ScrollTo(scroll_ - (event->angleDelta().y() > 0 ? 5 : -5));
}

void CSearchPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Background());
}

}  // namespace clipshelf
