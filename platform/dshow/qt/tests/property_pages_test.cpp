// A property page of a test object opened in the frame offscreen: changes reach the
// object through Apply and OK, never through Cancel.
#include "platform/dshow/qt/property_pages.h"

#include "platform/com/class_table.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

struct ITestValue : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{6A1F0020-2C3B-4D5E-8F60-718293A4B5C6}");
  using Base = IUnknown;
  virtual int Get() = 0;
  virtual HRESULT Set(int v) = 0;
};
inline constexpr CLSID kClsidValuePage = pel::MakeGuid("{6A1F0021-2C3B-4D5E-8F60-718293A4B5C6}");

class CValueObject final : public pel::CComObjectBase<CValueObject, ITestValue, ISpecifyPropertyPages> {
 public:
  int Get() override { return value; }
  HRESULT Set(int v) override {
    if (v < 0) return E_INVALIDARG;  // the object refuses negative values
    value = v;
    return S_OK;
  }
  HRESULT GetPages(CAUUID* pages) override {
    pages->cElems = 1;
    pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    pages->pElems[0] = kClsidValuePage;
    return S_OK;
  }
  int value = 7;
};

class CValuePage final : public CBasePropertyPage {
 public:
  CValuePage() : CBasePropertyPage("value page", nullptr, u"Value") {}
  ~CValuePage() override {
    if (object_) object_->Release();
  }

 protected:
  QWidget* CreatePageWidget(QWidget* parent) override {
    spin_ = new QSpinBox(parent);
    spin_->setObjectName("value");
    spin_->setRange(-100, 100);
    spin_->setValue(object_ ? object_->Get() : 0);
    QObject::connect(spin_, &QSpinBox::valueChanged, spin_, [this](int) { SetDirty(); });
    return spin_;
  }
  HRESULT OnConnect(IUnknown* object) override {
    return object->QueryInterface(ITestValue::kIid, reinterpret_cast<void**>(&object_));
  }
  HRESULT OnDisconnect() override {
    if (object_) object_->Release();
    object_ = nullptr;
    return S_OK;
  }
  HRESULT OnApplyChanges() override { return object_->Set(spin_->value()); }

 private:
  ITestValue* object_ = nullptr;
  QSpinBox* spin_ = nullptr;
};

CUnknown* NewValuePage() { return new CValuePage(); }

class PropertyPages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "property_pages_test";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    auto* factory = new pel::CClassFactory([](IUnknown* outer, REFIID iid, void** object) {
      if (outer) return CLASS_E_NOAGGREGATION;
      CUnknown* page = NewValuePage();
      page->NonDelegatingAddRef();
      HRESULT hr = page->NonDelegatingQueryInterface(iid, object);
      page->NonDelegatingRelease();
      return hr;
    });
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(kClsidValuePage, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    factory->Release();
  }
  static QApplication* app_;
};
QApplication* PropertyPages::app_ = nullptr;

// Runs steps on the open dialog, then opens the frame for the object's pages.
HRESULT OpenFrame(CValueObject* object, std::function<void(QDialog*)> steps) {
  QTimer::singleShot(0, [steps] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    steps(dialog);
    if (dialog->isVisible()) dialog->reject();
  });
  const std::vector<CLSID> pages = pel::PropertyPagesOf(static_cast<ITestValue*>(object));
  IUnknown* objects[] = {static_cast<ITestValue*>(object)};
  return OleCreatePropertyFrame(nullptr, 0, 0, u"Settings", 1, objects, static_cast<ULONG>(pages.size()),
                                pages.data(), 0, 0, nullptr);
}

QPushButton* Button(QDialog* d, QDialogButtonBox::StandardButton b) {
  return d->findChild<QDialogButtonBox*>()->button(b);
}

TEST_F(PropertyPages, ThePageOpensAndAppliesOnlyWhenAsked) {
  enum Step { kApply, kOk, kCancel };
  struct Case {
    const char* what;
    int set;
    std::vector<Step> steps;
    int after;
  } cases[] = {
      {"OK applies", 42, {kOk}, 42},
      {"Cancel drops the change", 42, {kCancel}, 7},
      {"Apply then Cancel keeps what was applied", 13, {kApply, kCancel}, 13},
      // The object refuses: OK keeps the dialog open, nothing changes.
      {"refused value", -5, {kOk, kCancel}, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto* object = new CValueObject();
    bool applyEnabledBefore = true, sawTab = false;
    int seenDuringApply = -1;
    EXPECT_EQ(OpenFrame(object,
                        [&](QDialog* d) {
                          auto* tabs = d->findChild<QTabWidget*>();
                          sawTab = tabs && tabs->count() == 1 && tabs->tabText(0) == "Value" &&
                                   d->windowTitle() == "Settings";
                          auto* spin = d->findChild<QSpinBox*>("value");
                          ASSERT_NE(spin, nullptr);
                          EXPECT_EQ(spin->value(), 7);  // shows the object's value
                          applyEnabledBefore = Button(d, QDialogButtonBox::Apply)->isEnabled();
                          spin->setValue(c.set);
                          for (Step s : c.steps) {
                            if (s == kApply) {
                              Button(d, QDialogButtonBox::Apply)->click();
                              seenDuringApply = object->value;
                            }
                            if (s == kOk) Button(d, QDialogButtonBox::Ok)->click();
                            if (s == kCancel) Button(d, QDialogButtonBox::Cancel)->click();
                          }
                        }),
              S_OK);
    EXPECT_TRUE(sawTab);
    EXPECT_FALSE(applyEnabledBefore);  // nothing to apply before a change
    if (seenDuringApply != -1) {
      EXPECT_EQ(seenDuringApply, c.set);
    }
    EXPECT_EQ(object->value, c.after);
    object->Release();
  }
}

TEST_F(PropertyPages, AMissingPageClassFailsBeforeTheDialogOpens) {
  const CLSID missing = pel::MakeGuid("{6A1F00EE-2C3B-4D5E-8F60-718293A4B5C6}");
  auto* object = new CValueObject();
  IUnknown* objects[] = {static_cast<ITestValue*>(object)};
  EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"x", 1, objects, 1, &missing, 0, 0, nullptr), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  object->Release();
}

}  // namespace
