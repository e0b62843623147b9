#include "scheduler/ui/keyword_page.h"

#include "scheduler/scheduler_db.h"
#include "scheduler/ui/in_place_combo.h"
#include "scheduler/ui/list_marks.h"

#include <QApplication>
#include <QScrollBar>

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <ctime>
#include <mutex>

namespace quillon {

namespace {

constexpr int kRuleRole = Qt::UserRole + 1;
constexpr int kResultRole = Qt::UserRole + 2;
constexpr int kMarkRole = Qt::UserRole + 3;

const char* const kQualities[] = {"高画質", "標準", "長時間", "DVD", "ユーザ設定１", "ユーザ設定２", "ユーザ設定３"};
const char* const kSounds[] = {"主音声", "副音声", "主・副"};
const char* const kDays[] = {"月", "火", "水", "木", "金", "土", "日"};

QString QualityName(int q) { return q >= 0 && q < 7 ? QString::fromUtf8(kQualities[q]) : QString(); }
QString SoundName(int s) { return QString::fromUtf8(kSounds[s >= 1 && s <= 3 ? s - 1 : 0]); }
// The room of the tuner column beyond its text: the cell's margins and the drop-down's arrow.
constexpr int kTunerColumnPadding = 36;

QString TunerName(int t) { return t < 0 ? QStringLiteral("自動") : QStringLiteral("チューナ %1").arg(t + 1); }

std::tm LocalTm(Time t) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm;
}

// Late-night programmes belong to the day before: a start before 05:00 shows that date.
QString ResultDate(Time start) {
  std::tm tm = LocalTm(start);
  if (tm.tm_hour < 5) tm = LocalTm(start - 86400);
  return ListDateText(tm.tm_mon + 1, tm.tm_mday, tm.tm_wday);
}

QString ResultTime(Time start, Time stop) {
  const std::tm s = LocalTm(start), e = LocalTm(stop);
  int sh = s.tm_hour < 5 ? s.tm_hour + 24 : s.tm_hour;
  int eh = e.tm_hour < sh ? e.tm_hour + 24 : e.tm_hour;
  return QStringLiteral("%1:%2-%3:%4").arg(sh).arg(s.tm_min, 2, 10, QChar('0')).arg(eh).arg(e.tm_min, 2, 10, QChar('0'));
}

QString ChannelText(const std::vector<CStationRecord>& stations, std::uint32_t word) {
  const int kind = static_cast<int>((word >> 16) & 0xFF);
  if (kind == kInputKindCATV || kind == kInputKindVideo || kind == kInputKindSVideo) {
    const char c = kind == kInputKindCATV ? 'C' : kind == kInputKindVideo ? 'V' : 'S';
    return QStringLiteral("%1%2").arg(QChar(c)).arg(word & 0xFFFF);
  }
  return QString::number(PresetOfChannelWord(stations, word));
}

QString Caption() { return QStringLiteral("PELORIN おまかせ設定"); }

int g_resultSort = 1;  // remembered between openings of the sheet

// The broadcast day's clock: hours before 05:00 count as 24-28 of the day before.
int BroadcastSeconds(const std::tm& tm) {
  return (tm.tm_hour < 5 ? tm.tm_hour + 24 : tm.tm_hour) * 3600 + tm.tm_min * 60 + tm.tm_sec;
}

int BroadcastDay(Time start) {
  std::tm tm = LocalTm(start);
  if (tm.tm_hour < 5) tm = LocalTm(start - 86400);
  return ((tm.tm_year * 12) + tm.tm_mon) * 31 + tm.tm_mday;
}

bool ByBroadcastTime(const CReservation& a, const CReservation& b) {
  const std::tm as = LocalTm(a.start), bs = LocalTm(b.start);
  const int sa = BroadcastSeconds(as), sb = BroadcastSeconds(bs);
  if (sa != sb) return sa < sb;
  // The stop counts into the next day when it is earlier than the start.
  const std::tm ae = LocalTm(a.stop), be = LocalTm(b.stop);
  int ea = BroadcastSeconds(ae), eb = BroadcastSeconds(be);
  if (ea < sa) ea += 86400;
  if (eb < sb) eb += 86400;
  return ea < eb;
}

}  // namespace

