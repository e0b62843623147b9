// The region page and the scan's event sink.
#include "setup/wizard_region.h"

#include "platform/win/ascii.h"
#include "platform/win/product_registry.h"
#include "platform/win/registry.h"
#include "platform/win/trace.h"
#include "setup/tuner_discovery.h"
#include "setup/wizard_stations.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

// Fills the prefecture and region lists from the station database, starts the engine for the
// chosen tuner and turns the chosen region into station items. The combos and the shared settings
// move together: a refill runs under filling_, so that only a user's choice passes through the
// change handlers. On Next, BuildRegionStations fills both the working list and the defaults,
// which the station list page then edits, restores from or uses to name scanned channels. The
// event sink at the end unpacks a scan result and hands it to that page.
PEL_TRACE_CHANNEL(setup);

namespace pelsetup {

namespace {

using pel::reg::kProductKey;

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && pel::AsciiEqualNoCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace

// Copies the texts, so the caller still owns the array and may destroy it straight afterwards. A
// null array or one that is not one-dimensional gives an empty list; the element type is not
// tested, so it must be BSTR.
std::vector<std::string> BstrArray(SAFEARRAY* psa) {
  std::vector<std::string> out;
  if (!psa || SafeArrayGetDim(psa) != 1) return out;
  BSTR* data = static_cast<BSTR*>(psa->pvData);
  for (ULONG i = 0; i < psa->rgsabound[0].cElements; ++i) out.emplace_back(pel::BstrView(data[i]));
  return out;
}

std::vector<CComPtr<IStation>> StationArray(SAFEARRAY* psa) {
  std::vector<CComPtr<IStation>> out;
  if (!psa || SafeArrayGetDim(psa) != 1) return out;
  IUnknown** data = static_cast<IUnknown**>(psa->pvData);
  for (ULONG i = 0; i < psa->rgsabound[0].cElements; ++i) {
    CComPtr<IStation> s = CComPtr<IStation>::From(data[i]);
    if (s) out.push_back(s);
  }
  return out;
}

// ---------------------------------------------------------------------------------------

CRegionPage::CRegionPage(CWizardSettings* settings)
    : CWizardPage(settings, 0, "受信地域指定", "受信する都道府県・地域を指定します。", kWizNext) {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(
      "テレビ放送を受信する場所を選択します。\n先に都道府県名を、次に地域を選択してください。\n"
      "該当する地域がない場合、最も近い地域名・都道府県名を選択してください。"));
  auto* grid = new QGridLayout();
  prefs_ = new QComboBox();
  prefs_->setObjectName("1004");
  regions_ = new QComboBox();
  regions_->setObjectName("1005");
  grid->addWidget(new QLabel("都道府県(&P)"), 0, 0);
  grid->addWidget(prefs_, 0, 1);
  grid->addWidget(new QLabel("地域(&R)"), 1, 0);
  grid->addWidget(regions_, 1, 1);
  layout->addLayout(grid);
  scan_ = new QRadioButton("放送局の自動検出を行う(&A)");
  scan_->setObjectName("1006");
  manual_ = new QRadioButton("放送局の自動検出を行わない(&M)");
  manual_->setObjectName("1007");
  layout->addWidget(scan_);
  layout->addWidget(new QLabel("使用するキャプチャーデバイスにケーブルを接続してください。自動検出には数分かかります。"));
  layout->addWidget(manual_);
  layout->addWidget(new QLabel("指定した地域の規定の放送局一覧を利用します。"));
  layout->addWidget(new QLabel("キャプチャーデバイスによっては、自動検出がうまくできない場合があります。\n"
                               "その場合は手動設定を選択してください。"));
  layout->addStretch();

