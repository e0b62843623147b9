// The grid pane: the frame with its scroll bars, the programme grid with one pre-drawn
// image per channel column, the channel header row and the time axis.
#include "guidegrid/guide_windows.h"

#include "guidegrid/guide_registry.h"
#include "platform/win/codepage.h"

#include <QApplication>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QToolTip>
#include <QWheelEvent>

#include <cmath>
#include <cstdio>

namespace guidegrid {
namespace {

constexpr DWORD kFrameColor = 0xE8E8E8;
constexpr DWORD kGreyPen = 0xD8D8D8;
constexpr DWORD kDarkPen = 0x666666;
constexpr DWORD kEdgeColor = 0x979797;
constexpr DWORD kLateNightText = 0x333333;
constexpr DWORD kHighlight = 0xD1EDFF;
constexpr DWORD kColumnBackground = 0xECECEC;

QFont MakeFont(const std::string& face, double points, int weight = QFont::Normal) {
  QFont f(QString::fromStdString(face));
  f.setPointSizeF(points);
  f.setWeight(static_cast<QFont::Weight>(weight));
  return f;
}

// The mark characters of TAB + letter.
const char* MarkOf(char letter) {
  switch (letter) {
    case '2': return "二";
    case 'A': case 'a': return "Ｂ";
    case 'B': case 'b': return "多";
    case 'C': case 'c': return "司";
    case 'E': case 'e': return "解";
    case 'F': case 'f': return "新";
    case 'L': case 'l': return "終";
    case 'M': case 'm': return "映";
    case 'N': case 'n': return "Ｎ";
    case 'R': case 'r': return "再";
    case 'S': case 's': return "Ｓ";
    case 'T': case 't': return "字";
    case 'V': case 'v': return "声";
    case 'W': case 'w': return "天";
    default: return nullptr;
  }
}

void Line(QPainter& p, DWORD color, int x1, int y1, int x2, int y2) {
  p.setPen(Colorref(color));
  p.drawLine(x1, y1, x2, y2);
}

}  // namespace

// Draws a CP932 title into box character by character: marks as white-on-black boxes,
// wrapping at the right edge, "…　" over the last visible character when the text does
// not fit. box: left, top, right, bottom (right and bottom exclusive).
void DrawCellText(QPainter& p, const QRect& box, const std::string& text, const QFont& font) {
  p.save();
  p.setFont(font);
  const QFontMetrics fm(font);
  const int lh = fm.height();
  int x = box.left(), y = box.top();
  int prevX = box.left();
  const int right = box.left() + box.width(), bottom = box.top() + box.height();
  for (std::size_t i = 0; i < text.size();) {
    std::string ch;
    bool mark = false;
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (pel::IsCp932LeadByte(b) && i + 1 < text.size()) {
      pel::Cp932ToUtf8(text.substr(i, 2), ch);
      i += 2;
    } else if (b == '\t' && i + 1 < text.size() && MarkOf(text[i + 1]) != nullptr) {
      ch = MarkOf(text[i + 1]);
      mark = true;
      i += 2;
    } else {
      pel::Cp932ToUtf8(text.substr(i, 1), ch);
      ++i;
    }
    const QString s = QString::fromStdString(ch);
    const int cw = fm.horizontalAdvance(s);
    if (x + cw > right) {
      if (y + lh >= bottom) {
        p.save();
        p.setClipRect(box);
        p.setBackgroundMode(Qt::OpaqueMode);
        p.setBackground(Qt::white);
        p.setPen(Qt::black);
        p.drawText(QRect(prevX, y, right - prevX + fm.horizontalAdvance(QStringLiteral("…　")), lh),
                   Qt::AlignLeft | Qt::AlignTop, QStringLiteral("…　"));
        p.restore();
        break;
      }
      x = box.left();
      y += lh;
    }
    QRect r(x, y, cw, std::min(lh, bottom - y));
    if (r.height() > 0) {
      p.save();
      p.setClipRect(r);
      if (mark) {
        p.fillRect(r, Qt::black);
        p.setPen(Qt::white);
      } else {
        p.setPen(Qt::black);
      }
      p.drawText(QRect(x, y, cw, lh), Qt::AlignLeft | Qt::AlignTop, s);
      p.restore();
    }
    prevX = x;
    x += cw;
  }
  p.restore();
}

// ---- CRateMainWnd ----

CRateMainWnd::CRateMainWnd(CRateBaseWnd* base) : QWidget(base), base_(base) {
  setMouseTracking(true);
  setAttribute(Qt::WA_OpaquePaintEvent);
  LoadFonts();
  BuildColumns(base->GuideDate(), "ALL");
}

void CRateMainWnd::LoadFonts() {
  const GuideFontSettings s = ReadGuideFontSettings();
  int h = 18, w = 16, wm = 8;
  if (s.mainOk) {
    mainFont_ = MakeFont(s.nameInfo, s.sizeInfo / 10.0);
    const QFontMetrics fm(mainFont_);
    h = fm.height();
    w = 2 * fm.averageCharWidth();
  } else {
    mainFont_ = QApplication::font();
  }
  if (s.minOk) smallFont_ = MakeFont(s.nameMin, s.sizeMin / 10.0);
  else smallFont_ = QApplication::font();
  wm = QFontMetrics(smallFont_).maxWidth();
  metrics_ = ComputeGridMetrics(h, w, wm, static_cast<int>(s.lines), static_cast<int>(s.chars));
}

void CRateMainWnd::BuildColumns(const COleDateTime& date, const std::string& filter) {
  filter_ = filter;
  for (char& c : filter_) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  columns_.clear();
  highlightSaved_ = QImage();
  highlighted_ = nullptr;
  highlightColumn_ = -1;
  tipProgramme_ = nullptr;
  const int n = base_->ColumnCount();
  const int cw = metrics_.columnWidth, ch = metrics_.columnHeight;
  columns_.resize(n);
  for (int i = 0; i < n; ++i) {
    QImage image(cw, ch, QImage::Format_RGB32);
    if (image.isNull()) continue;  // this channel stays unpainted
    QPainter p(&image);
    DrawColumn(p, i, date, filter_);
    columns_[i] = std::move(image);
  }
  if (QScrollBar* bar = base_->VerticalBar())
    bar->setValue(PresentHourPosition(COleDateTime::GetCurrentTime(), metrics_.hourHeight));
}

void CRateMainWnd::DrawColumn(QPainter& p, int index, const COleDateTime& date, const std::string& filter) {
  const int cw = metrics_.columnWidth, Y = metrics_.columnHeight;
  p.fillRect(0, 0, cw, Y, Colorref(kColumnBackground));
  Line(p, kDarkPen, cw - 1, 0, cw - 1, Y);
  const int code = base_->StationOfColumn(index);
  StationDayList* day = code < 0 ? nullptr : GuideData().FindStationEntry(static_cast<USHORT>(code), date);
  if (day == nullptr) {
    p.setFont(mainFont_);
    p.setPen(Colorref(0x808080));
    p.drawText(QRect(2, 2, cw - 4, 498), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
               QStringLiteral("データがありません"));
    return;
  }
  std::vector<CellTimes> times;
  for (const auto& g : day->items) times.push_back({g->start, g->end});
  const auto placed = PlaceCells(times, date, metrics_.hourHeight, metrics_.minCellHeight, cw);
  for (std::size_t i = 0; i < placed.size(); ++i) {
    day->items[i]->cell = placed[i].cell;
    day->items[i]->pinned = placed[i].pinned;
  }
  for (const auto& g : day->items) DrawCell(p, *g, filter);
}

void CRateMainWnd::DrawCell(QPainter& p, const GridProgramme& g, const std::string& filter) {
  CellRect r = g.cell;
  r.right = metrics_.columnWidth;
  const QRect rect(r.left, r.top, r.right - r.left, r.bottom - r.top);
  p.fillRect(rect, Qt::white);
  DWORD strip = kGreyPen;
  std::string code(g.genre);
  for (char& c : code) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  bool greyed = false;
  if (filter == "ALL") {
    if (!code.empty()) strip = GuideData().Genres().ColorOf(code[0]);
  } else if (!code.empty() && !filter.empty() && code[0] == filter[0]) {
    strip = GuideData().Genres().ColorOf(code[0]);
  } else {
    p.fillRect(rect, Colorref(kGreyPen));
    greyed = true;
  }
  const int stripRight = r.left + metrics_.minuteStripWidth;
  p.fillRect(QRect(r.left, r.top, metrics_.minuteStripWidth, r.bottom - r.top), Colorref(strip));
  // The minute label: black on white, opaque.
  p.save();
  p.setFont(smallFont_);
  p.setPen(Qt::black);
  p.setBackgroundMode(Qt::OpaqueMode);
  p.setBackground(Qt::white);
  const QRect label(r.left + metrics_.m2, r.top + metrics_.m2, metrics_.minuteLabelWidth,
                    std::max(0, r.bottom - metrics_.m2 - (r.top + metrics_.m2)));
  p.setClipRect(label);
  p.drawText(label, Qt::AlignRight | Qt::AlignTop | Qt::TextSingleLine, QString::fromStdString(MinuteLabel(g.start)));
  p.restore();
  if (!greyed) {
    const QRect title(stripRight + metrics_.m1, r.top + metrics_.m1, r.right - metrics_.m1 - (stripRight + metrics_.m1),
                      r.bottom - metrics_.m1 - (r.top + metrics_.m1));
    if (title.width() > 0 && title.height() > 0) DrawCellText(p, title, g.DisplayTitle(), mainFont_);
  }
  Line(p, kGreyPen, stripRight, r.bottom - 1, r.right, r.bottom - 1);
  const DWORD avg = (((kGreyPen & 0xFF) + (strip & 0xFF)) / 2) | (((((kGreyPen >> 8) & 0xFF) + ((strip >> 8) & 0xFF)) / 2) << 8) |
                    (((((kGreyPen >> 16) & 0xFF) + ((strip >> 16) & 0xFF)) / 2) << 16);
  Line(p, avg, r.left, r.bottom - 1, stripRight, r.bottom - 1);
  Line(p, kDarkPen, r.right - 1, r.bottom - 1, r.right - 1, r.top);
}

void CRateMainWnd::SetOffset(int y) {
  offset_ = y;
  update();
}

void CRateMainWnd::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Colorref(kFrameColor));
  const int cw = metrics_.columnWidth;
  // Every channel's image is copied, however many there are.
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (columns_[i].isNull()) continue;
    p.drawImage(QPoint(static_cast<int>(i) * cw, 0), columns_[i], QRect(0, offset_, cw, height()));
  }
}