KeywordPage::KeywordPage(CScheduler& scheduler, IKeywordRuleList& rules, std::vector<CStationRecord> stations,
                         QWidget* parent)
    : QWidget(parent), scheduler_(scheduler), list_(rules), stations_(std::move(stations)) {
  setWindowTitle(QStringLiteral("おまかせ設定"));
  rules_ = new QTreeWidget;
  rules_->setRootIsDecorated(false);
  rules_->setSelectionMode(QAbstractItemView::SingleSelection);
  rules_->setHeaderLabels({"録画", "タイトル", "録画モード", "音多", "チューナ"});
  const int ruleWidths[] = {40, 120, 90, 60, 80};
  for (int c = 0; c < 5; ++c) rules_->setColumnWidth(c, ruleWidths[c]);
  // The tuner column takes its longest entry whole, with the room of its drop-down.
  const int tunerText = rules_->fontMetrics().horizontalAdvance(TunerName(9));
  rules_->setColumnWidth(4, std::max(ruleWidths[4], tunerText + kTunerColumnPadding));
  up_ = new QPushButton(QStringLiteral("上へ"));
  down_ = new QPushButton(QStringLiteral("下へ"));

  title_ = new QLineEdit;
  title_->setMaxLength(64);
  allDays_ = new QCheckBox(QStringLiteral("曜日"));
  allDays_->setTristate(true);
  auto* dayRow = new QHBoxLayout;
  dayRow->addWidget(allDays_);
  for (int i = 0; i < 7; ++i) {
    days_[static_cast<size_t>(i)] = new QCheckBox(QString::fromUtf8(kDays[i]));
    dayRow->addWidget(days_[static_cast<size_t>(i)]);
    connect(days_[static_cast<size_t>(i)], &QCheckBox::clicked, this, [this] { OnDayClicked(); });
  }
  band_ = new QComboBox;
  const std::pair<const char*, int> bands[] = {{"指定なし", 0},
                                               {"朝 (5:00～12:00)", 1},
                                               {"昼 (11:00～18:00)", 2},
                                               {"夜 (17:00～24:00)", 3},
                                               {"深夜 (23:00～29:00)", 4}};
  for (const auto& [t, d] : bands) band_->addItem(QString::fromUtf8(t), d);
  genre_ = new QComboBox;
  genre_->addItem(QStringLiteral("未設定"), QVariant(int('*')));
  for (const auto& [name, letter] : list_.Genres()) genre_->addItem(QString::fromStdString(name), QVariant(int(letter)));
  subGenre_ = new QComboBox;
  FillSubGenres('*');
  for (auto& k : keywords_) {
    k = new QLineEdit;
    k->setMaxLength(64);
  }
  mode_ = new QComboBox;
  mode_->addItem(QStringLiteral("すべてを含む"), 1);
  mode_->addItem(QStringLiteral("いずれかを含む"), 0);
  exception_ = new QLineEdit;
  exception_->setMaxLength(64);
  preview_ = new QPushButton(QStringLiteral("検索結果表示"));
  register_ = new QPushButton(QStringLiteral("おまかせ登録"));

  results_ = new QTreeWidget;
  results_->setRootIsDecorated(false);
  results_->setSelectionMode(QAbstractItemView::SingleSelection);
  results_->setHeaderLabels({"", "日付", "時間", "CH", "番組名"});
  results_->setIconSize(QSize(16, 16));
  results_->header()->setSectionsClickable(true);
  const int resultWidths[] = {26, 100, 90, 35, 200};
  for (int c = 0; c < 5; ++c) results_->setColumnWidth(c, resultWidths[c]);
  text_ = new QPlainTextEdit;
  text_->setReadOnly(true);
  reserve_ = new QPushButton(QStringLiteral("予約登録"));
  reserve_->setEnabled(false);

  auto* conditions = new QGroupBox(QStringLiteral("条件設定"));
  auto* cg = new QGridLayout(conditions);
  cg->addWidget(new QLabel(QStringLiteral("タイトル")), 0, 0);
  cg->addWidget(title_, 0, 1, 1, 3);
  cg->addLayout(dayRow, 1, 0, 1, 4);
  cg->addWidget(new QLabel(QStringLiteral("時間帯")), 2, 0);
  cg->addWidget(band_, 2, 1);
  cg->addWidget(new QLabel(QStringLiteral("ジャンル")), 3, 0);
  cg->addWidget(genre_, 3, 1);
  cg->addWidget(new QLabel(QStringLiteral("サブジャンル")), 3, 2);
  cg->addWidget(subGenre_, 3, 3);
  auto* kbox = new QGroupBox(QStringLiteral("キーワード"));
  auto* kg = new QGridLayout(kbox);
  for (int i = 0; i < 5; ++i) kg->addWidget(keywords_[static_cast<size_t>(i)], i / 3, i % 3);
  kg->addWidget(new QLabel(QStringLiteral("検索条件")), 2, 0);
  kg->addWidget(mode_, 2, 1);
  kg->addWidget(new QLabel(QStringLiteral("除外\nキーワード")), 3, 0);
  kg->addWidget(exception_, 3, 1, 1, 2);
  cg->addWidget(kbox, 4, 0, 1, 4);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(preview_);
  buttons->addWidget(register_);
  cg->addLayout(buttons, 5, 0, 1, 4);

  auto* left = new QVBoxLayout;
  left->addWidget(new QLabel(QStringLiteral("おまかせリスト")));
  left->addWidget(rules_, 1);
  auto* moves = new QHBoxLayout;
  moves->addWidget(up_);
  moves->addWidget(down_);
  left->addLayout(moves);
  auto* top = new QHBoxLayout;
  top->addLayout(left, 1);
  top->addWidget(conditions, 1);
  auto* contentBox = new QGroupBox(QStringLiteral("番組内容"));
  auto* cb = new QVBoxLayout(contentBox);
  cb->addWidget(text_);
  auto* bottom = new QHBoxLayout;
  auto* resultSide = new QVBoxLayout;
  resultSide->addWidget(new QLabel(QStringLiteral("検索結果")));
  resultSide->addWidget(results_, 1);
  bottom->addLayout(resultSide, 3);
  auto* rightSide = new QVBoxLayout;
  rightSide->addWidget(contentBox, 1);
  rightSide->addWidget(reserve_);
  bottom->addLayout(rightSide, 2);
  auto* note = new QLabel(QStringLiteral(
      "EPGデータの更新によって、番組のジャンルや表記内容が変わる可能性があります。検索結果に表示された番組をEPGデータの更新にかかわらず、録画したい場合は、予約登録を行うことをおすすめします。"));
  note->setWordWrap(true);
  auto* box = new QVBoxLayout(this);
  box->addLayout(top, 3);
  box->addLayout(bottom, 2);
  box->addWidget(note);

  connect(up_, &QPushButton::clicked, this, [this] { Move(-1); });
  connect(down_, &QPushButton::clicked, this, [this] { Move(1); });
  connect(preview_, &QPushButton::clicked, this, [this] { Preview(); });
  connect(register_, &QPushButton::clicked, this, [this] { RegisterRule(); });
  connect(reserve_, &QPushButton::clicked, this, [this] { ReserveResult(); });
  connect(allDays_, &QCheckBox::clicked, this, [this] {
    // A click on "曜日" turns every box off when it was fully on, and every box on otherwise.
    const bool on = !(std::all_of(days_.begin(), days_.end(), [](QCheckBox* b) { return b->isChecked(); }));
    for (QCheckBox* b : days_) b->setChecked(on);
    allDays_->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    changed_ = true;
  });
  connect(genre_, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (i >= 0) FillSubGenres(static_cast<char>(genre_->itemData(i).toInt()));
  });
  auto mark = [this] {
    if (!loading_) changed_ = true;
  };
  for (QLineEdit* e : {title_, exception_}) connect(e, &QLineEdit::textChanged, this, mark);
  for (QLineEdit* e : keywords_) connect(e, &QLineEdit::textChanged, this, mark);
  for (QComboBox* c : {band_, genre_, subGenre_, mode_}) connect(c, &QComboBox::currentIndexChanged, this, mark);
  connect(rules_, &QTreeWidget::itemSelectionChanged, this, [this] {
    const int i = SelectedRule();
    if (i >= 0 && i != current_) {
      ConfirmPendingChanges();
      ShowRule(i);
    }
  });
  connect(rules_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* i, int c) { OpenInPlace(i, c); });
  // A click opens the drop-down only on the row that was already selected.
  // (Seen before the list handles the press, which selects the row.)
  WatchPresses(rules_, [this](QTreeWidgetItem* i) {
    selectedBeforeClick_ = i && rules_->currentItem() == i && i->isSelected() ? i : nullptr;
  });
  connect(rules_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* i, int c) {
    if (i == selectedBeforeClick_) OpenInPlace(i, c);
  });
  connect(results_->header(), &QHeaderView::sectionClicked, this, [this](int c) { ClickResultHeader(c); });
  connect(rules_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
    if (column != 0 || loading_) return;
    list_.At(item->data(0, kRuleRole).toInt()).SetEnabled(item->checkState(0) == Qt::Checked);
    if (onChanged_) onChanged_();
  });
  connect(results_, &QTreeWidget::itemSelectionChanged, this, [this] {
    QTreeWidgetItem* cur = results_->currentItem();
    const bool on = cur && cur->isSelected();
    text_->setPlainText(on ? QString::fromStdString(shown_[cur->data(0, kResultRole).toUInt()]->title) : QString());
    reserve_->setEnabled(on);
  });

  FillRules();
  if (rules_->topLevelItemCount() > 0) rules_->setCurrentItem(rules_->topLevelItem(0));
}

