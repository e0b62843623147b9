#include "scheduler/ui/reservation_page.h"

#include "platform/win/product_registry.h"
#include "scheduler/scheduler_db.h"
#include "scheduler/ui/in_place_combo.h"
#include "platform/win/codepage.h"
#include "scheduler/ui/list_marks.h"
#include "platform/win/registry.h"

#include <QApplication>
#include <QComboBox>
#include <QScrollBar>
#include <QDateEdit>
#include <QDateTime>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTimeEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace quillon {

namespace {

constexpr int kRowRole = Qt::UserRole + 1;   // index into the page's row table
constexpr int kMarkRole = Qt::UserRole + 2;  // conflict mark 0, 1, 2
int g_sortColumn = 3;                        // remembered between openings of the sheet

const char* const kQualities[] = {"高画質", "標準", "長時間", "DVD", "ユーザ設定１", "ユーザ設定２", "ユーザ設定３"};

QDateTime Local(Time t) { return QDateTime::fromSecsSinceEpoch(t); }

std::tm LocalTm(Time t) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm;
}

QString Strf(const char* fmt, Time t) {
  std::tm tm = LocalTm(t);
  char buf[64];
  const size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
  return QString::fromUtf8(buf, static_cast<qsizetype>(n));
}

QString PriorityText(int kind) {
  switch (kind) {
    case RK_ManualHigh: return QStringLiteral("高");
    case RK_Manual: return QStringLiteral("中");
    case RK_ManualLow: return QStringLiteral("低");
    default: return {};
  }
}

int RepeatImage(std::uint32_t mask) {
  switch (mask) {
    case 0: return 0;
    case 15: return 5;
    case 31: return 6;
    case 63: return 7;
    case 127: return 8;
    default: return 4;
  }
}

int InputKindOfWord(std::uint32_t word) { return static_cast<int>((word >> 16) & 0xFF); }

int SecondsOfDay(const std::tm& tm) { return tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec; }

}  // namespace