std::pair<StationDayList*, GridProgramme*> CRateMainWnd::HitTest(QPoint pt) const {
  const int cw = metrics_.columnWidth;
  if (cw <= 0 || pt.x() < 0) return {nullptr, nullptr};
  const int column = pt.x() / cw;
  if (column >= base_->ColumnCount()) return {nullptr, nullptr};
  const int code = base_->StationOfColumn(column);
  StationDayList* day = code < 0 ? nullptr : GuideData().FindStationEntry(static_cast<USHORT>(code), base_->GuideDate());
  if (day == nullptr) return {nullptr, nullptr};
  const int y = pt.y() + offset_;
  for (const auto& g : day->items)
    if (g->cell.top < y && y <= g->cell.bottom) return {day, g.get()};
  return {day, nullptr};
}

void CRateMainWnd::Highlight(GridProgramme* g, QPoint pt) {
  if (highlighted_ != nullptr && highlightColumn_ >= 0 && highlightColumn_ < static_cast<int>(columns_.size()) &&
      !highlightSaved_.isNull()) {
    QPainter p(&columns_[highlightColumn_]);
    p.drawImage(QPoint(highlighted_->cell.left, highlighted_->cell.top), highlightSaved_);
  }
  highlightSaved_ = QImage();
  if (g == nullptr) {
    highlighted_ = nullptr;
    highlightColumn_ = -1;
    return;
  }
  const int cw = metrics_.columnWidth;
  const int column = cw > 0 ? pt.x() / cw : -1;
  if (column < 0 || column >= static_cast<int>(columns_.size()) || columns_[column].isNull()) return;
  const CellRect& c = g->cell;
  highlightSaved_ = columns_[column].copy(c.left, c.top, c.right - c.left, c.bottom - c.top);
  highlighted_ = g;
  highlightColumn_ = column;
  QPainter p(&columns_[column]);
  const int left = c.left + metrics_.minuteStripWidth;
  p.fillRect(QRect(left, c.top, c.right - 1 - left, c.bottom - 1 - c.top), Colorref(kHighlight));
  const QRect title(left + metrics_.m1, c.top + metrics_.m1, c.right - metrics_.m1 - (left + metrics_.m1),
                    c.bottom - metrics_.m1 - (c.top + metrics_.m1));
  if (title.width() > 0 && title.height() > 0) DrawCellText(p, title, g->DisplayTitle(), mainFont_);
  Line(p, kDarkPen, c.right - 1, c.bottom - 2, c.right - 1, c.top);
}

