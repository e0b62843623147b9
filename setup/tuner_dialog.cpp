/*
 * Runs the modal dialog that sets the order of the connected tuners and the view mode and starts
 * the channel-setup wizard. Initialisation loads the hardware table, enumerates the matching
 * tuners, fills the list from the stored DeviceOrder and only then rebuilds that key from the
 * list. From there the list rows are the working order: the arrow buttons swap rows and OK writes
 * them back. The rows carry bare pointers to entries that tuners_ owns, so the list is emptied
 * before the map. DoModal does not call HoldAllTuners, but its clean-up releases whatever that
 * call took.
 */
#include "setup/tuner_dialog.h"

#include "coordination/PelArbiter/pel_arbiter_sink.h"
#include "interface/pel_arbiter_ids.h"
#include "platform/com/connection_point.h"
#include "platform/win/paths.h"
#include "platform/win/product_registry.h"
#include "platform/win/trace.h"
#include "setup/capture_params.h"
#include "setup/pelsetup_run.h"
#include "setup/station_table.h"
#include "setup/wizard_sheet.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstdio>
#include <filesystem>

PEL_TRACE_CHANNEL(pelsetup);

namespace pelsetup {
namespace {

using pel::reg::kDeviceOrderKey;
using pel::reg::kSettingKey;

// A function-local static is built on first use, so a runner can be set from any start-up code
// without depending on initialisation order. Until then it is empty, which StartChannelWizard
// checks for.
ChannelWizardRunner& WizardRunner() {
  static ChannelWizardRunner runner;
  return runner;
}

// The search resumes behind the inserted text, so a replacement that itself contains the
// placeholder is not expanded again. The placeholder must not be empty: an empty one is found at
// every position and the loop would not end.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// %File% here and %AppName% below are filled in by ReplaceAll in OnInitDialog; a changed
// placeholder has to be changed there too.
constexpr const char* kNoHardwareTableText =
    "対応チューナの一覧 HWSET.INI を読めません (%File%)。\n"
    "ファイルが壊れているか、削除されています。チューナ設定は変更していません。\n\n"
    "ソフトウェアを再インストールしてから、再度設定を行って下さい。";
constexpr const char* kNoTunerText =
    "TVチューナが接続されていないか、ドライバが正しくインストールされていないため、\n%AppName%を起動できません。\n\n"
    "TVチューナの接続状態と、ドライバが正常にインストールされているかどうかを確認し、\n再度%AppName%を起動して下さい。";

}  // namespace

void SetChannelWizardRunner(ChannelWizardRunner runner) { WizardRunner() = std::move(runner); }

void UseChannelWizard() { SetChannelWizardRunner(RunChannelWizardFor); }

// The discovery base shows its import errors with boxOwner as the owner, so this is set before any
// initialisation step can run.
CTunerSettingsDialog::CTunerSettingsDialog() {
  setObjectName("id129");
  setWindowTitle(QStringLiteral("PELORIN Veru チューナ設定"));
  BuildControls();
  boxOwner = this;
}

// Covers a dialog that held the tuners but whose modal run did not take place. After a normal run
// OnDestroy has already released them and this second call finds nothing to do.
CTunerSettingsDialog::~CTunerSettingsDialog() { ReleaseTuners(); }

void CTunerSettingsDialog::BuildControls() {
  QFont font(QStringLiteral("MS UI Gothic"));
  font.setPointSize(9);
  setFont(font);

  auto* top = new QVBoxLayout(this);
  auto* channelGroup = new QGroupBox(QStringLiteral("チャンネル設定"), this);
  auto* channelLayout = new QVBoxLayout(channelGroup);
  auto* channelText =
      new QLabel(QStringLiteral("受信する地域、放送局の検出、音声デバイスの選択、チャンネルプリセットを設定します。"));
  channelText->setWordWrap(true);
  channelLayout->addWidget(channelText);
  channel_ = new QPushButton(QStringLiteral("チャンネル設定を行う(&C)"));
  channel_->setObjectName("id1046");
  // Without this, a push button in a QDialog takes over the Enter key while it has the focus. With
  // it off here and on the other buttons, Enter stays with OK, the default button.
  channel_->setAutoDefault(false);
  channelLayout->addWidget(channel_, 0, Qt::AlignRight);
  top->addWidget(channelGroup);

  auto* viewGroup = new QGroupBox(QStringLiteral("ビューモード"), this);
  auto* viewLayout = new QVBoxLayout(viewGroup);
  viewLayout->addWidget(new QLabel(QStringLiteral(
      "ビューモードを選択します。\n　シングルビュー モード:　全画面表示やフルスクリーンOSDが利用できます。\n"
      "　マルチビュー モード:　チューナ分のウィンドウを表示し、それぞれ個別に映像\n"
      "　　　　　　　　　　　　　を表示することができます。")));
  auto* radios = new QHBoxLayout();
  single_ = new QRadioButton(QStringLiteral("シングルビューモード(&S)"));
  single_->setObjectName("id1047");
  multi_ = new QRadioButton(QStringLiteral("マルチビューモード(&M)"));
  multi_->setObjectName("id1048");
  radios->addWidget(single_);
  radios->addWidget(multi_);
  radios->addStretch();
  viewLayout->addLayout(radios);
  top->addWidget(viewGroup);

  auto* tunerGroup = new QGroupBox(QStringLiteral("チューナ番号"), this);
  auto* tunerLayout = new QGridLayout(tunerGroup);
  list_ = new QTreeWidget();
  list_->setObjectName("id1049");
  list_->setRootIsDecorated(false);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  // The row order is the data that RebuildDeviceOrder writes, so neither sorting nor a click on
  // the header may rearrange it.
  list_->setSortingEnabled(false);
  list_->header()->setSectionsClickable(false);
  list_->setColumnCount(2);
  list_->setHeaderHidden(false);
  tunerLayout->addWidget(list_, 0, 0, 2, 1);
  up_ = new QPushButton(QStringLiteral("↑"));
  up_->setObjectName("id1050");
  up_->setAutoDefault(false);
  down_ = new QPushButton(QStringLiteral("↓"));
  down_->setObjectName("id1051");
  down_->setAutoDefault(false);
  tunerLayout->addWidget(up_, 0, 1, Qt::AlignBottom);
  tunerLayout->addWidget(down_, 1, 1, Qt::AlignTop);
  auto* tunerText = new QLabel(QStringLiteral(
      "チューナ(ハードウェア)とチューナ番号の関連付けを行います。\nアプリケーションの起動は、チューナ番号の小さい方から起動し、"
      "予約録画の登録は、チューナ番号の大きい方から割り振られます。"));
  tunerText->setWordWrap(true);
  tunerLayout->addWidget(tunerText, 2, 0, 1, 2);
  top->addWidget(tunerGroup);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  ok_ = new QPushButton(QStringLiteral("OK"));
  ok_->setObjectName("id1");
  ok_->setDefault(true);
  cancel_ = new QPushButton(QStringLiteral("キャンセル"));
  cancel_->setObjectName("id2");
  cancel_->setAutoDefault(false);
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  top->addLayout(buttons);

  // 319 x 281 dialog units of a 9-point font, widened so that a tuner's whole name fits.
  resize(560, 470);

  connect(ok_, &QPushButton::clicked, this, [this] { OnOK(); });
  connect(cancel_, &QPushButton::clicked, this, [this] { OnCancel(); });
  connect(channel_, &QPushButton::clicked, this, [this] { StartChannelWizard(); });
  // clicked fires for the user's action but not for setChecked, so UpdateViewModeRadios can set
  // the radios without writing viewMode_ back through these handlers.
  connect(single_, &QRadioButton::clicked, this, [this] { viewMode_ = 0; });
  connect(multi_, &QRadioButton::clicked, this, [this] { viewMode_ = 1; });
  connect(up_, &QPushButton::clicked, this, [this] { OnMoveTuner(true); });
  connect(down_, &QPushButton::clicked, this, [this] { OnMoveTuner(false); });
  // The handler works with row numbers, so items are translated here; -1 stands for no item, as
  // when the list is cleared.
  connect(list_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* now, QTreeWidgetItem* before) {
    OnTunerSelected(now ? list_->indexOfTopLevelItem(now) : -1, before ? list_->indexOfTopLevelItem(before) : -1);
  });
  // A click makes the row current before it selects it: the buttons follow the selection.
  connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateMoveButtons(); });
}

