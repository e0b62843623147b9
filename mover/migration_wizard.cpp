/*
 * Leads the user through the migration in up to three pages: the folders to take over, the
 * worker's progress, and the storage places with their capacities. The folder page hands its list
 * to the worker, the progress page starts the worker and shows its messages on the window's
 * thread, and the storage page writes the chosen places to the registry through MigrationSettings.
 * The pages share the one worker and the one settings object. Cancelling during the work only asks
 * the worker to stop; the wizard closes when its final message arrives.
 */
#include "mover/migration_wizard.h"

#include "mover/migration_settings.h"
#include "platform/win/paths.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <sys/statfs.h>

#include <algorithm>
#include <climits>
#include <cmath>

namespace mover {
namespace {

constexpr double kGB = 1e9;

FolderChooser& Chooser() {
  static FolderChooser chooser;
  return chooser;
}

std::string ChooseFolder(QWidget* owner, const std::string& title, const std::string& start) {
  // Both ways give an empty text when nothing was chosen, and the callers then change nothing.
  if (Chooser()) return Chooser()(owner, title, start);
  return QFileDialog::getExistingDirectory(owner, QString::fromStdString(title), QString::fromStdString(start))
      .toStdString();
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Capacities count in 10^9 bytes: 1,500,000,000 bytes are 1 rounded down and 2 rounded up. Free
// space is rounded down and the recordings' lower limit up, so neither promises room that is not
// there.
long long GbDown(std::uint64_t bytes) { return static_cast<long long>(static_cast<double>(bytes) / kGB); }
long long GbUp(std::uint64_t bytes) { return static_cast<long long>(std::ceil(static_cast<double>(bytes) / kGB)); }
int ClampInt(long long v) { return static_cast<int>(std::min<long long>(std::max<long long>(v, 0), INT_MAX)); }

void SetRange(QSpinBox* box, long long lo, long long hi) {
  // The limits are kept as properties and not as the box's own range, because QSpinBox would
  // silently pull a value into its range. This way validatePage can see a wrong value and tell the
  // user.
  box->setProperty("lo", ClampInt(lo));
  box->setProperty("hi", ClampInt(hi));
}

// The capacity range of an entry: [max(1, recordings rounded up), recordings + free], or
// [1, 1] when that sum is 0.
void RangeFor(QSpinBox* box, const DriveInfo& e, bool atLeastOne) {
  // With 20.5 GB of recordings and 100.9 GB free the sum is 20 + 100, so the range is [21, 120].
  // With no recordings the lower limit is 1 or 0, depending on atLeastOne.
  const long long sum = GbDown(e.videoBytes) + GbDown(e.freeBytes);
  if (sum == 0) SetRange(box, 1, 1);
  else SetRange(box, atLeastOne ? std::max<long long>(1, GbUp(e.videoBytes)) : GbUp(e.videoBytes), sum);
}

std::string Shortened(const QLabel* label, const QString& text) {
  // The middle is cut out, so the start of a path and its file name stay readable. The 200 pixels
  // keep some text while the label is still narrow.
  QFontMetrics m(label->font());
  return m.elidedText(text, Qt::ElideMiddle, std::max(200, label->width())).toStdString();
}

}  // namespace

void SetFolderChooser(FolderChooser chooser) { Chooser() = std::move(chooser); }

// ---------------------------------------------------------------------------------------
// Folder page

FolderPage::FolderPage(QWidget* parent) : QWizardPage(parent) {
  setTitle("ビデオ保存フォルダの選択");
  setSubTitle("以前のPELORIN Veruで録画したビデオファイルを、新しいPELORIN Veruで管理できるよう、ビデオ情報の移行を行います。");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("ビデオファイルが保存されている、フォルダを選択してください。"));
  list_ = new QListWidget();
  list_->setObjectName("1000");
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  auto* header = new QLabel("ビデオ保存フォルダリスト");
  header->setFrameShape(QFrame::StyledPanel);
  layout->addWidget(header);
  layout->addWidget(list_);
  auto* buttons = new QHBoxLayout();
  auto* add = new QPushButton("フォルダをリストに追加...");
  add->setObjectName("1001");
  auto* remove = new QPushButton("フォルダをリストから削除");
  remove->setObjectName("1002");
  buttons->addStretch();
  buttons->addWidget(add);
  buttons->addWidget(remove);
  layout->addLayout(buttons);
  connect(add, &QPushButton::clicked, this, [this] { AddFolder(); });
  connect(remove, &QPushButton::clicked, this, [this] { RemoveSelected(); });
}

// QWizard asks this again only when completeChanged is emitted, so each method that changes the
// list has to emit it, or the Next button keeps its old state.
bool FolderPage::isComplete() const { return list_->count() > 0; }

void FolderPage::AddFolder() {
  const std::string folder = ChooseFolder(window(), "ビデオ保存フォルダを選択してください。", "");
  if (folder.empty()) return;
  // The comparison is by whole text, so the same folder written with a trailing separator would be
  // a second entry.
  if (!list_->findItems(Q(folder), Qt::MatchExactly).isEmpty()) return;
  list_->insertItem(0, Q(folder));
  emit completeChanged();
}

void FolderPage::RemoveSelected() {
  // Deleting an item also takes it out of the widget. The loop runs over the separate list that
  // selectedItems returned, so it is not disturbed.
  for (QListWidgetItem* item : list_->selectedItems()) delete item;
  emit completeChanged();
}

// Runs on Next, before the progress page is initialized, so the worker has its folders before it
// is started.
bool FolderPage::validatePage() {
  for (int i = 0; i < list_->count(); ++i) {
    const std::string text = list_->item(i)->text().toStdString();
    if (!text.empty()) MigrationWorker::Instance().AddFolder(text);
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Progress page

ProgressPage::ProgressPage(std::uint32_t flags, QWidget* parent) : QWizardPage(parent) {
  setTitle("ビデオインポート");
  setSubTitle("新しいバージョンのPELORINにビデオをインポートします。");
  auto* layout = new QVBoxLayout(this);
  heading_ = new QLabel((flags & kFlagNoMigrate) ? "登録されているビデオファイルの容量を計算しています..."
                                                 : "登録されているビデオファイルを移行しています...");
  heading_->setObjectName("1003");
  bar_ = new QProgressBar();
  bar_->setObjectName("1004");
  // A range of 0 to 0 would show Qt's moving busy bar, so the bar starts as 0 of 1.
  bar_->setRange(0, 1);
  bar_->setValue(0);
  stage_ = new QLabel();
  stage_->setObjectName("1006");
  item_ = new QLabel();
  item_->setObjectName("1005");
  item_->setMinimumWidth(400);
  layout->addWidget(heading_);
  layout->addWidget(bar_);
  layout->addWidget(stage_);
  layout->addWidget(item_);
  layout->addStretch();
}

void ProgressPage::initializePage() {
  // The worker is started once, even if the page is initialized again. The sink is installed
  // before Start so that the first messages are not lost.
  if (started_) return;
  started_ = true;
  MigrationWorker& worker = MigrationWorker::Instance();
  // The worker waits while the page shows each message, as a synchronous send does.
  worker.SetNotifySink([this](UINT message, WPARAM step, const char* text) {
    const QString t = text ? QString::fromUtf8(text) : QString();
    // Qt requires the caller of a blocking queued call to be on another thread than the receiver,
    // or it deadlocks. For the same reason the window's thread must not wait for the worker while
    // it may be sending.
    QMetaObject::invokeMethod(this, [this, message, step, t] { OnWorkerMessage(message, step, t); },
                              Qt::BlockingQueuedConnection);
  });
  if (!worker.running) worker.Start();
}

void ProgressPage::OnWorkerMessage(UINT message, WPARAM step, const QString& text) {
  // One text for each message from kMsgFileRowTaken to kMsgMeasured, in the order of their
  // numbers; kMsgThumbnail, for example, has index 4. A message added to that range needs its text
  // here too.
  static const char* kStages[] = {"ビデオ情報設定中...", "ビデオ情報読み取り中...", "ビデオ情報移行中...",
                                  "ファイル情報移行中...", "サムネイル作成中...", "移行済みデータ削除中...",
                                  "ビデオ情報取得中..."};
  // step is the number of units in the new stage, and counting starts again at 0.
  if (message == kMsgStageBegins) {
    total_ = 0;
    bar_->setRange(0, ClampInt(static_cast<long long>(step)));
    bar_->setValue(0);
  } else if (message >= kMsgFileRowTaken && message <= kMsgMeasured) {
    // step is an increment here. The sum is capped because QProgressBar ignores a value above its
    // maximum: in a stage of 10, steps of 4 and 8 add up to 12 and the bar shows 10.
    total_ += static_cast<long long>(step);
    bar_->setValue(ClampInt(std::min<long long>(total_, bar_->maximum())));
    if (!text.isEmpty()) {
      stage_->setText(kStages[message - kMsgFileRowTaken]);
      item_->setText(Q(Shortened(item_, text)));
    }
  } else if (message == kMsgFinished) {
    // A last stage without units left the range at 0 to 0; 0 to 1 lets the bar stand full and not
    // keep moving.
    if (bar_->maximum() == 0) bar_->setRange(0, 1);
    bar_->setValue(bar_->maximum());
    done_ = true;
    item_->setText(step ? "キャンセル" : "終了");
    emit completeChanged();
    // A step of 1 ends a cancelled run: done(Rejected) closes the wizard now, which reject() had
    // put off. With 0 the page stays open for the user to go on.
    if (step == 1) {
      if (auto* w = dynamic_cast<MigrationWizard*>(wizard())) w->done(QDialog::Rejected);
    }
  }
}

// True means that no worker runs and the wizard may close now. False means that the worker was
// asked to stop and kMsgFinished will follow. It does not join the worker, which may be waiting
// for this very thread to show a message.
bool ProgressPage::RequestCancel() {
  if (!MigrationWorker::Instance().running) return true;
  stage_->setText("キャンセル処理中...");
  item_->clear();
  MigrationWorker::Instance().cancelRequested = true;
  return false;
}

// ---------------------------------------------------------------------------------------
// Storage page

std::function<bool(const std::string&)> StoragePage::isNtfs = [](const std::string& root) {
  // A root that statfs cannot read counts as not NTFS, so AutomaticChoice passes it over in its
  // first round. The type is cut to 32 bits because f_type may be signed and wider, and a
  // sign-extended value would not compare equal.
  struct statfs fs{};
  if (::statfs(root.c_str(), &fs) != 0) return false;
  const auto t = static_cast<unsigned long>(fs.f_type) & 0xFFFFFFFFul;
  return t == 0x5346544Eul || t == 0x7366746Eul;
};

StoragePage::StoragePage(QWidget* parent) : QWizardPage(parent) {
  setTitle("ビデオ録画場所・保存容量設定");
  setSubTitle("ビデオ録画の保存場所と、各保存場所で使用する保存容量を設定してください。");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("保存場所："));
  auto* grid = new QGridLayout();
  grid->addWidget(new QLabel("ドライブ："), 0, 2);
  grid->addWidget(new QLabel("フォルダパス："), 0, 3);
  grid->addWidget(new QLabel("保存容量："), 0, 5);
  for (int i = 0; i < 3; ++i) {
    Row& r = rows_[i];
    r.check = new QCheckBox();
    r.check->setObjectName(QString::number(1007 + i));
    r.drives = new QComboBox();
    r.drives->setObjectName(QString::number(1010 + i));
    r.drives->setMinimumWidth(120);
    r.path = new QLineEdit();
    r.path->setObjectName(QString::number(1013 + i));
    r.path->setReadOnly(true);
    r.browse = new QPushButton("参照...");
    r.browse->setObjectName(QString::number(1016 + i));
    r.capacity = new QSpinBox();
    r.capacity->setObjectName(QString::number(1019 + i));
    r.capacity->setRange(0, INT_MAX);  // the allowed range is checked at Finish
    r.capacity->setGroupSeparatorShown(false);
    SetRange(r.capacity, 1, 1);
    r.capacity->setValue(1);
    grid->addWidget(r.check, i + 1, 0);
    grid->addWidget(new QLabel(QString("%1.").arg(i + 1)), i + 1, 1);
    grid->addWidget(r.drives, i + 1, 2);
    grid->addWidget(r.path, i + 1, 3);
    grid->addWidget(r.browse, i + 1, 4);
    grid->addWidget(r.capacity, i + 1, 5);
    grid->addWidget(new QLabel("GB"), i + 1, 6);
    r.browse->setEnabled(false);
    r.capacity->setEnabled(false);
    if (i > 0) r.drives->setEnabled(false);
    connect(r.check, &QCheckBox::toggled, this, [this, i](bool on) { SetTicked(i, on); });
    // activated comes only from the user's choice, not from setCurrentIndex, so the lists can be
    // rebuilt in the handler without calling it again.
    connect(r.drives, QOverload<int>::of(&QComboBox::activated), this, [this, i](int) { OnDriveActivated(i); });
    connect(r.browse, &QPushButton::clicked, this, [this, i] {
      // The entry is looked up at the click, since the selection may have changed since the
      // connection was made. Only a real location can be browsed.
      const DriveInfo* e = EntryOf(rows_[i].drives->currentText());
      if (!e || e->root == " ") return;
      const std::string folder = ChooseFolder(this, "ビデオ保存場所を選択してください。", e->root);
      if (!folder.empty()) rows_[i].path->setText(Q(folder));
    });
  }
  rows_[0].check->setVisible(false);
  rows_[0].check->setEnabled(false);
  // Row 1 is always offered: its box is hidden and ticked here. Only the settings can untick it
  // later, in FillFromSettings.
  rows_[0].check->setChecked(true);
  layout->addLayout(grid);
  layout->addWidget(new QLabel("ドライブ情報："));
  driveList_ = new QTreeWidget();
  driveList_->setObjectName("1025");
  driveList_->setRootIsDecorated(false);
  driveList_->setHeaderLabels({"ドライブ", "総容量", "空き容量", "ビデオ使用量"});
  driveList_->setColumnWidth(0, 150);
  for (int c = 1; c < 4; ++c) driveList_->setColumnWidth(c, 100);
  driveList_->setMaximumHeight(110);
  layout->addWidget(driveList_);
  layout->addWidget(new QLabel(
      "※保存容量とは、ビデオ録画用に使用する容量を示します。\n"
      "　保存場所に設定したドライブに空き容量が存在していても、録画したビデオの総容量が\n"
      "　保存容量に達した場合、そのドライブへの録画は実行できませんので、ご注意ください。"));
}

// The longest matching root wins: with "/" and "/mnt/d/" present, "/mnt/d/Video" belongs to
// "/mnt/d/". The blank entry and configured folders are left out, so an empty result means that no
// present volume holds the path. The comparison is by plain text prefix, so a root should end with
// its separator; ChooseEntry relies on that as well.
std::string StoragePage::RootOfPath(const std::string& path) const {
  const std::string native = pel::ToNativePath(path);
  const DriveInfo* best = nullptr;
  for (const DriveInfo& d : entries_)
    if (d.fixedFolder.empty() && d.root != " " && native.rfind(d.root, 0) == 0 &&
        (!best || d.root.size() > best->root.size()))
      best = &d;
  return best ? best->root : std::string();
}

void StoragePage::AddConfiguredFolder(const std::string& path, int capacity) {
  if (path.empty() || path == " ") return;
  if (!RootOfPath(path).empty()) return;
  // A folder on no volume present now: an entry of its own, with practically no upper bound.
  DriveInfo e;
  // root is the whole path here, which is what the drive lists show, and a non-empty fixedFolder
  // marks the entry as no volume. The free bytes exceed INT_MAX when counted in GB, so SetRange
  // cuts the upper limit to 2147483647.
  e.root = path;
  e.freeBytes = 0x7FFFFFFFFFFFFFFFull;
  e.fixedFolder = path;
  e.fixedCapacity = capacity;
  entries_.push_back(e);
}

// The pointer leads into entries_ and holds only until an entry is added. The blank " " is an
// entry too, so callers check for it besides null.
const DriveInfo* StoragePage::EntryOf(const QString& root) const {
  for (const DriveInfo& e : entries_)
    if (Q(e.root) == root) return &e;
  return nullptr;
}

const DriveInfo* StoragePage::AutomaticChoice() const {
  // The first pass takes only NTFS volumes, the second any entry but the blank one. An NTFS volume
  // with 50 GB free thus wins over another with 200 GB; within a pass the most free bytes decide,
  // and the earlier entry wins a tie.
  for (int pass = 0; pass < 2; ++pass) {
    const DriveInfo* best = nullptr;
    for (const DriveInfo& e : entries_) {
      if (e.root == " ") continue;
      if (pass == 0 && (!e.fixedFolder.empty() || !isNtfs(e.root))) continue;
      if (!best || e.freeBytes > best->freeBytes) best = &e;
    }
    if (best) return best;
  }
  return nullptr;
}

void StoragePage::initializePage() {
  if (built_) return;
  built_ = true;
  MigrationSettings& s = MigrationSettings::Instance();
  entries_ = MigrationWorker::Instance().GetDrives();
  // The table is filled before configured folders and the blank entry join entries_, so it shows
  // only what the worker reported. Recordings below 10^9 bytes appear in MB: 750,000,000 bytes
  // give "750MB".
  for (const DriveInfo& d : entries_) {
    auto* item = new QTreeWidgetItem(driveList_);
    item->setText(0, Q(d.root));
    item->setText(1, QString("%1GB").arg(GbDown(d.totalBytes)));
    item->setText(2, QString("%1GB").arg(GbDown(d.freeBytes)));
    item->setText(3, d.videoBytes >= 1000000000ull ? QString("%1GB").arg(GbDown(d.videoBytes))
                                                   : QString("%1MB").arg(d.videoBytes / 1000000ull));
  }
  // Storage paths in the settings take precedence; VideoFilePath counts only when all three are
  // empty, and without either a drive is chosen automatically.
  const bool anyPath = !s.Path[0].value.empty() || !s.Path[1].value.empty() || !s.Path[2].value.empty();
  if (anyPath) {
    for (int i = 0; i < 3; ++i) AddConfiguredFolder(s.Path[i].value, static_cast<int>(s.Capacity[i].value));
  } else if (!s.VideoFilePath.value.empty()) {
    AddConfiguredFolder(s.VideoFilePath.value, 1);
  }
  // The last entry to be added: after this entries_ stays unchanged, so the pointers taken below
  // remain valid.
  entries_.push_back(DriveInfo{" ", 0, 0, 0, "", 0});
  for (int i = 0; i < 3; ++i) {
    rows_[i].drives->clear();
    for (const DriveInfo& e : entries_) rows_[i].drives->addItem(Q(e.root));
    // Rows 2 and 3 start on no location.
    if (i > 0) rows_[i].drives->setCurrentIndex(rows_[i].drives->findText(" "));
  }
  if (anyPath) {
    for (int i = 0; i < 3; ++i) FillFromSettings(i);
  } else if (!s.VideoFilePath.value.empty()) {
    const std::string root = RootOfPath(s.VideoFilePath.value);
    // A path on a present volume uses that volume's entry, any other the entry AddConfiguredFolder
    // made under the path itself.
    const DriveInfo* e = root.empty() ? EntryOf(Q(s.VideoFilePath.value)) : EntryOf(Q(root));
    ChooseEntry(0, e ? e : AutomaticChoice());
    if (e) {
      // Replaces the folder ChooseEntry proposed with the configured one, without its trailing
      // separators. A lone "/" is kept.
      std::string p = s.VideoFilePath.value;
      while (p.size() > 1 && (p.back() == '\\' || p.back() == '/')) p.pop_back();
      rows_[0].path->setText(Q(p));
    }
  } else {
    ChooseEntry(0, AutomaticChoice());
  }
  RefreshLists();
  emit completeChanged();
}

void StoragePage::FillFromSettings(int i) {
  MigrationSettings& s = MigrationSettings::Instance();
  Row& r = rows_[i];
  const std::string& path = s.Path[i].value;
  // An empty path selects the blank entry, whose byte counts are 0, so its range becomes [1, 1].
  std::string key = " ";
  if (!path.empty() && path != " ") {
    key = RootOfPath(path);
    if (key.empty()) key = path;
  }
  const DriveInfo* e = EntryOf(Q(key));
  r.drives->setCurrentIndex(std::max(0, r.drives->findText(Q(key), Qt::MatchStartsWith)));
  std::string shown = path;
  while (shown.size() > 1 && (shown.back() == '\\' || shown.back() == '/')) shown.pop_back();
  r.path->setText(Q(shown == " " ? "" : shown));
  if (e) RangeFor(r.capacity, *e, true);
  else SetRange(r.capacity, 1, 1);
  // The saved value is shown even when it no longer fits the range; validatePage reports it if the
  // row is ticked.
  r.capacity->setValue(ClampInt(s.Capacity[i].value));
  const bool enabled = s.Enable[i].value != 0;
  r.check->setChecked(enabled);
  // Set here as well as in SetTicked, because toggled is emitted only when the tick really
  // changes.
  r.drives->setEnabled(enabled);
  r.capacity->setEnabled(enabled && e && e->root != " ");
  r.browse->setEnabled(enabled && e && e->root != " " && e->fixedFolder.empty());
  if (i == 0 && !enabled) {
    // Row 1 switched off in the settings stays off: its check box is hidden.
    r.drives->setEnabled(false);
  }
}

void StoragePage::ChooseEntry(int i, const DriveInfo* e) {
  Row& r = rows_[i];
  if (!e) return;
  r.drives->setCurrentIndex(std::max(0, r.drives->findText(Q(e->root), Qt::MatchExactly)));
  r.path->setText(Q(!e->fixedFolder.empty() ? e->fixedFolder : e->root + "Video"));
  r.browse->setEnabled(e->fixedFolder.empty());
  r.capacity->setEnabled(true);
  RangeFor(r.capacity, *e, false);
  // The proposal for a volume is its recordings plus 80 percent of the free space: 20.5 GB and
  // 100.9 GB give 20 + 80 = 100. A configured folder keeps its saved capacity.
  r.capacity->setValue(!e->fixedFolder.empty()
                           ? e->fixedCapacity
                           : ClampInt(GbDown(e->videoBytes) + static_cast<long long>(0.8 * GbDown(e->freeBytes))));
  RefreshLists();
}

void StoragePage::RefreshLists() {
  // All three selections are noted before any list is cleared. A location chosen in one row
  // disappears from the other two; the blank one may repeat, but row 1 does not offer it.
  std::array<QString, 3> chosen;
  for (int i = 0; i < 3; ++i) chosen[i] = rows_[i].drives->currentText();
  for (int i = 0; i < 3; ++i) {
    QComboBox* box = rows_[i].drives;
    const QSignalBlocker block(box);
    box->clear();
    std::vector<QString> roots;
    for (const DriveInfo& e : entries_) roots.push_back(Q(e.root));
    std::sort(roots.begin(), roots.end());  // the blank entry sorts first
    for (const QString& root : roots) {
      if (i == 0 && root == " ") continue;
      bool takenElsewhere = false;
      for (int j = 0; j < 3; ++j)
        if (j != i && root != " " && chosen[j] == root) takenElsewhere = true;
      if (!takenElsewhere) box->addItem(root);
    }
    // The search goes in list order, and the sort puts "/" before "/mnt/d/", so a selected "/" is
    // found again. Without a match the first item is taken.
    box->setCurrentIndex(std::max(0, box->findText(chosen[i], Qt::MatchStartsWith)));
  }
}

void StoragePage::OnDriveActivated(int i) {
  // The rebuild keeps this row's selection, so the text read below is still the user's choice. A
  // blank choice empties the row and frees its former drive for the others.
  RefreshLists();
  Row& r = rows_[i];
  const DriveInfo* e = EntryOf(r.drives->currentText());
  if (!e || e->root == " ") {
    r.path->clear();
    r.browse->setEnabled(false);
    r.capacity->setEnabled(false);
    SetRange(r.capacity, 1, 1);
    r.capacity->setValue(1);
    RefreshLists();
  } else {
    ChooseEntry(i, e);
  }
  emit completeChanged();
}

// Does what a user's choice does; OnDriveActivated is called by hand because setCurrentIndex does
// not emit activated. A root taken by another row is not in the list, and the call then does
// nothing.
void StoragePage::ChooseDrive(int row, const QString& root) {
  QComboBox* box = rows_[row].drives;
  const int index = box->findText(root, Qt::MatchExactly);
  if (index < 0) return;
  box->setCurrentIndex(index);
  OnDriveActivated(row);
}

void StoragePage::SetTicked(int i, bool on) {
  Row& r = rows_[i];
  if (r.check->isChecked() != on) {
    r.check->setChecked(on);  // comes back here through toggled
    return;
  }
  // Unticking only locks the controls. Drive, path and capacity stay, and validatePage saves them
  // with Enable 0.
  const DriveInfo* e = EntryOf(r.drives->currentText());
  const bool real = e && e->root != " ";
  r.drives->setEnabled(on);
  r.capacity->setEnabled(on && real);
  r.browse->setEnabled(on && real && e->fixedFolder.empty());
}

bool StoragePage::isComplete() const {
  for (const Row& r : rows_) {
    const QString t = r.drives->currentText();
    if (!t.isEmpty() && t != " ") return true;
  }
  return false;
}

bool StoragePage::validatePage() {
  for (Row& r : rows_) {
    if (!r.check->isChecked()) continue;
    if (r.path->text().isEmpty()) {
      ShowToolMessage("保存先フォルダを指定してください", "設定値エラー", 'w');
      return false;
    }
    // Both limits are allowed values: for [21, 120], 21 and 120 pass and 20 is refused.
    const int lo = r.capacity->property("lo").toInt(), hi = r.capacity->property("hi").toInt();
    if (r.capacity->value() < lo || r.capacity->value() > hi) {
      ShowToolMessage("保存容量は「ビデオ使用量」～「ビデオ使用量＋空き容量」の範囲で設定してください", "設定値エラー", 'w');
      return false;
    }
  }
  // Reached only when every ticked row has passed, so a refused page changes no setting. Set marks
  // the fields, which Exchange(true) needs in order to write them. Paths are saved as shown,
  // without a trailing separator; ReadString adds it at the next read.
  MigrationSettings& s = MigrationSettings::Instance();
  for (int i = 0; i < 3; ++i) {
    s.Enable[i].Set(rows_[i].check->isChecked() ? 1 : 0);
    s.Path[i].Set(rows_[i].path->text().toStdString());
    s.Capacity[i].Set(static_cast<DWORD>(rows_[i].capacity->value()));
  }
  s.Exchange(true);
  return true;
}

// ---------------------------------------------------------------------------------------
// The wizard

MigrationWizard::MigrationWizard(const QString& caption, std::uint32_t flags, QWidget* parent) : QWizard(parent) {
  setWindowTitle(caption);
  setWizardStyle(QWizard::ModernStyle);
  setButtonLayout({QWizard::Stretch, QWizard::NextButton, QWizard::FinishButton, QWizard::CancelButton});
  // The worker needs its flags before the progress page starts it. That page is always added, even
  // if only another page's switch was given, and the pages follow in the order they are added.
  MigrationWorker::Instance().SetFlags(flags);
  if (flags & kFlagSelect) addPage(folderPage_ = new FolderPage());
  addPage(progressPage_ = new ProgressPage(flags));
  if (flags & kFlagStrage) addPage(storagePage_ = new StoragePage());
  setButtonText(QWizard::NextButton, "次へ >");
  setButtonText(QWizard::FinishButton, (flags & kFlagNoFinBtn) ? "次へ" : "設定");
  setButtonText(QWizard::CancelButton, "キャンセル");
  setWindowFlag(Qt::WindowStaysOnTopHint, false);
  resize(640, 480);
}

void MigrationWizard::showEvent(QShowEvent* event) {
  QWizard::showEvent(event);
  raise();
  activateWindow();
}

void MigrationWizard::reject() {
  // The order of the tests matters: RequestCancel has the side effect of stopping the work, so it
  // is reached only on the progress page and before the work is done. It returns true when no
  // worker runs, and the wizard then closes at once.
  if (currentPage() == progressPage_ && progressPage_ && !progressPage_->Done() && !progressPage_->RequestCancel())
    return;  // the worker stops and reports; the page closes the wizard then
  done(QDialog::Rejected);
}

void MigrationWizard::done(int result) {
  // Stored before QWizard::done, which emits finished and so ends the loop in RunMigrationTool
  // that reads the code next. Every way of closing passes here: Accepted gives 12325, anything
  // else 2.
  exitCode_ = result == QDialog::Accepted ? kExitFinished : kExitCancelled;
  QWizard::done(result);
}

}  // namespace mover
