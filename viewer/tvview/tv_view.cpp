#include "viewer/tvview/tv_view.h"

#include "foundation/channel_table.h"
#include "foundation/guide_host.h"
#include "interface/play_graph.h"
#include "interface/recorder_control.h"
#include "interface/settings.h"
#include "platform/win/paths.h"
#include "platform/win/trace.h"
#include "viewer/app/message_box.h"
#include "viewer/tvview/osd_host.h"
#include "viewer/tvview/tv_view_site.h"

#include <QApplication>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>

#include <algorithm>
#include <cstdio>

PEL_TRACE_CHANNEL(tvview);

namespace {

constexpr int kSystemEdge = 2;         // the system edge width
constexpr int kSystemSizeFrame = 4;    // the system sizing-frame width
constexpr int kInfoBarHeight = 16;

// "r,g,b" of the GUI settings; anything else reads as black.
QColor ParseColor(const std::string& text) {
  int r = 0, g = 0, b = 0;
  if (std::sscanf(text.c_str(), "%d,%d,%d", &r, &g, &b) != 3) return QColor(0, 0, 0);
  return QColor(std::clamp(r, 0, 255), std::clamp(g, 0, 255), std::clamp(b, 0, 255));
}

bool ReadLayoutDword(const std::string& key, const char* name, DWORD& value) {
  return ReadRegDWORD(HKEY_CURRENT_USER, key.c_str(), name, value);
}

void WriteLayoutDword(const std::string& key, const char* name, DWORD value) {
  HKEY k = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr) !=
      ERROR_SUCCESS) {
    PEL_TRACE(tvview, "layout key %s not created", key.c_str());
    return;
  }
  if (RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) != ERROR_SUCCESS)
    PEL_TRACE(tvview, "layout value %s not written", name);
  RegCloseKey(k);
}

}  // namespace

// ---- splitter geometry -------------------------------------------------------------------

int ClampSplitPosition(const SplitGeometry& g, int position) {
  if (position == -1) position = (g.total - g.bar) / 2;
  const int lo = g.minPane + g.edge;
  const int hi = g.total - g.bar - g.minPane - g.edge;
  if (hi < lo) return std::max(0, lo);
  return std::clamp(position, lo, hi);
}

int SplitKeptValue(const SplitGeometry& g, int style, int position) {
  if (style & kSplitKeepSecond) return g.total - g.bar - g.edge - position;
  const int span = g.total - g.bar - g.edge;
  if (span <= 0) return 5000;
  return static_cast<int>((static_cast<long long>(position) * 10000 + span / 2) / span);
}

int SplitPositionFromKept(const SplitGeometry& g, int style, int kept) {
  if (style & kSplitKeepSecond) return g.total - g.bar - g.edge - kept;
  const int span = g.total - g.bar - g.edge;
  return static_cast<int>((static_cast<long long>(kept) * span + 5000) / 10000);
}

// ---- CViewSplitter -----------------------------------------------------------------------

CViewSplitter::CViewSplitter(Qt::Orientation orientation, QWidget* parent) : QWidget(parent), orientation_(orientation) {
  bar_ = kSystemSizeFrame;
  minPane_ = 2 * kSystemEdge;
  setCursor(orientation == Qt::Horizontal ? Qt::SizeHorCursor : Qt::SizeVerCursor);
}

void CViewSplitter::SetPanes(QWidget* first, QWidget* second) {
  first_ = first;
  second_ = second;
  for (QWidget* w : {first, second})
    if (w) {
      w->setParent(this);
      w->setCursor(Qt::ArrowCursor);
    }
  Relayout();
}

void CViewSplitter::SetPane(int index, QWidget* pane) {
  if (index == 0) first_ = pane;
  else second_ = pane;
  if (pane) {
    if (pane->parentWidget() != this) pane->setParent(this);
    pane->setCursor(Qt::ArrowCursor);
  }
  Relayout();
}

void CViewSplitter::SetBarWidth(int width) {
  bar_ = std::max(0, width);
  Relayout();
}