std::uint32_t MaxCaptureRate(int quality) {
  pel::CUniqueHKey setting;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, pel::reg::kSettingKey, 0, KEY_READ, setting.put()) !=
      ERROR_SUCCESS)
    return 0;
  std::uint32_t best = 0;
  for (DWORD i = 0;; ++i) {
    char name[256];
    DWORD len = sizeof name;
    if (RegEnumKeyExA(setting.get(), i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    char sub[300];
    std::snprintf(sub, sizeof sub, "%s\\Capture\\%02d", name, quality);
    pel::CUniqueHKey capture;
    if (RegOpenKeyExA(setting.get(), sub, 0, KEY_READ, capture.put()) != ERROR_SUCCESS) continue;
    DWORD rate = 0, size = sizeof rate, type = 0;
    if (RegQueryValueExA(capture.get(), pel::reg::kPresetBitrate.prefix, nullptr, &type, reinterpret_cast<BYTE*>(&rate), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || size != 4)
      rate = 0;
    char audio[32] = {};
    DWORD asize = sizeof audio - 1;
    std::uint32_t audioRate = 0;
    if (RegQueryValueExA(capture.get(), pel::reg::kPresetAudioBitrate.prefix, nullptr, &type, reinterpret_cast<BYTE*>(audio), &asize) ==
            ERROR_SUCCESS &&
        type == REG_SZ)
      audioRate = static_cast<std::uint32_t>(std::strtoul(audio, nullptr, 10));
    best = std::max(best, static_cast<std::uint32_t>(rate) + audioRate);
  }
  return best;
}

QString IntervalText(std::int64_t seconds) {
  const std::int64_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
  if (h > 0) return QStringLiteral("%1 時間 %2 分").arg(h).arg(m);
  if (m > 0) return QStringLiteral("%1 分 %2 秒").arg(m).arg(s);
  return QStringLiteral("%1 秒").arg(s);
}

QString SizeText(std::uint64_t bytes) {
  return QLocale::c().formattedDataSize(static_cast<qint64>(bytes), 2, QLocale::DataSizeTraditionalFormat);
}

std::uint64_t RecordingSpaceLeft(const std::function<std::uint64_t(const std::string&)>& recordedBytes) {
  std::uint64_t total = 0;
  // Each folder stands for its own drive: the space is counted per configured folder.
  for (const StorageFolder& f : ReadStorageFolders()) {
    const std::uint64_t used = recordedBytes ? recordedBytes(f.folder) : 0;
    if (f.capacityBytes > used) total += f.capacityBytes - used;
  }
  return total;
}

QString LongestRecordingText(std::uint64_t spaceLeft, std::uint32_t rateKbps) {
  if (rateKbps == 0) return {};
  const std::uint64_t bytesPerSecond = static_cast<std::uint64_t>(rateKbps) * 1024 / 8;
  return IntervalText(static_cast<std::int64_t>(spaceLeft / bytesPerSecond));
}

QString SheetCaption() { return QStringLiteral("PELORIN 予約設定"); }

int ReservationPage::SortColumn() { return g_sortColumn; }

ReservationPage::ReservationPage(CScheduler& scheduler, std::vector<CStationRecord> stations, QWidget* parent)
    : QWidget(parent), scheduler_(scheduler), stations_(std::move(stations)) {
  setWindowTitle(QStringLiteral("予約設定"));
  auto* grid = new QGridLayout;
  title_ = new QLineEdit;
  title_->setMaxLength(256);
  date_ = new QDateEdit;
  date_->setDisplayFormat(QStringLiteral("yyyy/MM/dd （ddd）"));
  date_->setLocale(QLocale(QLocale::Japanese, QLocale::Japan));
  startTime_ = new QTimeEdit;
  stopTime_ = new QTimeEdit;
  startTime_->setDisplayFormat(QStringLiteral("HH:mm"));
  stopTime_->setDisplayFormat(QStringLiteral("HH:mm"));
  extension_ = new QComboBox;
  for (const char* t : {"なし", "３０分", "６０分"}) extension_->addItem(QString::fromUtf8(t));
  channel_ = new QComboBox;
  for (const CStationRecord& s : stations_) {
    QString text;
    const QString name = QString::fromStdString(s.station_name);
    if (s.inputKind == kInputKindCATV || s.inputKind == kInputKindVideo || s.inputKind == kInputKindSVideo) {
      const char c = s.inputKind == kInputKindCATV ? 'C' : s.inputKind == kInputKindVideo ? 'V' : 'S';
      text = QStringLiteral("%1%2 %3").arg(QChar(c)).arg(s.channel_number).arg(name);
    } else {
      text = QStringLiteral("%1 %2").arg(s.preset_number).arg(name);
    }
    channel_->addItem(text, QVariant::fromValue<uint>(ChannelWordOf(s)));
  }
  genre_ = new QComboBox;
  genre_->setEditable(true);
  genre_->addItem(QStringLiteral("未設定"), 0);
  // The genres of the guide's genre code table, each with its letter.
  for (const GenreCodeEntry& e : scheduler_.KeywordRules().GenreTable())
    if (e.subGenre == '*') genre_->addItem(QString::fromStdString(e.name), static_cast<int>(static_cast<unsigned char>(e.genre)));
  subGenre_ = new QComboBox;
  subGenre_->setEditable(true);
  subGenre_->addItem(QStringLiteral("未設定"), 0);
  repeat_ = new QComboBox;
  const std::pair<const char*, int> repeats[] = {{"なし", 0},  {"毎週", -1}, {"月木", 15},
                                                 {"月金", 31}, {"月土", 63}, {"毎日", 127}};
  for (const auto& [t, d] : repeats) repeat_->addItem(QString::fromUtf8(t), d);
  quality_ = new QComboBox;
  for (int i = 0; i < 7; ++i) quality_->addItem(QString::fromUtf8(kQualities[i]), i);
  sound_ = new QComboBox;
  const std::pair<const char*, int> sounds[] = {{"主音声", 1}, {"副音声", 2}, {"主・副", 3}};
  for (const auto& [t, d] : sounds) sound_->addItem(QString::fromUtf8(t), d);
  register_ = new QPushButton(QStringLiteral("予約登録"));
  change_ = new QPushButton(QStringLiteral("予約変更"));
  delete_ = new QPushButton(QStringLiteral("予約削除"));

  int row = 0;
  grid->addWidget(new QLabel(QStringLiteral("番組名")), row, 0);
  grid->addWidget(title_, row, 1, 1, 5);
  ++row;
  grid->addWidget(new QLabel(QStringLiteral("録画時間")), row, 0);
  grid->addWidget(date_, row, 1);
  grid->addWidget(startTime_, row, 2);
  grid->addWidget(new QLabel(QStringLiteral("～")), row, 3);
  grid->addWidget(stopTime_, row, 4);
  ++row;
  grid->addWidget(new QLabel(QStringLiteral("延長")), row, 0);
  grid->addWidget(extension_, row, 1);
  grid->addWidget(new QLabel(QStringLiteral("チャンネル")), row, 2);
  grid->addWidget(channel_, row, 3, 1, 2);
  ++row;
  grid->addWidget(new QLabel(QStringLiteral("ジャンル")), row, 0);
  grid->addWidget(genre_, row, 1);
  grid->addWidget(new QLabel(QStringLiteral("サブジャンル")), row, 2);
  grid->addWidget(subGenre_, row, 3, 1, 2);
  ++row;
  grid->addWidget(new QLabel(QStringLiteral("繰り返し")), row, 0);
  grid->addWidget(repeat_, row, 1);
  grid->addWidget(new QLabel(QStringLiteral("録画モード")), row, 2);
  grid->addWidget(quality_, row, 3);
  grid->addWidget(new QLabel(QStringLiteral("音多")), row, 4);
  grid->addWidget(sound_, row, 5);
  ++row;
  grid->addWidget(register_, row, 1);
  grid->addWidget(change_, row, 2);
  grid->addWidget(delete_, row, 3);

  list_ = new QTreeWidget;
  list_->setRootIsDecorated(false);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setAllColumnsShowFocus(true);
  list_->setIconSize(QSize(20, 16));
  QStringList headers = {"重複", "優先", "繰返", "日付", "時間", "CH", "番組名", "録画モード"};
  if (scheduler_.TunerCount() > 1) headers << QStringLiteral("チューナ");
  list_->setHeaderLabels(headers);
  const int widths[] = {40, 40, 40, 100, 90, 40, 240, 80, 80};
  for (int c = 0; c < headers.size(); ++c) list_->setColumnWidth(c, widths[c]);
  list_->header()->setSectionsClickable(true);

  sizeText_ = new QLabel;
  timeText_ = new QLabel;
  auto* estimate = new QGridLayout;
  estimate->addWidget(new QLabel(QStringLiteral("推定ファイルサイズ")), 0, 0);
  estimate->addWidget(sizeText_, 0, 1);
  estimate->addWidget(new QLabel(QStringLiteral("推定録画時間")), 1, 0);
  estimate->addWidget(timeText_, 1, 1);
  // How long each quality still records in the storage folders (worked out once).
  auto* longest = new QGroupBox(QStringLiteral("最長録画時間のめやす"));
  auto* longestGrid = new QGridLayout(longest);
  static const char* const kQualities[] = {"高画質", "標準", "長時間", "DVD", "ユーザ設定１", "ユーザ設定２", "ユーザ設定３"};
  const std::uint64_t left = RecordingSpaceLeft(&RecordedBytesInFolder);
  for (int q = 0; q < 7; ++q) {
    longestGrid->addWidget(new QLabel(QString::fromUtf8(kQualities[q])), q / 4, (q % 4) * 2);
    longest_[static_cast<std::size_t>(q)] = new QLabel(LongestRecordingText(left, MaxCaptureRate(q)));
    longestGrid->addWidget(longest_[static_cast<std::size_t>(q)], q / 4, (q % 4) * 2 + 1);
  }
  auto* rule = new QLabel(QStringLiteral(
      "録画予約番組の時間が重複する場合、優先度の高いものが優先され、優先度が同じ場合は、録画開始時刻が早い番組が優先されます。"));
  rule->setWordWrap(true);

  auto* box = new QVBoxLayout(this);
  box->addLayout(grid);
  box->addWidget(new QLabel(QStringLiteral("予約一覧")));
  box->addWidget(list_, 1);
  box->addLayout(estimate);
  box->addWidget(longest);
  box->addWidget(rule);

  connect(register_, &QPushButton::clicked, this, [this] { Register(); });
  connect(change_, &QPushButton::clicked, this, [this] { Change(); });
  connect(delete_, &QPushButton::clicked, this, [this] { Delete(); });
  connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] { OnSelectionChanged(); });
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* i, int c) { OpenInPlace(i, c); });
  // A click opens the in-place combo only on the row that was already selected.
  // (Seen before the list handles the press, which selects the row.)
  WatchPresses(list_, [this](QTreeWidgetItem* i) {
    selectedBeforeClick_ = i && list_->currentItem() == i && i->isSelected() ? i : nullptr;
  });
  connect(list_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* i, int c) {
    if (i == selectedBeforeClick_) OpenInPlace(i, c);
  });
  connect(list_->header(), &QHeaderView::sectionClicked, this, [this](int c) { SortBy(c); });
  connect(extension_, &QComboBox::currentIndexChanged, this, [this](int i) { OnExtensionChanged(i); });
  connect(channel_, &QComboBox::currentIndexChanged, this, [this](int i) { OnChannelChanged(i); });
  connect(genre_, &QComboBox::currentIndexChanged, this, [this](int i) { OnGenreChanged(i); });

  for (QTimeEdit* t : {startTime_, stopTime_}) connect(t, &QTimeEdit::timeChanged, this, [this] { UpdateEstimate(); });
  connect(quality_, &QComboBox::currentIndexChanged, this, [this] { UpdateEstimate(); });

  ClearForm();
  Refresh();
  UpdateEstimate();
}

