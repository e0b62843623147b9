// CClipShelfPropPage: the control's only property page ("全般"). It lets containers that
// show a property view of the control show one; it holds no settings and changes nothing.
#pragma once

#include "platform/dshow/qt/property_pages.h"

inline constexpr CLSID CLSID_ClipShelfPropPage = pel::MakeGuid("{EAE5A969-FDFB-47FF-9F2A-EF5051E679DC}");

namespace clipshelf {

class CClipShelfPropPage final : public CBasePropertyPage {
 public:
  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* hr);
  static long LivePages();
  ~CClipShelfPropPage() override;

 protected:
  QWidget* CreatePageWidget(QWidget* parent) override;

 private:
  explicit CClipShelfPropPage(IUnknown* outer);
};

// The page's class registration (true) or its removal (false).
HRESULT RegisterClipShelfPropPage(bool doRegister, const std::string& modulePath);

}  // namespace clipshelf