  // Clearing and filling a combo also emits currentIndexChanged. Without the filling_ test,
  // clear() would overwrite the stored prefecture with an empty text before the old choice could
  // be looked up.
  connect(prefs_, &QComboBox::currentIndexChanged, this, [this] {
    if (filling_) return;
    settings_->pref = S(prefs_->currentText());
    FillRegionCombo(settings_->pref);
  });
  connect(regions_, &QComboBox::currentIndexChanged, this, [this] {
    if (!filling_) settings_->region = S(regions_->currentText());
  });
  // clicked is emitted for the user's press but not for setChecked(), so the preset made in
  // OnSetActive leaves auto_detect alone; OnWizardNext reads the buttons again.
  connect(scan_, &QRadioButton::clicked, this, [this] { settings_->auto_detect = true; });
  connect(manual_, &QRadioButton::clicked, this, [this] { settings_->auto_detect = false; });
}

void CRegionPage::OnInitPage() {
  settings_->ex_vision_1500tv = settings_->model_name == "ELSA EX-VISION 1500TV";
  LoadDeviceSettings(*settings_);
  HKEY key = nullptr;
  // Opening the key with write access is the whole test for administrator rights; nothing is
  // written through this handle. On failure the combos stay empty.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_READ | KEY_WRITE, &key) != ERROR_SUCCESS) {
    ShowMessage(this, "管理者ユーザで設定を行ってください。", "警告", kBoxError);
    return;
  }
  RegCloseKey(key);
  WriteRendererDefaults();

  std::vector<std::string> prefs;
  if (IStationDB* db = settings_->StationDB()) {
    SAFEARRAY* psa = nullptr;
    if (SUCCEEDED(db->get_Prefs(&psa))) prefs = BstrArray(psa);
    SafeArrayDestroy(psa);
  }
  if (prefs.empty()) {
    // The station file of the install folder is missing, damaged or lists nothing: the
    // scan still finds the channels, but no prefecture gives their stations' names.
    ShowMessage(this,
                "放送局の一覧 (StationDB.ini / TVPIStationDB.ini) を読めません。"
                "地域を選べないため、見つかった放送局には名前が付きません。",
                "警告", kBoxWarning);
  }
  filling_ = true;
  prefs_->clear();
  for (const std::string& p : prefs) prefs_->addItem(Q(p));
  // The first prefecture that begins with the stored text wins, then an exact 東京, then the first
  // entry. With the list 北海道, 東京 and a stored 大阪 no prefix fits and findText gives 1; with 北海道
  // alone the result is 0. An empty list leaves -1.
  int chosen = -1;
  for (size_t i = 0; i < prefs.size() && chosen < 0; ++i)
    if (StartsWithNoCase(prefs[i], settings_->pref)) chosen = static_cast<int>(i);
  if (chosen < 0) {
    chosen = prefs_->findText("東京", Qt::MatchExactly);
    if (chosen < 0 && !prefs.empty()) chosen = 0;
    settings_->pref = "東京";
  }
  prefs_->setCurrentIndex(chosen);
  filling_ = false;
  // The combo has the last word: after a fallback the setting takes the entry really shown, and
  // with an empty list it becomes empty.
  settings_->pref = S(prefs_->currentText());
  FillRegionCombo(settings_->pref);
  if (!settings_->auto_detect) manual_->setChecked(true);
}

// The old region is kept when the new prefecture also lists it, otherwise the first one is taken.
// The setting follows the combo at the end, so an empty list clears it.
void CRegionPage::FillRegionCombo(const std::string& pref) {
  std::vector<std::string> regions;
  if (IStationDB* db = settings_->StationDB()) {
    SAFEARRAY* psa = nullptr;
    CComBSTR p(pref);
    if (SUCCEEDED(db->get_Regions(p, &psa))) regions = BstrArray(psa);
    SafeArrayDestroy(psa);
  }
  filling_ = true;
  regions_->clear();
  int chosen = -1;
  for (size_t i = 0; i < regions.size(); ++i) {
    regions_->addItem(Q(regions[i]));
    if (chosen < 0 && regions[i] == settings_->region) chosen = static_cast<int>(i);
  }
  if (chosen < 0 && !regions.empty()) chosen = 0;
  regions_->setCurrentIndex(chosen);
  filling_ = false;
  settings_->region = S(regions_->currentText());
}

bool CRegionPage::OnSetActive() {
  manual_->setChecked(true);  // the page always opens with the no-scan choice
  if (settings_->HasEngine()) return true;
  IAppEngine2* engine = settings_->Engine();
  HRESULT hr = engine ? S_OK : E_FAIL;
  if (engine) {
    CComPtr<ITVGraph2> graph;
    // The tuner's name and ID go to the graph before Initialize2. Its result replaces this one, so
    // Initialize2 alone decides whether the page is accepted; a refusal here ends the wizard, see
    // CChannelWizard::Start.
    hr = engine->get_TVGraph(&graph);
    if (graph) {
      CComBSTR device(settings_->model_name), id(settings_->device_path);
      graph->put_VideoCaptureDevice(device);
      graph->put_VideoCaptureDeviceID(id);
    }
    hr = engine->Initialize2(0);
  }
  if (FAILED(hr)) {
    PEL_TRACE(setup, "engine Initialize2: 0x%08x", static_cast<unsigned>(hr));
    ShowMessage(this, "engine_Initialize()に失敗しました", "", kBoxError);
    return false;
  }
  return true;
}

