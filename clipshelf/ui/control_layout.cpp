#include "clipshelf/ui/control_layout.h"

#include "clipshelf/ui/category_panel.h"

#include <QBitmap>
#include <QCheckBox>
#include <QFontInfo>
#include <QDateEdit>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>

namespace clipshelf {

const std::vector<ChildPlace>& ControlChildren() {
  using K = ChildKind;
  static const std::vector<ChildPlace> table = {
      {2003, K::ListView, "", 260, 30, 630, 440, true, true},
      {2005, K::StorageGraph, "", 5, 330, 255, 525, true, true},
      {2006, K::Button, "DVDに書き出し", 130, 450, 230, 470, true, true},
      {2007, K::Button, "インポート(&I)", 235, 450, 335, 470, true, true},
      {2010, K::Button, "再生(&P)", 340, 450, 440, 470, true, false},
      {2011, K::Button, "削除(&D)", 445, 450, 545, 470, true, false},
      {2014, K::Button, "録画予約(&R)", 10, 450, 110, 470, false, true},
      {2100, K::CategoryPanel, "", 5, 11, 255, 331, true, true},
      {2017, K::TitleCombo, "", 370, 5, 770, 205, true, true},
      {2018, K::Label, "番組名：", 265, 5, 315, 25, true, true},
      {2019, K::ViewPanel, "", 630, 5, 783, 23, true, true},
  };
  return table;
}

const std::vector<ChildPlace>& SearchPanelChildren() {
  using K = ChildKind;
  static const std::vector<ChildPlace> table = {
      {2129, K::Static, "フリーワード：", 5, 5, 105, 16, true, true},
      {2110, K::Edit, "", 10, 21, 160, 41, true, true},
      {2111, K::CheckBox, "タイトル", 10, 46, 70, 66, true, true},
      {2112, K::CheckBox, "番組情報", 70, 46, 140, 66, true, true},
      {2113, K::CheckBox, "人名", 144, 46, 214, 66, true, true},
      {2130, K::Static, "ジャンル：", 5, 75, 105, 86, true, true},
      {2117, K::Combo, "", 10, 90, 110, 190, true, true},
      {2118, K::Combo, "", 115, 90, 215, 190, true, true},
      {2119, K::CheckBox, "日付：", 5, 117, 105, 135, true, true},
      {kDateFromId, K::DatePicker, "", 10, 140, 100, 160, true, true},
      {2134, K::Static, "～", 105, 144, 125, 159, true, true},
      {kDateToId, K::DatePicker, "", 125, 140, 215, 160, true, true},
      {2132, K::Static, "時間帯：", 5, 170, 105, 181, true, true},
      {2114, K::Combo, "", 10, 185, 140, 285, true, true},
      {2133, K::Static, "曜日：", 5, 215, 105, 226, true, true},
      {2122, K::CheckBox, "月", 5, 231, 35, 251, true, true},
      {2123, K::CheckBox, "火", 38, 231, 68, 251, true, true},
      {2124, K::CheckBox, "水", 71, 231, 101, 251, true, true},
      {2125, K::CheckBox, "木", 104, 231, 134, 251, true, true},
      {2126, K::CheckBox, "金", 137, 231, 167, 251, true, true},
      {2127, K::CheckBox, "土", 170, 231, 200, 251, true, true},
      {2128, K::CheckBox, "日", 203, 231, 233, 251, true, true},
      {2116, K::PushButton, "検索", 5, 261, 55, 281, true, true},
      {2135, K::PushButton, "リセット", 60, 261, 110, 281, true, true},
  };
  return table;
}

const std::vector<const char*>& TimeOfDayChoices() {
  static const std::vector<const char*> choices = {"指定なし", "朝 (05:00～12:00)", "昼 (12:00～18:00)",
                                                   "夜 (18:00～24:00)", "深夜 (00:00～05:00)"};
  return choices;
}

namespace {

QWidget* DefaultChild(const ChildPlace& c, QWidget* parent) {
  const QString text = QString::fromUtf8(c.text);
  switch (c.kind) {
    case ChildKind::ListView: {
      auto* list = new QTreeWidget(parent);
      list->setRootIsDecorated(false);
      return list;
    }
    case ChildKind::StorageGraph:
    case ChildKind::ViewPanel: return new QWidget(parent);
    case ChildKind::Button:
    case ChildKind::PushButton: return new QPushButton(text, parent);
    case ChildKind::CategoryPanel: return new CCategoryPanel(parent);
    case ChildKind::TitleCombo: return new CTitleComboBox(parent);
    case ChildKind::Label:
    case ChildKind::Static: return new QLabel(text, parent);
    case ChildKind::Edit: return new QLineEdit(parent);
    case ChildKind::CheckBox: return new QCheckBox(text, parent);
    case ChildKind::Combo: {
      auto* combo = new QComboBox(parent);
      if (c.id == 2114) {
        for (const char* choice : TimeOfDayChoices()) combo->addItem(QString::fromUtf8(choice));
        combo->setCurrentIndex(0);
      }
      return combo;
    }
    case ChildKind::DatePicker: {
      auto* date = new QDateEdit(parent);
      date->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
      return date;
    }
  }
  return new QWidget(parent);
}

}  // namespace

// The width a check box's face needs: its indicator, the gap and the text.
int CheckBoxTextWidth(const QCheckBox* box) {
  const QStyle* style = box->style();
  return style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, box) +
         style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, box) +
         box->fontMetrics().horizontalAdvance(box->text());
}

