#include "platform/dshow/qt/property_pages.h"

#include "platform/com/class_table.h"
#include "platform/win/codepage.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QString>
#include <QTabWidget>
#include <QVBoxLayout>

#include <cstring>

namespace {

WCHAR* TaskCopy(const std::u16string& s) {
  auto* p = static_cast<WCHAR*>(CoTaskMemAlloc((s.size() + 1) * sizeof(WCHAR)));
  if (!p) return nullptr;
  std::memcpy(p, s.data(), s.size() * sizeof(WCHAR));
  p[s.size()] = 0;
  return p;
}

QWidget* AsWidget(HWND h) { return reinterpret_cast<QWidget*>(h); }

// The frame's side of each page: Apply turns on when a page becomes dirty.
class CFrameSite final : public pel::CComObjectBase<CFrameSite, IPropertyPageSite> {
 public:
  explicit CFrameSite(QPushButton* apply) : apply_(apply) {}
  HRESULT OnStatusChange(DWORD flags) override {
    if ((flags & PROPPAGESTATUS_DIRTY) && apply_) apply_->setEnabled(true);
    return S_OK;
  }
  HRESULT GetLocaleID(LCID* lcid) override {
    if (!lcid) return E_POINTER;
    *lcid = 0x0411;  // Japanese
    return S_OK;
  }
  HRESULT GetPageContainer(IUnknown**) override { return E_NOTIMPL; }
  HRESULT TranslateAccelerator(MSG*) override { return S_FALSE; }
  void Detach() { apply_ = nullptr; }

 private:
  QPushButton* apply_;
};

}  // namespace

CBasePropertyPage::CBasePropertyPage(const char* name, IUnknown* outer, const WCHAR* title)
    : CUnknown(name, outer), m_title(title ? title : u"") {}

CBasePropertyPage::~CBasePropertyPage() {
  if (m_pPageSite) m_pPageSite->Release();
}

HRESULT CBasePropertyPage::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (iid == IPropertyPage::kIid) return GetInterface(static_cast<IPropertyPage*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(iid, object);
}

HRESULT CBasePropertyPage::SetPageSite(IPropertyPageSite* site) {
  if (site && m_pPageSite) return E_UNEXPECTED;
  if (m_pPageSite) m_pPageSite->Release();
  m_pPageSite = site;
  if (site) site->AddRef();
  return S_OK;
}

HRESULT CBasePropertyPage::Activate(HWND parent, const RECT*, BOOL) {
  if (!parent) return E_POINTER;
  if (m_pWidget) return E_UNEXPECTED;
  m_pWidget = CreatePageWidget(AsWidget(parent));
  if (!m_pWidget) return E_OUTOFMEMORY;
  HRESULT hr = OnActivate();
  if (FAILED(hr)) return hr;
  m_bDirty = false;  // filling the controls is no change
  return S_OK;
}

HRESULT CBasePropertyPage::Deactivate() {
  if (!m_pWidget) return E_UNEXPECTED;
  HRESULT hr = OnDeactivate();
  m_pWidget = nullptr;  // the frame's widgets own and delete it
  return hr;
}

HRESULT CBasePropertyPage::GetPageInfo(PROPPAGEINFO* info) {
  if (!info) return E_POINTER;
  *info = PROPPAGEINFO{};
  info->cb = sizeof(PROPPAGEINFO);
  info->pszTitle = TaskCopy(m_title);
  info->size = SIZE{320, 200};
  return info->pszTitle ? S_OK : E_OUTOFMEMORY;
}

HRESULT CBasePropertyPage::SetObjects(ULONG count, IUnknown** objects) {
  if (count == 0) {
    if (!m_bConnected) return S_OK;
    m_bConnected = false;
    return OnDisconnect();
  }
  if (!objects || !objects[0]) return E_POINTER;
  if (m_bConnected) OnDisconnect();
  HRESULT hr = OnConnect(objects[0]);
  m_bConnected = SUCCEEDED(hr);
  return hr;
}

HRESULT CBasePropertyPage::Show(UINT cmd) {
  if (!m_pWidget) return E_UNEXPECTED;
  m_pWidget->setVisible(cmd != 0);
  return S_OK;
}