int CRegionPage::OnWizardNext() {
  settings_->pref = S(prefs_->currentText());
  settings_->region = S(regions_->currentText());
  settings_->auto_detect = !manual_->isChecked();
  // Must follow the auto_detect line above, because BuildRegionStations adds the video inputs only
  // for the no-scan choice.
  BuildRegionStations();
  settings_->came_from_region = true;
  settings_->defaults_restored = false;
  return 0;
}

bool CRegionPage::OnQueryCancel() {
  if (IAppEngine2* engine = settings_->engine.Get()) {
    CComPtr<ITVGraph2> graph;
    CComPtr<ITVFrequency2> frequency;
    if (SUCCEEDED(engine->get_TVGraph(&graph)) && graph && SUCCEEDED(graph->get_TVFrequency(&frequency)) && frequency)
      frequency->Apply2(0);  // the fine tuning of this run is dropped
  }
  return true;
}

void CRegionPage::BuildRegionStations() {
  settings_->stations.items.clear();
  settings_->defaults.items.clear();
  IStationDB* db = settings_->StationDB();
  CComBSTR pref(settings_->pref), region(settings_->region);
  auto add = [this](IStation* s, int kind) {
    CStationItem item;
    item.kind = kind;
    ULONG channel = 0;
    s->get_Channel(&channel);
    item.channel = static_cast<int>(channel);
    CComBSTR name;
    s->get_Name(&name);
    item.name = item.iepg_name = name.Str();
    if (kind == kKindTV) {
      USHORT code = 0;
      s->get_STCode(&code);
      item.ruvur_code = code;
    }
    settings_->defaults.Add(item);
    settings_->stations.Add(std::move(item));
  };
  if (db) {
    SAFEARRAY* psa = nullptr;
    if (SUCCEEDED(db->get_Stations(pref, region, &psa)))
      for (auto& s : StationArray(psa)) add(s, kKindTV);
    SafeArrayDestroy(psa);
    // The destroyed array's pointer is cleared, or a failing get_FMStations could leave it to be
    // destroyed a second time.
    psa = nullptr;
    if (SUCCEEDED(db->get_FMStations(pref, region, &psa)))
      for (auto& s : StationArray(psa)) add(s, kKindFM);
    SafeArrayDestroy(psa);
  }
  // After a scan OnScanStopped adds the inputs itself. They go only to the working list, so
  // RestoreDefaults does not bring them back.
  if (!settings_->auto_detect) {
    if (!settings_->ex_vision_1500tv) settings_->stations.Add(CStationItem{kKindVideo, 0, 1, "ビデオ1", "指定しない"});
    settings_->stations.Add(CStationItem{kKindSVideo, 0, 1, "Sビデオ1", "指定しない"});
  }
}

// ---------------------------------------------------------------------------------------

HRESULT CAutoTuneSink::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}

HRESULT CAutoTuneSink::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) {
  if (id != DISPID_AutoTuneEvents_Result) return DISP_E_MEMBERNOTFOUND;
  if (!params || params->cArgs != 3) return DISP_E_BADPARAMCOUNT;
  // The arguments arrive last first.
  LONG values[3] = {};
  for (UINT i = 0; i < 3; ++i) {
    CComVariant v;
    // Result(13, 1, 1) arrives with 13 in rgvarg[2], so index 2 - i restores the declared order.
    // The conversion accepts any variant type that can become a 32-bit integer.
    if (FAILED(VariantChangeType(&v, &params->rgvarg[2 - i], 0, VT_I4))) return DISP_E_TYPEMISMATCH;
    values[i] = v.lVal;
  }
  if (target_) {
    target_->OnScanProgress(values[0], values[1]);
    // Each result counts as a progress step; only a non-zero third value also adds a station.
    // Without a target the event is accepted and dropped.
    if (values[2] != 0) target_->OnScanFound(values[0], values[1]);
  }
  return S_OK;
}

}  // namespace pelsetup
