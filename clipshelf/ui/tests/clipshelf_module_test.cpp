// ClipShelf.so as a plug-in: registered by its own DllRegisterServer, created by CLSID,
// driven by DISPID, asked for its window inside a small host widget, and heard through
// its Notify event on a sink.
#include "clipshelf/ui/clipshelf_ctrl.h"
#include "clipshelf/ui/clipshelf_module.h"
#include "clipshelf/ui/prop_page.h"
#include "shelf_fixture.h"

#include <QLabel>
#include <QMessageBox>

#include <cstdlib>

namespace {

// The host's event sink: Notify's code and, for a play, the ids and the from-start flag.
class CNotifySink final : public pel::CComObjectBase<CNotifySink, IDispatch> {
 public:
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPCSTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
    pel::DispArgs args(p);
    LONG code = 0;
    args.GetI4(0, code);
    std::string line = std::to_string(id) + ":" + std::to_string(code);
    VARIANT* ids = args.Raw(1);
    VARIANT* flag = args.Raw(2);
    if (ids && ids->vt == (VT_ARRAY | VT_VARIANT)) {
      LONG lo = 0, hi = -1;
      SafeArrayGetLBound(ids->parray, 1, &lo);
      SafeArrayGetUBound(ids->parray, 1, &hi);
      for (LONG i = lo; i <= hi; ++i) {
        VARIANT v;
        VariantInit(&v);
        SafeArrayGetElement(ids->parray, &i, &v);
        line += (v.vt == VT_I4 ? " " + std::to_string(v.lVal) : std::string(" ?"));
        VariantClear(&v);
      }
    } else if (ids) {
      line += ids->vt == VT_EMPTY ? " empty" : " other";
    }
    if (flag && flag->vt == VT_BOOL) line += flag->boolVal ? " start" : " resume";
    log.push_back(line);
    return S_OK;
  }
  std::vector<std::string> log;
};

TEST(ClipShelfModule, RegistersCreatesByClsidAndFiresNotify) {
  shelf::App();
  shelf::MakeShelf(3, false);
  clipshelf::MessageHook() = [](const std::string&, int) { return int(QMessageBox::Yes); };
  ASSERT_EQ(pel::RegisterModule(PEL_CLIPSHELF_MODULE), S_OK);
  const auto reg = pel::LookupClass(CLSID_ClipShelf);
  ASSERT_TRUE(reg.has_value());
  EXPECT_EQ(reg->progId, "CLIPSHELF.ClipShelfCtrl.1");
  EXPECT_EQ(reg->threadingModel, "Apartment");
  EXPECT_EQ(reg->description, "VELMORA ClipShelf Control");
  {
    CComPtr<IUnknown> control;
    ASSERT_EQ(CoCreateInstance(CLSID_ClipShelf, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&control)),
              S_OK);
    CComPtr<IDispatch> dispatch;
    ASSERT_EQ(control->QueryInterface(IID__DClipShelf, reinterpret_cast<void**>(&dispatch)), S_OK);
    CComPtr<CNotifySink> sink;
    sink.Attach(new CNotifySink);
    DWORD cookie = 0;
    ASSERT_EQ(pel::AtlAdvise(control, sink->GetUnknown(), DIID__DClipShelfEvents, &cookie), S_OK);

    QWidget host;
    host.resize(800, 600);
    CComPtr<IControlWindow> window;
    ASSERT_EQ(control->QueryInterface(IID_IControlWindow, reinterpret_cast<void**>(&window)), S_OK);
    QWidget* w = nullptr;
    ASSERT_EQ(window->CreateControlWindow(&host, &w), S_OK);
    ASSERT_EQ(w->parentWidget(), &host);
    host.show();

    CComVariant tuner(LONG(2));
    for (DISPID id : {1, 2, 3, 4}) {
      CComVariant result;
      EXPECT_EQ(pel::InvokeDispatch(dispatch.Get(), id, DISPATCH_METHOD, id == 1 ? std::vector<VARIANT*>{&tuner}
                                                                                : std::vector<VARIANT*>{},
                                    &result),
                S_OK)
          << id;
    }
    EXPECT_EQ(pel::InvokeDispatch(dispatch.Get(), 99, DISPATCH_METHOD, {}, nullptr), DISP_E_MEMBERNOTFOUND);
    auto* ctrl = clipshelf::ControlOf(control.Get());
    ASSERT_NE(ctrl, nullptr);
    EXPECT_EQ(ctrl->StorageFolder(), pel::testkit::RootPath("videos") + "/");
    ctrl->OnCategorySelected();
    ASSERT_EQ(ctrl->List()->topLevelItemCount(), 3);
    ctrl->List()->SelectIds({1, 3});
    ASSERT_EQ(ctrl->PlaySelected(true), S_OK);
    ctrl->List()->SelectIds({2});
    ASSERT_EQ(ctrl->PlaySelected(false), S_OK);
    ctrl->List()->SelectIds({2});
    ctrl->DeleteSelected(QMessageBox::No);
    // The play list follows the list's order (newest first: 1 before 3).
    EXPECT_EQ(sink->log, (std::vector<std::string>{"1:1 1 3 start", "1:1 2 resume", "1:2 empty"}));
    EXPECT_EQ(pel::AtlUnadvise(control, DIID__DClipShelfEvents, cookie), S_OK);
  }
  EXPECT_EQ(clipshelf::LiveClipShelfObjects(), 0);
  ASSERT_EQ(pel::UnregisterModule(PEL_CLIPSHELF_MODULE), S_OK);
  EXPECT_FALSE(pel::LookupClass(CLSID_ClipShelf).has_value());
  clipshelf::MessageHook() = nullptr;
}