void ReservationPage::UpdateEstimate() {
  const std::uint32_t rate = MaxCaptureRate(quality_->currentData().toInt());
  if (rate == 0) return;  // the texts keep what they showed
  std::int64_t d = startTime_->time().secsTo(stopTime_->time());
  if (d <= 0) d += 86400;
  timeText_->setText(IntervalText(d));
  sizeText_->setText(SizeText(static_cast<std::uint64_t>(rate) * static_cast<std::uint64_t>(d) * 1024 / 8));
}

void ReservationPage::Warn(const QString& text) {
  if (dialogs_.warn) {
    dialogs_.warn(text);
    return;
  }
  QMessageBox::warning(this, SheetCaption(), text);
}

void ReservationPage::SetTimes(Time start, Time stop) {
  const QDateTime s = Local(start), e = Local(stop);
  date_->setDate(s.date());
  startTime_->setTime(s.time());
  stopTime_->setTime(e.time());
}

void ReservationPage::ClearForm() {
  title_->clear();
  const Time now = scheduler_.Now() / 60 * 60;
  SetTimes(now, now + 60);
  repeat_->setCurrentIndex(0);
  if (quality_->currentIndex() < 0) quality_->setCurrentIndex(0);
  quality_->setEnabled(true);
  sound_->setCurrentIndex(0);
}