SplitGeometry CViewSplitter::Geometry() const {
  SplitGeometry g;
  g.total = orientation_ == Qt::Horizontal ? width() : height();
  g.bar = bar_;
  g.edge = 0;
  g.minPane = minPane_;
  return g;
}

void CViewSplitter::SetSplitterPos(int position) {
  const SplitGeometry g = Geometry();
  position_ = ClampSplitPosition(g, position);
  kept_ = SplitKeptValue(g, style_, position_);
  keptSet_ = true;
  if (onKeptChanged) onKeptChanged(kept_);
  Relayout();
}

void CViewSplitter::SetKeptValue(int kept) {
  kept_ = kept;
  keptSet_ = true;
  if (onKeptChanged) onKeptChanged(kept_);
  Relayout();
}

void CViewSplitter::SetSinglePaneMode(int mode) {
  single_ = mode == 0 || mode == 1 ? mode : -1;
  Relayout();
}

QRect CViewSplitter::BarRect() const {
  if (single_ != -1 || position_ < 0) return {};
  return orientation_ == Qt::Horizontal ? QRect(position_, 0, bar_, height()) : QRect(0, position_, width(), bar_);
}

void CViewSplitter::Relayout() {
  const SplitGeometry g = Geometry();
  if (g.total <= 0) return;
  if (keptSet_) position_ = ClampSplitPosition(g, SplitPositionFromKept(g, style_, kept_));
  else position_ = ClampSplitPosition(g, position_);
  if (single_ != -1) {
    QWidget* shown = single_ == 0 ? first_.data() : second_.data();
    QWidget* hidden = single_ == 0 ? second_.data() : first_.data();
    if (hidden) hidden->hide();
    if (shown) {
      shown->setGeometry(rect());
      shown->show();
    }
    update();
    return;
  }
  QRect a, b;
  if (orientation_ == Qt::Horizontal) {
    a = QRect(0, 0, position_, height());
    b = QRect(position_ + bar_, 0, width() - position_ - bar_, height());
  } else {
    a = QRect(0, 0, width(), position_);
    b = QRect(0, position_ + bar_, width(), height() - position_ - bar_);
  }
  if (first_) {
    first_->setGeometry(a);
    first_->show();
  }
  if (second_) {
    second_->setGeometry(b);
    second_->show();
  }
  update();
}

void CViewSplitter::resizeEvent(QResizeEvent*) {
  if (!keptSet_ && position_ >= 0) {
    kept_ = SplitKeptValue(Geometry(), style_, position_);
    keptSet_ = true;
    if (onKeptChanged) onKeptChanged(kept_);
  }
  Relayout();
}

void CViewSplitter::paintEvent(QPaintEvent*) {
  const QRect r = BarRect();
  if (!r.isEmpty()) QPainter(this).fillRect(r, barColor_);
}

void CViewSplitter::mousePressEvent(QMouseEvent* e) {
  if ((style_ & kSplitNoDrag) || e->button() != Qt::LeftButton || !BarRect().contains(e->position().toPoint())) return;
  dragOffset_ = Along(e->position().toPoint()) - position_;
}

void CViewSplitter::mouseMoveEvent(QMouseEvent* e) {
  if (dragOffset_ < 0) return;
  SetSplitterPos(Along(e->position().toPoint()) - dragOffset_);  // full drag: the panes follow
}

void CViewSplitter::mouseReleaseEvent(QMouseEvent*) { dragOffset_ = -1; }

void CViewSplitter::mouseDoubleClickEvent(QMouseEvent* e) {
  if (!(style_ & kSplitNoDrag) && BarRect().contains(e->position().toPoint())) SetSplitterPos(-1);
}

// ---- CTitledPane -------------------------------------------------------------------------

CTitledPane::CTitledPane(QWidget* parent) : QWidget(parent) {}

void CTitledPane::SetClient(QWidget* client) {
  client_ = client;
  if (client) client->setParent(this);
  resizeEvent(nullptr);
}

void CTitledPane::SetTitle(const QString& title) {
  title_ = title.left(79);
  resizeEvent(nullptr);
  update();
}

