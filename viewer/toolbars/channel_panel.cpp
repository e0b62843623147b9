#include "viewer/toolbars/channel_panel.h"

#include "viewer/toolbars/toolbar_table.h"

#include "foundation/channel_table.h"
#include "interface/app_controller.h"
#include "platform/win/trace.h"

#include <QFontMetrics>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cstdio>

PEL_TRACE_CHANNEL(channelpanel);

namespace {
// The room the play time takes while playing (its widest text).
constexpr const char* kPlayTimeSample = "00:00:00/00:00:00";
constexpr int kIconLeft = 15;
}  // namespace

std::string StationMenuText(const CStationRecord& station) {
  char text[256 + 32];
  if (station.inputKind == kInputKindTV || station.inputKind == kInputKindFM) {
    std::snprintf(text, sizeof text, "%d %s", station.preset_number, station.station_name.c_str());
  } else {
    char letter = ' ';
    switch (station.inputKind) {
      case kInputKindNone: letter = 'U'; break;
      case kInputKindPreset: letter = 'P'; break;
      case kInputKindCATV: letter = 'C'; break;
      case kInputKindVideo: letter = 'V'; break;
      case kInputKindSVideo: letter = 'S'; break;
      default: break;
    }
    std::snprintf(text, sizeof text, "%c%u %s", letter, static_cast<unsigned>(station.channel_number),
                  station.station_name.c_str());
  }
  return text;
}

int PanelIconIndex(bool playing, const CChannelTable* table) {
  if (playing) return kIconPlayback;
  const std::vector<CStationRecord>* stations = table ? table->GetStations() : nullptr;
  if (!stations || stations->empty()) return kIconTV;
  int index = -1;
  if (table->GetCurrentIndex(&index) == 0 && index >= 0 && index < static_cast<int>(stations->size()) &&
      (*stations)[index].IsRadio())
    return kIconRadio;
  return stations->back().IsRadio() ? kIconTVWithRadio : kIconTV;
}

void MarqueeState::Restart(int textWidth, int roomWidth) {
  startTimer = scrollTimer = false;
  offset = 0;
  scrolling = false;
  if (textWidth > roomWidth) {
    startTimer = true;
    offset = 1;
    scrolling = true;
  }
}

void MarqueeState::OnStartTimer() {
  startTimer = false;
  scrollTimer = true;
}

void MarqueeState::OnScrollTick(int period) {
  if (offset == 0 && scrolling) {
    startTimer = scrollTimer = false;
    return;
  }
  offset = period > 0 ? (offset + 1) % period : 0;
}

int MarqueePeriod(int textWidth, int roomWidth) { return std::max(textWidth + 30, roomWidth); }

CChannelPanel::CChannelPanel(IAppController* controller, PlayTimeModel* model, SkinImageLoader loader,
                             QWidget* parent)
    : QWidget(parent), m_controller(controller), m_model(model), m_loader(std::move(loader)) {
  m_font.setFamilies({QStringLiteral("MS UI Gothic"), QStringLiteral("IPAGothic"), QStringLiteral("IPAPGothic")});
  m_font.setPixelSize(12);
  m_font.setWeight(QFont::DemiBold);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setCursor(Qt::ArrowCursor);
  m_startTimer.setInterval(kMarqueeStartMs);
  m_scrollTimer.setInterval(kMarqueeTickMs);
  connect(&m_startTimer, &QTimer::timeout, this, &CChannelPanel::StartTimerFired);
  connect(&m_scrollTimer, &QTimer::timeout, this, &CChannelPanel::ScrollTimerFired);
  ReloadSkin();
}

CChannelPanel::~CChannelPanel() {
  if (m_model) m_model->RemoveView(this);
}

IAppController* CChannelPanel::Controller() const { return m_controller ? m_controller : GetAppController(); }

bool CChannelPanel::Playing() const {
  IAppController* controller = Controller();
  IPlayGraph* player = controller ? controller->GetPlayGraph() : nullptr;
  return player && player->State() != PS_Unknown;
}

int CChannelPanel::IconIndex() const {
  IAppController* controller = Controller();
  return PanelIconIndex(Playing(), controller ? controller->GetChannelTable() : nullptr);
}