void KeywordPage::FillSubGenres(char genre) {
  subGenre_->clear();
  subGenre_->addItem(QStringLiteral("未設定"), QVariant(int('*')));
  if (genre != '*')
    for (const auto& [name, letter] : list_.SubGenres(genre))
      subGenre_->addItem(QString::fromStdString(name), QVariant(int(letter)));
  subGenre_->setCurrentIndex(0);
}

void KeywordPage::FillRules() {
  loading_ = true;
  selectedBeforeClick_ = nullptr;
  if (inPlace_) {  // its row goes
    inPlace_->hide();
    inPlace_->deleteLater();
    inPlace_ = nullptr;
  }
  rules_->clear();
  for (int i = 0; i < list_.Count(); ++i) {
    const CKeywordRule& r = list_.At(i);
    auto* item = new QTreeWidgetItem;
    item->setData(0, kRuleRole, i);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, r.IsEnabled() ? Qt::Checked : Qt::Unchecked);
    item->setText(1, QString::fromStdString(r.GetTitle()));
    item->setText(2, QualityName(r.GetQuality()));
    item->setText(3, SoundName(r.GetSound()));
    item->setText(4, TunerName(r.GetTuner()));
    rules_->addTopLevelItem(item);
  }
  loading_ = false;
}

int KeywordPage::SelectedRule() const {
  QTreeWidgetItem* cur = rules_->currentItem();
  return cur ? cur->data(0, kRuleRole).toInt() : -1;
}