HRESULT CBasePropertyPage::Move(const RECT* rect) {
  if (!rect) return E_POINTER;
  if (!m_pWidget) return E_UNEXPECTED;
  m_pWidget->setGeometry(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
  return S_OK;
}

HRESULT CBasePropertyPage::Apply() {
  if (!m_bConnected) return E_UNEXPECTED;
  if (!m_bDirty) return S_OK;
  HRESULT hr = OnApplyChanges();
  if (SUCCEEDED(hr)) m_bDirty = false;  // a refused change stays to be applied
  return hr;
}

void CBasePropertyPage::SetDirty() {
  m_bDirty = true;
  if (m_pPageSite) m_pPageSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
}

HRESULT OleCreatePropertyFrame(HWND owner, UINT x, UINT y, const WCHAR* caption, ULONG objectCount,
                               IUnknown** objects, ULONG pageCount, const CLSID* pages, LCID, DWORD, void*) {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return E_UNEXPECTED;
  if ((objectCount && !objects) || (pageCount && !pages)) return E_POINTER;
  std::vector<CComPtr<IPropertyPage>> made;
  for (ULONG i = 0; i < pageCount; ++i) {
    CComPtr<IPropertyPage> page;
    HRESULT hr = page.CoCreateInstance(pages[i], nullptr, CLSCTX_INPROC_SERVER);
    if (FAILED(hr)) return hr;
    made.push_back(page);
  }

  QDialog dialog(AsWidget(owner));
  std::string title;
  if (caption) pel::Utf16ToUtf8(caption, title);
  dialog.setWindowTitle(QString::fromStdString(title));
  dialog.move(static_cast<int>(x), static_cast<int>(y));
  auto* layout = new QVBoxLayout(&dialog);
  auto* tabs = new QTabWidget(&dialog);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply,
                                       &dialog);
  layout->addWidget(tabs);
  layout->addWidget(buttons);
  QPushButton* apply = buttons->button(QDialogButtonBox::Apply);
  apply->setEnabled(false);

  auto* site = new CFrameSite(apply);
  HRESULT result = S_OK;
  size_t active = 0;
  for (auto& page : made) {
    page->SetPageSite(site);
    HRESULT hr = objectCount ? page->SetObjects(objectCount, objects) : S_OK;
    PROPPAGEINFO info{};
    std::string name;
    if (SUCCEEDED(hr) && SUCCEEDED(page->GetPageInfo(&info)) && info.pszTitle) {
      pel::Utf16ToUtf8(info.pszTitle, name);
      CoTaskMemFree(info.pszTitle);
    }
    auto* holder = new QWidget(tabs);
    auto* holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    if (SUCCEEDED(hr)) hr = page->Activate(reinterpret_cast<HWND>(holder), nullptr, TRUE);
    if (FAILED(hr)) {
      result = hr;
      delete holder;
      break;
    }
    for (QWidget* w : holder->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) holderLayout->addWidget(w);
    tabs->addTab(holder, QString::fromStdString(name));
    ++active;
  }

  auto applyAll = [&]() {
    bool clean = true;
    for (size_t i = 0; i < active; ++i)
      if (made[i]->IsPageDirty() == S_OK && FAILED(made[i]->Apply())) clean = false;
    apply->setEnabled(!clean);
    return clean;
  };
  QObject::connect(apply, &QPushButton::clicked, &dialog, [&] { applyAll(); });
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
    if (applyAll()) dialog.accept();  // a page that refuses its change keeps the dialog open
  });
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  if (SUCCEEDED(result)) dialog.exec();

  for (size_t i = 0; i < active; ++i) made[i]->Deactivate();
  for (auto& page : made) {
    page->SetObjects(0, nullptr);
    page->SetPageSite(nullptr);
  }
  site->Detach();
  site->Release();
  return result;
}

namespace pel {

std::vector<CLSID> PropertyPagesOf(IUnknown* object) {
  std::vector<CLSID> v;
  ISpecifyPropertyPages* specify = nullptr;
  if (!object || FAILED(object->QueryInterface(ISpecifyPropertyPages::kIid, reinterpret_cast<void**>(&specify))) || !specify)
    return v;
  CAUUID pages{};
  if (SUCCEEDED(specify->GetPages(&pages)) && pages.pElems) {
    v.assign(pages.pElems, pages.pElems + pages.cElems);
    CoTaskMemFree(pages.pElems);
  }
  specify->Release();
  return v;
}

}  // namespace pel
