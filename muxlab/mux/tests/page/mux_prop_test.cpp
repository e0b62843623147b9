// The multiplexer's property page over a real filter, offscreen: which controls the
// inputs allow, what normalisation shows, the refused pack size, the read-only page.
#include "muxlab/mux/mux_prop.h"
#include "platform/dshow/graph.h"
#include "platform/dshow/source.h"
#include "platform/win/registry.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace mpg2mux;

namespace {

// Exists to own the pin: the CSourceStream constructor adds the pin to this filter, which later
// deletes it, so the tests create CTypePin with new and do not free it.
class CTypeSource final : public CSource {
 public:
  CTypeSource() : CSource("type source", nullptr, GUID_NULL) {}
};
// A pin that only offers a type (the page needs connected inputs, not data).
class CTypePin final : public CSourceStream {
 public:
  CTypePin(CTypeSource* f, HRESULT* hr, CMediaType mt) : CSourceStream("type pin", hr, f, u"out"), mt_(mt) {}
  HRESULT GetMediaType(CMediaType* mt) override {
    *mt = mt_;
    return S_OK;
  }
  using CSourceStream::GetMediaType;
  HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES*) override {
    // Four buffers of 16 bytes, byte-aligned, without a prefix. FillBuffer supplies no data, so
    // the sizes serve just to let the connection agree on an allocator.
    ALLOCATOR_PROPERTIES want{4, 16, 1, 0}, got{};
    return a->SetProperties(&want, &got);
  }
  HRESULT FillBuffer(IMediaSample*) override { return S_FALSE; }

 private:
  CMediaType mt_;
};

CMediaType Mpeg2Video() {
  CMediaType mt;
  mt.InitMediaType();
  mt.SetType(&MEDIATYPE_Video);
  mt.SetSubtype(&MEDIASUBTYPE_MPEG2_VIDEO);
  mt.SetFormatType(&FORMAT_MPEG2Video);
  // 8,000,000 bits per second; the page's list shows the same rate in bytes, 1000000.
  reinterpret_cast<MPEG2VIDEOINFO*>(mt.AllocFormatBuffer(SIZE_MPEG2VIDEOINFO(4)))->hdr.dwBitRate = 8000000;
  return mt;
}

class MuxPage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // QApplication keeps using argc and argv for its whole life, so they have to outlive this
    // function.
    static int argc = 1;
    static char name[] = "mux_prop_test";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  }
  void SetUp() override {
    // Settings stored by an earlier run would replace the defaults the tests expect, such as
    // MPEG-2 being checked.
    RegDeleteTreeA(HKEY_CURRENT_USER, kMuxSettingsKey);
    ASSERT_EQ(CFilterGraph::Create(IGraphBuilder::kIid, reinterpret_cast<void**>(&graph_)), S_OK);
    HRESULT hr = S_OK;
    mux_ = CMpegMuxFilter::Create(nullptr, &hr);
    holdMux_ = CComPtr<IBaseFilter>(mux_);
    // holdMux_ has its own reference, so the one from Create is given back; the plain pointer mux_
    // stays valid as long as holdMux_ does.
    mux_->Release();
    graph_->AddFilter(mux_, u"mux");
    source_ = new CTypeSource();
    // A new filter starts with a count of 0. This temporary reference keeps it alive until
    // holdSource_ has taken its own.
    source_->NonDelegatingAddRef();
    holdSource_ = CComPtr<IBaseFilter>(source_);
    source_->NonDelegatingRelease();
    graph_->AddFilter(source_, u"source");
  }
  void ConnectMpeg2Video() {
    HRESULT hr = S_OK;
    auto* pin = new CTypePin(source_, &hr, Mpeg2Video());
    ASSERT_EQ(graph_->ConnectDirect(pin, mux_->GetPin(0), nullptr), S_OK);
  }
  // A page connected to the filter and shown in `parent_`.
  CMpegMuxProp* OpenPage() {
    page_ = new CMpegMuxProp();
    page_->NonDelegatingAddRef();
    IUnknown* objects[] = {static_cast<IBaseFilter*>(mux_)};
    EXPECT_TRUE(SUCCEEDED(page_->SetObjects(1, objects)));  // S_FALSE: nothing connected yet
    parent_ = std::make_unique<QWidget>();
    // The page builds its controls inside parent_, passed here as its window handle; that is where
    // Control finds them.
    EXPECT_EQ(page_->Activate(reinterpret_cast<HWND>(parent_.get()), nullptr, FALSE), S_OK);
    return page_;
  }
  void TearDown() override {
    if (page_) {
      // The page lets go of its controls and of the filter while parent_ still exists. Resetting
      // parent_ first would delete the child widgets under the page.
      page_->Deactivate();
      page_->SetObjects(0, nullptr);
      page_->NonDelegatingRelease();
    }
    parent_.reset();
  }
  template <class T>
  T* Control(int id) {
    // Controls carry their dialog id as object name, in decimal. The result is null if no child
    // has both that name and the type T.
    return parent_->findChild<T*>(QString::number(id));
  }

  static QApplication* app_;
  CComPtr<IGraphBuilder> graph_;
  CMpegMuxFilter* mux_ = nullptr;
  CTypeSource* source_ = nullptr;
  CComPtr<IBaseFilter> holdMux_, holdSource_;
  CMpegMuxProp* page_ = nullptr;
  std::unique_ptr<QWidget> parent_;
};
QApplication* MuxPage::app_ = nullptr;

