/*
 * The page binds Qt controls to one IAviSinkConfig. OnConnect takes the interface,
 * CreatePageWidget builds the controls and wires them, and OnActivate fills them. From then on a
 * user's change runs from the handler to a setter on the filter, then through Changed to Fill,
 * which reads all the shown values back. The filter thus stays the only holder of the settings,
 * and the page keeps no copy. The handlers and Fill do nothing while config_ is null, so the
 * widget may exist before or after a connection.
 */
#include "filters/AviSink/avisink_page.h"

#include "platform/dshow/factory.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QLabel* Label(const char* text, const char* id, QWidget* parent) {
  auto* l = new QLabel(QString::fromUtf8(text), parent);
  l->setObjectName(QString::fromUtf8(id));
  return l;
}
QLineEdit* Edit(const char* id, QWidget* parent) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(QString::fromUtf8(id));
  return e;
}
QCheckBox* Check(const char* text, const char* id, QWidget* parent) {
  auto* c = new QCheckBox(QString::fromUtf8(text), parent);
  c->setObjectName(QString::fromUtf8(id));
  return c;
}
QGroupBox* Group(const char* text, const char* id, QWidget* parent) {
  auto* g = new QGroupBox(QString::fromUtf8(text), parent);
  g->setObjectName(QString::fromUtf8(id));
  return g;
}
// Searches the whole tree below w, so controls inside the group boxes are found from the page
// itself. The result is null when no child has both this name and this type. Callers use it
// unchecked, so each id passed here needs a control of the same type in CreatePageWidget.
template <typename T>
T* Find(QWidget* w, const char* id) {
  return w ? w->findChild<T*>(QString::fromUtf8(id)) : nullptr;
}
// The text as an unsigned integer (digits from the start; 0 without any).
unsigned long long Value(const QLineEdit* e) {
  unsigned long long v = 0;
  for (QChar c : e->text().trimmed()) {
    // Stops at the first character that is no digit, so "12.5" gives 12 and "-3" gives 0.
    if (!c.isDigit()) break;
    v = v * 10 + static_cast<unsigned>(c.digitValue());
  }
  return v;
}

}  // namespace

CAviSinkPropertyPage::CAviSinkPropertyPage(IUnknown* outer)
    : CBasePropertyPage("AVI Writer page", outer, u"Basic Settings") {}

// A page destroyed while still connected gives back its reference here; after OnDisconnect the
// pointer is null and nothing is left to do.
CAviSinkPropertyPage::~CAviSinkPropertyPage() {
  if (config_) config_->Release();
}

CUnknown* CAviSinkPropertyPage::CreateInstance(IUnknown* outer, HRESULT* hr) {
  CAviSinkPropertyPage* p = nullptr;
  // No C++ exception may leave the factory call, so whatever the constructor throws comes back as
  // E_OUTOFMEMORY and a null object.
  try {
    p = new CAviSinkPropertyPage(outer);
  } catch (...) {
    if (hr) *hr = E_OUTOFMEMORY;
    return nullptr;
  }
  if (hr) *hr = S_OK;
  return p;
}

HRESULT CAviSinkPropertyPage::OnConnect(IUnknown* object) {
  IAviSinkConfig* c = nullptr;
  // QueryInterface returns a counted reference, which config_ takes over. The new one is fetched
  // before the old one is released, so a failed query leaves the present connection as it was.
  if (FAILED(object->QueryInterface(IAviSinkConfig::kIid, reinterpret_cast<void**>(&c))) || !c) return E_NOINTERFACE;
  if (config_) config_->Release();
  config_ = c;
  return S_OK;
}

HRESULT CAviSinkPropertyPage::OnDisconnect() {
  // A second disconnect without a connect between them is reported as an error instead of
  // releasing twice.
  if (!config_) return E_UNEXPECTED;
  config_->Release();
  config_ = nullptr;
  return S_OK;
}

HRESULT CAviSinkPropertyPage::OnActivate() {
  Fill();
  return S_OK;
}