// ---- Modal run ----

int CTunerSettingsDialog::DoModal(QWidget* owner) {
  // OnInitDialog runs before the event loop starts. If it ends the dialog, ended_ is set, exec is
  // skipped and the recorded result is returned; OnDestroy runs either way.
  if (owner) {
    // setParent without flags would turn the dialog into a child widget drawn inside the owner.
    // Passing the flags with Qt::Dialog keeps it a window of its own.
    setParent(owner, windowFlags() | Qt::Dialog);
  }
  setModal(true);
  ended_ = false;
  initialising_ = true;
  OnInitDialog();
  initialising_ = false;
  int result = endResult_;
  if (!ended_) result = exec();
  OnDestroy();
  return result;
}

// During initialisation there is no event loop to leave, so the result is only recorded for
// DoModal. Once the dialog is visible, done makes exec return it. Calling done rather than accept
// or reject matters, as those two are overridden to lead back here.
void CTunerSettingsDialog::EndDialog(int result) {
  endResult_ = result;
  ended_ = true;
  if (!initialising_ && isVisible()) done(result);
}

// Esc and the window's close button arrive in reject, so they take the same path as the Cancel
// button and give 2.
void CTunerSettingsDialog::reject() { OnCancel(); }
void CTunerSettingsDialog::accept() { OnOK(); }