int KeywordPage::ResultMark(int row) const {
  QTreeWidgetItem* item = results_->topLevelItem(row);
  return item ? item->data(0, kMarkRole).toInt() : -1;
}

void KeywordPage::WriteConditions(const KeywordConditions& c) {
  loading_ = true;
  title_->setText(QString::fromStdString(c.title));
  int on = 0;
  for (int i = 0; i < 7; ++i) {
    const bool b = (c.dayOfWeek >> i) & 1;
    days_[static_cast<size_t>(i)]->setChecked(b);
    on += b;
  }
  allDays_->setCheckState(on == 0 ? Qt::Unchecked : on == 7 ? Qt::Checked : Qt::PartiallyChecked);
  band_->setCurrentIndex(std::clamp(c.timeZone, 0, 4));
  const char g = c.keyCode.size() > 0 ? c.keyCode[0] : '*';
  const char s = c.keyCode.size() > 1 ? c.keyCode[1] : '*';
  const int gi = genre_->findData(int(g));
  genre_->setCurrentIndex(gi < 0 ? 0 : gi);
  FillSubGenres(static_cast<char>(genre_->currentData().toInt()));
  const int si = subGenre_->findData(int(s));
  subGenre_->setCurrentIndex(si < 0 ? 0 : si);
  for (int i = 0; i < 5; ++i) keywords_[static_cast<size_t>(i)]->setText(QString::fromStdString(c.keywords[static_cast<size_t>(i)]));
  mode_->setCurrentIndex(mode_->findData(c.operation) < 0 ? 0 : mode_->findData(c.operation));
  exception_->setText(QString::fromStdString(c.exception));
  loading_ = false;
}

