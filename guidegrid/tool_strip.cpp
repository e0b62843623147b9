// The tool strip: date tabs, the genre filter box, the grid/search and video-area
// switches, the reload from the viewer's EPG store and the EPG download.
#include "guidegrid/guide_windows.h"

#include "guidefetch/guidefetch.h"
#include "platform/win/trace.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionTab>

#include <cstdio>

PEL_TRACE_CHANNEL(guidegrid);

namespace guidegrid {
namespace {
constexpr DWORD kStripColor = 0xE8E8E8;
}

// ---- date tabs ----

CDateTabCtrl::CDateTabCtrl(QWidget* parent) : QTabBar(parent) {
  setExpanding(false);
  setDrawBase(false);
  setUsesScrollButtons(true);
}

void CDateTabCtrl::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Colorref(kStripColor));
  const COleDateTime now = COleDateTime::GetCurrentTime();
  for (int i = 0; i < count(); ++i) {
    const QRect r = tabRect(i);
    const DWORD value = tabData(i).toUInt();
    const int month = static_cast<int>(value >> 16), day = static_cast<int>(value & 0xFFFF);
    const COleDateTime d(TabYear(now, month), month, day, 0, 0, 0);
    char text[64];
    std::snprintf(text, sizeof text, "%d/%d(%s)", month, day, WeekdayName(d.GetDayOfWeek()));
    QStyleOptionTab option;
    initStyleOption(&option, i);
    option.text.clear();
    style()->drawControl(QStyle::CE_TabBarTabShape, &option, &p, this);
    p.setPen(i == currentIndex() ? QColor(0xFF, 0, 0) : QColor(0, 0, 0));
    p.drawText(r.translated(0, 3), Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, QString::fromUtf8(text));
  }
}

// ---- the genre filter box ----

CCustomCBox::CCustomCBox(QWidget* parent) : QComboBox(parent) {}

void CCustomCBox::mousePressEvent(QMouseEvent* e) {
  pressed_ = 1;
  repaint();
  QComboBox::mousePressEvent(e);
}

void CCustomCBox::mouseReleaseEvent(QMouseEvent* e) {
  pressed_ = 0;
  repaint();
  QComboBox::mouseReleaseEvent(e);
}

void CCustomCBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect c = rect();
  p.fillRect(c, Qt::white);
  const int sw = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  const int pr = pressed_;
  // The arrow picture, stretched to the scroll-bar width.
  const QRect arrow(c.right() - sw - 2 + pr, (c.height() - 14) / 2 + pr, sw - pr, 14 - pr);
  p.fillRect(arrow, QColor(0x99, 0x66, 0x66));
  p.setPen(Qt::white);
  p.setBrush(Qt::white);
  const QPoint mid = arrow.center();
  const QPoint tri[3] = {mid + QPoint(-4, -2), mid + QPoint(4, -2), mid + QPoint(0, 3)};
  p.drawPolygon(tri, 3);
  QRect frame = c;
  for (int round = 0; round < 2; ++round) {
    p.setPen(Colorref(kStripColor));
    p.drawLine(frame.topLeft(), frame.topRight());
    p.drawLine(frame.topLeft(), frame.bottomLeft());
    p.drawLine(frame.bottomLeft(), frame.bottomRight());
    p.drawLine(frame.topRight(), frame.bottomRight());
    frame.adjust(1, 1, -1, -1);
  }
  if (currentIndex() >= 0 && !currentText().isEmpty()) {
    p.setPen(Qt::black);
    p.setFont(font());
    p.drawText(QRect(c.left() + 4 + pr, c.top() + pr, c.width() - 4 - (sw + 2), c.height()),
               Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, currentText());
  }
}

// ---- the strip ----

CToolWnd::CToolWnd(CGuideGridCtrl* ctrl) : QWidget(ctrl), ctrl_(ctrl) {
  tabs_ = new CDateTabCtrl(this);
  tabs_->setFont(ctrl->RegularFont3());
  genre_ = new CCustomCBox(this);
  genre_->setFont(ctrl->RegularFont2());
  genre_->setGeometry(30, 2, 100, 20);
  video_ = new CTwoStateBtn(this, QStringLiteral("▣"), QStringLiteral("□"), QSize(21, 17));
  search_ = new CTwoStateBtn(this, QStringLiteral("番組検索"), QStringLiteral("番組表"), QSize(80, 16));
  reload_ = new CReloadBtn(this, QSize(21, 17));
  download_ = new CBMBtn(this, QStringLiteral("EPG取得"), QSize(80, 16));
  connect(search_, &QAbstractButton::clicked, this, [this] { OnSearchButton(); });
  connect(video_, &QAbstractButton::clicked, this, [this] { OnVideoButton(); });
  connect(reload_, &QAbstractButton::clicked, this, [this] { OnReload(); });
  connect(download_, &QAbstractButton::clicked, this, [this] { OnDownload(); });
  connect(tabs_, &QTabBar::currentChanged, this, [this](int index) {
    if (filling_ || index < 0) return;
    ctrl_->ClearSelection();
    ctrl_->Grid()->SetGuideDate(tabs_->tabData(index).toUInt());
    ctrl_->Grid()->Rebuild();
  });
  connect(genre_, QOverload<int>::of(&QComboBox::activated), this, [this](int) { ApplyGenreFilter(); });
}

