// The station name dialog, the preset order page, the capture preset page and the finish
// page.
#include "setup/wizard_pages.h"

#include "platform/win/registry.h"
#include "setup/capture_params.h"
#include "setup/tuner_discovery.h"
#include "setup/wizard_region.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstdio>

namespace pelsetup {

namespace {

// Shown as the "no station" choice of the EPG name list. The dialog adds it last and falls back to
// the last entry, so the two depend on each other.
const char kNoName[] = "指定しない";

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// The static inside the function is built at the first call, so the hook can be set at any point
// of start-up. An empty function means the real dialog is used.
StationNameDialogFn& NameDialogHook() {
  static StationNameDialogFn fn;
  return fn;
}

// The leading word is more than display text: the preset page stores no kind column, and
// KindOfPresetText gets the kind back from this prefix. A kind without its own case takes the "TV"
// form. FM channels are scaled by a millionth, so 76100000 becomes "FM 76.1"; digits past the
// first decimal are lost here, which is why the raw channel travels in a column of its own.
std::string PresetChannelText(const CStationItem& item) {
  char buf[64];
  switch (item.kind) {
    case kKindCATV: std::snprintf(buf, sizeof buf, "CATV %d", item.channel); break;
    case kKindVideo: std::snprintf(buf, sizeof buf, "Video%d", item.channel); break;
    case kKindSVideo: std::snprintf(buf, sizeof buf, "SVideo%d", item.channel); break;
    case kKindFM: std::snprintf(buf, sizeof buf, "FM %.1f", item.channel * 1e-6); break;
    default: std::snprintf(buf, sizeof buf, "TV %d", item.channel); break;
  }
  return buf;
}

int KindOfPresetText(const std::string& text) {
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test. "CATV 13" therefore does not count as "TV", nor "SVideo1" as "Video1", and the order of
  // the checks below does not matter.
  auto starts = [&text](const char* p) { return text.rfind(p, 0) == 0; };
  if (starts("CATV")) return kKindCATV;
  if (starts("TV")) return kKindTV;
  if (starts("Video1")) return kKindVideo;
  if (starts("SVideo1")) return kKindSVideo;
  if (starts("FM")) return kKindFM;
  return kKindNone;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Station name dialog

CStationNameDialog::CStationNameDialog(CWizardSettings* settings, int namesFromRegion, const std::string& name,
                                       const std::string& iepgName, QWidget* parent)
    : QDialog(parent), epg_(StationDbIniExists()) {
  setWindowTitle("放送局名設定ダイアログ");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("表示する放送局名・EPGで使用する放送局名を設定してください。"));
  auto* grid = new QGridLayout();
  name_ = new QLineEdit(Q(name));
  name_->setObjectName("1018");
  // The limit counts UTF-16 units, not bytes, and also cuts a longer name passed in by the caller.
  name_->setMaxLength(15);
  iepg_ = new QLineEdit(Q(iepgName));
  iepg_->setObjectName("1019");
  iepg_->setMaxLength(20);
  // Matters only without StationDB.ini; otherwise this field is hidden and the list is used
  // instead.
  iepg_->setReadOnly(namesFromRegion != 0);
  iepgList_ = new QComboBox();
  iepgList_->setObjectName("1037");
  auto* iepgLabel = new QLabel(epg_ ? "EPG 放送局名" : "EPG放送局名");
  iepgLabel->setObjectName("1042");
  grid->addWidget(new QLabel("表示放送局名"), 0, 0);
  grid->addWidget(name_, 0, 1);
  grid->addWidget(iepgLabel, 1, 0);
  grid->addWidget(iepg_, 1, 1);
  // Shares the grid cell with the edit field above. One of the two is hidden at the end of the
  // constructor, depending on epg_.
  grid->addWidget(iepgList_, 1, 1);
  layout->addLayout(grid);
  auto* buttons = new QDialogButtonBox();
  buttons->addButton("OK", QDialogButtonBox::AcceptRole);
  buttons->addButton("キャンセル", QDialogButtonBox::RejectRole);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, [this] { done(1); });
  // Closing the dialog by Escape gives 0 rather than 2, so callers must test for 1 and treat
  // everything else as Cancel.
  connect(buttons, &QDialogButtonBox::rejected, this, [this] { done(2); });