TEST_F(MuxPage, Mpeg2InputsAllowOnlyTheMpeg2FamilyAndShowTheModesPackSize) {
  ConnectMpeg2Video();
  OpenPage();
  ASSERT_FALSE(page_->IsReadOnly());
  EXPECT_FALSE(Control<QRadioButton>(1001)->isEnabled());
  EXPECT_FALSE(Control<QRadioButton>(1002)->isEnabled());
  EXPECT_TRUE(Control<QRadioButton>(1003)->isChecked());
  EXPECT_TRUE(Control<QRadioButton>(1004)->isEnabled());
  EXPECT_TRUE(Control<QLineEdit>(1006)->isEnabled());

  Control<QRadioButton>(1004)->click();  // S-VCD
  EXPECT_EQ(Control<QLineEdit>(1006)->text(), "2324");
  EXPECT_FALSE(Control<QLineEdit>(1006)->isEnabled());
  EXPECT_EQ(page_->IsPageDirty(), S_OK);
  Control<QRadioButton>(1005)->click();  // DVD
  EXPECT_EQ(Control<QLineEdit>(1006)->text(), "2048");

  auto* list = Control<QTreeWidget>(1007);
  ASSERT_EQ(list->topLevelItemCount(), 1);
  // 224 is 0xE0, the first MPEG video stream id.
  EXPECT_EQ(list->topLevelItem(0)->text(0), "224");
  EXPECT_EQ(list->topLevelItem(0)->text(1), "1000000");
  EXPECT_EQ(list->topLevelItem(0)->text(2), "32");

  ASSERT_EQ(page_->Apply(), S_OK);
  EXPECT_EQ(mux_->Settings().MpegType, MPEGMUX_DVD);
  EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
  ASSERT_EQ(page_->Apply(), S_OK);
  EXPECT_EQ(list->columnCount(), 3);  // applying twice keeps three columns
}

TEST_F(MuxPage, APackSizeOf1000IsRefusedWithAMessage) {
  ConnectMpeg2Video();
  OpenPage();
  auto* edit = Control<QLineEdit>(1006);
  edit->setText("1000");
  // setText alone moves no focus, so the page is told of the loss by hand; it then takes the text
  // over into Edited().
  page_->OnControl(1006, CMpegMuxProp::kKillFocus);
  EXPECT_EQ(page_->Edited().PackSize, 1000u);
  QString message;
  // Queued before Apply, because Apply blocks in the message box. The box's own event loop runs
  // this, and accept() lets Apply return.
  QTimer::singleShot(0, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      message = box->text();
      box->accept();
    }
  });
  EXPECT_EQ(page_->Apply(), E_INVALIDARG);
  EXPECT_EQ(message, "invalid argument");
  EXPECT_EQ(page_->IsPageDirty(), S_OK);  // the edited values stay
  EXPECT_EQ(mux_->Settings().MpegType, MPEGMUX_MPEG2);
}

TEST_F(MuxPage, WithoutAConnectedInputThePageIsReadOnlyButForCbr) {
  OpenPage();
  EXPECT_TRUE(page_->IsReadOnly());
  for (int id = 1001; id <= 1005; ++id) EXPECT_FALSE(Control<QRadioButton>(id)->isEnabled()) << id;
  EXPECT_FALSE(Control<QLineEdit>(1006)->isEnabled());
  EXPECT_TRUE(Control<QCheckBox>(1009)->isEnabled());
  // Read through the text property, so the check does not depend on the widget's class.
  EXPECT_EQ(Control<QWidget>(1008)->property("text").toString(), "0");
}

}  // namespace