void ReservationPage::Prefill(const PagePrefill& p) {
  title_->setText(QString::fromStdString(p.title));
  title_->setCursorPosition(0);
  extension_->setCurrentIndex(0);
  SetTimes(p.start, p.stop);
  std::uint32_t word = p.channelWord;
  if (p.preset >= 0) {
    word = 0;
    for (const CStationRecord& st : stations_)
      if (st.preset_number == p.preset) {
        word = ChannelWordOf(st);
        break;
      }
  }
  channel_->setCurrentIndex(word ? channel_->findData(QVariant::fromValue<uint>(word)) : -1);
  const int g = genre_->findData(static_cast<int>(p.genreCode & 0xFF));
  genre_->setCurrentIndex(g < 0 ? 0 : g);
  OnGenreChanged(genre_->currentIndex());
  const int sg = subGenre_->findData(static_cast<int>(p.genreCode >> 8));
  subGenre_->setCurrentIndex(sg < 0 ? 0 : sg);
  repeat_->setCurrentIndex(0);
  sound_->setCurrentIndex(0);
}

ReservationPtr ReservationPage::RowReservation(int row) const {
  QTreeWidgetItem* item = list_->topLevelItem(row);
  if (!item) return nullptr;
  const auto n = static_cast<std::size_t>(item->data(0, kRowRole).toInt());
  return n < rows_.size() ? rows_[n] : nullptr;
}

int ReservationPage::ConflictMark(int row) const {
  QTreeWidgetItem* item = list_->topLevelItem(row);
  return item ? item->data(0, kMarkRole).toInt() : 0;
}