// The control names its one property page; the page is made by the module's class
// factory, says "全般" and shows its one text; it edits nothing.
TEST(ClipShelfModule, PropertyPage) {
  shelf::App();
  shelf::MakeShelf(1, false);
  ASSERT_EQ(pel::RegisterModule(PEL_CLIPSHELF_MODULE), S_OK);
  const auto reg = pel::LookupClass(CLSID_ClipShelfPropPage);
  ASSERT_TRUE(reg.has_value());
  EXPECT_EQ(reg->progId, "CLIPSHELF.ClipShelfPropPage.1");
  EXPECT_EQ(reg->description, "VELMORA ClipShelf Property Page");
  {
    CComPtr<IUnknown> control;
    ASSERT_EQ(CoCreateInstance(CLSID_ClipShelf, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&control)),
              S_OK);
    const std::vector<CLSID> pages = pel::PropertyPagesOf(control.Get());
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0], CLSID_ClipShelfPropPage);
    CComPtr<IPropertyPage> page;
    ASSERT_EQ(CoCreateInstance(CLSID_ClipShelfPropPage, nullptr, CLSCTX_INPROC_SERVER, IPropertyPage::kIid,
                               reinterpret_cast<void**>(&page)),
              S_OK);
    PROPPAGEINFO info{};
    info.cb = sizeof info;
    ASSERT_EQ(page->GetPageInfo(&info), S_OK);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(info.pszTitle)), u"全般");
    CoTaskMemFree(info.pszTitle);
    IUnknown* objects[] = {control.Get()};
    EXPECT_EQ(page->SetObjects(1, objects), S_OK);
    QWidget frame;
    RECT r{0, 0, 300, 200};
    ASSERT_EQ(page->Activate(reinterpret_cast<HWND>(&frame), &r, TRUE), S_OK);
    const auto labels = frame.findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 1);
    EXPECT_FALSE(labels[0]->text().isEmpty());
    frame.resize(300, 200);
    frame.setWindowTitle(QString::fromUtf16(u"全般"));
    frame.show();
    QApplication::processEvents();
    const QImage shot = frame.grab().toImage();
    ASSERT_TRUE(shot.save(QString::fromStdString(pel::testkit::RootPath("clipshelf_property_page.png"))));
    if (const char* copy = std::getenv("CLIPSHELF_PICTURE_DIR")) shot.save(QString(copy) + "/clipshelf_property_page.png");
    EXPECT_EQ(page->IsPageDirty(), S_FALSE);
    EXPECT_EQ(page->Apply(), S_OK);
    EXPECT_EQ(page->Deactivate(), S_OK);
    EXPECT_EQ(page->SetObjects(0, nullptr), S_OK);
  }
  ASSERT_EQ(pel::UnregisterModule(PEL_CLIPSHELF_MODULE), S_OK);
  EXPECT_FALSE(pel::LookupClass(CLSID_ClipShelfPropPage).has_value());
}

}  // namespace