// ---- Arbitration ----

HRESULT CTunerSettingsDialog::HoldAllTuners() {
  // Three outcomes are possible: no server gives S_OK with arbiter_ null, a failed count or
  // refused tuner gives that error, and otherwise all tuners are held. On an error the tuners
  // allocated so far and the connection stay in place until ReleaseTuners.
  CComPtr<IUnknown> object;
  HRESULT hr = CoCreateInstance(pel::arbiter::CLSID_PelArbiter, nullptr, CLSCTX_ALL, IID_IUnknown,
                                reinterpret_cast<void**>(&object));
  if (SUCCEEDED(hr)) hr = OleRun(object);
  if (SUCCEEDED(hr))
    hr = object->QueryInterface(pel::arbiter::IID_IPelArbiter, reinterpret_cast<void**>(&arbiter_));
  if (FAILED(hr) || !arbiter_) {
    PEL_TRACE(pelsetup, "no arbitration server [%08X]; the tuners are not held", static_cast<unsigned>(hr));
    arbiter_ = nullptr;
    return S_OK;
  }
  // Every release request is refused while the dialog runs (OnReleaseRequest).
  sink_ = new pel::arbiter::CReleaseRequestSink(
      [this](LONG index, VARIANT_BOOL* released) { return OnReleaseRequest(index, released); });
  if (FAILED(pel::AtlAdvise(arbiter_, static_cast<IDispatch*>(sink_), pel::arbiter::DIID__IPelArbiterEvents,
                            &cookie_))) {
    PEL_TRACE(pelsetup, "release requests of the arbitration server not connected");
    // Zero marks that there is no connection, so ReleaseTuners skips the unadvise. The allocation
    // goes on without the sink.
    cookie_ = 0;
  }
  ULONG count = 0;
  hr = arbiter_->GetCount(&count);
  if (FAILED(hr)) return hr;
  for (ULONG i = 0; i < count; ++i) {
    hr = arbiter_->AllocateDevice(i, 1);
    if (FAILED(hr)) {
      PEL_TRACE(pelsetup, "tuner %lu refused [%08X]", static_cast<unsigned long>(i), static_cast<unsigned>(hr));
      return hr;
    }
  }
  return S_OK;
}

// The order matters: unadvising needs the arbiter, and the sink's callback captures this dialog,
// so the sink is detached before our reference goes. The arbiter is released last. The fields are
// reset, so repeated calls do nothing.
void CTunerSettingsDialog::ReleaseTuners() {
  if (arbiter_ && cookie_ != 0) pel::AtlUnadvise(arbiter_, pel::arbiter::DIID__IPelArbiterEvents, cookie_);
  cookie_ = 0;
  if (sink_) {
    sink_->Detach();
    sink_->Release();
    sink_ = nullptr;
  }
  if (arbiter_) arbiter_->Release();
  arbiter_ = nullptr;
}