  if (epg_) {
    iepg_->hide();
    std::vector<std::string> names;
    // Without settings or a station database the list still works and offers just the fixed names
    // below.
    if (IStationDB* db = settings ? settings->StationDB() : nullptr) {
      SAFEARRAY* psa = nullptr;
      CComBSTR pref(settings->pref), region(settings->region);
      if (SUCCEEDED(db->get_Stations(pref, region, &psa)))
        for (auto& s : StationArray(psa)) {
          CComBSTR n;
          s->get_Name(&n);
          names.push_back(n.Str());
        }
      // Placed after the if so that it runs on both outcomes; the names were already copied into
      // strings by the loop.
      SafeArrayDestroy(psa);
    }
    for (const char* fixed : {"衛星第１", "衛星第２", "ＷＯＷＯＷ", "ハイビジョン", kNoName}) names.push_back(fixed);
    int chosen = -1;
    for (size_t i = 0; i < names.size(); ++i) {
      iepgList_->addItem(Q(names[i]));
      if (names[i] == iepgName) chosen = static_cast<int>(i);  // the last equal entry
    }
    // A name that is not in the list selects the last entry, kNoName: with 7 region names and the
    // 5 fixed ones that is index 11. Pressing OK then replaces the unknown name.
    iepgList_->setCurrentIndex(chosen >= 0 ? chosen : static_cast<int>(names.size()) - 1);
  } else {
    iepgList_->hide();
  }
}

std::string CStationNameDialog::Name() const { return S(name_->text()); }
// Reads whichever widget is visible. In the EPG case the "no station" choice comes back as its own
// text, not as an empty string.
std::string CStationNameDialog::IepgName() const { return S(epg_ ? iepgList_->currentText() : iepg_->text()); }

void SetStationNameDialog(StationNameDialogFn fn) { NameDialogHook() = std::move(fn); }

int RunStationNameDialog(CWizardSettings* settings, int namesFromRegion, std::string& name, std::string& iepgName,
                         QWidget* parent) {
  // A replacement gets the caller's strings by reference and its result is passed on unchanged, so
  // it must itself leave both texts alone when it reports Cancel.
  if (NameDialogHook()) return NameDialogHook()(settings, namesFromRegion, name, iepgName, parent);
  CStationNameDialog dialog(settings, namesFromRegion, name, iepgName, parent ? parent->window() : nullptr);
  if (dialog.exec() != 1) return 2;
  name = dialog.Name();
  iepgName = dialog.IepgName();
  return 1;
}

// ---------------------------------------------------------------------------------------
// Preset order page

CPresetOrderPage::CPresetOrderPage(CWizardSettings* settings)
    : CWizardPage(settings, 2, "プリセットチャンネル設定", "選択されたチャンネルをプリセットに割り当てます。",
                  kWizBack | kWizNext) {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("選択されたチャンネルをプリセットに割り当てます。"));
  auto* row = new QHBoxLayout();
  list_ = new QTreeWidget();
  list_->setObjectName("1010");
  list_->setRootIsDecorated(false);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  // Without tracking, itemEntered would fire only while a mouse button is held, and the hover
  // selection below would not work.
  list_->setMouseTracking(true);
  list_->header()->setSectionResizeMode(QHeaderView::Fixed);  // widths cannot be dragged
  list_->header()->setMinimumSectionSize(0);
  // A stretched last section would fill the remaining width and bring a zero-width data column
  // into view.
  list_->header()->setStretchLastSection(false);
  list_->setStyleSheet("QTreeWidget::item { border-right: 1px solid #d0d0d0; border-bottom: 1px solid #d0d0d0; }");
  // Hover selection: the row under the resting pointer becomes the selected one.
  connect(list_, &QTreeWidget::itemEntered, this, [this](QTreeWidgetItem* item) { list_->setCurrentItem(item); });
  row->addWidget(list_, 1);
  auto* buttons = new QVBoxLayout();
  auto* up = new QPushButton("上へ移動");
  up->setObjectName("1022");
  auto* down = new QPushButton("下へ移動");
  down->setObjectName("1021");
  buttons->addWidget(up);
  buttons->addWidget(down);
  buttons->addStretch();
  row->addLayout(buttons);
  layout->addLayout(row);
  connect(up, &QPushButton::clicked, this, [this] { MoveSelected(-1); });
  connect(down, &QPushButton::clicked, this, [this] { MoveSelected(+1); });
}

void CPresetOrderPage::OnInitPage() {
  epg_ = StationDbIniExists();
  QStringList titles{"idx", "プリセット", "放送局名", "チャンネル", epg_ ? "EPG放送局名" : "iEPG放送局名", "CH"};
  if (epg_) titles << "RUVUR Code";
  list_->setColumnCount(titles.size());
  list_->setHeaderLabels(titles);
  // The zero-width columns are storage, not display: 0 holds the station index or -1, 4 the EPG
  // name, 5 the raw channel, 6 the code. MoveSelected and Rebuild rely on these positions.
  const int widths[] = {0, 60, 152, 80, 0, 0, 0};
  for (int c = 0; c < titles.size(); ++c) list_->setColumnWidth(c, widths[c]);
}