void ReservationPage::Refresh() {
  refreshing_ = true;
  change_->setEnabled(false);
  delete_->setEnabled(false);
  ReservationPtr selected;
  int selectedRow = -1;
  if (QTreeWidgetItem* cur = list_->currentItem(); cur && cur->isSelected()) {
    selectedRow = list_->indexOfTopLevelItem(cur);
    selected = RowReservation(selectedRow);
  }
  selectedBeforeClick_ = nullptr;
  list_->clear();
  rows_.clear();
  std::vector<std::pair<int, ReservationPtr>> rows;
  {
    std::lock_guard lock(scheduler_.Lock());
    const int n = scheduler_.CountManual();
    for (int i = 0; i < n; ++i) rows.emplace_back(i, scheduler_.GetManualAt(i));
  }
  const Time now = scheduler_.Now();
  for (const auto& [index, r] : rows) {
    auto* item = new QTreeWidgetItem;
    item->setData(0, kRowRole, index);
    rows_.push_back(r);
    item->setData(0, kMarkRole, 0);
    item->setText(1, PriorityText(r->kind));
    item->setData(2, kMarkRole, RepeatImage(r->daysMask));
    item->setIcon(2, ReservationListMark(RepeatImage(r->daysMask)));
    const std::tm day = LocalTm(r->start);
    item->setText(3, ListDateText(day.tm_mon + 1, day.tm_mday, day.tm_wday));
    item->setText(4, Strf("%H:%M-", r->start) + Strf("%H:%M", r->stop));
    const int kind = InputKindOfWord(r->channelWord);
    if (kind == kInputKindCATV || kind == kInputKindVideo || kind == kInputKindSVideo) {
      const char c = kind == kInputKindCATV ? 'C' : kind == kInputKindVideo ? 'V' : 'S';
      item->setText(5, QStringLiteral("%1%2").arg(QChar(c)).arg(r->channelWord & 0xFFFF));
    } else {
      item->setText(5, QString::number(PresetOfChannelWord(stations_, r->channelWord)));
    }
    item->setText(6, QString::fromStdString(r->title));
    const int q = r->GetQuality();
    item->setText(7, q == 8 ? QStringLiteral("FM") : (q >= 0 && q < 7 ? QString::fromUtf8(kQualities[q]) : QString()));
    if (scheduler_.TunerCount() > 1) item->setText(8, QStringLiteral("チューナ %1").arg(r->tuner + 1));
    QColor colour;
    if (r->start - now < 120) colour = QColor(0, 64, 255);
    {
      std::lock_guard lock(scheduler_.Lock());
      if (scheduler_.HasHigherPriorityConflict(*r)) colour = palette().color(QPalette::Disabled, QPalette::Text);
    }
    if (r->state == RS_Prepared) colour = QColor(0, 64, 255);
    if (r->state == RS_Recording) colour = QColor(255, 64, 0);
    if (colour.isValid())
      for (int c = 0; c < list_->columnCount(); ++c) item->setForeground(c, colour);
    list_->addTopLevelItem(item);
  }
  // The marks of the reservation that stays selected, so that the order by marks holds.
  int keptRow = -1;
  if (selected)
    for (int i = 0; i < list_->topLevelItemCount(); ++i)
      if (RowReservation(i) == selected) keptRow = i;
  SetMarks(keptRow >= 0 ? selected : nullptr, keptRow);
  SortRows();
  refreshing_ = false;
  int target = -1;
  if (selected) {
    for (int i = 0; i < list_->topLevelItemCount(); ++i)
      if (RowReservation(i) == selected) target = i;
    if (target < 0 && selectedRow < list_->topLevelItemCount()) target = selectedRow;
  }
  if (target >= 0) {
    list_->setCurrentItem(list_->topLevelItem(target));
    // Another row took the place of the one that went: its marks decide the order.
    if (g_sortColumn == 0) SortRows();
    list_->scrollToItem(list_->currentItem());
  } else {
    OnSelectionChanged();
  }
}