HRESULT CTunerSettingsDialog::OnReleaseRequest(LONG index, VARIANT_BOOL* released) {
  // No tuner is given up while the configuration runs; the answer also tells the
  // server that this program is alive.
  (void)index;
  (void)released;
  return E_UNEXPECTED;
}

// ---- Initialisation and end ----

void CTunerSettingsDialog::OnInitDialog() {
  // The steps depend on each other: enumeration matches against the loaded hardware table, key
  // set-up uses the registry object and the enumerated tuners, and FillTunerList must read the old
  // DeviceOrder before RebuildDeviceOrder deletes it. The early returns without EndDialog leave
  // the dialog to open with an empty list.
  WriteSetupLog("チューナ設定 起動");
  if (FAILED(CreateRegistryObject())) {
    PEL_TRACE(pelsetup, "no registry object of the TV engine library; the tuner list stays empty");
    return;
  }
  WriteSetupLog("CoCreateInstance(Pelsetup2Lib::CLSID_CPELORINRegObj) 成功");
  if (FAILED(LoadHardwareTable())) return;
  if (!NamesAnyCaptureDevice()) {
    // HWSET.INI is missing, emptied or damaged: no card could be told from another, and a
    // tuner order rebuilt now would lose the one the cards have.
    const std::string name = GetProductDisplayName();
    WriteSetupLog("HWSET.INIにキャプチャデバイスが1つも無いため、メッセージを出して終了します。");
    ShowSetupBox({this, ReplaceAll(kNoHardwareTableText, "%File%", GetHwsetIniPath()), name + " " + "チャンネル設定",
                  BoxIcon::Error, false});
    EndDialog(0);
    return;
  }
  if (FAILED(EnumerateTuners(tuners_))) return;
  SetUpTunerKeys(tuners_);
  FillTunerList();
  WriteSetupLog("チューナ一覧リストの初期化 成功");
  UpdateMoveButtons();
  if (QWidget* owner = parentWidget()) {
    // Subtracting half the dialog's size from the owner's centre gives the top left corner. An 800
    // x 600 owner at (100, 100) has its centre at (499, 399); the 560 x 470 dialog's own centre is
    // (279, 234), so it moves to (220, 165).
    move(owner->geometry().center() - rect().center());
  } else if (QScreen* s = QGuiApplication::primaryScreen()) {
    move(s->availableGeometry().center() - rect().center());
  }
  // Written before the user does anything, so even a cancelled run has dropped unplugged tuners
  // from the stored order and appended new ones.
  RebuildDeviceOrder();
  if (!tuners_.empty()) {
    CSetupRegKey key;
    viewMode_ = key.Open(HKEY_LOCAL_MACHINE, pel::reg::kViewMode.key, KEY_READ) == ERROR_SUCCESS
                    ? key.QueryDWORDOr(pel::reg::kViewMode.name, pel::reg::kViewMode.numberDefault)
                    : pel::reg::kViewMode.numberDefault;
    WriteSetupLog("ビューモードを読み込みました。ViewMode=%d", static_cast<int>(viewMode_));
    // Storing the value just read puts the default into the registry when none was there.
    SaveViewMode();
    UpdateViewModeRadios();
    WriteSetupLog("初期処理 完了。");
    if (tuners_.size() == 1) {
      WriteSetupLog("チューナが１つなので、チャンネル設定ウィザードを起動します。");
      // Multi view needs more than one tuner, so a stored 1 is replaced by 0 in the registry as
      // well as in the field.
      viewMode_ = 0;
      SaveViewMode();
      // With one tuner there is no order to choose, so the wizard is the whole run:
      // StartChannelWizard ends with EndDialog(0), still during initialisation, and the dialog
      // itself is not shown.
      StartChannelWizard();
    }
    WriteSetupLog("OnInitDialog end");
    return;
  }
  const std::string name = GetProductDisplayName();
  const std::string text = ReplaceAll(kNoTunerText, "%AppName%", name);
  WriteSetupLog("チューナが無いため、メッセージを出して終了します。");
  ShowSetupBox({this, text, name + " " + "チャンネル設定", BoxIcon::Warning, false});
  WriteSetupLog("OnCancel start");
  // The result is 0, for a dialog that ended itself, not the 2 of a user's Cancel, although the
  // log line is the same.
  EndDialog(0);
}

