#include "clipshelf/ui/prop_page.h"

#include "clipshelf/ui/control_layout.h"
#include "platform/com/class_table.h"

#include <QLabel>
#include <QVBoxLayout>

#include <atomic>
#include <new>

namespace clipshelf {
namespace {
std::atomic<long> g_livePages{0};
}

CClipShelfPropPage::CClipShelfPropPage(IUnknown* outer) : CBasePropertyPage("ClipShelf page", outer, u"全般") {
  ++g_livePages;
}

CClipShelfPropPage::~CClipShelfPropPage() { --g_livePages; }

long CClipShelfPropPage::LivePages() { return g_livePages.load(); }

CUnknown* CClipShelfPropPage::CreateInstance(IUnknown* outer, HRESULT* hr) {
  HRESULT local = S_OK;
  if (!hr) hr = &local;
  try {
    *hr = S_OK;
    return new CClipShelfPropPage(outer);
  } catch (const std::bad_alloc&) {
    *hr = E_OUTOFMEMORY;
    return nullptr;
  }
}

QWidget* CClipShelfPropPage::CreatePageWidget(QWidget* parent) {
  // The page's one static text.
  auto* page = new QWidget(parent);
  auto* layout = new QVBoxLayout(page);
  auto* text = new QLabel(QStringLiteral("VELMORA ClipShelf Control"), page);
  text->setObjectName(QStringLiteral("static"));
  layout->addWidget(text);
  layout->addStretch();
  return page;
}

HRESULT RegisterClipShelfPropPage(bool doRegister, const std::string& modulePath) {
  if (!doRegister) return pel::UnregisterClass(CLSID_ClipShelfPropPage);
  pel::ClassRegistration reg;
  reg.clsid = CLSID_ClipShelfPropPage;
  reg.description = "VELMORA ClipShelf Property Page";
  reg.progId = kPropPageProgId;
  reg.versionIndependentProgId = "CLIPSHELF.ClipShelfPropPage";
  reg.inprocServer = modulePath;
  reg.threadingModel = "Apartment";
  return pel::RegisterClass(reg);
}

}  // namespace clipshelf