void CTitledPane::SetHeaderHeight(int height) {
  header_ = std::max(0, height);
  resizeEvent(nullptr);
}

void CTitledPane::SetColors(const QColor& back, const QColor& text) {
  back_ = back;
  text_ = text;
  update();
}

void CTitledPane::resizeEvent(QResizeEvent*) {
  if (client_) {
    client_->setGeometry(0, header_, width(), std::max(0, height() - header_));
    client_->show();
  }
}

void CTitledPane::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect head(0, 0, width(), header_);
  p.fillRect(head, back_);
  p.setPen(text_);
  const QRect inset = head.adjusted(4, 4, -4, -4);
  p.drawText(inset, Qt::AlignCenter | Qt::TextSingleLine,
             p.fontMetrics().elidedText(title_, Qt::ElideRight, inset.width()));
}

// ---- CMarqueeBar -------------------------------------------------------------------------

CMarqueeBar::CMarqueeBar(QWidget* parent) : QWidget(parent) {
  QFont f(QStringLiteral("IPAGothic"));
  f.setPixelSize(12);
  f.setWeight(QFont::DemiBold);
  setFont(f);
  timer_.setInterval(10);
  connect(&timer_, &QTimer::timeout, this, &CMarqueeBar::Step);
}

void CMarqueeBar::SetText(const QString& text) {
  timer_.stop();
  offset_ = 0;
  text_ = text.left(1023);
  setToolTip(text_);
  if (!text_.isEmpty()) timer_.start();
  update();
}

void CMarqueeBar::Step() {
  ++offset_;
  update();
}

