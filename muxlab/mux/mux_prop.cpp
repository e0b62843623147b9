/*
 * Edits a multiplexer's settings in a Qt property page. OnConnect fetches the interfaces and a
 * snapshot of settings, mux rate and streams, and OnActivate fills the widgets that
 * CreatePageWidget must have built before. A user's change enters through OnControl, which writes
 * it to edited_, compares it with current_ to mark the page dirty, and redraws from edited_.
 * OnApplyChanges sends edited_ to the multiplexer and reads the result back into current_.
 */
#include "muxlab/mux/mux_prop.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QTreeWidget>

#include <atomic>
#include <cstdio>

namespace mpg2mux {

namespace {

// Dialog units of the layout to pixels (the dialog font is 8 points).
QRect Du(int x, int y, int w, int h) { return QRect(x * 3 / 2, y * 13 / 8, w * 3 / 2, h * 13 / 8); }

// The pack size edit tells when it loses the focus.
class CFocusWatch final : public QObject {
 public:
  // The parent owns the watch, so it is deleted with the edit it watches. The page is a plain
  // pointer and must outlive that edit.
  CFocusWatch(QObject* parent, CMpegMuxProp* page) : QObject(parent), page_(page) {}
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::FocusOut) page_->OnControl(1006, CMpegMuxProp::kKillFocus);
    return QObject::eventFilter(o, e);
  }

 private:
  CMpegMuxProp* page_;
};

}  // namespace

std::atomic<LONG> gLivePages{0};

CMpegMuxProp::CMpegMuxProp() : CBasePropertyPage("MPEG-1/2 multiplexer page", nullptr, u"Setting") { ++gLivePages; }

CMpegMuxProp::~CMpegMuxProp() {
  // Releases interfaces the page still holds; after an earlier disconnect this call finds null
  // pointers and releases nothing.
  OnDisconnect();
  --gLivePages;
}

LONG CMpegMuxProp::LivePages() { return gLivePages.load(); }

HRESULT CMpegMuxProp::CreateInstance(IUnknown* outer, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  CMpegMuxProp* page = nullptr;
  try {
    page = new CMpegMuxProp();
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  // This reference holds the page during the query. If the query succeeds, the caller's reference
  // keeps the page alive after the release below; if it fails, that release destroys the page.
  page->NonDelegatingAddRef();
  const HRESULT hr = page->NonDelegatingQueryInterface(iid, object);
  page->NonDelegatingRelease();
  return hr;
}

QWidget* CMpegMuxProp::CreatePageWidget(QWidget* parent) {
  auto* page = new QWidget(parent);
  page->setMinimumSize(Du(0, 0, 240, 148).size());
  auto* group = new QGroupBox(QStringLiteral("Mpeg Type"), page);
  group->setGeometry(Du(6, 4, 50, 72));
  static const char* kNames[5] = {"MPEG-1", "VCD", "MPEG-2", "S-VCD", "DVD"};
  static const int kY[5] = {17, 28, 39, 49, 60};
  auto* buttons = new QButtonGroup(page);
  for (int i = 0; i < 5; ++i) {
    radios_[i] = new QRadioButton(QString::fromLatin1(kNames[i]), page);
    radios_[i]->setObjectName(QString::number(1001 + i));
    // Du divides in integers and so rounds down: the first button, at (11, 17) and 41 by 10 units,
    // lands at pixel (16, 27) and is 61 by 16 pixels.
    radios_[i]->setGeometry(Du(11, kY[i], 41, 10));
    buttons->addButton(radios_[i], 1001 + i);
  }
  QObject::connect(buttons, &QButtonGroup::idClicked, page, [this](int id) { OnControl(id, kClicked); });
  auto* label = new QLabel(QStringLiteral("Pack Size(byte):"), page);
  label->setGeometry(Du(65, 26, 50, 8));
  packSize_ = new QLineEdit(page);
  packSize_->setObjectName(QStringLiteral("1006"));
  packSize_->setGeometry(Du(175, 23, 59, 14));
  packSize_->setAlignment(Qt::AlignRight);
  packSize_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), packSize_));
  packSize_->installEventFilter(new CFocusWatch(packSize_, this));
  auto* rateLabel = new QLabel(QStringLiteral("Mux Rate(byte/second):"), page);
  rateLabel->setGeometry(Du(65, 63, 76, 8));
  muxRateLabel_ = new QLabel(QStringLiteral("Mux Rate"), page);
  muxRateLabel_->setObjectName(QStringLiteral("1008"));
  muxRateLabel_->setAlignment(Qt::AlignRight);
  muxRateLabel_->setGeometry(Du(161, 63, 73, 8));
  list_ = new QTreeWidget(page);
  list_->setObjectName(QStringLiteral("1007"));
  list_->setRootIsDecorated(false);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setSortingEnabled(false);
  list_->setGeometry(Du(6, 82, 228, 60));
  cbr_ = new QCheckBox(QStringLiteral("CBR"), page);
  cbr_->setObjectName(QStringLiteral("1009"));
  cbr_->setGeometry(Du(65, 9, 30, 10));
  QObject::connect(cbr_, &QCheckBox::clicked, page, [this](bool) { OnControl(1009, kClicked); });
  return page;
}