KeywordConditions KeywordPage::ReadConditions() const {
  KeywordConditions c;
  // Cut by the rule's own limit (64 CP932 bytes), never inside a character.
  c.title = title_->text().toStdString();
  std::uint32_t mask = 0;
  for (int i = 0; i < 7; ++i)
    if (days_[static_cast<size_t>(i)]->isChecked()) mask |= 1u << i;
  c.dayOfWeek = mask == 0 ? 127 : mask;
  c.timeZone = band_->currentData().toInt();
  c.keyCode = std::string{static_cast<char>(genre_->currentData().toInt()), static_cast<char>(subGenre_->currentData().toInt())};
  for (int i = 0; i < 5; ++i) c.keywords[static_cast<size_t>(i)] = keywords_[static_cast<size_t>(i)]->text().toStdString();
  c.operation = mode_->currentData().toInt();
  c.exception = exception_->text().toStdString();
  return c;
}

void KeywordPage::ShowRule(int index) {
  current_ = index;
  up_->setEnabled(index > 0);
  down_->setEnabled(index < list_.Count() - 1);
  reserve_->setEnabled(false);
  previewing_ = false;
  WriteConditions(list_.Conditions(index));
  ShowResults(list_.Results(index));
  changed_ = false;
}

void KeywordPage::OnDayClicked() {
  int on = 0;
  for (QCheckBox* b : days_) on += b->isChecked();
  allDays_->setCheckState(on == 0 ? Qt::Unchecked : on == 7 ? Qt::Checked : Qt::PartiallyChecked);
  changed_ = true;
}

void KeywordPage::ShowResults(const std::vector<ReservationPtr>& results) {
  results_->clear();
  shown_ = results;
  std::lock_guard lock(scheduler_.Lock());
  for (size_t i = 0; i < shown_.size(); ++i) {
    const CReservation& r = *shown_[i];
    int mark = 0;
    if (scheduler_.IsDuplicate(r, false)) mark = 1;
    else if (scheduler_.HasHigherPriorityConflict(r)) mark = 2;
    auto* item = new QTreeWidgetItem;
    item->setData(0, kResultRole, static_cast<uint>(i));
    item->setData(0, kMarkRole, mark);
    if (mark) item->setIcon(0, QIcon(ResultListMark(mark)));
    item->setText(1, ResultDate(r.start));
    item->setText(2, ResultTime(r.start, r.stop));
    item->setText(3, ChannelText(stations_, r.channelWord));
    item->setText(4, QString::fromStdString(r.title));
    // The whole title, wrapped, over a title the column cuts.
    item->setToolTip(4, QStringLiteral("<p style='white-space:pre-wrap'>%1</p>").arg(QString::fromStdString(r.title).toHtmlEscaped()));
    results_->addTopLevelItem(item);
  }
  SortResults();
  text_->clear();
}