// Each control is a child of its group box and each box a child of the page, so deleting the page
// deletes them all. The object names set here are the only link to Fill and to the tables below.
QWidget* CAviSinkPropertyPage::CreatePageWidget(QWidget* parent) {
  auto* page = new QWidget(parent);
  page->setObjectName(QStringLiteral("101"));
  auto* top = new QVBoxLayout(page);

  auto* rateBox = Group("Frame rate", "1006", page);
  auto* rg = new QGridLayout(rateBox);
  rg->addWidget(Label("Rate", "1000", rateBox), 0, 0);
  rg->addWidget(Edit("1001", rateBox), 0, 1);
  rg->addWidget(Label("Scale", "1002", rateBox), 0, 2);
  rg->addWidget(Edit("1003", rateBox), 0, 3);
  rg->addWidget(Label("=", "1004", rateBox), 0, 4);
  rg->addWidget(Label("                fps", "1005", rateBox), 0, 5);
  top->addWidget(rateBox);

  auto* options = Group("Options", "1007", page);
  auto* og = new QGridLayout(options);
  og->addWidget(Check("Capture mode", "1008", options), 0, 0);
  og->addWidget(Check("First Pass", "1009", options), 0, 1);
  og->addWidget(Label("Audio preload", "1010", options), 1, 0);
  og->addWidget(Edit("1011", options), 1, 1);
  og->addWidget(Label("ms", "1012", options), 1, 2);
  og->addWidget(Label("Buffer size", "1013", options), 2, 0);
  og->addWidget(Edit("1014", options), 2, 1);
  og->addWidget(Label("MB", "1015", options), 2, 2);
  top->addWidget(options);

  auto* split = Group("Split files", "1016", page);
  auto* sg = new QGridLayout(split);
  sg->addWidget(Check("Enable splitting", "1017", split), 0, 0);
  sg->addWidget(Label("File part size", "1018", split), 1, 0);
  sg->addWidget(Edit("1019", split), 1, 1);
  sg->addWidget(Label("MB", "1020", split), 1, 2);
  sg->addWidget(Label("/", "1021", split), 1, 3);
  top->addWidget(split);

  auto* mux = Group("Multiplex Stream", "1022", page);
  auto* mg = new QGridLayout(mux);
  mg->addWidget(Label("Stream Index:", "1023", mux), 0, 0);
  mg->addWidget(Edit("1024", mux), 0, 1);
  auto* add = new QPushButton(QStringLiteral("Add"), mux);
  add->setObjectName(QStringLiteral("1025"));
  mg->addWidget(add, 0, 2);
  top->addWidget(mux);

  // Edits act when they lose the focus.
  struct EditAction {
    const char* id;
    HRESULT (*apply)(IAviSinkConfig*, unsigned long long);
  };
  // Sizes are typed in MB and stored in bytes: "700" in the part size field becomes 700 * 0x100000
  // = 734003200.
  static const EditAction kEdits[] = {
      {"1001", [](IAviSinkConfig* c, unsigned long long v) { return c->SetRate(static_cast<DWORD>(v)); }},
      {"1003", [](IAviSinkConfig* c, unsigned long long v) { return c->SetScale(static_cast<DWORD>(v)); }},
      {"1011", [](IAviSinkConfig* c, unsigned long long v) { return c->SetAudioPreload(static_cast<DWORD>(v)); }},
      {"1014", [](IAviSinkConfig* c, unsigned long long v) { return c->SetBufferSize(static_cast<LONGLONG>(v) * 0x100000); }},
      {"1019", [](IAviSinkConfig* c, unsigned long long v) { return c->SetFilePartSize(static_cast<LONGLONG>(v) * 0x100000); }},
  };
  for (const EditAction& a : kEdits) {
    QLineEdit* e = Find<QLineEdit>(page, a.id);
    // The page is the connection's context object, so Qt drops the handler together with the page.
    // The function pointer is copied into the lambda because the loop variable is gone by the time
    // the handler runs. The setText calls in Fill do not emit editingFinished, so filling the page
    // cannot call the setters again.
    QObject::connect(e, &QLineEdit::editingFinished, page, [this, e, apply = a.apply] {
      if (!config_) return;
      // The result is not looked at: Changed reads the value back, so the field shows what the
      // filter really holds, even after a refused setting.
      apply(config_, Value(e));
      Changed();
    });
  }
  struct CheckAction {
    const char* id;
    HRESULT (IAviSinkConfig::*apply)(BOOL);
  };
  static const CheckAction kChecks[] = {
      {"1008", &IAviSinkConfig::SetCaptureMode},
      {"1009", &IAviSinkConfig::SetFirstPass},
      {"1017", &IAviSinkConfig::SetSplitting},
  };
  for (const CheckAction& a : kChecks) {
    QCheckBox* c = Find<QCheckBox>(page, a.id);
    // The clicked signal comes from the user and not from setChecked, so Fill can set the box
    // without starting this handler again.
    QObject::connect(c, &QCheckBox::clicked, page, [this, apply = a.apply](bool on) {
      if (!config_) return;
      (config_->*apply)(on ? TRUE : FALSE);
      Changed();
    });
  }
  QObject::connect(add, &QPushButton::clicked, page, [this, page] {
    if (!config_) return;
    // The path is read at the time of the click and cut to 260 UTF-16 units.
    const std::u16string path = Find<QLineEdit>(page, "1024")->text().left(260).toStdU16String();
    config_->AddStreamFile(path.c_str());
    Changed();
  });
  return page;
}