void CMarqueeBar::paintEvent(QPaintEvent*) {
  QPixmap off(size());
  off.fill(back_);
  {
    QPainter p(&off);
    p.setFont(font());
    p.setPen(Qt::white);
    const int textWidth = p.fontMetrics().horizontalAdvance(text_);
    const int period = std::max(textWidth + 30, width());
    const int x = -(period > 0 ? offset_ % period : 0);
    const QRect r(0, 0, width(), height());
    p.setClipRect(r);
    p.drawText(QRect(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::TextSingleLine, text_);
    p.drawText(QRect(x + period, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::TextSingleLine, text_);
  }
  QPainter(this).drawPixmap(0, 0, off);
}

// ---- CLogoView ---------------------------------------------------------------------------

CLogoView::CLogoView(ITVViewSite* site, QWidget* parent) : QWidget(parent), site_(site) {
  setObjectName(QStringLiteral("Logo"));
}

void CLogoView::resizeEvent(QResizeEvent*) { cache_ = QImage(); }

void CLogoView::paintEvent(QPaintEvent*) {
  if (cache_.size() != size()) {
    cache_ = QImage(size(), QImage::Format_ARGB32_Premultiplied);
    QPainter p(&cache_);
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, QColor(0x10, 0x18, 0x30));
    g.setColorAt(1, QColor(0x02, 0x04, 0x0A));
    p.fillRect(cache_.rect(), g);
    QFont f(QStringLiteral("IPAGothic"));
    f.setPixelSize(std::max(12, height() / 8));
    f.setBold(true);
    p.setFont(f);
    p.setPen(QColor(0xC0, 0xD8, 0xFF));
    p.drawText(cache_.rect(), Qt::AlignCenter, QString::fromUtf8(GetProductDisplayName()));
    f.setPixelSize(std::max(10, height() / 20));
    f.setBold(false);
    p.setFont(f);
    p.setPen(QColor(0xFF, 0x50, 0x50));
    p.drawText(cache_.rect().adjusted(0, height() / 4, 0, 0), Qt::AlignCenter, QStringLiteral("● 録画中"));
  }
  QPainter(this).drawImage(0, 0, cache_);
}

void CLogoView::mousePressEvent(QMouseEvent* e) {
  IAppController* c = site_ ? site_->Controller() : nullptr;
  const int mode = c ? c->GetDisplayMode() : DM_TV;
  if (e->button() == Qt::LeftButton && (mode == DM_TV || mode == DM_MiniTV) && site_)
    site_->StartWindowDrag(e->globalPosition().toPoint());
}

void CLogoView::mouseReleaseEvent(QMouseEvent* e) {
  IAppController* c = site_ ? site_->Controller() : nullptr;
  const int mode = c ? c->GetDisplayMode() : DM_TV;
  if (e->button() == Qt::RightButton && mode != DM_Guide && site_) site_->OpenContextMenu(e->globalPosition().toPoint());
}

// ---- CTVView -----------------------------------------------------------------------------

std::string CTVView::LayoutKey(int viewMode, int slot) {
  std::string key = pel::reg::kGeneralKey;
  if (viewMode == kViewModeSeveral) key += std::to_string(slot);
  return key;
}

CTVView::CTVView(ITVViewSite* site) : site_(site) {
  IAppController* c = site_ ? site_->Controller() : nullptr;
  layoutKey_ = LayoutKey(c ? c->GetViewMode() : kViewModeSingle, c ? c->GetSharedStateSlot() : 0);
  DWORD v = 0;
  if (ReadLayoutDword(layoutKey_, pel::reg::kLastTvSplitterPos.prefix, v))
    lastSplitterPos_ = static_cast<int>(v);
  if (ReadLayoutDword(layoutKey_, pel::reg::kShowTvProgramList.prefix, v))
    showProgramList_ = v != 0;
  if (ReadLayoutDword(layoutKey_, pel::reg::kShowInfoBar.prefix, v)) showInfoBar_ = v != 0;
  const CSettings& s = GetSettings();
  barColor_ = ParseColor(s.tvSplitterBarColor);
  paneHeight_ = s.tvProgramListPaneHeight;
  paneTitle_ = QString::fromUtf8(s.tvProgramListPaneTitle.c_str()).left(79);
  paneBack_ = ParseColor(s.tvProgramListPaneBackColor);
  paneText_ = ParseColor(s.tvProgramListPaneTextColor);
  listBack_ = ParseColor(s.tvProgramListBackColor);
  listText_ = ParseColor(s.tvProgramListTextColor);
  if (auto* src = dynamic_cast<IEventSource*>(c)) {
    src->AddListener(this);
    listening_ = true;
  }
}

CTVView::~CTVView() {
  SaveLayout();
  DestroyChildren();
}

void CTVView::SaveLayout() {
  WriteLayoutDword(layoutKey_, pel::reg::kLastTvSplitterPos.prefix,
                   static_cast<DWORD>(lastSplitterPos_));
  WriteLayoutDword(layoutKey_, pel::reg::kShowTvProgramList.prefix, showProgramList_ ? 1 : 0);
  WriteLayoutDword(layoutKey_, pel::reg::kShowInfoBar.prefix, showInfoBar_ ? 1 : 0);
}

bool CTVView::Create(QWidget* parent, int part) {
  parent_ = parent;
  switch (part) {
    case 1:
      CreateTV(parent);
      return outer_ != nullptr;
    case 2:
      if (!videoList_) {
        videoList_ = new QWidget(parent);
        videoList_->setObjectName(QStringLiteral("VideoListHost"));
        videoList_->hide();
      }
      return true;
    case 3: return CreateGuideHost(parent) != nullptr;
    default: return false;
  }
}

void CTVView::CreateTV(QWidget* parent) {
  if (outer_) return;
  outer_ = new CViewSplitter(Qt::Vertical, parent);
  info_ = new CMarqueeBar(outer_);
  info_->SetBackColor(paneBack_);
  inner_ = new CViewSplitter(Qt::Horizontal, outer_);
  outer_->SetExtendedStyle(kSplitKeepSecond | kSplitNoDrag);
  outer_->SetBarWidth(1);
  outer_->SetBarColor(barColor_);
  outer_->SetPanes(inner_, info_);
  pane_ = new CTitledPane(inner_);
  pane_->SetHeaderHeight(paneHeight_);
  pane_->SetColors(paneBack_, paneText_);
  if (!list_) {
    auto* list = new QListWidget(pane_);
    list->setObjectName(QStringLiteral("PrgTitles"));
    QPalette pal = list->palette();
    pal.setColor(QPalette::Base, listBack_);
    pal.setColor(QPalette::Text, listText_);
    list->setPalette(pal);
    list_ = list;
  }
  pane_->SetClient(list_);
  pane_->SetTitle(paneTitle_);
  osd_ = new COSDHost(site_, inner_);
  inner_->SetExtendedStyle(kSplitKeepSecond);
  inner_->SetBarColor(barColor_);
  inner_->onKeptChanged = [this](int kept) { lastSplitterPos_ = kept; };
  inner_->SetPanes(osd_, pane_);
  logo_ = new CLogoView(site_, inner_);
  logo_->hide();
  if (QWidget* p = parent) outer_->setGeometry(p->rect());
  // The bottom pane keeps 16 pixels, the right pane its remembered width.
  outer_->SetKeptValue(kInfoBarHeight);
  inner_->SetKeptValue(lastSplitterPos_ & 0xFFFF);
  IAppController* c = site_ ? site_->Controller() : nullptr;
  if (c && c->GetViewMode() == kViewModeSeveral) ShowLogo(RecordingRuns());
  ShowInfoBar(showInfoBar_ ? -1 : 0);
  ShowProgramList(showProgramList_ ? -1 : 0);
  outer_->show();
  current_ = outer_;
}

CGuideHostWindow* CTVView::CreateGuideHost(QWidget* parent) {
  if (guide_) return guide_;
  auto* guide = new CGuideHostWindow(parent);
  if (!guide->Control()) {
    delete guide;
    if (FAILED(LaunchZenvo(parent, QStringLiteral("-browse")))) PEL_TRACE(tvview, "the EPG browser did not start");
    return nullptr;
  }
  guide->hide();
  guide_ = guide;
  return guide;
}

bool CTVView::PlaybackActive() {
  IAppController* c = site_ ? site_->Controller() : nullptr;
  IPlayGraph* p = c ? c->GetPlayGraph() : nullptr;
  return p && p->State() != PS_Unknown;
}

bool CTVView::RecordingRuns() {
  IAppController* c = site_ ? site_->Controller() : nullptr;
  IRecorderControl* r = c ? c->GetRecorder() : nullptr;
  bool recording = false;
  if (r) r->IsRecording(&recording, nullptr);
  return recording;
}

QWidget* CTVView::ShowMode(int mode) {
  IAppController* c = site_ ? site_->Controller() : nullptr;
  IRecorderControl* r = c ? c->GetRecorder() : nullptr;
  const bool playing = PlaybackActive();
  if ((mode == 1 || mode == 3) && !playing && r) {
    if (r->GetVideoOwner()) r->StopGraph();
    if (mode == 3 || r->GetDeviceStatus() == 0) r->StartPreview(c->GetViewMode() != kViewModeSeveral, nullptr);
  }
  switch (mode) {
    case 1:
      if (outer_) {
        outer_->show();
        if (parent_) outer_->setGeometry(parent_->rect());
      }
      if (videoList_) videoList_->hide();
      if (guide_) guide_->hide();
      current_ = outer_.data();
      break;
    case 2:
      if (outer_) outer_->hide();
      if (videoList_) videoList_->show();
      if (guide_) guide_->hide();
      current_ = videoList_.data();
      break;
    case 3:
      if (!guide_ && parent_) CreateGuideHost(parent_);
      if (videoList_) videoList_->hide();
      if (guide_) guide_->show();
      if (outer_) {
        outer_->show();
        outer_->setGeometry(guideRect_);
        outer_->raise();
        outer_->update();
      }
      current_ = guide_.data();
      break;
    default: break;
  }
  if (!playing && r) r->LayoutVideo();
  return current_;
}

long CTVView::MoveGuideWindow(long left, long top, long right, long bottom) {
  if (left == -1 && top == -1 && right == -1 && bottom == -1) {
    if (outer_) outer_->hide();
    return 0;
  }
  if (left != 0 || top != 0 || right != 0 || bottom != 0 || left == -1) {
    QPoint tl(static_cast<int>(left), static_cast<int>(top));
    if (parent_) tl = parent_->mapFromGlobal(tl);
    const int h = static_cast<int>(bottom - top);
    guideRect_ = QRect(tl.x(), 9 + (site_ ? site_->ControlBarHeight() : 0), static_cast<int>(right - left), h);
  }
  if (outer_) {
    outer_->show();
    outer_->setGeometry(guideRect_);
    outer_->raise();
    outer_->update();
  }
  IAppController* c = site_ ? site_->Controller() : nullptr;
  IPlayGraph* p = c ? c->GetPlayGraph() : nullptr;
  if (p && p->State() != PS_Unknown) return p->State();
  if (IRecorderControl* r = c ? c->GetRecorder() : nullptr) r->LayoutVideo();
  return 0;
}

void CTVView::ShowProgramList(int state) {
  if (inner_) inner_->SetSinglePaneMode(state);
  if (state == -1) showProgramList_ = true;
}

void CTVView::ShowInfoBar(int state) {
  if (outer_) outer_->SetSinglePaneMode(state);
  if (state == -1) showInfoBar_ = true;
}

void CTVView::SetInfoText(const QString& text) {
  if (info_) info_->SetText(text);
}

void CTVView::ShowLogo(bool show) {
  if (!inner_ || !osd_ || !logo_) return;
  logoShown_ = show;
  QWidget* shown = show ? static_cast<QWidget*>(logo_.data()) : osd_.data();
  QWidget* hidden = show ? static_cast<QWidget*>(osd_.data()) : logo_.data();
  hidden->hide();
  inner_->SetPane(0, shown);
  shown->show();
}

void CTVView::ChangeResource() {
  if (guide_) guide_->ChangeResource();
  // The video-list host re-reads the skin through its SetPalette slot when it has one.
  if (videoList_ && videoList_->metaObject()->indexOfMethod("SetPalette()") >= 0)
    QMetaObject::invokeMethod(videoList_, "SetPalette", Qt::DirectConnection);
}

void CTVView::SetProgramListView(QWidget* view) {
  if (!view) return;
  if (list_ && list_ != view) list_->deleteLater();
  list_ = view;
  if (pane_) pane_->SetClient(view);
}

void CTVView::SetVideoListHost(QWidget* host) {
  if (!host) return;
  if (videoList_ && videoList_ != host) videoList_->deleteLater();
  videoList_ = host;
  host->hide();
}

bool CTVView::OnEvent(DWORD code, IEventSource*) {
  IAppController* c = site_ ? site_->Controller() : nullptr;
  if (!c || c->GetViewMode() != kViewModeSeveral) return true;
  if (code == VE_RecordingChanged && !PlaybackActive()) ShowLogo(RecordingRuns());
  if (code == VE_PlayStateChanged && RecordingRuns()) {
    IPlayGraph* p = c->GetPlayGraph();
    const int state = p ? static_cast<int>(p->State()) : 0;
    if (state == PS_Play) ShowLogo(false);
    else if (state == PS_Unknown) ShowLogo(true);
  }
  return true;
}

void CTVView::DestroyChildren() {
  if (listening_) {
    if (auto* src = dynamic_cast<IEventSource*>(site_ ? site_->Controller() : nullptr)) src->RemoveListener(this);
    listening_ = false;
  }
  if (inner_) inner_->onKeptChanged = nullptr;
  delete list_.data();
  delete pane_.data();
  delete osd_.data();
  delete logo_.data();
  delete inner_.data();
  delete info_.data();
  delete outer_.data();
  delete videoList_.data();
  delete guide_.data();
}

HRESULT CTVView::LaunchZenvo(QWidget* owner, const QString& arguments) {
  std::string install;
  GetInstallPath(install);
  const QString program = QString::fromStdString(pel::PathJoin(install, "Zenvo.exe"));
  const bool started = QFileInfo(program).isExecutable() &&
                       QProcess::startDetached(program, QProcess::splitCommand(arguments));
  if (started) return S_OK;
  if (owner) ShowViewerMessage(GetProductDisplayName(), "起動に失敗しました");
  return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}