void CTunerSettingsDialog::OnDestroy() {
  // A flag guards the clean-up so that it runs once per object, even if it is called directly as
  // well as by DoModal.
  if (destroyed_) return;
  destroyed_ = true;
  WriteSetupLog("OnDestroy start");
  ReleaseRegistryObject();
  // The rows hold bare pointers into tuners_, so they go first; otherwise a signal raised while
  // clearing could reach a deleted entry.
  list_->clear();
  tuners_.clear();
  // Leaving without any preset stations empties DeviceOrder, which also undoes the order written
  // during initialisation. OnOK does not let the dialog end in this state with 1.
  if (HasNoPresetStations()) {
    WriteSetupLog("プリセットテーブルが定義されていない状態ならば、DeviceOrderを空にする。");
    ClearDeviceOrder();
  }
  ReleaseTuners();
}

// Without preset stations OK opens the wizard instead of closing. With several tuners the dialog
// then stays open and OK has to be pressed again, which checks the stations anew.
void CTunerSettingsDialog::OnOK() {
  WriteSetupLog("OnOK start");
  if (HasNoPresetStations()) {
    WriteSetupLog("プリセットテーブルが未設定の場合はチャンネル設定ウィザードを起動します。");
    StartChannelWizard();
    return;
  }
  RebuildDeviceOrder();
  SaveViewMode();
  EndDialog(1);
}

// Moved rows and a changed view mode are dropped because only OnOK stores them. What was written
// earlier, such as HardwareID on each selection, is not rolled back.
void CTunerSettingsDialog::OnCancel() {
  WriteSetupLog("OnCancel start");
  EndDialog(2);
}

// ---- Tuner list ----

void CTunerSettingsDialog::FillTunerList() {
  // Tuners in the stored order come first, then the remaining ones in the map's order. With B, X,
  // A stored and A, B, C connected, X is passed over and the rows become B, A, C. The listed flags
  // are not reset here, so the fill belongs once after each enumeration.
  const QString c0 = QStringLiteral("チューナ番号"), c1 = QStringLiteral("チューナ(ハードウェア)");
  list_->setHeaderLabels({c0, c1});
  const QFontMetrics fm(list_->font());
  list_->setColumnWidth(0, fm.horizontalAdvance(c0) + 15);
  list_->setColumnWidth(1, fm.horizontalAdvance(c1) + 15);
  CSetupRegKey order;
  if (order.Open(HKEY_LOCAL_MACHINE, pel::reg::kTunerCount.key, KEY_READ) == ERROR_SUCCESS) {
    const DWORD num = order.QueryDWORDOr(pel::reg::kTunerCount.name, pel::reg::kTunerCount.numberDefault);
    // The upper bound keeps a damaged count from turning into billions of registry reads.
    for (DWORD i = 0; i < num && i < 0x10000; ++i) {
      const std::string name = pel::reg::ValueName(pel::reg::kTunerDevicePath, i);
      const auto it = tuners_.find(order.QueryStringOr(name.c_str(), pel::reg::kTunerDevicePath.textDefault));
      // Skips a stored tuner that is no longer connected, and a path stored twice, which would
      // otherwise give one tuner two numbers.
      if (it == tuners_.end() || it->second->listed) continue;
      AddTunerRow(it->second.get());
      it->second->listed = true;
    }
  }
  for (auto& [path, tuner] : tuners_) {
    if (tuner->listed) continue;
    AddTunerRow(tuner.get());
    tuner->listed = true;
  }
  // Making the first row current fires OnTunerSelected, which fills selectedModel_ and
  // selectedPath_. The single-tuner path relies on this, as it starts the wizard without a click.
  if (list_->topLevelItemCount() > 0) list_->setCurrentItem(list_->topLevelItem(0));
  list_->setColumnWidth(0, 80);
  list_->resizeColumnToContents(1);
}

// The number follows from the row, so the first tuner is 1 while its DeviceOrder value is "0". The
// entry's address is stored in the row without ownership; the entry must outlive it.
void CTunerSettingsDialog::AddTunerRow(TunerEntry* tuner) {
  auto* item = new QTreeWidgetItem();
  const int number = list_->topLevelItemCount() + 1;
  item->setText(0, QStringLiteral("チューナ%1").arg(number));
  item->setText(1, QString::fromStdString(MakeTunerDisplayName(*tuner)));
  item->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(tuner)));
  list_->addTopLevelItem(item);
}