void CRateMainWnd::ClearHighlight() {
  Highlight(nullptr, {});
  update();
}

void CRateMainWnd::Click(QMouseEvent* e, bool twice) {
  setFocus();
  auto [day, g] = HitTest(e->position().toPoint());
  if (g == nullptr) return;
  if (filter_ != "ALL") {
    const char letter = static_cast<char>(g->genre[0] >= 'a' && g->genre[0] <= 'z' ? g->genre[0] - 'a' + 'A' : g->genre[0]);
    if (filter_.empty() || letter != filter_[0]) return;
  }
  lastDayList_ = day;
  Highlight(g, e->position().toPoint());
  base_->Control()->ShowGridProgram(day, g, twice, twice);
  update();
  if (CRsvBaseWnd* rsv = base_->Control()->Reservations()) rsv->Info()->ReserveButton()->SetState(1);
}

void CRateMainWnd::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) Click(e, false);
  QWidget::mousePressEvent(e);
}

void CRateMainWnd::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) Click(e, true);
}

void CRateMainWnd::mouseMoveEvent(QMouseEvent* e) {
  auto [day, g] = HitTest(e->position().toPoint());
  if (g != tipProgramme_) {
    tipProgramme_ = g;
    if (day) lastDayList_ = day;
    QString tip;
    if (g != nullptr) {
      char head[32];
      std::snprintf(head, sizeof head, "%02d:%02d-%02d:%02d  ", g->start.GetHour(), g->start.GetMinute(),
                    g->end.GetHour(), g->end.GetMinute());
      tip = QString::fromLatin1(head) + FromCp932(g->CleanTitle());
    }
    QToolTip::hideText();
    setToolTip(tip);
  }
  QWidget::mouseMoveEvent(e);
}