void ReservationPage::SortRows() {
  const int col = g_sortColumn;
  if (col < 0 || col > 7) return;  // the tuner column is remembered, not sorted
  const bool was = refreshing_;
  refreshing_ = true;
  QTreeWidgetItem* cur = list_->currentItem();
  const bool curSelected = cur && cur->isSelected();
  struct Row {
    QTreeWidgetItem* item;
    ReservationPtr r;
    int mark;
  };
  std::vector<Row> rows;
  for (int i = 0; i < list_->topLevelItemCount(); ++i)
    rows.push_back({list_->topLevelItem(i), RowReservation(i), list_->topLevelItem(i)->data(0, kMarkRole).toInt()});
  auto byTime = [](const CReservation& a, const CReservation& b) {
    const std::tm as = LocalTm(a.start), bs = LocalTm(b.start);
    if (SecondsOfDay(as) != SecondsOfDay(bs)) return SecondsOfDay(as) < SecondsOfDay(bs);
    const std::tm ae = LocalTm(a.stop), be = LocalTm(b.stop);
    const int ea = SecondsOfDay(ae) + (ae.tm_hour < as.tm_hour ? 86400 : 0);
    const int eb = SecondsOfDay(be) + (be.tm_hour < bs.tm_hour ? 86400 : 0);
    return ea < eb;
  };
  std::stable_sort(rows.begin(), rows.end(), [&](const Row& x, const Row& y) {
    if (col == 0) return x.mark > y.mark;
    if (!x.r || !y.r) return false;
    const CReservation& a = *x.r;
    const CReservation& b = *y.r;
    switch (col) {
      case 1: return a.kind > b.kind;
      case 2: return RepeatImage(a.daysMask) < RepeatImage(b.daysMask);
      case 3: {
        const std::tm as = LocalTm(a.start), bs = LocalTm(b.start);
        const int da = (as.tm_year * 12 + as.tm_mon) * 31 + as.tm_mday;
        const int db = (bs.tm_year * 12 + bs.tm_mon) * 31 + bs.tm_mday;
        if (da != db) return da < db;
        return byTime(a, b);
      }
      case 4: return byTime(a, b);
      case 5: return a.GetChannelKey() < b.GetChannelKey();
      case 6: return QString::localeAwareCompare(QString::fromStdString(a.title), QString::fromStdString(b.title)) < 0;
      case 7: return a.GetQuality() < b.GetQuality();
      default: return false;
    }
  });
  while (list_->topLevelItemCount() > 0) list_->takeTopLevelItem(0);
  for (const Row& row : rows) list_->addTopLevelItem(row.item);
  if (cur) {
    list_->setCurrentItem(cur);
    cur->setSelected(curSelected);
  }
  refreshing_ = was;
}

void ReservationPage::SelectReservation(int n) {
  ReservationPtr r;
  {
    std::lock_guard lock(scheduler_.Lock());
    r = scheduler_.GetManualAt(n);
  }
  for (int i = 0; i < list_->topLevelItemCount(); ++i) {
    if (r && RowReservation(i) == r) {
      list_->setCurrentItem(list_->topLevelItem(i));
      list_->scrollToItem(list_->topLevelItem(i));
      list_->setFocus();
    }
  }
}

void ReservationPage::SortBy(int column) {
  g_sortColumn = column;
  SortRows();
  if (QTreeWidgetItem* cur = list_->currentItem()) list_->scrollToItem(cur);
}

void ReservationPage::SetMarks(const ReservationPtr& sel, int selRow) {
  auto mark = [this](int row, int m) {
    QTreeWidgetItem* item = list_->topLevelItem(row);
    item->setData(0, kMarkRole, m);
    item->setIcon(0, m ? QIcon(ReservationListMark(m)) : QIcon());
  };
  for (int i = 0; i < list_->topLevelItemCount(); ++i) mark(i, 0);
  if (!sel) return;
  int others = 0;
  for (int i = 0; i < list_->topLevelItemCount(); ++i) {
    ReservationPtr r = RowReservation(i);
    if (!r || !sel->Overlaps(*r, true)) continue;
    bool higher;
    {
      std::lock_guard lock(scheduler_.Lock());
      higher = scheduler_.HasHigherPriorityConflict(*r);
    }
    mark(i, higher ? 1 : 2);
    if (i != selRow) ++others;
  }
  if (others == 0 && selRow >= 0) mark(selRow, 0);
}

void ReservationPage::UpdateMarks() {
  QTreeWidgetItem* cur = list_->currentItem();
  if (!cur || !cur->isSelected()) {
    SetMarks(nullptr, -1);
    return;
  }
  const int selRow = list_->indexOfTopLevelItem(cur);
  SetMarks(RowReservation(selRow), selRow);
}

void ReservationPage::OnSelectionChanged() {
  if (refreshing_) return;
  QTreeWidgetItem* cur = list_->currentItem();
  ReservationPtr r = cur && cur->isSelected() ? RowReservation(list_->indexOfTopLevelItem(cur)) : nullptr;
  change_->setEnabled(r && r->state == RS_Waiting);
  delete_->setEnabled(r != nullptr);
  extension_->setCurrentIndex(0);
  UpdateMarks();
  if (r) {
    ShowReservation(*r);
  } else {
    ClearForm();
  }
}