HRESULT CMpegMuxProp::OnConnect(IUnknown* object) {
  if (!object) return E_POINTER;
  HRESULT hr = object->QueryInterface(IMpegMuxSettings::kIid, reinterpret_cast<void**>(&settings_));
  if (FAILED(hr)) return hr;
  hr = object->QueryInterface(IBaseFilter::kIid, reinterpret_cast<void**>(&filter_));
  if (FAILED(hr)) return hr;
  FILTER_STATE state = State_Stopped;
  // The page can be edited only if the filter answers S_OK and stopped within 100 ms. A state
  // change still under way does not give S_OK, so it also makes the page read-only.
  readOnly_ = filter_->GetState(100, &state) != S_OK || state != State_Stopped;
  hr = settings_->GetSettings(sizeof current_, &current_);
  if (FAILED(hr)) return hr;
  if (hr == S_FALSE) readOnly_ = true;
  else edited_ = current_;
  muxRate_ = settings_->GetMuxRate();
  const ULONG count = settings_->GetStreamCount();
  streams_.clear();
  for (ULONG i = 0; i < count; ++i) {
    MPEGMUX_STREAMINFO info;
    hr = settings_->GetStreamInfo(i, sizeof info, &info);
    if (FAILED(hr)) break;
    streams_.push_back(info);
  }
  return hr;
}

HRESULT CMpegMuxProp::OnDisconnect() {
  // Also covers a connection that got only one of the two interfaces: that one is released. The
  // pointers become null on both paths, so a second call cannot release twice.
  if (!settings_ || !filter_) {
    if (settings_) settings_->Release();
    if (filter_) filter_->Release();
    settings_ = nullptr;
    filter_ = nullptr;
    return E_UNEXPECTED;
  }
  settings_->Release();
  filter_->Release();
  settings_ = nullptr;
  filter_ = nullptr;
  return S_OK;
}

HRESULT CMpegMuxProp::OnActivate() {
  InsertColumns();
  RefreshControls(&edited_);
  return S_OK;
}

void CMpegMuxProp::InsertColumns() {
  list_->setColumnCount(3);
  list_->setHeaderLabels({QStringLiteral("stream_id"), QStringLiteral("stream_rate(byte/sec)"),
                          QStringLiteral("buffer_size_bound(byte)")});
  list_->setColumnWidth(0, 60);
  list_->setColumnWidth(1, 120);
  list_->setColumnWidth(2, 120);
  list_->headerItem()->setTextAlignment(0, Qt::AlignRight);
  list_->headerItem()->setTextAlignment(1, Qt::AlignRight);
  list_->headerItem()->setTextAlignment(2, Qt::AlignRight);
}

