// The station list page: grid, tuning, fine tuning, the scan and the audio line.
#include "setup/wizard_stations.h"

#include "platform/com/connection_point.h"
#include "platform/dshow/device_enum.h"
#include "platform/win/ascii.h"
#include "platform/win/product_registry.h"
#include "platform/win/registry.h"
#include "platform/win/trace.h"
#include "setup/scan_progress.h"
#include "setup/wizard_pages.h"
#include "setup/tuner_discovery.h"
#include "setup/wizard_region.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>
#include <set>

// Edits the list of receivable stations while the tuner plays the selected one. Grid rows and the
// items in the shared settings run in parallel: each row holds a bare pointer to its item, so both
// must be added, replaced and removed together. On activation the page shows the items already
// prepared or the table stored for the same region, or starts a scan whose events add rows one by
// one. Tuning a row loads its frequency into the slider, and slider moves write back to that row's
// item. Next checks the names, completes the codes and settles the preset numbers.
PEL_TRACE_CHANNEL(setup);

namespace pelsetup {

namespace {

using pel::reg::kSettingKey;
// The engine and the settings know the default renderer by the first name, the combo shows the
// second; a text going from the combo to either of them has to be swapped back.
const char kDefaultRenderer[] = "Default DirectSound Device";
const char kDefaultRendererShown[] = "規定のデバイス";
const char kTitle[] = "チャンネル設定";
constexpr int kColMark = 2, kColName = 4, kColMedia = 5, kColChannel = 6;
constexpr unsigned kLineIn = 0x1002, kWaveOut = 0x1008;

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

std::string Format(const char* fmt, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}
std::string FormatInt(const char* fmt, long v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

// FM items keep their frequency in Hz in the channel field: 80000000 becomes 80.0. Other kinds
// hold a plain channel number.
std::string ChannelText(const CStationItem& item) {
  return item.kind == kKindFM ? Format("%.1f", item.channel * 1e-6) : std::to_string(item.channel);
}

// Pref and Region under the settings key; false when they cannot be read.
bool StoredRegion(std::string& pref, std::string& region) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  auto read = [key](const char* name, std::string& out) {
    char data[512] = {};
    // One byte less than the zeroed buffer is offered, so the text is terminated even when the
    // stored value is not. A value over 511 bytes fails the read, and the stored region counts as
    // unreadable.
    DWORD size = sizeof data - 1, type = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
      return false;
    out = data;
    return true;
  };
  const bool ok = read(pel::reg::kPref.name, pref) && read(pel::reg::kRegion.name, region);
  RegCloseKey(key);
  return ok;
}

// The leading integer of a text, as the channel cells are read.
long IntegerOf(const std::string& text) { return std::strtol(text.c_str(), nullptr, 10); }
double DecimalOf(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

std::string FromWide(const char16_t* text, size_t capacity) {
  size_t n = 0;
  while (n < capacity && text[n]) ++n;
  return QString::fromUtf16(text, static_cast<qsizetype>(n)).toStdString();
}

// The mark images: 0 an empty box, 1 the tuned station's mark (green is transparent).
CGridImageList MakeMarks() {
  QImage strip(40, 16, QImage::Format_RGB32);
  strip.fill(qRgb(0, 255, 0));
  QPainter p(&strip);
  p.setPen(QColor(96, 96, 96));
  p.drawRect(4, 2, 11, 11);
  p.drawRect(24, 2, 11, 11);
  p.fillRect(26, 4, 8, 8, QColor(200, 40, 40));
  p.end();
  return MakeImageList(strip, 20, qRgb(0, 255, 0));
}

}  // namespace

std::string MediaNameOfKind(int kind) {
  switch (kind) {
    case kKindCATV: return "CATV";
    case kKindVideo: return "ビデオ";
    case kKindSVideo: return "Sビデオ";
    case kKindFM: return "FM";
    default: return "TV";
  }
}

// The reverse of MediaNameOfKind. The media combo is editable, so any other text can arrive, and
// it counts as TV.
int KindOfMediaName(const std::string& text) {
  if (text == "CATV") return kKindCATV;
  if (text == "ビデオ") return kKindVideo;
  if (text == "Sビデオ") return kKindSVideo;
  if (text == "FM") return kKindFM;
  return kKindTV;
}

CStationListPage::CStationListPage(CWizardSettings* settings)
    : CWizardPage(settings, 1, "受信放送局設定", "受信する放送局を設定します。", kWizBack | kWizNext), grid_(this) {
  auto* layout = new QHBoxLayout(this);
  auto* left = new QVBoxLayout();
  list_ = new QTableWidget();
  list_->setObjectName("1001");
  list_->setMinimumSize(300, 220);
  left->addWidget(list_, 1);
  auto* buttons = new QHBoxLayout();
  delete_ = new QPushButton("放送局の削除");
  delete_->setObjectName("1029");
  add_ = new QPushButton("放送局の追加");
  add_->setObjectName("1030");
  defaults_ = new QPushButton("既定値に戻す");
  defaults_->setObjectName("1031");
  for (QPushButton* b : {delete_, add_, defaults_}) {
    b->setAutoDefault(false);
    buttons->addWidget(b);
  }
  left->addLayout(buttons);
  layout->addLayout(left, 1);

  auto* right = new QVBoxLayout();
  video_ = new QWidget();
  video_->setObjectName("1000");
  video_->setFixedSize(240, 180);
  video_->setAutoFillBackground(true);
  QPalette pal = video_->palette();
  pal.setColor(QPalette::Window, Qt::black);
  video_->setPalette(pal);
  right->addWidget(video_);
  auto* tuning = new QHBoxLayout();
  frequencyText_ = new QLineEdit();
  frequencyText_->setObjectName("1023");
  frequencyText_->setReadOnly(true);
  frequencyText_->setMaximumWidth(80);
  tuning->addWidget(frequencyText_);
  tuning->addWidget(new QLabel("KHz"));
  reset_ = new QPushButton("Reset");
  reset_->setObjectName("1020");
  reset_->setAutoDefault(false);
  tuning->addWidget(reset_);
  right->addLayout(tuning);
  slider_ = new QSlider(Qt::Horizontal);
  slider_->setObjectName("1011");
  slider_->setTickPosition(QSlider::TicksBelow);
  right->addWidget(slider_);
  auto* sound = new QGroupBox("音声の確認");
  auto* soundLayout = new QGridLayout(sound);
  soundLayout->addWidget(new QLabel("PELORINで使用する音声デバイスを選択してください。"), 0, 0, 1, 2);
  soundLayout->addWidget(new QLabel("デバイス名"), 1, 0);
  devices_ = new QComboBox();
  devices_->setObjectName("1013");
  soundLayout->addWidget(devices_, 1, 1);
  sourceLabel_ = new QLabel("入力ソース");
  sourceLabel_->setObjectName("1041");
  soundLayout->addWidget(sourceLabel_, 2, 0);
  sources_ = new QComboBox();
  sources_->setObjectName("1014");
  soundLayout->addWidget(sources_, 2, 1);
  right->addWidget(sound);
  right->addStretch();
  layout->addLayout(right);

  // The two cell editors belong to no layout. They stay hidden children of the page until the
  // grid, which gets them in OnInitPage, uses them over a cell.
  media_ = new QComboBox(this);
  media_->setObjectName("1008");
  media_->setEditable(true);
  media_->hide();
  channelEdit_ = new QLineEdit(this);
  channelEdit_->setObjectName("1017");
  channelEdit_->hide();

  connect(delete_, &QPushButton::clicked, this, [this] { DeleteStation(); });
  connect(add_, &QPushButton::clicked, this, [this] { AddStation(); });
  connect(defaults_, &QPushButton::clicked, this, [this] { RestoreDefaults(); });
  connect(reset_, &QPushButton::clicked, this, [this] { ResetFrequency(); });
  // setRange and setValue can emit valueChanged too. The flag keeps those from being taken for a
  // user's move, which would retune and write a frequency into the item.
  connect(slider_, &QSlider::valueChanged, this, [this](int v) {
    if (!settingSlider_) OnSliderMoved(v);
  });
  // activated comes only from the user's choice, so filling the combos and setting their index
  // does not switch devices.
  connect(devices_, &QComboBox::activated, this, [this] { OnAudioDeviceChanged(); });
  connect(sources_, &QComboBox::activated, this, [this] { SwitchMixerLine(); });

  sink_ = pel::MakeObject<CAutoTuneSink>();
  sink_->SetTarget(this);
}

CStationListPage::~CStationListPage() {
  if (autoTune_ && sinkCookie_) pel::AtlUnadvise(autoTune_, IAutoTuneEvents::kIid, sinkCookie_);
  // The engine may still hold the sink, so its target is cleared before the page's own reference
  // is given up; a late event then finds no page to call.
  sink_->SetTarget(nullptr);
  sink_->Release();
  ReleaseLineObjects();
}

ITVGraph2* CStationListPage::Graph() {
  // Reads the engine member instead of calling Engine(), so no engine is created here. The
  // interface is fetched on first use and asked for again after a failure; Channels() and
  // Frequency() work the same way, and callers test for null.
  if (!graph_ && settings_->engine) settings_->engine->get_TVGraph(&graph_);
  return graph_.Get();
}

IChannelManager2* CStationListPage::Channels() {
  if (!channels_ && settings_->engine) settings_->engine->get_ChannelManager(&channels_);
  return channels_.Get();
}

ITVFrequency2* CStationListPage::Frequency() {
  if (!frequency_ && Graph()) graph_->get_TVFrequency(&frequency_);
  return frequency_.Get();
}

void CStationListPage::MuteEngine(bool mute) {
  if (settings_->engine) settings_->engine->put_MuteState(mute ? MS_MuteOn : MS_MuteOff);
}

CStationItem* CStationListPage::ItemOfRow(int row) const { return static_cast<CStationItem*>(grid_.GetRowData(row)); }

// ---------------------------------------------------------------------------------------
// Initialisation and activation

void CStationListPage::OnInitPage() {
  MuteEngine(true);
  grid_.Attach(list_);
  struct Column {
    int column;
    const char* title;
    int width;
  } columns[] = {{0, "局ID", 0},   {1, "PresetNo", 0}, {2, "選択", 40},  {3, "Used", 0},
                 {4, "放送局名", 135}, {5, "メディア", 65}, {6, "CH", 50},    {7, "iEPG", 0},
                 {8, "iEPG", 0},   {9, "FREQ", 0},     {10, "RUVUR Code", 0}};
  for (const Column& c : columns) grid_.SetColumn(c.column, c.title, c.width);
  media_->hide();
  channelEdit_->hide();
  marks_ = MakeMarks();
  grid_.SetColumnEditor(kColMedia, CGridListCtrl::kEditorCombo, media_);
  grid_.SetColumnEditor(kColMark, CGridListCtrl::kEditorNone, nullptr, &marks_);
  grid_.SetColumnEditor(kColChannel, CGridListCtrl::kEditorEdit, channelEdit_);
  media_->clear();
  for (const char* m : {"TV", "CATV", "ビデオ", "Sビデオ", "FM"}) media_->addItem(m);
  if (settings_->engine) settings_->engine->SetVideoOwnerWindow2(static_cast<LONG>(video_->winId()));
  InitAudioControls();
}

bool CStationListPage::OnSetActive() {
  // Rebuilds the mixer line objects released when the page was left, and ends by unmuting the
  // engine that OnInitPage or Next may have muted.
  FillSourceCombo();
  if (ITVFrequency2* f = Frequency()) {
    LONG range = 0, delta = 0;
    f->GetRange2(&range, &delta);
    offsetRange_ = range;
    // A step of 100 or less is stored as 0, which leaves the tick spacing to Qt once a station is
    // tuned.
    tickStep_ = delta > 100 ? delta : 0;
    settingSlider_ = true;
    slider_->setRange(-range, range);
    slider_->setTickInterval(delta);
    settingSlider_ = false;
    LONG lo = 0, hi = 0, step = 0;
    f->GetFMRange2(&lo, &hi, &step);
    fmMin_ = lo;
    fmMax_ = hi;
    // At least 1, since slider positions are computed by dividing by it.
    fmStep_ = step > 0 ? step : 1;
  }
  // An engine without fine tuning leaves nothing to slide until a station is tuned.
  slider_->setEnabled(frequency_);
  reset_->setEnabled(frequency_);
  media_->hide();
  channelEdit_->hide();
  settings_->loaded_from_table = false;
  // The stored table replaces the region's default stations only when the user comes from the
  // region page, wants no scan and picked the region that was stored. loaded_from_table then lets
  // OnWizardNext keep the stored preset numbers.
  if (!settings_->auto_detect && settings_->came_from_region && !HasNoPresetStations()) {
    std::string pref, region;
    if (StoredRegion(pref, region) && pref == settings_->pref && region == settings_->region) {
      settings_->stations.items.clear();
      LoadStationList(settings_->stations);
      settings_->loaded_from_table = true;
    }
  }
  // The rows are made new on each activation, since the items they pointed to may have been
  // replaced above. With a scan pending, StartScan clears the list itself.
  if (!settings_->auto_detect) {
    grid_.SetRowCount(0);
    for (auto& item : settings_->stations.items) AddStationRow(item.get());
  }
  if (ITVGraph2* g = Graph()) {
    CComBSTR renderer(settings_->directsound_device);
    g->put_AudioRenderer(renderer);
    g->Start2();
  }
  if (!settings_->auto_detect)
    TuneStationRow(0);
  else
    StartScan();
  return true;
}

void CStationListPage::AddStationRow(CStationItem* item) {
  // The old count is the index of the new row. The item must already live in settings_->stations,
  // because its address is kept as the row's data.
  const int row = grid_.RowCount();
  grid_.SetRowCount(row + 1);
  grid_.SetCellImage(row, kColMark, 0);
  grid_.SetCellText(row, kColName, item->name);
  grid_.SetCellText(row, kColMedia, MediaNameOfKind(item->kind));
  grid_.SetCellText(row, kColChannel, ChannelText(*item));
  grid_.SetCellText(row, 1, std::to_string(item->preset));
  const std::string& iepg = item->iepg_name.empty() ? item->name : item->iepg_name;
  grid_.SetCellText(row, 7, iepg);
  grid_.SetCellText(row, 8, iepg);
  grid_.SetCellText(row, 9, std::to_string(item->frequency));
  grid_.SetCellText(row, 10, std::to_string(item->ruvur_code));
  grid_.SetRowData(row, item);
}

// ---------------------------------------------------------------------------------------
// Tuning

void CStationListPage::MarkRow(int row) {
  // At most one row gets image 1, and none for an index outside the grid. DeleteStation finds its
  // row by this image.
  for (int r = 0; r < grid_.RowCount(); ++r) grid_.SetCellImage(r, kColMark, r == row ? 1 : 0);
  list_->viewport()->update();
}

void CStationListPage::SetFrequencyText(const QString& text) { frequencyText_->setText(text); }

void CStationListPage::TuneStationRow(int row) {
  CStationItem* item = ItemOfRow(row);
  if (!item) return;
  tunedRow_ = row;
  IChannelManager2* channels = Channels();
  const HRESULT hr = channels ? channels->Set2(static_cast<INPUT_TYPE>(item->kind), static_cast<ULONG>(item->channel))
                              : E_POINTER;
  if (FAILED(hr)) {
    PEL_TRACE(setup, "tuning %d/%d: 0x%08x", item->kind, item->channel, static_cast<unsigned>(hr));
    return;
  }
  MarkRow(row);
  const bool catv = item->kind == kKindCATV;
  LONG def = 0, user = 0;
  // An FM item's channel is its frequency, so def stays 0 and QueryFrequency2 is not asked. For
  // the others it gives the default and the user's frequency, and a user value below 1 means none,
  // so the default is taken.
  if (item->kind == kKindFM) {
    user = item->channel;
  } else if (ITVFrequency2* f = Frequency()) {
    f->QueryFrequency2(item->channel, catv, &def, &user);
  }
  if (user < 1) user = def;
  if ((item->kind == kKindTV || item->kind == kKindCATV) && Frequency())
    frequency_->SetFrequency2(item->channel, catv, user);
  tunedChannel_ = item->channel;
  tunedIsCatv_ = catv;
  tunedKind_ = item->kind;
  defaultFrequency_ = def;
  // With def 91250000 and user 91300000 the field shows 91300 and the slider stands at 50, the
  // offset in kHz. For FM def is 0, so the user value is shown. The value shown is also stored in
  // the item.
  const LONG shown = (user != def && user != 0) ? user : def;
  SetFrequencyText(QString::number(shown / 1000));
  item->frequency = shown;
  // Video inputs have no frequency, so the slider and Reset are locked and the field shows a dash.
  const bool input = item->kind == kKindVideo || item->kind == kKindSVideo;
  slider_->setEnabled(!input);
  reset_->setEnabled(!input);
  if (input) SetFrequencyText("-");
  settingSlider_ = true;
  if (item->kind == kKindFM) {
    reset_->setEnabled(false);
    // For FM the slider counts steps, not kHz: with a step of 100000 the position 800 is 80.0 MHz,
    // and the ticks lie 1 MHz apart.
    slider_->setRange(fmMin_ / fmStep_, fmMax_ / fmStep_);
    slider_->setTickInterval(1000000 / fmStep_);
    slider_->setValue(user / fmStep_);
  } else {
    slider_->setRange(-offsetRange_, offsetRange_);
    slider_->setTickInterval(tickStep_);
    slider_->setValue(user != 0 ? (user - def) / 1000 : 0);
  }
  settingSlider_ = false;
}

void CStationListPage::OnSliderMoved(int pos) {
  CStationItem* item = ItemOfRow(tunedRow_);
  if (tunedKind_ == kKindFM) {
    // The reverse of the scaling in TuneStationRow. An FM move changes the station itself, so the
    // channel cell and the item's channel follow; with a step of 100000, position 801 gives 80.1.
    const LONG f = pos * fmStep_;
    SetFrequencyText(QString::number(f / 1000));
    grid_.SetCellText(tunedRow_, kColChannel, Format("%.1f", f * 1e-6));
    if (item) item->channel = f;
    if (Channels()) channels_->Set2(Input_FM, static_cast<ULONG>(f));
  } else {
    // Position -50 with a default of 91250000 gives 91200000, shown as 91200. Only the frequency
    // changes here; the channel keeps its number.
    const LONG f = pos * 1000 + defaultFrequency_;
    SetFrequencyText(QString::number(f / 1000));
    if (item) item->frequency = f;
    if (Frequency()) frequency_->SetFrequency2(tunedChannel_, tunedIsCatv_, f);
  }
}

void CStationListPage::ResetFrequency() {
  LONG def = 0, user = 0;
  if (Frequency()) frequency_->QueryFrequency2(tunedChannel_, tunedIsCatv_, &def, &user);
  // setValue(0) runs under the flag because the default is set explicitly below. Apply2(1) comes
  // last, after the engine and the item have been given the default; a cancel calls Apply2(0)
  // instead.
  settingSlider_ = true;
  slider_->setValue(0);
  settingSlider_ = false;
  SetFrequencyText(QString::number(def / 1000));
  if (Frequency()) frequency_->SetFrequency2(tunedChannel_, tunedIsCatv_, def);
  if (CStationItem* item = ItemOfRow(tunedRow_)) item->frequency = def;
  if (Frequency()) frequency_->Apply2(1);
}

// ---------------------------------------------------------------------------------------
// Grid

int CStationListPage::OnGridCellClick(int row, int column) {
  CStationItem* item = ItemOfRow(row);
  if (column == kColMark) {
    MarkRow(row);
    TuneStationRow(row);
  } else if (column == kColName && item) {
    if (item->kind == kKindVideo || item->kind == kKindSVideo) item->names_from_region = 0;
    std::string name = item->name, iepg = item->iepg_name;
    if (RunStationNameDialog(settings_, item->names_from_region, name, iepg, this) == 1) {
      // A station always keeps a name: an emptied name field leaves the old one.
      if (!name.empty()) item->name = name;
      item->iepg_name = iepg;
    }
    grid_.SetCellText(row, kColName, item->name);
  } else if (column == kColMedia || column == kColChannel) {
    CellChanged(row, column);
  }
  return 0;
}

void CStationListPage::OnGridEndEdit(GRIDEDITINFO& info) {
  if (info.column == kColChannel) {
    const std::string text(info.text, static_cast<size_t>(std::max(0, info.length)));
    // The kind is read from the cell, and the range depends on it: CATV 13 to 63, TV 1 to 62, a
    // video input only 1, FM the limits read from the engine.
    const int kind = KindOfMediaName(grid_.GetCellText(info.row, kColMedia));
    const long value = IntegerOf(text);
    const char* question = nullptr;
    if (kind == kKindCATV) {
      if (value < 13 || value > 63) question = "CATVに割り当てできるチャンネルは13から63までです。\n編集を取り消しますか？";
    } else if (kind == kKindVideo || kind == kKindSVideo) {
      if (value != 1) {
        info.result = 1;  // discarded without a question
        return;
      }
    } else if (kind == kKindFM) {
      const long f = static_cast<long>(DecimalOf(text) * 1e6);
      // FM needs a decimal point: 80 is refused even where 80.0 lies within the limits. The text
      // is rewritten with one decimal, so 80.04 becomes 80.0 and the item later takes the rounded
      // value.
      if (f < fmMin_ || f > fmMax_ || text.find('.') == std::string::npos) {
        question = "周波数が不正です。\n編集を取り消しますか？";
      } else {
        const std::string shown = Format("%.1f", f * 1e-6);
        std::snprintf(info.text, 1024, "%s", shown.c_str());
        info.length = static_cast<int>(shown.size());
      }
    } else if (value < 1 || value > 62) {
      question = "チャンネルが不正です。\n編集を取り消しますか？";
    }
    if (question) {
      // Yes answers 1, the same discard as above, and No answers 2. Either way the cell and the
      // item stay as they were.
      info.result = ShowMessage(this, question, kTitle, kBoxWarning, kButtonsYesNo) == kAnswerYes ? 1 : 2;
      return;
    }
  }
  // An accepted edit: the cell takes the text, then the item follows it.
  grid_.SetCellText(info.row, info.column, std::string(info.text, static_cast<size_t>(std::max(0, info.length))));
  CellChanged(info.row, info.column);
}

void CStationListPage::CellChanged(int row, int column) {
  CStationItem* item = ItemOfRow(row);
  if (!item) return;
  bool changed = false;
  if (column == kColMedia) {
    const int kind = KindOfMediaName(grid_.GetCellText(row, kColMedia));
    changed = kind != item->kind;
    item->kind = kind;
  } else if (column == kColChannel) {
    const double x = DecimalOf(grid_.GetCellText(row, kColChannel));
    const int channel = item->kind == kKindFM ? static_cast<int>(x * 1e6) : static_cast<int>(x);
    changed = channel != item->channel;
    item->channel = channel;
  }
  // A change of media can leave a channel the new kind does not have. TV 5 turned into CATV
  // becomes 13, and TV 8 turned into a video input becomes 1; the cell and the item are corrected
  // together.
  if (item->kind == kKindCATV && item->channel >= 1 && item->channel <= 12) {
    grid_.SetCellText(row, kColChannel, "13");
    item->channel = 13;
    changed = true;
  } else if ((item->kind == kKindVideo || item->kind == kKindSVideo) && item->channel != 1) {
    grid_.SetCellText(row, kColChannel, "1");
    item->channel = 1;
    changed = true;
  } else if (item->kind == kKindFM && (item->channel < fmMin_ || item->channel > fmMax_)) {
    grid_.SetCellText(row, kColChannel, "76.1");
    item->channel = fmMin_;
    changed = true;
  }
  if (row == tunedRow_ && changed) TuneStationRow(row);
}

// ---------------------------------------------------------------------------------------
// Buttons

void CStationListPage::DeleteStation() {
  if (grid_.RowCount() == 1) {
    ShowMessage(this, "放送局をすべて削除することはできません。", kTitle, kBoxWarning);
    return;
  }
  int marked = -1;
  for (int r = 0; r < grid_.RowCount() && marked < 0; ++r)
    if (grid_.GetCellImage(r, kColMark) == 1) marked = r;
  CStationItem* item = ItemOfRow(marked);
  if (marked < 0 || !item) {
    ShowMessage(this, "削除する放送局を選択してください。", kTitle, kBoxWarning);
    return;
  }
  // Another item on the same channel still uses its fine tuning, so the reset is left out then. It
  // has to happen before the erase, as ResetFrequency writes into the tuned row's item.
  bool shared = false;
  for (auto& other : settings_->stations.items)
    if (other.get() != item && other->kind == item->kind && other->channel == item->channel) shared = true;
  if (!shared) ResetFrequency();
  auto& items = settings_->stations.items;
  for (auto it = items.begin(); it != items.end(); ++it)
    if (it->get() == item) {
      items.erase(it);
      break;
    }
  // Erasing destroyed the item, so its row has to go at once; item must not be used from here on.
  grid_.DeleteRow(marked);
  if (marked == tunedRow_) TuneStationRow(0);
}

void CStationListPage::AddStation() {
  const int n = grid_.RowCount();
  std::set<int> taken;
  for (auto& item : settings_->stations.items) taken.insert(item->preset);
  // The lowest free number: with 1, 2 and 4 taken it is 3. If all are in use, preset stays 0.
  int preset = 0;
  for (int p = 1; p <= settings_->stations.MaxPreset && preset == 0; ++p)
    if (!taken.count(p)) preset = p;
  CStationItem& item =
      settings_->stations.Add(CStationItem{kKindTV, preset, n + 1, "TV " + std::to_string(n + 1), "入力してください"});
  AddStationRow(&item);
  grid_.SetCurrentCell(grid_.RowCount() - 1, kColName);
}

void CStationListPage::RestoreDefaults() {
  // The rows go before the items they point to. Each default is copied into the working list, so
  // later edits leave the defaults intact for another restore.
  grid_.SetRowCount(0);
  settings_->stations.items.clear();
  for (auto& item : settings_->defaults.items) AddStationRow(&settings_->stations.Add(*item));
  settings_->defaults_restored = true;
  list_->viewport()->update();
  TuneStationRow(0);
}

// ---------------------------------------------------------------------------------------
// Page events

int CStationListPage::OnWizardNext() {
  if (grid_.RowCount() > 99) {
    ShowMessage(this, "設定されている放送局が９９を超えています。\r\nいくつかの放送局を削除してください。", kTitle,
                kBoxWarning);
    return -1;
  }
  std::set<std::string> names;
  for (int r = 0; r < grid_.RowCount(); ++r)
    if (!names.insert(grid_.GetCellText(r, kColName)).second) {
      ShowMessage(this,
                  "同じ放送局名が、複数使用されています。\r\n各放送局には、それぞれ個別の名称を使用してください。",
                  kTitle, kBoxWarning);
      return -1;
    }
  StoreAudioChoice();
  if (Graph()) graph_->Stop2();
  MuteEngine(true);
  // Codes are looked up by iEPG name, first in the chosen region, then in the small satellite
  // table. Without the station file this step is skipped and the items keep the codes they have.
  if (StationDbIniExists()) {
    std::vector<CComPtr<IStation>> stations;
    if (IStationDB* db = settings_->StationDB()) {
      SAFEARRAY* psa = nullptr;
      CComBSTR pref(settings_->pref), region(settings_->region);
      if (SUCCEEDED(db->get_Stations(pref, region, &psa))) stations = StationArray(psa);
      SafeArrayDestroy(psa);
    }
    for (auto& item : settings_->stations.items) {
      int code = -1;
      for (auto& s : stations) {
        CComBSTR name;
        s->get_Name(&name);
        if (name.Str() == item->iepg_name) {
          USHORT c = 0;
          s->get_STCode(&c);
          code = c;
          break;
        }
      }
      if (code < 0) {
        static const std::pair<const char*, int> kSatellite[] = {
            {"衛星第１", 3}, {"衛星第２", 14}, {"ＷＯＷＯＷ", 17}, {"ハイビジョン", 920}};
        for (auto& [name, c] : kSatellite)
          if (item->iepg_name == name) code = c;
      }
      // An item named 衛星第１ that the region does not list gets 3. A name found in neither place is
      // cleared and its code set to 0, so an unmatched name does not go on to the later pages.
      if (code >= 0) {
        item->ruvur_code = code;
      } else {
        item->iepg_name.clear();
        item->ruvur_code = 0;
      }
    }
  }
  std::string pref, region;
  // Preset numbers survive only for the stored table of the same region with no restore of
  // defaults; in every other case they are assigned anew.
  const bool keep = settings_->loaded_from_table && StoredRegion(pref, region) && pref == settings_->pref &&
                    region == settings_->region && !settings_->defaults_restored;
  if (!keep) AssignPresetNumbers(settings_->stations);
  // On the way back from a later page OnSetActive then shows the edited items instead of loading
  // the stored table over them.
  settings_->came_from_region = false;
  ReleaseLineObjects();
  return 0;
}

bool CStationListPage::OnKillActive() {
  // Next has done this already, but Back arrives here without it, and repeating the release of an
  // empty list does nothing.
  if (Graph()) graph_->Stop2();
  ReleaseLineObjects();
  return true;
}

bool CStationListPage::OnQueryCancel() {
  if (Frequency()) frequency_->Apply2(0);
  if (Graph()) graph_->Stop2();
  ReleaseLineObjects();
  return true;
}

// ---------------------------------------------------------------------------------------
// The scan

void CStationListPage::StartScan() {
  settings_->stations.items.clear();
  grid_.SetRowCount(0);
  settings_->scanning = true;
  autoTune_.Release();
  if (Graph()) graph_->get_TVAutoTune(&autoTune_);
  if (autoTune_) {
    // The sink is connected before Start2, so the first results are not missed. The cookie is
    // needed to disconnect it later, in OnScanStopped or the destructor.
    const HRESULT hr = pel::AtlAdvise(autoTune_, sink_->GetUnknown(), IAutoTuneEvents::kIid, &sinkCookie_);
    if (FAILED(hr)) PEL_TRACE(setup, "connecting to the scan: 0x%08x", static_cast<unsigned>(hr));
  }
  LONG aMin = 0, aMax = 0, cMin = 0, cMax = 0, total = 0;
  if (autoTune_) autoTune_->Initialize2(&aMin, &aMax, &cMin, &cMax, &total);
  if (autoTune_) autoTune_->Start2(0);
  if (!progress_) {
    progress_ = new CScanProgressDialog(this, [this] { OnScanStopped(); });
  } else {
    // A reused window does not run its opening steps again: the page and the wizard
    // buttons are locked here so that nothing changes the list while the scan runs.
    setEnabled(false);
    if (CChannelWizard* sheet = Sheet()) sheet->SetWizardButtons(0);
  }
  progress_->SetProgressRange(0, total);
  progress_->show();
  sink_->SetActive(true);
  // Cleared once the scan has begun, so that coming back to this page shows the stations found
  // instead of scanning again.
  settings_->auto_detect = false;
  busy_ = true;
  if (CChannelWizard* sheet = Sheet()) sheet->EnableCancel(false);
}

void CStationListPage::OnScanProgress(long value, long band) {
  if (!progress_) return;
  // The value -1 marks the end of the scan and is acted on only while the sink is active. The step
  // and its text follow only if scanning is still set afterwards.
  if (value == -1 && sink_->Active()) progress_->FinishScan();
  if (settings_->scanning) {
    progress_->raise();
    progress_->StepProgress();
    std::string text;
    if (band == 0)
      text = FormatInt("TV %ldch", value);
    else if (band == 1)
      text = FormatInt("CATV %ldch", value);
    else if (band == 2)
      text = Format("FM %.1fMHz", value * 1e-6);
    progress_->Line()->setText(Q(text));
  }
}

void CStationListPage::OnScanFound(long value, long band) {
  const int kind = band == 1 ? kKindCATV : band == 2 ? kKindFM : kKindTV;
  CStationItem item;
  item.kind = kind;
  item.channel = static_cast<int>(value);
  item.name = MediaNameOfKind(kind) + " " + std::to_string(value);
  item.iepg_name = "入力してください";
  // A TV or FM channel that the region's defaults also list takes the names from there, and the
  // last match wins. A found TV channel 4 without a default stays TV 4, and CATV channels are not
  // looked up at all.
  if (kind == kKindTV || kind == kKindFM)
    for (auto& d : settings_->defaults.items)
      if ((d->kind == kKindTV || d->kind == kKindFM) && d->channel == value) {
        item.name = d->name;
        item.iepg_name = d->iepg_name;
        item.names_from_region = 1;
      }
  AddStationRow(&settings_->stations.Add(std::move(item)));
  grid_.SetCurrentCell(grid_.RowCount() - 1, kColName);
}

void CStationListPage::OnScanStopped() {
  settings_->scanning = false;
  sink_->SetActive(false);
  // The sink is disconnected before Stop2, so an event sent during the stop cannot add a row. The
  // zeroed cookie keeps the destructor from disconnecting a second time.
  if (autoTune_) {
    if (sinkCookie_) pel::AtlUnadvise(autoTune_, IAutoTuneEvents::kIid, sinkCookie_);
    sinkCookie_ = 0;
    autoTune_->Stop2();
  }
  if (progress_) progress_->hide();
  busy_ = false;
  if (CChannelWizard* sheet = Sheet()) sheet->EnableCancel(true);
  if (!settings_->ex_vision_1500tv) AddStationRow(&settings_->stations.Add(CStationItem{kKindVideo, 0, 1, "ビデオ1", "ビデオ1"}));
  AddStationRow(&settings_->stations.Add(CStationItem{kKindSVideo, 0, 1, "Sビデオ1", "Sビデオ1"}));
  TuneStationRow(0);
}

// ---------------------------------------------------------------------------------------
// Audio device and source line

void CStationListPage::InitAudioControls() {
  LONG ds = 0;
  // The answer picks one of two ways for the whole page: DirectSound renderers with the source
  // combo hidden, or mixer devices with their lines. In the first, speakerDevices_ stays empty, so
  // FillSourcesFor finds no lines.
  if (Graph()) graph_->get_DirectSound(&ds);
  directSound_ = ds != 0;
  devices_->clear();
  speakerDevices_.clear();
  if (directSound_) {
    sources_->hide();
    sourceLabel_->hide();
    int chosen = -1;
    for (const pel::DeviceEntry& d : pel::DevicesInCategory(CLSID_AudioRendererCategory)) {
      const std::string name = QString::fromStdU16String(d.friendlyName).toStdString();
      if (name.find("DirectSound") == std::string::npos) continue;
      devices_->addItem(Q(name == kDefaultRenderer ? kDefaultRendererShown : name));
      if (chosen < 0 && name == settings_->directsound_device) chosen = devices_->count() - 1;
    }
    devices_->setCurrentIndex(chosen >= 0 ? chosen : (devices_->count() ? 0 : -1));
    return;
  }
  CComPtr<IMixerDevice> mixer;
  if (IPelsetup2Factory* f = settings_->Factory()) f->CreateMixerDevice(&mixer);
  if (auto list = CComPtr<IEnumerateMixerDevice>::From(mixer.Get())) {
    SAFEARRAY* psa = nullptr;
    if (SUCCEEDED(list->EnumMixerDevice(&psa, Dest_Speaker))) speakerDevices_ = BstrArray(psa);
    SafeArrayDestroy(psa);
  }
  int chosen = -1;
  for (size_t i = 0; i < speakerDevices_.size(); ++i) {
    devices_->addItem(Q(speakerDevices_[i]));
    if (chosen < 0 && speakerDevices_[i] == settings_->mixer_device) chosen = static_cast<int>(i);
  }
  devices_->setCurrentIndex(chosen >= 0 ? chosen : (devices_->count() ? 0 : -1));
}

// The source lines of the speaker devices: the combo gets those of the chosen device; with
// keepObjects the line objects are kept (and wave output unmuted), else released at once.
void CStationListPage::FillSourcesFor(const std::string& chosenDevice, bool keepObjects) {
  IPelsetup2Factory* factory = settings_->Factory();
  std::string defaultLine;
  // All speaker devices are walked though the combo takes just the chosen one's lines:
  // SwitchMixerLine needs the objects of the others to mute the line left behind when the device
  // changes.
  for (const std::string& d : speakerDevices_) {
    if (!factory) break;
    CComPtr<IMixerDevice> mixer;
    if (FAILED(factory->CreateMixerDevice(&mixer)) || !mixer) continue;
    CComBSTR name(d);
    if (mixer->Initialize2(name, 0) != S_OK) continue;  // a mixer that cannot be opened has no lines
    SAFEARRAY* psa = nullptr;
    if (FAILED(mixer->EnumerateControl(Dest_Speaker, &psa)) || !psa) continue;
    const auto* lines = static_cast<const MIXERLINE_COM*>(psa->pvData);
    for (ULONG i = 0; i < psa->rgsabound[0].cElements; ++i) {
      const std::string line = FromWide(lines[i].szName, 64);
      const bool chosen = d == chosenDevice;
      if (chosen) sources_->addItem(Q(line));
      CComPtr<ISelectedMixerDevice> selected;
      if (SUCCEEDED(factory->CreateSelectedMixerDevice(&selected)) && selected) {
        CComBSTR lineName(line);
        selected->Initialize3(name, lineName, 2500);
        if (keepObjects) {
          if (lines[i].dwComponentType == kWaveOut) {
            CComPtr<IMixerControl> control;
            if (SUCCEEDED(selected->get_SelectSpeakerControl(&control)) && control) control->put_Mute(0);
          }
          lineObjects_.push_back(selected);
        }
      }
      if (chosen && lines[i].dwComponentType == kLineIn) defaultLine = line;
    }
    SafeArrayDestroy(psa);
  }
  // The saved line wins, compared without regard to ASCII case, then the line input, then the
  // first entry. Only the line input fallback rewrites mixer_control here.
  int chosen = -1;
  for (int i = 0; i < sources_->count() && chosen < 0; ++i)
    if (pel::AsciiEqualNoCase(S(sources_->itemText(i)), settings_->mixer_control)) chosen = i;
  if (chosen < 0 && !defaultLine.empty()) {
    chosen = sources_->findText(Q(defaultLine), Qt::MatchExactly);
    settings_->mixer_control = defaultLine;
  }
  if (chosen < 0 && sources_->count()) chosen = 0;
  sources_->setCurrentIndex(chosen);
  SwitchMixerLine();
  MuteEngine(false);
}

void CStationListPage::FillSourceCombo() {
  sources_->clear();
  // FillSourcesFor appends, so old objects have to go first or the lines would be held twice.
  ReleaseLineObjects();
  FillSourcesFor(S(devices_->currentText()), true);
}

void CStationListPage::OnAudioDeviceChanged() {
  sources_->clear();
  if (directSound_) {
    std::string name = S(devices_->currentText());
    if (name == kDefaultRendererShown) name = kDefaultRenderer;
    if (Graph()) {
      CComBSTR renderer(name);
      // The new renderer is set before the graph is stopped, rebuilt and started, so the rebuilt
      // graph can take it up; the tuned station is then set once more.
      graph_->put_AudioRenderer(renderer);
      graph_->Stop2();
      graph_->ReBuildGraph2();
      graph_->Start2();
    }
    if (CStationItem* item = ItemOfRow(tunedRow_); item && Channels())
      channels_->Set2(static_cast<INPUT_TYPE>(item->kind), static_cast<ULONG>(item->channel));
    return;
  }
  // The objects kept at the last activation already cover the speaker devices that could be
  // opened, so none are added here.
  FillSourcesFor(S(devices_->currentText()), false);
}

void CStationListPage::SwitchMixerLine() {
  const std::string device = S(devices_->currentText()), line = S(sources_->currentText());
  const std::string oldDevice = settings_->unmuted_device, oldLine = settings_->mixer_control;
  bool matched = false;
  for (auto& object : lineObjects_) {
    CComBSTR d, l;
    object->get_SelectSpeakerDeviceName(&d);
    object->get_SelectSpeakerControlName(&l);
    CComPtr<IMixerControl> control;
    // Muting comes before unmuting within the same object, so choosing the current line again
    // leaves it audible.
    if (d.Str() == oldDevice && l.Str() == oldLine && SUCCEEDED(object->get_SelectSpeakerControl(&control)) && control)
      control->put_Mute(1);
    control.Release();
    if (d.Str() == device && l.Str() == line) {
      matched = true;
      if (SUCCEEDED(object->get_SelectSpeakerControl(&control)) && control) control->put_Mute(0);
    }
  }
  // The settings change only when a line object was found, so a choice without one leaves the
  // recorded device and line as they were.
  if (matched) {
    settings_->mixer_control = line;
    settings_->unmuted_device = device;
  }
}

void CStationListPage::StoreAudioChoice() {
  if (directSound_) {
    std::string name = S(devices_->currentText());
    if (name == kDefaultRendererShown) name = kDefaultRenderer;
    settings_->directsound_device = name;
  } else {
    settings_->mixer_device = S(devices_->currentText());
    settings_->mixer_control = S(sources_->currentText());
  }
}

void CStationListPage::ReleaseLineObjects() { lineObjects_.clear(); }

}  // namespace pelsetup
