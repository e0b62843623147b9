#include "viewer/lists/program_list_view.h"

#include "foundation/channel_table.h"
#include "interface/play_graph.h"
#include "viewer/lists/lists_context.h"

#include <QEvent>
#include <QHelpEvent>
#include <QToolTip>

#include <cstdio>

namespace {

constexpr int kPresetRole = Qt::UserRole;
constexpr int kTooltipLineCharacters = 14;

bool IsSet(const COleDateTime& t) { return static_cast<DATE>(t) != 0.0; }

void TimeParts(const COleDateTime& t, int& hour, int& minute) {
  if (t.GetStatus() != COleDateTime::valid) {
    hour = minute = -1;
    return;
  }
  hour = t.GetHour();
  minute = t.GetMinute();
  if (hour < 0 || minute < 0) hour = minute = -1;
}

}  // namespace

std::string FormatProgramLine(long presetNumber, const std::string& text) {
  // Right-aligned in two characters: " 5. ", "12. ".
  char head[32];
  std::snprintf(head, sizeof head, "%2ld. ", presetNumber);
  return head + text;
}

std::string ProgramTooltip(const ruvur::CProgramInfo& info) {
  const QString title = QString::fromStdString(info.GetText());
  QString out;
  for (qsizetype at = 0; at < title.size();) {
    qsizetype take = kTooltipLineCharacters;
    for (qsizetype i = at; i < at + kTooltipLineCharacters && i < title.size(); ++i)
      if (title.at(i).unicode() < 0x80) ++take;
    out += title.mid(at, take);
    out += QStringLiteral("\r\n");
    at += take;
  }
  if (IsSet(info.start) && IsSet(info.end)) {
    int sh = 0, sm = 0, eh = 0, em = 0;
    TimeParts(info.start, sh, sm);
    TimeParts(info.end, eh, em);
    char times[64];
    std::snprintf(times, sizeof times, "(%02d:%02d \xEF\xBD\x9E %02d:%02d)", sh, sm, eh, em);
    out += QString::fromUtf8(times);
  }
  return out.toStdString();
}

int NextRefreshDelayMs(int seconds) {
  int next = 61 - seconds;
  if (next > 60) next = 60;
  if (next < 1) next = 1;
  return next * 1000;
}

CProgramListView::CProgramListView(IListsContext* context, QWidget* parent, ProgramLookup lookup, Clock clock)
    : QListWidget(parent), context_(context), lookup_(std::move(lookup)), clock_(std::move(clock)) {
  if (!lookup_) {
    lookup_ = [](USHORT code, DATE now, ruvur::CProgramInfo& info) {
      ruvur::GetEPGStore()->FindProgramInfoAt(code, info, &now, nullptr);
    };
  }
  if (!clock_) clock_ = [] { return COleDateTime::GetCurrentTime(); };
  setSelectionMode(QAbstractItemView::SingleSelection);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setTextElideMode(Qt::ElideRight);
  setUniformItemSizes(true);
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, [this] { OnTimer(); });
  connect(this, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { ClickLine(row(item)); });
  if (context_ && (listening_ = context_->GetEventSource()) != nullptr) listening_->AddListener(this);
}

CProgramListView::~CProgramListView() {
  if (listening_) listening_->RemoveListener(this);
  StopRefresh();
}

bool CProgramListView::OnEvent(DWORD code, IEventSource*) {
  if (code == VE_ChannelChanged && selectedOnce_) SelectCurrentChannel();
  return true;
}

void CProgramListView::StartRefresh() { timer_.start(0); }
void CProgramListView::StopRefresh() { timer_.stop(); }

void CProgramListView::OnTimer() {
  Refresh();
  timer_.stop();
  timer_.start(NextRefreshDelayMs(clock_().GetSecond()));
}

void CProgramListView::Refresh() {
  cache_.clear();
  const int selected = currentItem() && currentItem()->isSelected() ? currentRow() : -1;
  const DATE now = static_cast<DATE>(clock_());
  CChannelTable* table = context_ ? context_->GetChannelTable() : nullptr;
  const std::vector<CStationRecord>* stations = table ? table->GetStations() : nullptr;
  const int n = stations ? static_cast<int>(stations->size()) : 0;
  for (int i = 0; i < n; ++i) {
    const CStationRecord& station = (*stations)[static_cast<std::size_t>(i)];
    ruvur::CProgramInfo info;
    lookup_(static_cast<USHORT>(station.ruvur_channel_code), now, info);
    std::string text;
    if (!IsSet(info.start) || !IsSet(info.end)) {
      text = FormatProgramLine(station.preset_number, station.station_name);
    } else {
      text = FormatProgramLine(station.preset_number, info.GetText());
      cache_[station.preset_number] = info;
    }
    QListWidgetItem* line = item(i);
    if (line && line->text().toStdString() == text && line->data(kPresetRole).toInt() == station.preset_number)
      continue;
    delete takeItem(i);
    auto* fresh = new QListWidgetItem(QString::fromStdString(text));
    fresh->setData(kPresetRole, station.preset_number);
    insertItem(i, fresh);
    ++rewritten_;
    if (i == selected && context_) context_->SetInfoText(text);
  }
  // Stations that left the table leave their lines.
  while (count() > n) delete takeItem(count() - 1);
  if (selected >= 0 && selected < count()) {
    setCurrentRow(selected, QItemSelectionModel::ClearAndSelect);
    scrollToItem(item(selected));
  }
  if (!selectedOnce_) {
    SelectCurrentChannel();
    selectedOnce_ = true;
  }
}

void CProgramListView::SelectCurrentChannel() {
  if (!context_) return;
  if (IPlayGraph* player = context_->GetPlayGraph(); player && player->State() != PS_Unknown) return;
  CChannelTable* table = context_->GetChannelTable();
  if (!table) return;
  int index = -1;
  const std::vector<CStationRecord>* stations = table->GetStations();
  if (table->GetCurrentIndex(&index) != 0 || !stations || index < 0 || index >= static_cast<int>(stations->size()))
    return;
  const long preset = (*stations)[static_cast<std::size_t>(index)].preset_number;
  for (int i = 0; i < count(); ++i) {
    QListWidgetItem* line = item(i);
    if (line->data(kPresetRole).toInt() == preset) {
      setCurrentRow(i, QItemSelectionModel::ClearAndSelect);
      scrollToItem(line);
      context_->SetInfoText(line->text().toStdString());
    } else {
      line->setSelected(false);
    }
  }
}

void CProgramListView::ClickLine(int row) {
  QListWidgetItem* line = item(row);
  if (!line || !context_ || context_->IsRecording()) return;
  if (CChannelTable* table = context_->GetChannelTable())
    table->SetChannel(kInputKindPreset, static_cast<DWORD>(line->data(kPresetRole).toInt()));
  context_->SetInfoText(line->text().toStdString());
}

QString CProgramListView::LineTooltip(int row) {
  QListWidgetItem* line = item(row);
  if (!line) return {};
  ruvur::CProgramInfo& info = cache_[line->data(kPresetRole).toInt()];  // an absent entry is made empty
  return QString::fromStdString(ProgramTooltip(info));
}

bool CProgramListView::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const QModelIndex at = indexAt(help->pos());
    if (at.isValid()) {
      QString tip = LineTooltip(at.row());
      tip.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
      QToolTip::showText(help->globalPos(), tip.trimmed(), viewport(), visualRect(at), 30000);
    } else {
      QToolTip::hideText();
    }
    return true;
  }
  return QListWidget::viewportEvent(event);
}

void CProgramListView::resizeEvent(QResizeEvent* event) {
  QListWidget::resizeEvent(event);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}