void ReservationPage::ShowReservation(const CReservation& r) {
  title_->setText(QString::fromStdString(r.title));
  SetTimes(r.start, r.stop);
  channel_->setCurrentIndex(channel_->findData(QVariant::fromValue<uint>(r.channelWord)));
  const QString genre = QString::fromStdString(r.GetGenre());
  const int sep = genre.indexOf(QStringLiteral("::"));
  const QString g = sep < 0 ? genre : genre.left(sep);
  const int gi = genre_->findText(g, Qt::MatchExactly);
  if (gi >= 0) genre_->setCurrentIndex(gi); else genre_->setEditText(g);
  OnGenreChanged(genre_->currentIndex());
  if (sep < 0) {
    subGenre_->setEditText({});
  } else {
    const QString s = genre.mid(sep + 2);
    const int si = subGenre_->findText(s, Qt::MatchExactly);
    if (si >= 0) subGenre_->setCurrentIndex(si); else subGenre_->setEditText(s);
  }
  const int ri = repeat_->findData(static_cast<int>(r.daysMask));
  repeat_->setCurrentIndex(ri >= 0 ? ri : 1);
  const int qi = quality_->findData(r.GetQuality());
  quality_->setEnabled(qi >= 0);
  if (qi >= 0) quality_->setCurrentIndex(qi);
  const int si = sound_->findData(r.GetSound());
  if (si >= 0) sound_->setCurrentIndex(si);
}

void ReservationPage::OnExtensionChanged(int index) {
  if (index < 0) return;
  stopTime_->setTime(stopTime_->time().addSecs((index - lastExtension_) * 30 * 60));
  lastExtension_ = index;
}

void ReservationPage::OnChannelChanged(int index) {
  if (index < 0) return;
  const int kind = InputKindOfWord(channel_->itemData(index).toUInt());
  if (kind == kInputKindFM) {
    genre_->setCurrentIndex(0);
    OnGenreChanged(0);
    genre_->setEditText(QStringLiteral("FM"));
  } else if (genre_->currentText() == QStringLiteral("FM")) {
    genre_->setCurrentIndex(0);
    OnGenreChanged(0);
  }
}

void ReservationPage::OnGenreChanged(int index) {
  subGenre_->clear();
  subGenre_->addItem(QStringLiteral("未設定"), 0);
  const int letter = index > 0 ? genre_->itemData(index).toInt() : 0;
  if (letter != 0)
    for (const GenreCodeEntry& e : scheduler_.KeywordRules().GenreTable())
      if (static_cast<unsigned char>(e.genre) == letter && e.subGenre != '*')
        subGenre_->addItem(QString::fromStdString(e.name), static_cast<int>(static_cast<unsigned char>(e.subGenre)));
  subGenre_->setCurrentIndex(0);
}

bool ReservationPage::ReadForm(CReservation& r, bool& ok) {
  ok = false;
  // At most 259 CP932 bytes, cut between characters, in the form the table holds.
  const std::string typed = HoldableInCp932(title_->text().toStdString());
  const std::string title(pel::CutToCp932Bytes(typed, 259));
  r.title = title.empty() ? std::string("番組名なし") : title;
  r.genre = (genre_->currentText() + QStringLiteral("::") + subGenre_->currentText()).toStdString();
  const QDate d = date_->date();
  Time start = QDateTime(d, startTime_->time()).toSecsSinceEpoch();
  Time stop = QDateTime(d, stopTime_->time()).toSecsSinceEpoch();
  if (stop <= start) stop = QDateTime(d.addDays(1), stopTime_->time()).toSecsSinceEpoch();
  const Time now = scheduler_.Now();
  if (stop <= now) {
    Warn(QStringLiteral("すでに録画終了時刻を過ぎているため、登録できません。"));
    return false;
  }
  if (start < now) start = now;
  if (stop - start > 43200) {
    Warn(QStringLiteral("12時間以上連続して録画を行うことはできません。\n予約を分割してください。"));
    return false;
  }
  int mask = repeat_->currentData().toInt();
  if (mask == -1) mask = static_cast<int>(WeekdayBit(d.dayOfWeek() % 7));
  if (channel_->currentIndex() < 0) {
    Warn(QStringLiteral("チャンネルが設定されていません。"));
    return false;
  }
  const std::uint32_t word = channel_->currentData().toUInt();
  r.start = start;
  r.stop = stop;
  r.daysMask = static_cast<std::uint32_t>(mask);
  r.channelWord = word;
  r.quality = InputKindOfWord(word) == kInputKindFM ? 8 : quality_->currentData().toInt();
  r.server = 0;
  r.sound = sound_->currentData().toInt();
  ok = true;
  return true;
}

