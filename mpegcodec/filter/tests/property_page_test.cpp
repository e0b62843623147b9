// The decoder's property page, activated offscreen.
#include "mpegcodec/filter/property_page.h"

#include "mpegcodec/filter/video_decoder_filter.h"
#include "platform/com/class_table.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QWidget>

using namespace mpegcodec;

namespace {

// Takes the property page through its life under a parent widget that is never shown: create,
// attach to a decoder, activate, read the labels, deactivate, detach. The texts are read from the
// parent's child labels between Activate and Deactivate. Apply must succeed even though nothing
// was edited and the page reports itself unchanged.
TEST(DecoderPropertyPage, ShowsNameVersionAndOptimizationAndChangesNothing) {
  int argc = 1;
  char name[] = "property_page_test";
  char* argv[] = {name, nullptr};
  // Qt needs its application object before the first widget is constructed.
  QApplication app(argc, argv);
  HRESULT hr = S_OK;
  CUnknown* unknown = CMpeg2DecoderProp::CreateInstance(nullptr, &hr);
  ASSERT_NE(unknown, nullptr);
  // This reference keeps the object alive during the query; once it is dropped, page holds the one
  // that remains.
  unknown->NonDelegatingAddRef();
  IPropertyPage* page = nullptr;
  ASSERT_EQ(unknown->NonDelegatingQueryInterface(IPropertyPage::kIid, reinterpret_cast<void**>(&page)), S_OK);
  unknown->NonDelegatingRelease();
  PROPPAGEINFO info{};
  ASSERT_EQ(page->GetPageInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(info.pszTitle), u"MPEG-2 Video Decoder");
  CoTaskMemFree(info.pszTitle);
  if (info.pszDocString) CoTaskMemFree(info.pszDocString);
  if (info.pszHelpFile) CoTaskMemFree(info.pszHelpFile);
  CMpeg2VideoDecoder* decoder = CMpeg2VideoDecoder::Create(nullptr, &hr);
  IUnknown* objects[] = {static_cast<IBaseFilter*>(decoder)};
  ASSERT_EQ(page->SetObjects(1, objects), S_OK);
  QWidget parent;
  const RECT rect{0, 0, 300, 200};
  ASSERT_EQ(page->Activate(reinterpret_cast<HWND>(&parent), &rect, TRUE), S_OK);
  QStringList texts;
  for (QLabel* l : parent.findChildren<QLabel*>()) texts << l->text();
  EXPECT_TRUE(texts.contains("VELMORA MPEG-2 Video Decoder"));
  EXPECT_TRUE(texts.contains("Version 1.0"));
  QLabel* optimization = parent.findChild<QLabel*>("1001");
  ASSERT_NE(optimization, nullptr);
  EXPECT_EQ(optimization->text(), "Optimized for PentiumII and Athlon");
  EXPECT_EQ(page->IsPageDirty(), S_FALSE);
  EXPECT_EQ(page->Apply(), S_OK);
  EXPECT_EQ(page->Deactivate(), S_OK);
  // Passing no objects tells the page to let go of the decoder before the test releases either.
  EXPECT_EQ(page->SetObjects(0, nullptr), S_OK);
  page->Release();
  decoder->Release();
}

}  // namespace