void CChannelPanel::ReloadSkin(SkinImageLoader loader, QColor textColor) {
  if (loader) m_loader = std::move(loader);
  m_background = m_loader ? m_loader(kPanelBackground) : QImage();
  m_icons = CutFrames(m_loader ? m_loader(kPanelIcons) : QImage(), 4);
  if (m_background.isNull()) PEL_TRACE(channelpanel, "skin has no panel background %d", kPanelBackground);
  if (m_icons.empty()) PEL_TRACE(channelpanel, "skin has no panel icons %d", kPanelIcons);
  if (textColor.isValid()) m_color = textColor;
  if (!m_background.isNull()) setFixedSize(m_background.size());
  update();
}

int CChannelPanel::TextWidth() const { return QFontMetrics(m_font).horizontalAdvance(m_text); }

void CChannelPanel::UpdateText() {
  const bool playing = Playing();
  const int iconWidth = m_icons.empty() ? 0 : m_icons.front().width();
  QRect r = rect();
  r.setLeft(iconWidth + 23);
  const int right = playing ? width() - 34 - QFontMetrics(m_font).horizontalAdvance(QLatin1String(kPlayTimeSample))
                            : width() - 30;
  r.setRight(right - 1);
  m_textRect = r;

  QString text;
  IAppController* controller = Controller();
  if (playing) {
    text = QString::fromStdString(controller->GetPlayGraph()->GetTitle());
  } else if (CChannelTable* table = controller ? controller->GetChannelTable() : nullptr) {
    int index = -1;
    const std::vector<CStationRecord>* stations = table->GetStations();
    if (table->GetCurrentIndex(&index) == 0 && stations && index >= 0 && index < static_cast<int>(stations->size()))
      text = QString::fromStdString(StationMenuText((*stations)[index]));
  }
  SetText(text);
}

void CChannelPanel::SetText(const QString& text) {
  m_text = text;
  if (m_text.size() > kPanelTextMax) {
    int cut = kPanelTextMax;
    if (m_text.at(cut - 1).isHighSurrogate()) --cut;
    m_text.truncate(cut);
  }
  m_marquee.Restart(TextWidth(), m_textRect.width());
  SyncTimers();
  update();
}

void CChannelPanel::SyncTimers() {
  if (m_marquee.startTimer != m_startTimer.isActive()) m_marquee.startTimer ? m_startTimer.start() : m_startTimer.stop();
  if (m_marquee.scrollTimer != m_scrollTimer.isActive())
    m_marquee.scrollTimer ? m_scrollTimer.start() : m_scrollTimer.stop();
}

void CChannelPanel::StartTimerFired() {
  m_marquee.OnStartTimer();
  SyncTimers();
}

void CChannelPanel::ScrollTimerFired() {
  const QRect room = m_textRect.isEmpty() ? rect() : m_textRect;
  m_marquee.OnScrollTick(MarqueePeriod(TextWidth(), room.width()));
  SyncTimers();
  update(m_marquee.scrollTimer ? m_textRect : rect());
}

void CChannelPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(m_font);
  painter.setPen(m_color);
  if (m_background.isNull())
    painter.fillRect(rect(), palette().base());
  else
    painter.drawImage(0, 0, m_background);
  const int icon = IconIndex();
  if (icon < static_cast<int>(m_icons.size())) {
    const QImage& image = m_icons[icon];
    painter.drawImage(kIconLeft, (height() - image.height()) / 2, image);
  }
  if (Playing() && m_model) {
    const QRect timeRect(QPoint(m_textRect.right() + 1, 0), QPoint(width() - 30 - 1, height() - 1));
    painter.drawText(timeRect, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine,
                     QString::fromStdString(m_model->FormatTime()));
  }
  const QRect room = m_textRect.isEmpty() ? rect() : m_textRect;
  painter.setClipRect(room);
  const int textWidth = TextWidth();
  const int period = MarqueePeriod(textWidth, room.width());
  const int offset = period > 0 ? m_marquee.offset % period : 0;
  const QRect first(room.left() - offset, room.top(), std::max(textWidth, room.width()), room.height());
  const QString shown = m_marquee.scrollTimer ? m_text : QFontMetrics(m_font).elidedText(m_text, Qt::ElideRight, room.width());
  painter.drawText(first, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
  painter.drawText(first.translated(period, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_text);
}

void CChannelPanel::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const int x = event->position().toPoint().x();
  if (x >= (m_background.isNull() ? width() : m_background.width())) return;
  if (!m_menu || m_menu->actions().isEmpty()) return;
  QPoint at = mapToGlobal(QPoint(7, height()));
  at.setX(std::max(0, at.x()));
  m_menu->popup(at);
}