// A check box whose text is wider than its place gets a smaller font until it fits (not
// below 7 pixels), so that its text is not cut.
void FitTextToWidth(QWidget* w, int width) {
  auto* box = qobject_cast<QCheckBox*>(w);
  if (!box) return;
  QFont f = box->font();
  for (int step = 0; step < 8 && CheckBoxTextWidth(box) > width; ++step) {
    const int px = f.pixelSize() > 0 ? f.pixelSize() : QFontInfo(f).pixelSize();
    if (px <= 7) break;
    f.setPixelSize(px - 1);
    box->setFont(f);
  }
}

void CreateChildren(QWidget* parent, const std::vector<ChildPlace>& table, const ChildFactory& make) {
  for (const ChildPlace& c : table) {
    QWidget* w = make ? make(c, parent) : nullptr;
    if (!w) w = DefaultChild(c, parent);
    w->setObjectName(QString::number(c.id));
    // A drop-down list's rectangle includes its list; the face keeps its own height.
    QRect r = c.Rect();
    if (c.kind == ChildKind::Combo || c.kind == ChildKind::TitleCombo) r.setHeight(std::min(r.height(), 20));
    w->setGeometry(r);
    if (c.kind == ChildKind::CheckBox) FitTextToWidth(w, r.width());
    w->setEnabled(c.enabled);
    w->setVisible(c.visible);
  }
}

CTitleComboBox::CTitleComboBox(QWidget* parent) : QComboBox(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);  // no background erase before the face is drawn
}

bool CTitleComboBox::event(QEvent* e) {
  if (e->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(e)->key();
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab) return true;  // the move is made on release
  }
  return QComboBox::event(e);
}

void CTitleComboBox::keyReleaseEvent(QKeyEvent* e) {
  const int key = e->key();
  if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
    const bool back = key == Qt::Key_Backtab || (e->modifiers() & Qt::ShiftModifier);
    if (onFocusMove) onFocusMove(back ? 0 : 1);
    return;
  }
  if (key == Qt::Key_L) {
    if (onLKey) onLKey();
    return;
  }
  QComboBox::keyReleaseEvent(e);
}

CImageToggleButton::CImageToggleButton(QWidget* parent) : QAbstractButton(parent) { setFocusPolicy(Qt::TabFocus); }

bool CImageToggleButton::SetBitmap(const QPixmap& bitmap, QColor background) {
  m_background = background;
  m_image[0] = m_image[1] = QPixmap();
  const int w = bitmap.width() / 2, h = bitmap.height();
  resize(w, h);
  if (w > 0 && h > 0) {
    const QImage img = bitmap.toImage().convertToFormat(QImage::Format_RGB32);
    for (int i = 0; i < 2; ++i) {
      const QImage part = img.copy(i * w, 0, w, h);
      m_image[i] = QPixmap::fromImage(part);
      m_image[i].setMask(QBitmap::fromImage(part.createMaskFromColor(qRgb(255, 0, 255))));
    }
  }
  ++m_repaints;
  update();
  return true;
}

void CImageToggleButton::SetState(bool state) {
  if (state == m_state) return;
  m_state = state;
  ++m_repaints;
  update();
}

void CImageToggleButton::paintEvent(QPaintEvent*) {
  if (m_image[0].isNull()) return;
  QPainter p(this);
  p.fillRect(QRect(QPoint(0, 0), m_image[0].size()), m_background);
  p.drawPixmap(0, 0, m_image[m_state ? 1 : 0]);
}

}  // namespace clipshelf