bool CPresetOrderPage::OnSetActive() {
  list_->clear();
  const int rows = 99;  // MaxPreset
  for (int r = 0; r < rows; ++r) {
    auto* item = new QTreeWidgetItem(list_);
    item->setText(1, QString::number(r + 1));
    // Marks a preset without a station; Rebuild skips such rows.
    item->setText(0, "-1");
  }
  int k = 0;
  for (auto& station : settings_->stations.items) {
    const int p = station->preset;
    // A station with a preset outside 1 to 99 gets no row, and since Rebuild works from the rows
    // alone, it is gone from the table afterwards. If two stations share a preset, the later one
    // overwrites the row.
    if (p >= 1 && p <= rows) {
      QTreeWidgetItem* item = list_->topLevelItem(p - 1);
      item->setText(0, QString::number(k));
      item->setText(2, Q(station->name));
      item->setText(4, Q(station->iepg_name));
      item->setText(3, Q(PresetChannelText(*station)));
      if (epg_) item->setText(6, QString::number(station->ruvur_code));
      item->setText(5, QString::number(station->channel));
    }
    ++k;
  }
  return true;
}

// Swaps the cell texts of two neighbouring rows instead of moving the items. Column 1 is left out,
// so the preset numbers stay in place while the stations change. With row 4 selected, -1 takes its
// station from preset 5 to preset 4; an empty neighbour simply trades its -1 marker.
void CPresetOrderPage::MoveSelected(int direction) {
  QTreeWidgetItem* selected = list_->currentItem();
  if (!selected || !selected->isSelected()) {
    ShowMessage(this, "移動したい項目を選択してください。", "警告", kBoxWarning);
    return;
  }
  const int row = list_->indexOfTopLevelItem(selected);
  const int target = row + direction;
  if (target < 0 || target >= list_->topLevelItemCount()) return;
  QTreeWidgetItem* other = list_->topLevelItem(target);
  for (int c : {0, 2, 3, 4, 5, 6}) {
    // Column 6 exists only in the EPG case.
    if (c >= list_->columnCount()) continue;
    const QString t = selected->text(c);
    selected->setText(c, other->text(c));
    other->setText(c, t);
  }
  // The selection follows the station, so repeated clicks keep moving the same one.
  list_->setCurrentItem(other);
}

// Turns the table back into the station list, in preset order. The items are new objects, so only
// what the columns carry survives; a further field that must be kept needs a column, filled in
// OnSetActive and swapped in MoveSelected.
void CPresetOrderPage::Rebuild() {
  settings_->stations.items.clear();
  for (int r = 0; r < list_->topLevelItemCount() && r < 99; ++r) {
    QTreeWidgetItem* item = list_->topLevelItem(r);
    if (item->text(0) == "-1") continue;
    CStationItem s;
    s.preset = r + 1;
    s.kind = KindOfPresetText(S(item->text(3)));
    // Taken from the hidden column because the visible text is rounded for FM.
    s.channel = item->text(5).toInt();
    s.ruvur_code = list_->columnCount() > 6 ? item->text(6).toInt() : 0;
    s.name = S(item->text(2));
    s.iepg_name = S(item->text(4));
    settings_->stations.Add(std::move(s));
  }
}

int CPresetOrderPage::OnWizardNext() {
  Rebuild();
  return 0;
}

// Going back stores the order too, because OnSetActive clears the table and refills it from the
// settings.
int CPresetOrderPage::OnWizardBack() {
  Rebuild();
  return 0;
}

// ---------------------------------------------------------------------------------------
// Capture preset page