// A negative row or one past the end gives null, which RowDevicePath turns into an empty path.
TunerEntry* CTunerSettingsDialog::RowTuner(int row) const {
  QTreeWidgetItem* item = row >= 0 ? list_->topLevelItem(row) : nullptr;
  return item ? reinterpret_cast<TunerEntry*>(item->data(0, Qt::UserRole).value<quintptr>()) : nullptr;
}

std::string CTunerSettingsDialog::RowDevicePath(int row) const {
  TunerEntry* t = RowTuner(row);
  return t ? t->devicePath : std::string();
}

// The current item alone is not enough, since Qt can have a current row that is not selected. Such
// a row counts as no selection.
int CTunerSettingsDialog::SelectedRow() const {
  QTreeWidgetItem* item = list_->currentItem();
  return item && item->isSelected() ? list_->indexOfTopLevelItem(item) : -1;
}

// Remembers the tuner for the wizard request and stores the HWSET.INI id it matched, at once and
// without waiting for OK. Re-selecting the same row or losing the current row leaves the earlier
// values in place.
void CTunerSettingsDialog::OnTunerSelected(int row, int previousRow) {
  UpdateMoveButtons();
  if (row < 0 || row == previousRow) return;
  TunerEntry* t = RowTuner(row);
  if (!t) return;
  selectedModel_ = t->model ? t->model->name : std::string();
  selectedPath_ = t->devicePath;
  CSetupRegKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, pel::reg::kHardwareId.key, KEY_READ | KEY_WRITE) == ERROR_SUCCESS)
    key.SetString(pel::reg::kHardwareId.name, t->matchedId);
}

// With three rows, row 0 enables only down, row 1 both and row 2 only up. The test for -1 is
// needed because -1 < n - 1 holds whenever the list has a row.
void CTunerSettingsDialog::UpdateMoveButtons() {
  const int s = SelectedRow(), n = list_->topLevelItemCount();
  up_->setEnabled(s > 0);
  down_->setEnabled(s != -1 && s < n - 1);
}

void CTunerSettingsDialog::OnMoveTuner(bool up) {
  const int s = SelectedRow(), n = list_->topLevelItemCount();
  if (s < 0) {
    ShowSetupBox({this, "移動したい項目を選択してください。", "警告", BoxIcon::Warning, false});
    return;
  }
  const int target = up ? s - 1 : s + 1;
  if (target < 0 || target >= n) return;
  QTreeWidgetItem *a = list_->topLevelItem(s), *b = list_->topLevelItem(target);
  // The tuners change rows; the tuner numbers stay where they are.
  const QString text = a->text(1);
  // The text and the entry pointer must move together: the user sees the text, but
  // RebuildDeviceOrder takes the path from the pointer. Moving A down from tuner 1 gives tuner 1 =
  // B and tuner 2 = A.
  const QVariant data = a->data(0, Qt::UserRole);
  a->setText(1, b->text(1));
  a->setData(0, Qt::UserRole, b->data(0, Qt::UserRole));
  b->setText(1, text);
  b->setData(0, Qt::UserRole, data);
  a->setSelected(false);
  // The selection follows the moved tuner, so repeated clicks carry the same one further.
  list_->setCurrentItem(b);
  b->setSelected(true);
}

// ---- View mode and DeviceOrder ----

void CTunerSettingsDialog::UpdateViewModeRadios() {
  // With at most one tuner the mode is forced to single view in the field; storing it is up to
  // SaveViewMode. A mode other than 1 also shows as single.
  if (tuners_.size() <= 1) viewMode_ = 0;
  multi_->setEnabled(tuners_.size() > 1);
  if (viewMode_ == 1)
    multi_->setChecked(true);
  else
    single_->setChecked(true);
}

void CTunerSettingsDialog::SaveViewMode() {
  CSetupRegKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, pel::reg::kViewMode.key, KEY_READ | KEY_WRITE) == ERROR_SUCCESS)
    key.SetDWORD(pel::reg::kViewMode.name, viewMode_);
}