void CRateMainWnd::wheelEvent(QWheelEvent* e) {
  QToolTip::hideText();
  QScrollBar* bar = base_->VerticalBar();
  const bool up = e->angleDelta().y() >= 0;
  if (e->modifiers() & Qt::ShiftModifier) {
    bar->triggerAction(up ? QAbstractSlider::SliderPageStepSub : QAbstractSlider::SliderPageStepAdd);
  } else {
    for (int i = 0; i < 3; ++i)
      bar->triggerAction(up ? QAbstractSlider::SliderSingleStepSub : QAbstractSlider::SliderSingleStepAdd);
  }
  e->accept();
}

// ---- CRateChWnd ----

CRateChWnd::CRateChWnd(CRateBaseWnd* base) : QWidget(base), base_(base) {
  font_ = MakeFont("ＭＳ Ｐゴシック", 10.0, QFont::Bold);
  headerHeight_ = static_cast<int>(1.5 * QFontMetrics(font_).height());
  if (headerHeight_ <= 0) headerHeight_ = 20;
}

void CRateChWnd::resizeEvent(QResizeEvent*) {
  if (width() <= 0 || height() <= 0) return;
  background_ = QImage(size(), QImage::Format_RGB32);
  background_.fill(Colorref(kFrameColor));
  RebuildHeader();
}

void CRateChWnd::RebuildHeader() {
  if (background_.isNull()) {
    background_ = QImage(std::max(1, width()), std::max(1, height()), QImage::Format_RGB32);
    background_.fill(Colorref(kFrameColor));
  }
  header_ = background_.copy();
  const int cw = base_->GetMetric(3);
  const int n = base_->ColumnCount();
  const int labels = cw > 0 ? std::min(n, header_.width() / cw) : n;
  QPainter p(&header_);
  p.setFont(font_);
  p.setPen(Colorref(kDarkPen));
  for (int j = 0; j < labels; ++j) {
    int preset = 0;
    std::string name;
    QString label;
    if (base_->Control()->Stations().GetRuvurStationName(base_->StationOfColumn(j), preset, name) == 1) {
      label = FromUtf8(name);
      if (preset != 0) label = QString::number(preset) + QLatin1Char(' ') + label;
    }
    p.drawText(QRect(j * cw, 0, cw, headerHeight_), Qt::AlignCenter | Qt::TextSingleLine, label);
  }
}

void CRateChWnd::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (!header_.isNull()) p.drawImage(0, 0, header_);
  const int cw = base_->GetMetric(3);
  const int hd = headerHeight_;
  for (int j = 0; j < base_->ColumnCount(); ++j) {
    const int l = j * cw, r = (j + 1) * cw;
    Line(p, 0xFFFFFF, l, 0, l, hd - 1);
    Line(p, kEdgeColor, l, hd - 1, r - 1, hd - 1);
    Line(p, kDarkPen, r - 1, hd - 1, r - 1, 0);
    Line(p, 0xFFFFFF, r - 1, 0, l, 0);
  }
}

