// Property pages: IPropertyPage and its site, a page base class whose page is a Qt
// widget, and OleCreatePropertyFrame, a modal Qt dialog with one tab per page and the
// OK, Cancel and Apply buttons. A window handle here is the QWidget* it names.
#pragma once

#include "platform/dshow/base.h"
#include "platform/dshow/device_interfaces.h"

#include <vector>

class QWidget;

struct SIZE {
  LONG cx, cy;
};
struct MSG;  // no window messages reach pages here

struct PROPPAGEINFO {
  ULONG cb;
  WCHAR* pszTitle;  // task memory
  SIZE size;
  WCHAR* pszDocString;
  WCHAR* pszHelpFile;
  DWORD dwHelpContext;
};

inline constexpr DWORD PROPPAGESTATUS_DIRTY = 0x1;
inline constexpr DWORD PROPPAGESTATUS_VALIDATE = 0x2;
inline constexpr DWORD PROPPAGESTATUS_CLEAN = 0x4;

struct IPropertyPageSite : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{B196B28C-BAB4-101A-B69C-00AA00341D07}");
  using Base = IUnknown;
  virtual HRESULT OnStatusChange(DWORD flags) = 0;
  virtual HRESULT GetLocaleID(LCID* lcid) = 0;
  virtual HRESULT GetPageContainer(IUnknown** container) = 0;
  virtual HRESULT TranslateAccelerator(MSG* msg) = 0;
};

struct IPropertyPage : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{B196B28D-BAB4-101A-B69C-00AA00341D07}");
  using Base = IUnknown;
  virtual HRESULT SetPageSite(IPropertyPageSite* site) = 0;
  // parent: the QWidget* the page's widget goes into.
  virtual HRESULT Activate(HWND parent, const RECT* rect, BOOL modal) = 0;
  virtual HRESULT Deactivate() = 0;
  virtual HRESULT GetPageInfo(PROPPAGEINFO* info) = 0;
  virtual HRESULT SetObjects(ULONG count, IUnknown** objects) = 0;
  virtual HRESULT Show(UINT cmd) = 0;
  virtual HRESULT Move(const RECT* rect) = 0;
  virtual HRESULT IsPageDirty() = 0;  // S_OK when dirty, S_FALSE when not
  virtual HRESULT Apply() = 0;
  virtual HRESULT Help(const WCHAR* helpDir) = 0;
  virtual HRESULT TranslateAccelerator(MSG* msg) = 0;
};

// A page: derived classes build the widget, connect to the object and apply changes.
class CBasePropertyPage : public CUnknown, public IPropertyPage {
 public:
  CBasePropertyPage(const char* name, IUnknown* outer, const WCHAR* title);
  ~CBasePropertyPage() override;

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

  HRESULT SetPageSite(IPropertyPageSite* site) override;
  HRESULT Activate(HWND parent, const RECT* rect, BOOL modal) override;
  HRESULT Deactivate() override;
  HRESULT GetPageInfo(PROPPAGEINFO* info) override;
  HRESULT SetObjects(ULONG count, IUnknown** objects) override;
  HRESULT Show(UINT cmd) override;
  HRESULT Move(const RECT* rect) override;
  HRESULT IsPageDirty() override { return m_bDirty ? S_OK : S_FALSE; }
  HRESULT Apply() override;
  HRESULT Help(const WCHAR*) override { return E_NOTIMPL; }
  HRESULT TranslateAccelerator(MSG*) override { return S_FALSE; }

 protected:
  // The page's widget, a child of parent (owned by it).
  virtual QWidget* CreatePageWidget(QWidget* parent) = 0;
  virtual HRESULT OnConnect(IUnknown*) { return S_OK; }
  virtual HRESULT OnDisconnect() { return S_OK; }
  virtual HRESULT OnActivate() { return S_OK; }
  virtual HRESULT OnDeactivate() { return S_OK; }
  virtual HRESULT OnApplyChanges() { return S_OK; }
  // Marks the page changed and tells the frame (its Apply button).
  void SetDirty();

  std::u16string m_title;
  IPropertyPageSite* m_pPageSite = nullptr;  // referenced
  QWidget* m_pWidget = nullptr;              // owned by the frame's widgets
  bool m_bDirty = false;
  bool m_bConnected = false;
};

// Shows the pages of the objects in a modal dialog and returns when it closes (S_OK for
// OK and Cancel alike). owner: the QWidget* of the owner window, or null. E_UNEXPECTED
// without a QApplication; a page class that cannot be created fails the call before the
// dialog opens.
HRESULT OleCreatePropertyFrame(HWND owner, UINT x, UINT y, const WCHAR* caption, ULONG objectCount,
                               IUnknown** objects, ULONG pageCount, const CLSID* pages, LCID lcid, DWORD reserved,
                               void* reserved2);

namespace pel {
// The pages an object names through ISpecifyPropertyPages; empty when it names none.
std::vector<CLSID> PropertyPagesOf(IUnknown* object);
}  // namespace pel