void CToolWnd::resizeEvent(QResizeEvent*) {
  const StripLayout l = ComputeStripLayout(width(), height());
  auto place = [](QWidget* w, const Rect& r) {
    w->setFixedSize(std::max(0, r.Width()), r.bottom - r.top);
    w->move(r.left, r.top);
  };
  tabs_->setGeometry(l.dateTabs.left, l.dateTabs.top, l.dateTabs.Width(), l.dateTabs.bottom - l.dateTabs.top);
  place(video_, l.video);
  place(reload_, l.reload);
  place(download_, l.download);
  place(search_, l.search);
  genre_->setGeometry(l.genreBox.left, 2, 100, std::min(20, height() - 2));
  genre_->setVisible(l.genreBoxShown);
}

void CToolWnd::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Colorref(kStripColor));
  // The logo at (2, 3), 17 by 15.
  p.setPen(QColor(0x66, 0x66, 0x66));
  p.setBrush(QColor(0x99, 0x66, 0x66));
  p.drawRoundedRect(QRect(2, 3, 16, 14), 3, 3);
  p.setPen(Qt::white);
  p.drawText(QRect(2, 3, 17, 15), Qt::AlignCenter, QStringLiteral("番"));
}

void CToolWnd::FillDateTabs() {
  filling_ = true;
  while (tabs_->count() > 0) tabs_->removeTab(0);
  const auto& dates = GuideData().Dates();
  if (dates.empty()) {
    tabs_->setEnabled(false);
    filling_ = false;
    return;
  }
  const guidegrid::DateTabs computed = ComputeDateTabs(COleDateTime::GetCurrentTime(), dates);
  for (const auto& [month, day] : computed.dates) {
    const int i = tabs_->addTab(QStringLiteral("□／□(曜)"));
    tabs_->setTabData(i, static_cast<uint>((month << 16) | day));
  }
  tabs_->setEnabled(true);
  tabs_->setCurrentIndex(computed.selected);
  filling_ = false;
  if (computed.selected >= 0) {
    ctrl_->Grid()->SetGuideDate(tabs_->tabData(computed.selected).toUInt());
    ctrl_->Grid()->Rebuild();
  }
}

void CToolWnd::FillGenreFilter() {
  genre_->clear();
  genre_->addItem(QStringLiteral("すべて"));
  for (const auto& e : GuideData().Genres().Entries())
    if (const char* name = GenreNameOfCode(e.code)) genre_->addItem(QString::fromUtf8(name));
  genre_->addItem(QStringLiteral("なし"));
  genre_->setEnabled(true);
  genre_->setCurrentIndex(0);
  ApplyGenreFilter();
}

void CToolWnd::ApplyGenreFilter() {
  const int position = genre_->currentIndex();
  const std::string name = position >= 1 && position <= 12 ? GenreFilterName(position) : "";
  ctrl_->Grid()->SetGenreFilter(FilterLetterOf(name));
  ctrl_->Grid()->Rebuild();
}

void CToolWnd::ReleaseSearch() {
  if (search_->State() == 1) OnSearchButton();
}

void CToolWnd::OnSearchButton() {
  search_->Toggle();
  if (search_->State() == 0) {
    ctrl_->ClearSelection();
    ctrl_->Search()->EmptyResults();
    ctrl_->ShowMainPane(1000);
    return;
  }
  ctrl_->Grid()->Grid()->ClearHighlight();
  ctrl_->ClearSelection();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  ctrl_->Stations().LoadStationSelection();
  ctrl_->Search()->FillSearchTrees();
  ctrl_->Search()->EmptyResults();
  ctrl_->ShowMainPane(1001);
  QApplication::restoreOverrideCursor();
}

void CToolWnd::OnVideoButton() {
  video_->Toggle();
  ctrl_->Layout(ctrl_->width(), ctrl_->height());
}

void CToolWnd::OnReload() {
  if (CComPtr<IGuideHost> host = QueryGuideHost())
    if (FAILED(host->ReloadEPG())) return;
  if (CurrentControl() != nullptr) CurrentControl()->ReloadGuide();
  reload_->SetMark(false);
}

void CToolWnd::OnDownload() {
  if (CComPtr<IGuideHost> host = QueryGuideHost()) {
    if (FAILED(host->ReloadEPG())) return;
    const char* cache = nullptr;
    const char* key = nullptr;
    host->GetCacheFolder(&cache);
    host->GetRegistryKey(&key);
    const std::string cacheCopy = cache ? cache : "", keyCopy = key ? key : "";
    // The downloader's answer is not used: the guide is reloaded whatever it did.
    (void)OpenGuideFetchDlg(reinterpret_cast<HWND>(this), cacheCopy.c_str(), keyCopy.c_str());
    // Without a reservation manager there is nobody to tell; the guide still reloads.
    if (ctrl_->Scheduler().HasScheduler() && FAILED(ctrl_->Scheduler().ReloadKeywords())) {
      PEL_TRACE(guidegrid, "the reservation manager did not reload after the download");
      return;
    }
    reload_->SetMark(false);
  }
  OnReload();
  genre_->update();
}

}  // namespace guidegrid