// The rows are the source, so the list must be filled first. The key is deleted whole because
// overwriting would leave old values behind: going from three tuners to two, the value "2" would
// survive.
void CTunerSettingsDialog::RebuildDeviceOrder() {
  WriteSetupLog("レジストリのデバイス順序を再構築します。");
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, kDeviceOrderKey);
  CSetupRegKey key;
  if (key.Create(HKEY_LOCAL_MACHINE, kDeviceOrderKey, KEY_READ | KEY_WRITE) != ERROR_SUCCESS) {
    PEL_TRACE(pelsetup, "DeviceOrder cannot be created");
    return;
  }
  WriteSetupLog("DeviceOrderキーを一旦削除して再作成しました。");
  const int n = list_->topLevelItemCount();
  key.SetDWORD(pel::reg::kTunerCount.name, static_cast<DWORD>(n));
  WriteSetupLog("num をセットしました。num=%d", n);
  for (int i = 0; i < n; ++i) {
    const std::string path = RowDevicePath(i);
    key.SetString(pel::reg::ValueName(pel::reg::kTunerDevicePath, static_cast<unsigned>(i)).c_str(), path);
    WriteSetupLog("%d: %s", i, path.c_str());
  }
}

// Leaves an existing but empty key. If the delete fails, for instance because there is no key,
// nothing is created.
void CTunerSettingsDialog::ClearDeviceOrder() {
  if (RegDeleteTreeA(HKEY_LOCAL_MACHINE, kDeviceOrderKey) != ERROR_SUCCESS) return;
  CSetupRegKey key;
  key.Create(HKEY_LOCAL_MACHINE, kDeviceOrderKey, KEY_READ | KEY_WRITE);
}

// ---- Channel wizard ----

std::vector<CapSetTarget> CTunerSettingsDialog::CapSetTargets() const {
  std::vector<CapSetTarget> targets;
  // Covers all connected tuners, not just the selected one; a tuner without a model would go in
  // with an empty file name.
  for (const auto& [path, tuner] : tuners_)
    targets.push_back({tuner->friendlyName, tuner->model ? tuner->model->capSetFile : std::string()});
  return targets;
}

// Runs the wizard for the selected tuner and, if it was finished, measures the CPU and sets the
// capture parameters for all tuners. A failure there is reported in a box but does not change how
// the dialog goes on.
void CTunerSettingsDialog::StartChannelWizard() {
  ChannelWizardRequest request;
  request.modelName = selectedModel_;
  request.devicePath = selectedPath_;
  const std::string dvdFile = CapSetDvdFile();
  std::error_code ec;
  // The error_code overload does not throw; a path that cannot be checked counts as absent and the
  // preset page is left out.
  request.capturePresetPage = std::filesystem::exists(pel::ToNativePath(dvdFile), ec);
  // While initialisation runs this dialog is not yet shown, so another window of the program may
  // be the active one and is the better parent.
  request.parent = QApplication::activeWindow() ? QApplication::activeWindow() : this;
  // The default result of 0 means not finished, so without a runner the capture parameters are
  // left alone.
  ChannelWizardOutcome outcome;
  if (WizardRunner()) {
    outcome = WizardRunner()(request);
  } else {
    PEL_TRACE(pelsetup, "no channel wizard in this program");
  }
  if (outcome.result != 0) {
    WriteSetupLog("キャプチャパラメータを初期化します。");
    const HRESULT hr = MeasureCPUAndSetCapSetParams(outcome.captureType, dvdFile, CapSetTargets());
    if (FAILED(hr)) {
      WriteSetupLog("キャプチャパラメータのセットに失敗しました。");
      char text[96];
      std::snprintf(text, sizeof text, "キャプチャパラメータのセットに失敗しました。0x%X", static_cast<unsigned>(hr));
      ShowSetupBox({this, text, "", BoxIcon::Error, false});
    }
  }
  // Applies whether the wizard was finished or cancelled. Started from the button, this closes the
  // open dialog; during initialisation it only records the result.
  if (tuners_.size() == 1) {
    WriteSetupLog("チャンネル設定ウィザードが閉じられました。チューナが１つなのでそのままキャンセルします。");
    WriteSetupLog("OnCancel start");
    EndDialog(0);
  }
}

}  // namespace pelsetup