void CRateChWnd::mousePressEvent(QMouseEvent* e) {
  const int cw = base_->GetMetric(3);
  if (e->button() == Qt::LeftButton && cw > 0) {
    const int column = static_cast<int>(e->position().x()) / cw;
    if (column < base_->ColumnCount()) {
      int preset = 0;
      if (base_->Control()->Stations().PresetOfRuvurCode(base_->StationOfColumn(column), preset) == 1)
        if (CComPtr<IGuideHost> host = QueryGuideHost()) host->SetChannel(1, static_cast<ULONG>(preset));
    }
  }
  QWidget::mousePressEvent(e);
}

// ---- CRateTimeWnd ----

CRateTimeWnd::CRateTimeWnd(CRateBaseWnd* base) : QWidget(base) {
  font_ = MakeFont("ＭＳ ゴシック", 10.5, QFont::Black);
  // Never narrower than the axis image.
  width_ = std::max(21, static_cast<int>(2.7 * QFontMetrics(QApplication::font()).averageCharWidth()));
}

void CRateTimeWnd::BuildImage(int H) {
  image_ = QImage(21, std::max(1, kHoursShown * H), QImage::Format_RGB32);
  image_.fill(Colorref(kFrameColor));
  QPainter p(&image_);
  p.setFont(font_);
  for (int i = 0; i < kHoursShown; ++i) {
    const int top = i * H, bottom = (i + 1) * H;
    Line(p, 0xFFFFFF, 19, top, 0, top);
    Line(p, kDarkPen, 0, bottom - 1, 20, bottom - 1);
    Line(p, kEdgeColor, 20, bottom - 1, 20, top);
    p.setPen(Colorref(kDarkPen));
    p.drawText(QRect(0, top, 21, H), Qt::AlignCenter | Qt::TextSingleLine, QString::number(TimeAxisHour(i)));
  }
  // The late-night block over 0:00 to 2:00, its two characters one below the other.
  const QRect block(0, 18 * H, 21, 2 * H);
  p.fillRect(block, Colorref(kFrameColor));
  p.setPen(Colorref(kLateNightText));
  const QString late = QStringLiteral("深夜");
  const int chH = QFontMetrics(font_).height();
  const int y0 = block.top() + (block.height() - chH * late.size()) / 2;
  for (int k = 0; k < late.size(); ++k)
    p.drawText(QRect(0, y0 + k * chH, 21, chH), Qt::AlignHCenter | Qt::AlignTop, late.mid(k, 1));
  Line(p, 0xFFFFFF, 19, block.top(), 0, block.top());
  Line(p, kDarkPen, 0, block.bottom(), 20, block.bottom());
  Line(p, kEdgeColor, 20, block.bottom(), 20, block.top());
}

void CRateTimeWnd::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Colorref(kFrameColor));
  if (!image_.isNull()) p.drawImage(QPoint(0, 0), image_, QRect(0, offset_, image_.width(), height()));
}

// ---- CRateBaseWnd ----

CRateBaseWnd::CRateBaseWnd(CGuideGridCtrl* ctrl) : QWidget(ctrl), ctrl_(ctrl) {
  date_ = COleDateTime(0.0);
  RecountColumns();
  header_ = new CRateChWnd(this);
  vbar_ = new QScrollBar(Qt::Vertical, this);
  hbar_ = new QScrollBar(Qt::Horizontal, this);
  main_ = new CRateMainWnd(this);
  time_ = new CRateTimeWnd(this);
  time_->BuildImage(main_->Metrics().hourHeight);
  vbar_->setSingleStep(std::max(1, main_->Metrics().hourHeight / 5));
  hbar_->setSingleStep(1);
  connect(vbar_, &QScrollBar::valueChanged, this, [this](int v) {
    time_->SetOffset(v);
    main_->SetOffset(v);
    time_->update();
  });
  connect(hbar_, &QScrollBar::actionTriggered, this, [this](int action) { OnHorizontalAction(action); });
  connect(hbar_, &QScrollBar::valueChanged, this, [this](int x) {
    if (x == lastHorizontal_) return;
    const int tw = time_->AxisWidth();
    header_->move(tw - x, 0);
    main_->move(tw - x, header_->HeaderHeight());
    header_->update();
    main_->update();
    update();
    lastHorizontal_ = x;
  });
}