int KeywordPage::ResultSortColumn() { return g_resultSort; }

void KeywordPage::ClickResultHeader(int column) {
  g_resultSort = column;
  SortResults();
  if (QTreeWidgetItem* cur = results_->currentItem()) results_->scrollToItem(cur);
}

void KeywordPage::SortResults() {
  const int col = g_resultSort;
  if (col < 0 || col > 4) return;
  QTreeWidgetItem* cur = results_->currentItem();
  const bool curSelected = cur && cur->isSelected();
  std::vector<QTreeWidgetItem*> items;
  while (results_->topLevelItemCount() > 0) items.push_back(results_->takeTopLevelItem(0));
  auto res = [this](QTreeWidgetItem* i) -> const CReservation& { return *shown_[i->data(0, kResultRole).toUInt()]; };
  std::stable_sort(items.begin(), items.end(), [&](QTreeWidgetItem* x, QTreeWidgetItem* y) {
    const CReservation& a = res(x);
    const CReservation& b = res(y);
    switch (col) {
      case 0: return x->data(0, kMarkRole).toInt() > y->data(0, kMarkRole).toInt();
      case 1: {
        const int da = BroadcastDay(a.start), db = BroadcastDay(b.start);
        if (da != db) return da < db;
        return ByBroadcastTime(a, b);
      }
      case 2: return ByBroadcastTime(a, b);
      case 3: return a.GetChannelKey() < b.GetChannelKey();
      default:
        return QString::localeAwareCompare(QString::fromStdString(a.title), QString::fromStdString(b.title)) < 0;
    }
  });
  for (QTreeWidgetItem* i : items) results_->addTopLevelItem(i);
  if (cur) {
    results_->setCurrentItem(cur);
    cur->setSelected(curSelected);
  }
}

QComboBox* KeywordPage::OpenInPlace(QTreeWidgetItem* item, int column) {
  if (!item || inPlace_ || column < 2 || column > 4) return nullptr;
  const int index = item->data(0, kRuleRole).toInt();
  if (index < 0 || index >= list_.Count()) return nullptr;
  CKeywordRule& rule = list_.At(index);
  auto* combo = new QComboBox(rules_->viewport());
  combo->setFont(font());
  if (column == 2) {
    for (const char* q : kQualities) combo->addItem(QString::fromUtf8(q));
    combo->setCurrentIndex(rule.GetQuality());
  } else if (column == 3) {
    for (const char* t : kSounds) combo->addItem(QString::fromUtf8(t));
    combo->setCurrentIndex(rule.GetSound() - 1);
  } else {
    combo->addItem(TunerName(-1));
    for (int t = 0; t < scheduler_.TunerCount(); ++t) combo->addItem(TunerName(t));
    combo->setCurrentIndex(rule.GetTuner() + 1);
  }
  const auto close = ShowInPlaceCombo(rules_, item, column, combo, &inPlace_);
  connect(combo, &QComboBox::activated, this, [this, index, item, column, close](int i) {
    CKeywordRule& r = list_.At(index);
    if (column == 2) {
      r.SetQuality(i);
      item->setText(2, QualityName(i));
    } else if (column == 3) {
      r.SetSound(i + 1);
      item->setText(3, SoundName(i + 1));
    } else {
      r.SetTuner(i - 1);
      item->setText(4, TunerName(i - 1));
      // The rule's programmes follow its tuner; an automatic one gets a tuner each.
      std::vector<ReservationPtr> results = list_.Results(index);
      std::lock_guard lock(scheduler_.Lock());
      for (const ReservationPtr& res : results) res->tuner = r.GetTuner() < 0 ? scheduler_.AssignTuner(*res) : r.GetTuner();
    }
    close();
    if (onChanged_) onChanged_();
    rules_->setFocus();
  });
  return combo;
}