void CAviSinkPropertyPage::Changed() {
  SetDirty();
  Fill();
}

void CAviSinkPropertyPage::Fill() {
  QWidget* page = m_pWidget;
  if (!page || !config_) return;
  // The values start at zero, so a getter that fails without writing shows 0 or an empty box
  // instead of an undefined value.
  DWORD rate = 0, scale = 0, preload = 0;
  BOOL capture = FALSE, first = FALSE, splitting = FALSE;
  LONGLONG buffer = 0, part = 0;
  config_->GetRate(&rate);
  config_->GetScale(&scale);
  config_->GetCaptureMode(&capture);
  config_->GetFirstPass(&first);
  config_->GetAudioPreload(&preload);
  config_->GetBufferSize(&buffer);
  config_->GetSplitting(&splitting);
  config_->GetFilePartSize(&part);
  Find<QLineEdit>(page, "1001")->setText(QString::number(rate));
  Find<QLineEdit>(page, "1003")->setText(QString::number(scale));
  // A scale of 0 would divide by zero and is shown as 0.000 fps. A rate of 24000 with a scale of
  // 1001 shows 23.976 fps.
  Find<QLabel>(page, "1005")->setText(
      QString::asprintf("%.3f fps", scale ? static_cast<double>(rate) / static_cast<double>(scale) : 0.0));
  Find<QCheckBox>(page, "1008")->setChecked(capture != FALSE);
  Find<QCheckBox>(page, "1009")->setChecked(first != FALSE);
  Find<QLineEdit>(page, "1011")->setText(QString::number(preload));
  // The division drops any part of a MB: a buffer of 1572864 bytes is shown as 1.
  Find<QLineEdit>(page, "1014")->setText(QString::number(buffer / 0x100000));
  Find<QCheckBox>(page, "1017")->setChecked(splitting != FALSE);
  // The part size can be edited only while splitting is on.
  Find<QLineEdit>(page, "1019")->setEnabled(splitting != FALSE);
  Find<QLineEdit>(page, "1019")->setText(QString::number(part / 0x100000));
}

namespace avisink {

namespace {
const CFactoryTemplate kPageTemplate{u"Basic Settings", &CLSID_AviSinkPropertyPage,
                                     CAviSinkPropertyPage::CreateInstance, nullptr, nullptr};
}  // namespace

const CFactoryTemplate& PageTemplate() { return kPageTemplate; }

}  // namespace avisink