void CRateBaseWnd::OnHorizontalAction(int action) {
  if (action != QAbstractSlider::SliderSingleStepAdd && action != QAbstractSlider::SliderSingleStepSub) return;
  // A line step that cannot move wraps to the other end.
  if (hbar_->sliderPosition() != hbar_->value()) return;
  if (action == QAbstractSlider::SliderSingleStepSub && hbar_->value() == hbar_->minimum())
    hbar_->setSliderPosition(hbar_->maximum());
  else if (action == QAbstractSlider::SliderSingleStepAdd && hbar_->value() == hbar_->maximum())
    hbar_->setSliderPosition(hbar_->minimum());
}

int CRateBaseWnd::StationOfColumn(int i) const {
  const auto& selection = ctrl_->Stations().Selection();
  return i >= 0 && i < static_cast<int>(selection.size()) ? selection[i] : -1;
}

void CRateBaseWnd::RecountColumns() { columns_ = static_cast<int>(ctrl_->Stations().Selection().size()); }

int CRateBaseWnd::GetMetric(int kind) const {
  switch (kind) {
    case 1: return time_ ? time_->AxisWidth() : 0;
    case 2: return header_ ? header_->HeaderHeight() : 0;
    case 3: return main_ ? main_->Metrics().columnWidth : 0;
    case 4: return main_ ? main_->Metrics().hourHeight : 0;
    default: return 0;
  }
}

void CRateBaseWnd::SetGuideDate(DWORD monthDay) {
  const int month = static_cast<int>(monthDay >> 16), day = static_cast<int>(monthDay & 0xFFFF);
  const COleDateTime now = COleDateTime::GetCurrentTime();
  int year = now.GetYear();
  if (now.GetMonth() == 1 && month == 12) --year;
  if (now.GetMonth() == 12 && month == 1) ++year;
  date_ = COleDateTime(year, month, day, 0, 0, 0);
  GuideData().ClearProgramData();
  for (int i = 0; i < columns_; ++i) GuideData().LoadProgramDate(static_cast<USHORT>(StationOfColumn(i)), date_);
}

bool CRateBaseWnd::Rebuild() {
  RecountColumns();
  main_->BuildColumns(date_, filter_);
  vbar_->setSingleStep(std::max(1, main_->Metrics().hourHeight / 5));
  header_->RebuildHeader();
  time_->BuildImage(main_->Metrics().hourHeight);
  LayoutChildren();
  time_->update();
  main_->update();
  header_->update();
  return true;
}

void CRateBaseWnd::LayoutChildren() {
  const QRect c = rect();
  const int vw = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  const int barH = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  const int tw = time_->AxisWidth(), hd = header_->HeaderHeight(), cw = main_->Metrics().columnWidth;
  const int n = columns_;
  const int page = std::max(0, c.width() - vw - tw);
  const bool needed = n * cw > page;
  const int hh = needed ? barH : 0;
  hbar_->setRange(0, std::max(0, n * cw - page));
  hbar_->setPageStep(std::max(1, page));
  const int x = hbar_->value();
  hbar_->setGeometry(tw, c.bottom() + 1 - barH, c.width() - vw - tw, barH);
  hbar_->setVisible(needed);
  hbar_->raise();
  vbar_->setGeometry(c.width() - vw, hd, vw, std::max(0, c.height() - hh - hd));
  vbar_->raise();
  const int pageV = std::max(1, vbar_->height());
  vbar_->setRange(0, std::max(0, main_->Metrics().columnHeight - pageV));
  vbar_->setPageStep(pageV);
  header_->setGeometry(tw - x, 0, std::max(1, cw * n), hd);
  main_->setGeometry(tw - x, hd, std::max(1, cw * n), std::max(0, c.height() - hh - hd));
  main_->lower();
  header_->stackUnder(vbar_);
  time_->setGeometry(0, hd, tw, std::max(0, c.height() - hh - hd));
  time_->raise();
  time_->SetOffset(vbar_->value());
  main_->SetOffset(vbar_->value());
  lastHorizontal_ = x;
}

void CRateBaseWnd::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Colorref(kFrameColor));
}

void CRateBaseWnd::resizeEvent(QResizeEvent*) {
  RecountColumns();
  LayoutChildren();
}

}  // namespace guidegrid