bool ReservationPage::Register() {
  const Time now = scheduler_.Now();
  auto r = std::make_shared<CReservation>("", "", 0, 0, 0, 0, 0, 0, 1, 0, 0, RK_Manual, 0, now);
  bool ok = false;
  if (!ReadForm(*r, ok)) return false;
  bool taken;
  {
    std::lock_guard lock(scheduler_.Lock());
    r->tuner = scheduler_.AssignTuner(*r);
    taken = scheduler_.InsertReservation(r) != 0;
  }
  Refresh();
  return taken;
}

bool ReservationPage::Change() {
  QTreeWidgetItem* cur = list_->currentItem();
  ReservationPtr r = cur ? RowReservation(list_->indexOfTopLevelItem(cur)) : nullptr;
  if (!r) return false;
  auto scratch = std::make_shared<CReservation>("", "", 0, 0, 0, 0, 0, 0, 1, 0, 0, RK_Manual, 1, 0);
  bool ok = false;
  if (!ReadForm(*scratch, ok)) return false;
  bool taken;
  {
    std::lock_guard lock(scheduler_.Lock());
    r->title = scratch->title;
    r->genre = scratch->genre;
    r->start = scratch->start;
    r->stop = scratch->stop;
    r->daysMask = scratch->daysMask;
    r->quality = scratch->quality;
    r->channelWord = scratch->channelWord;
    r->server = 0;
    r->sound = scratch->sound;
    taken = scheduler_.Requeue(r) != 0;
  }
  Refresh();
  return taken;
}

bool ReservationPage::Delete() {
  QTreeWidgetItem* cur = list_->currentItem();
  ReservationPtr r = cur && cur->isSelected() ? RowReservation(list_->indexOfTopLevelItem(cur)) : nullptr;
  if (!r) return false;
  const QString q = QStringLiteral("選択された予約を削除してもよろしいですか？");
  const bool yes = dialogs_.confirm
                       ? dialogs_.confirm(q)
                       : QMessageBox::warning(this, SheetCaption(), q, QMessageBox::Yes | QMessageBox::No) ==
                             QMessageBox::Yes;
  if (!yes) return false;
  bool removed;
  {
    std::lock_guard lock(scheduler_.Lock());
    removed = scheduler_.RemoveReservation(r) != 0;
  }
  Refresh();
  return removed;
}

QComboBox* ReservationPage::OpenInPlace(QTreeWidgetItem* item, int column) {
  if (!item || inPlace_) return nullptr;
  ReservationPtr r = RowReservation(list_->indexOfTopLevelItem(item));
  if (!r) return nullptr;
  auto* combo = new QComboBox(list_->viewport());
  combo->setFont(font());
  if (column == 1) {
    for (const char* t : {"高", "中", "低"}) combo->addItem(QString::fromUtf8(t));
    combo->setCurrentIndex(4 - r->kind);
  } else if (column == 8 && r->state == RS_Waiting && scheduler_.TunerCount() > 1) {
    for (int t = 0; t < scheduler_.TunerCount(); ++t) combo->addItem(QStringLiteral("チューナ %1").arg(t + 1));
    combo->setCurrentIndex(r->tuner);
  } else {
    delete combo;
    return nullptr;
  }
  const auto close = ShowInPlaceCombo(list_, item, column, combo, &inPlace_);
  connect(combo, &QComboBox::activated, this, [this, r, column, close](int i) {
    {
      std::lock_guard lock(scheduler_.Lock());
      if (column == 1) {
        r->kind = 4 - i;
        scheduler_.SortLists();
      } else {
        r->tuner = i;
      }
    }
    close();
    if (onChanged_) onChanged_();
    list_->setFocus();
    Refresh();
  });
  return combo;
}

}  // namespace quillon