void KeywordPage::RefreshResults() {
  const int i = SelectedRule();
  if (previewing_) return;  // the preview's results stay until the rule is left
  if (i >= 0) ShowResults(list_.Results(i));
}

bool KeywordPage::Preview() {
  const KeywordConditions c = ReadConditions();
  ShowResults(list_.Preview(c));
  previewing_ = true;
  reserve_->setEnabled(false);
  return true;
}

bool KeywordPage::RegisterRule() {
  const int i = SelectedRule();
  if (i < 0) return false;
  previewing_ = false;
  const KeywordConditions asked = ReadConditions();
  const KeywordConditions stored = list_.SetConditions(i, asked);
  TellSubstitutes(asked);
  const bool was = changed_;
  WriteConditions(stored);
  changed_ = was;
  rules_->currentItem()->setText(1, QString::fromStdString(list_.At(i).GetTitle()));
  results_->clear();
  list_.Register(i);
  ShowResults(list_.Results(i));
  changed_ = false;
  return true;
}

void KeywordPage::TellSubstitutes(const KeywordConditions& c) {
  bool replaced = false;
  auto check = [&replaced](const std::string& text) {
    bool r = false;
    HoldableInCp932(text, &r);
    replaced = replaced || r;
  };
  check(c.title);
  for (const std::string& k : c.keywords) check(k);
  check(c.exception);
  if (!replaced) return;
  const QString text = QStringLiteral("保存できない文字が含まれていたため、置き換えて登録しました。");
  if (tell_) tell_(text);
  else QMessageBox::information(this, Caption(), text);
}

void KeywordPage::ConfirmPendingChanges() {
  if (!changed_ || current_ < 0) return;
  const QString q = QStringLiteral("条件が変更されています。登録しますか？");
  const bool yes = ask_ ? ask_(q) : QMessageBox::question(this, Caption(), q) == QMessageBox::Yes;
  changed_ = false;
  if (!yes) return;
  const KeywordConditions c = ReadConditions();
  list_.SetConditions(current_, c);
  TellSubstitutes(c);
  if (QTreeWidgetItem* item = rules_->topLevelItem(current_))
    item->setText(1, QString::fromStdString(list_.At(current_).GetTitle()));
  list_.Register(current_);
}

bool KeywordPage::ReserveResult() {
  QTreeWidgetItem* cur = results_->currentItem();
  if (!cur || !cur->isSelected()) return false;
  const CReservation& k = *shown_[cur->data(0, kResultRole).toUInt()];
  auto r = std::make_shared<CReservation>(k.title, k.GetGenre(), k.start, k.stop, 0, k.GetQuality(), k.channelWord,
                                          k.server, k.GetSound(), k.tuner, k.extend, RK_Manual, 0, scheduler_.Now());
  bool taken;
  {
    std::lock_guard lock(scheduler_.Lock());
    r->tuner = scheduler_.AssignTuner(*r);
    taken = scheduler_.InsertReservation(r) != 0;
  }
  if (onChanged_) onChanged_();
  RefreshResults();
  return taken;
}

bool KeywordPage::Move(int delta) {
  const int from = SelectedRule();
  const int to = from + delta;
  if (from < 0 || to < 0 || to >= list_.Count()) return false;
  list_.Swap(from, to);
  FillRules();
  current_ = to;
  rules_->setCurrentItem(rules_->topLevelItem(to));
  rules_->scrollToItem(rules_->topLevelItem(to));
  up_->setEnabled(to > 0);
  down_->setEnabled(to < list_.Count() - 1);
  return true;
}

}  // namespace quillon
