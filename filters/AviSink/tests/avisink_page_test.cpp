// The "Basic Settings" page on the AVI writer: every edit, check box and the Add button
// go to the filter at once and the controls are filled again; and the module serves and
// registers both classes.
#include "filters/AviSink/avi_sink.h"
#include "filters/AviSink/avisink_page.h"
#include "platform/com/class_table.h"
#include "platform/dshow/filter_mapper.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

namespace {

QApplication* App() {
  static int argc = 1;
  static char name[] = "avisink_page_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return app;
}

struct PageOnFilter {
  CComPtr<IBaseFilter> filter;
  CComPtr<IAviSinkConfig> config;
  CComPtr<IPropertyPage> page;
  QWidget parent;

  PageOnFilter() {
    const CFactoryTemplate& f = avisink::FilterTemplate();
    const CFactoryTemplate& p = avisink::PageTemplate();
    EXPECT_EQ(pel::CreateFromTemplates(std::span<const CFactoryTemplate>(&f, 1), CLSID_AviSink, nullptr,
                                       IBaseFilter::kIid, reinterpret_cast<void**>(&filter)),
              S_OK);
    EXPECT_EQ(pel::CreateFromTemplates(std::span<const CFactoryTemplate>(&p, 1), CLSID_AviSinkPropertyPage, nullptr,
                                       IPropertyPage::kIid, reinterpret_cast<void**>(&page)),
              S_OK);
    config = CComPtr<IAviSinkConfig>::From(filter.Get());
    IUnknown* objects[] = {filter.Get()};
    EXPECT_EQ(page->SetObjects(1, objects), S_OK);
    RECT r{0, 0, 320, 200};
    EXPECT_EQ(page->Activate(reinterpret_cast<HWND>(&parent), &r, TRUE), S_OK);
  }
  ~PageOnFilter() {
    page->Deactivate();
    page->SetObjects(0, nullptr);
  }
  template <typename T>
  T* Control(const char* id) {
    return parent.findChild<T*>(QString::fromUtf8(id));
  }
  void Type(const char* id, const char* text) {
    QLineEdit* e = Control<QLineEdit>(id);
    e->setText(QString::fromUtf8(text));
    emit e->editingFinished();  // what leaving the field does
  }
};

TEST(AviSinkPage, EditsAndCheckBoxesGoToTheFilterAtOnce) {
  App();
  PageOnFilter p;
  EXPECT_EQ(p.Control<QLabel>("1005")->text(), "23.976 fps");
  EXPECT_FALSE(p.Control<QLineEdit>("1019")->isEnabled()) << "splitting starts off";
  p.Control<QCheckBox>("1017")->click();
  EXPECT_TRUE(p.Control<QLineEdit>("1019")->isEnabled());
  p.Type("1019", "700");
  LONGLONG part = 0;
  ASSERT_EQ(p.config->GetFilePartSize(&part), S_OK);
  EXPECT_EQ(part, 734003200);
  EXPECT_EQ(p.page->IsPageDirty(), S_OK);
  // Unchecking splitting clears the part size: the field shows 0 and is disabled.
  p.Control<QCheckBox>("1017")->click();
  EXPECT_FALSE(p.Control<QLineEdit>("1019")->isEnabled());
  EXPECT_EQ(p.Control<QLineEdit>("1019")->text(), "0");
  p.Type("1001", "30000");
  p.Type("1003", "1001");
  EXPECT_EQ(p.Control<QLabel>("1005")->text(), "29.970 fps");
  p.Type("1011", "250");
  p.Type("1014", "3");
  p.Control<QCheckBox>("1008")->click();
  p.Control<QCheckBox>("1009")->click();
  AVISINK_SETTINGS s{};
  ASSERT_EQ(p.config->GetSettings(&s), S_OK);
  EXPECT_EQ(s.rate, 30000u);
  EXPECT_EQ(s.audioPreload, 250u);
  EXPECT_EQ(s.bufferSize, 3 * 0x100000);
  EXPECT_EQ(s.captureMode, 1);
  EXPECT_EQ(s.firstPass, 1);
  EXPECT_EQ(p.page->Apply(), S_OK);
}

TEST(AviSinkPage, AddReadsTheStreamFileAndAnObjectWithoutTheInterfaceIsRefused) {
  App();
  PageOnFilter p;
  p.Control<QLineEdit>("1024")->setText("/no/such/stream.file");
  p.Control<QPushButton>("1025")->click();
  EXPECT_EQ(p.Control<QLineEdit>("1024")->text(), "/no/such/stream.file") << "left as typed";
  CComPtr<IPropertyPage> other;
  const CFactoryTemplate& t = avisink::PageTemplate();
  ASSERT_EQ(pel::CreateFromTemplates(std::span<const CFactoryTemplate>(&t, 1), CLSID_AviSinkPropertyPage, nullptr,
                                     IPropertyPage::kIid, reinterpret_cast<void**>(&other)),
            S_OK);
  IUnknown* objects[] = {other.Get()};
  EXPECT_EQ(other->SetObjects(1, objects), E_NOINTERFACE);
  PROPPAGEINFO info{};
  ASSERT_EQ(other->GetPageInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(info.pszTitle), u"Basic Settings");
  CoTaskMemFree(info.pszTitle);
}

TEST(AviSinkModule, RegistersTheFilterAndThePage) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  ASSERT_EQ(pel::RegisterModule(PEL_AVISINK_MODULE), S_OK);
  ASSERT_TRUE(pel::LookupClass(CLSID_AviSink));
  ASSERT_TRUE(pel::LookupClass(CLSID_AviSinkPropertyPage));
  {
    CComPtr<IBaseFilter> f;
    ASSERT_EQ(f.CoCreateInstance(CLSID_AviSink, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    EXPECT_TRUE(CComPtr<IAviSinkConfig>::From(f.Get()));
  }
  const auto reg = pel::LookupFilter(CLSID_AviSink);
  ASSERT_TRUE(reg);
  EXPECT_EQ(reg->merit, MERIT_DO_NOT_USE);
  EXPECT_EQ(reg->name, u"AVI Writer");
  ASSERT_EQ(reg->pins.size(), 1u);
  EXPECT_TRUE(reg->pins[0].many);
  EXPECT_EQ(pel::UnregisterModule(PEL_AVISINK_MODULE), S_OK);
  CoUninitialize();
}

}  // namespace
