// GuideGrid.so as a plug-in: registered by its own DllRegisterServer, created by CLSID
// through the class table, driven by DISPID and asked for its window.
#include "foundation/guide_host.h"
#include "platform/com/class_table.h"
#include "platform/ui/control_window.h"

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

TEST(GuideModule, RegistersAndCreatesByClsid) {
  int argc = 1;
  char name[] = "guide_module_test";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);

  ASSERT_EQ(pel::RegisterModule(PEL_GUIDEGRID_MODULE), S_OK);
  const auto reg = pel::LookupClass(CLSID_GuideGrid);
  ASSERT_TRUE(reg.has_value());
  EXPECT_EQ(reg->progId, "GUIDEGRID.GuideGridCtrl.1");
  EXPECT_EQ(reg->threadingModel, "Apartment");
  EXPECT_EQ(reg->description, "VELMORA GuideGrid Control");
  CLSID byProgId{};
  ASSERT_EQ(CLSIDFromProgID("GUIDEGRID.GuideGridCtrl.1", &byProgId), S_OK);
  EXPECT_EQ(byProgId, CLSID_GuideGrid);
  {
    CComPtr<IUnknown> control;
    ASSERT_EQ(CoCreateInstance(CLSID_GuideGrid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&control)),
              S_OK);
    CComPtr<IDispatch> dispatch;
    ASSERT_EQ(control->QueryInterface(IID__DGuideGrid, reinterpret_cast<void**>(&dispatch)), S_OK);
    CComVariant result;
    EXPECT_EQ(pel::InvokeDispatch(dispatch.Get(), 3, DISPATCH_METHOD, {}, &result), S_OK);  // UpdateDispOption
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 0);
    EXPECT_EQ(pel::InvokeDispatch(dispatch.Get(), 99, DISPATCH_METHOD, {}, nullptr), DISP_E_MEMBERNOTFOUND);
    CComPtr<IControlWindow> window;
    ASSERT_EQ(control->QueryInterface(IID_IControlWindow, reinterpret_cast<void**>(&window)), S_OK);
    QWidget parent;
    QWidget* w = nullptr;
    EXPECT_EQ(window->CreateControlWindow(nullptr, &w), E_INVALIDARG);
    ASSERT_EQ(window->CreateControlWindow(&parent, &w), S_OK);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->parentWidget(), &parent);
    // The host window takes the control's window in.
    CGuideHostWindow host;
    ASSERT_NE(host.Control(), nullptr);
    ASSERT_EQ(host.findChildren<QWidget*>().isEmpty(), false);
  }
  ASSERT_EQ(pel::UnregisterModule(PEL_GUIDEGRID_MODULE), S_OK);
  EXPECT_FALSE(pel::LookupClass(CLSID_GuideGrid).has_value());
}

}  // namespace