CCapturePresetPage::CCapturePresetPage(CWizardSettings* settings)
    : CWizardPage(settings, 3, "録画パラメータを設定します。", "", kWizBack | kWizNext) {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("録画の設定値（動画の形式、サイズ、ビットレート）および標準値を設定します。\n"
                               "用途にあったタイプを選択してください。"));
  keep_ = new QRadioButton("現在の設定を使用する");
  keep_->setObjectName("5");
  keepNote_ = new QLabel("録画の設定値および標準値の変更を行いません。\n"
                         "現在設定されている値を変更したくない場合は、こちらを選択してください。");
  byProcessor_ = new QRadioButton("高画質録画用");
  byProcessor_->setObjectName("6");
  forDvd_ = new QRadioButton("DVDライティング用");
  forDvd_->setObjectName("7");
  layout->addWidget(keep_);
  layout->addWidget(keepNote_);
  layout->addWidget(byProcessor_);
  layout->addWidget(new QLabel("使用しているCPUに最適な値を設定します。\n高画質な映像で録画する場合は、こちらがお勧めです。\n"
                               "（設定された値によっては、DVD書出しが行えない場合があります）"));
  layout->addWidget(forDvd_);
  layout->addWidget(new QLabel("DVDライティングに最適な値を設定します。\n"
                               "DVDライティングソフトを使用して、DVDへの書出しを目的とする場合は、\nこちらがお勧めです。"));
  layout->addWidget(new QLabel("※「オプション設定」-「録画設定」より、手動で設定値の変更が可能です。\n"
                               "　詳しくは、付属のマニュアルを参照してください。"));
  layout->addStretch();
}

// A stored type of 1 or 2 counts as an existing set-up that can be kept. For other values the keep
// choice is disabled and the DVD type preselected.
void CCapturePresetPage::OnInitPage() {
  const DWORD value = ReadCaptureType();
  settings_->capture_type = static_cast<int>(value);
  if (value == 1 || value == 2) {
    keep_->setChecked(true);
  } else {
    forDvd_->setChecked(true);  // there is nothing to keep
    keep_->setEnabled(false);
    keepNote_->setEnabled(false);
  }
}

// Translates the choice into what is to be written: 2 for DVD, 1 for the processor-based values, 0
// for no change. This replaces the stored type that OnInitPage put there, so a stored 1 with
// "keep" selected leaves the page as 0.
bool CCapturePresetPage::OnKillActive() {
  if (forDvd_->isChecked())
    settings_->capture_type = 2;
  else if (byProcessor_->isChecked())
    settings_->capture_type = 1;
  else if (keep_->isChecked())
    settings_->capture_type = 0;
  return true;
}

// ---------------------------------------------------------------------------------------
// Finish page

CFinishPage::CFinishPage(CWizardSettings* settings)
    : CWizardPage(settings, -1, "チャンネル設定ウィザードを終了します。", "", kWizFinish) {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("設定が完了しました。"));
  auto* group = new QGroupBox("省電力モードからの復帰について");
  auto* groupLayout = new QVBoxLayout(group);
  auto* text = new QLabel("スタンバイや休止状態の省電力モードから復帰する際、パスワードの入力を求める設定になっている"
                          "場合は、入力を求めないように設定の変更を行って下さい。");
  text->setWordWrap(true);
  groupLayout->addWidget(text);
  powerLine_ = new QLabel();
  powerLine_->setObjectName("1051");
  powerLine_->setWordWrap(true);
  groupLayout->addWidget(powerLine_);
  groupLayout->addWidget(new QLabel("設定の変更方法については、ヘルプをご覧下さい。"));
  layout->addWidget(group);
  startViewer_ = new QCheckBox("PELORINを起動する");
  startViewer_->setObjectName("1038");
  layout->addWidget(startViewer_);
  layout->addStretch();
}

// The saving happens when the page appears, not when Finish is pressed, so earlier pages must have
// put their results into the settings by then.
bool CFinishPage::OnSetActive() {
  startViewer_->setChecked(true);
  powerLine_->setText(StationDbIniExists()
                          ? "パスワードの入力を求める設定になっていますと、省電力モードから復帰して、予約録画やEPGの"
                            "自動取得を実行することができません。"
                          : "パスワードの入力を求める設定になっていますと、省電力モードから復帰して、予約録画を実行"
                            "することができません。");
  saved_ = SaveDeviceSettings(*settings_);
  // A failed save is reported, but the page still opens and the steps below still run; Saved()
  // tells the outcome.
  if (!saved_)
    ShowMessage(this, "設定内容の保存に失敗しました。\n管理者ユーザで作業を行ってください。", "警告", kBoxError);
  if (IAppEngine2* engine = settings_->engine.Get()) {
    CComPtr<ITVGraph2> graph;
    CComPtr<ITVFrequency2> frequency;
    // Each step is tried only if the one before succeeded and gave an object; otherwise the tuning
    // call is skipped silently.
    if (SUCCEEDED(engine->get_TVGraph(&graph)) && graph && SUCCEEDED(graph->get_TVFrequency(&frequency)) && frequency)
      frequency->Apply2(1);  // the fine tuning of this run stays
  }
  // The save has already been attempted, so cancelling could no longer take it back; OnQueryCancel
  // refuses it as well.
  if (CChannelWizard* sheet = Sheet()) sheet->CancelToClose();
  return true;
}

}  // namespace pelsetup