void CMpegMuxProp::RefreshControls(MPEGMUX_SETTINGS* s) {
  refreshing_ = true;
  // The record is passed by pointer, so what the multiplexer adjusts stays in edited_ and is what
  // the controls then show. If this fails the controls keep their state, but the rate and the list
  // are still redrawn.
  if (settings_ && SUCCEEDED(settings_->NormalizeSettings(s))) {
    if (s->MpegType >= 1 && s->MpegType <= 5) radios_[s->MpegType - 1]->setChecked(true);
    cbr_->setChecked(s->CBR != 0);
    packSize_->setText(QString::number(s->PackSize));
    UpdateEnables();
  }
  char text[32];
  std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(muxRate_));
  muxRateLabel_->setText(QString::fromLatin1(text));
  list_->clear();
  for (const MPEGMUX_STREAMINFO& i : streams_) {
    auto* item = new QTreeWidgetItem(list_, {QString::number(i.stream_id), QString::number(i.stream_rate),
                                             QString::number(i.buffer_size_bound)});
    for (int c = 0; c < 3; ++c) item->setTextAlignment(c, Qt::AlignRight);
  }
  refreshing_ = false;
}

// A user can switch only within the family of the current type. With type 4 the buttons for 3, 4
// and 5 are enabled, those for 1 and 2 are not, and the pack size is locked; types 1 and 3 leave
// it open. The type comes from edited_, so that must be up to date first.
void CMpegMuxProp::UpdateEnables() {
  for (QRadioButton* r : radios_) r->setEnabled(!readOnly_);
  packSize_->setEnabled(!readOnly_);
  if (readOnly_) return;
  const ULONG t = edited_.MpegType;
  for (int i = 0; i < 5; ++i) {
    const bool mpeg1 = i < 2;
    radios_[i]->setEnabled(mpeg1 ? (t == 1 || t == 2) : (t >= 3 && t <= 5));
  }
  if (t == 1 || t == 3) packSize_->setEnabled(true);
  else if (t == 2 || t == 4 || t == 5) packSize_->setEnabled(false);
}

// Only the first difference notifies the base class. Setting a control back to its old value does
// not clear the mark.
void CMpegMuxProp::MarkDirty() {
  if (!m_bDirty) SetDirty();
}

void CMpegMuxProp::OnControl(int id, int notification) {
  // Disabling the pack size edit while it has the focus makes it send a focus-out event, which
  // would otherwise re-enter this method in the middle of a redraw.
  if (refreshing_) return;
  if (id >= 1001 && id <= 1005) {
    edited_.MpegType = static_cast<ULONG>(id - 1000);
    if (edited_.MpegType != current_.MpegType) MarkDirty();
  } else if (id == 1006 && notification == kKillFocus) {
    // The validator lets an empty text through, and that converts to 0.
    edited_.PackSize = packSize_->text().toULong();
    if (edited_.PackSize != current_.PackSize) MarkDirty();
  } else if (id == 1009 && notification == kClicked) {
    edited_.CBR = cbr_->isChecked() ? 1 : 0;
    if (edited_.CBR != current_.CBR) MarkDirty();
  } else {
    return;
  }
  RefreshControls(&edited_);
}

HRESULT CMpegMuxProp::OnApplyChanges() {
  if (!m_bDirty) return S_OK;
  if (!settings_) return E_UNEXPECTED;
  MPEGMUX_SETTINGS in = edited_;
  HRESULT hr = settings_->SetSettings(sizeof in, &in);
  // The page stays dirty after a refusal, so the values remain in the controls and can be
  // corrected and applied again.
  if (hr == E_INVALIDARG) {
    QMessageBox box(QMessageBox::Warning, QString(), QStringLiteral("invalid argument"), QMessageBox::Ok, m_pWidget);
    box.exec();
    return hr;
  }
  if (FAILED(hr)) return hr;
  // The settings are read back so that later edits are compared with what the multiplexer now
  // reports, not with what was sent.
  hr = settings_->GetSettings(sizeof current_, &current_);
  if (FAILED(hr)) return hr;
  if (hr == S_FALSE) readOnly_ = true;
  else edited_ = current_;
  RefreshControls(&edited_);
  m_bDirty = false;
  if (m_pPageSite) m_pPageSite->OnStatusChange(PROPPAGESTATUS_VALIDATE);
  return S_OK;
}

}  // namespace mpg2mux
