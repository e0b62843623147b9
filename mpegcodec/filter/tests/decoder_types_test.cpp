// The decoder's pins and media types, asked directly.
#include "mpegcodec/filter/mpegcodec_guids.h"
#include "mpegcodec/filter/video_decoder_filter.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace mpegcodec;

namespace {

// Checks how the decoder negotiates formats and names its pins, with no graph and no connected
// peer. Tests that need an input format write a built MPEG-2 type straight into the input pin's
// current type, because GetMediaType and CompleteConnect read it from there. Until that is done
// the decoder offers no output types. The built type takes its frame size and its source rectangle
// separately, so that an empty rectangle can be paired with a real size.
CMediaType Mpeg2Input(LONG w, LONG h, LONG rcRight, LONG rcBottom) {
  CMediaType mt(MEDIATYPE_Video);
  mt.SetSubtype(&MEDIASUBTYPE_MPEG2_VIDEO);
  mt.SetFormatType(&FORMAT_MPEG2Video);
  MPEG2VIDEOINFO info{};
  info.hdr.rcSource = {0, 0, rcRight, rcBottom};
  info.hdr.AvgTimePerFrame = 333667;
  info.hdr.bmiHeader.biSize = 40;
  info.hdr.bmiHeader.biWidth = w;
  info.hdr.bmiHeader.biHeight = h;
  const uint8_t header[12] = {0, 0, 1, 0xB3, 0x2D, 0x01, 0xE0, 0x24, 0xFF, 0xFF, 0xE0, 0x00};
  info.cbSequenceHeader = sizeof header;
  BYTE* block = mt.AllocFormatBuffer(SIZE_MPEG2VIDEOINFO(sizeof header) + 4);
  // The fixed part is copied only up to dwSequenceHeader. The twelve header bytes then start at
  // that offset, which is where CompleteInputConnect reads them, cbSequenceHeader giving their
  // number.
  std::memcpy(block, &info, offsetof(MPEG2VIDEOINFO, dwSequenceHeader));
  std::memcpy(block + offsetof(MPEG2VIDEOINFO, dwSequenceHeader), header, sizeof header);
  return mt;
}

class DecoderTypes : public ::testing::Test {
 protected:
  void SetUp() override {
    HRESULT hr = S_OK;
    // Create returns the filter with one reference already taken, which TearDown gives up.
    f_ = CMpeg2VideoDecoder::Create(nullptr, &hr);
    ASSERT_NE(f_, nullptr);
  }
  void TearDown() override { f_->Release(); }
  CMpeg2VideoDecoder* f_ = nullptr;
};

TEST_F(DecoderTypes, EightOutputTypesVideoInfo2FirstThenVideoInfo) {
  f_->InputPin()->CurrentMediaType() = Mpeg2Input(720, 480, 720, 480);
  struct Row {
    GUID subtype;
    GUID format;
    WORD bits;
    DWORD fourcc;
    DWORD size;
  };
  const DWORD planar = 720 * 480 * 3 / 2, packed = 720 * 480 * 2;
  // Position modulo 4 picks the subtype and positions below 4 use VIDEOINFOHEADER2, so position 5
  // is IYUV in a VIDEOINFOHEADER. A 720x480 picture takes 518400 bytes at 12 bits a pixel and
  // 691200 at 16.
  const Row rows[8] = {
      {MEDIASUBTYPE_YV12, FORMAT_VideoInfo2, 12, MakeFourcc('Y', 'V', '1', '2'), planar},
      {MEDIASUBTYPE_IYUV, FORMAT_VideoInfo2, 12, MakeFourcc('I', 'Y', 'U', 'V'), planar},
      {MEDIASUBTYPE_I420, FORMAT_VideoInfo2, 12, MakeFourcc('I', '4', '2', '0'), planar},
      {MEDIASUBTYPE_YUY2, FORMAT_VideoInfo2, 16, MakeFourcc('Y', 'U', 'Y', '2'), packed},
      {MEDIASUBTYPE_YV12, FORMAT_VideoInfo, 12, MakeFourcc('Y', 'V', '1', '2'), planar},
      {MEDIASUBTYPE_IYUV, FORMAT_VideoInfo, 12, MakeFourcc('I', 'Y', 'U', 'V'), planar},
      {MEDIASUBTYPE_I420, FORMAT_VideoInfo, 12, MakeFourcc('I', '4', '2', '0'), planar},
      {MEDIASUBTYPE_YUY2, FORMAT_VideoInfo, 16, MakeFourcc('Y', 'U', 'Y', '2'), packed},
  };
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    CMediaType mt;
    ASSERT_EQ(f_->GetMediaType(i, &mt), S_OK);
    EXPECT_EQ(mt.majortype, MEDIATYPE_Video);
    EXPECT_EQ(mt.subtype, rows[i].subtype);
    EXPECT_EQ(mt.formattype, rows[i].format);
    EXPECT_EQ(mt.GetSampleSize(), rows[i].size);
    const bool v2 = rows[i].format == FORMAT_VideoInfo2;
    ASSERT_EQ(mt.cbFormat, v2 ? 112u : 88u);
    const BITMAPINFOHEADER& b = v2 ? reinterpret_cast<VIDEOINFOHEADER2*>(mt.pbFormat)->bmiHeader
                                   : reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
    const DWORD bitRate = v2 ? reinterpret_cast<VIDEOINFOHEADER2*>(mt.pbFormat)->dwBitRate
                             : reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat)->dwBitRate;
    EXPECT_EQ(b.biBitCount, rows[i].bits);
    EXPECT_EQ(b.biCompression, rows[i].fourcc);
    EXPECT_EQ(b.biSizeImage, rows[i].size);
    EXPECT_EQ(b.biWidth, 720);
    // The rate is the picture size times a fixed 30, whatever AvgTimePerFrame says: 518400 gives
    // 15552000.
    EXPECT_EQ(bitRate, rows[i].size * 30);
    EXPECT_EQ(f_->CheckOutputType(&mt), S_OK);
  }
  CMediaType mt;
  // The decoder tests for a negative position before it looks at the input type and for one above
  // 7 after it, each with its own code.
  EXPECT_EQ(f_->GetMediaType(8, &mt), E_UNEXPECTED);
  EXPECT_EQ(f_->GetMediaType(-1, &mt), E_INVALIDARG);
}

TEST_F(DecoderTypes, InputAndOutputChecks) {
  CMediaType in = Mpeg2Input(720, 480, 720, 480);
  EXPECT_EQ(f_->CheckInputType(&in), S_OK);
  CMediaType any;
  EXPECT_EQ(f_->CheckInputType(&any), S_OK);  // GUID_NULL major type
  CMediaType bare(MEDIATYPE_Video);
  bare.SetSubtype(&MEDIASUBTYPE_MPEG2_VIDEO);
  bare.SetFormatType(&FORMAT_MPEG2Video);
  EXPECT_EQ(f_->CheckInputType(&bare), S_FALSE);  // no format block
  CMediaType rgb(MEDIATYPE_Video);
  rgb.SetSubtype(&MEDIASUBTYPE_RGB32);
  rgb.SetFormatType(&FORMAT_VideoInfo);
  EXPECT_EQ(f_->CheckOutputType(&rgb), S_OK);  // the subtype is not examined
  rgb.SetFormatType(&FORMAT_MPEG2Video);
  EXPECT_EQ(f_->CheckOutputType(&rgb), S_FALSE);
  CMediaType first;
  // The one type offered has no format block, so CheckInputType would answer S_FALSE to it, just
  // as it does to the bare type above.
  EXPECT_EQ(f_->InputPin()->GetMediaType(0, &first), S_OK);
  EXPECT_EQ(first.subtype, MEDIASUBTYPE_MPEG2_VIDEO);
  EXPECT_EQ(first.cbFormat, 0u);
  EXPECT_EQ(f_->InputPin()->GetMediaType(1, &first), E_UNEXPECTED);
  // No input type yet: no output types.
  EXPECT_EQ(f_->GetMediaType(0, &first), E_UNEXPECTED);
}

TEST_F(DecoderTypes, AnEmptySourceRectangleBecomes720x480OnConnection) {
  // A zero in either right or bottom replaces both with 720 and 480; the bitmap header's size is
  // not consulted.
  f_->InputPin()->CurrentMediaType() = Mpeg2Input(720, 480, 0, 0);
  EXPECT_EQ(f_->CompleteConnect(PINDIR_INPUT, nullptr), S_OK);
  const auto* info = reinterpret_cast<const MPEG2VIDEOINFO*>(f_->InputPin()->CurrentMediaType().pbFormat);
  EXPECT_EQ(info->hdr.rcSource.right, 720);
  EXPECT_EQ(info->hdr.rcSource.bottom, 480);
  CMediaType other(MEDIATYPE_Video);
  other.SetFormatType(&FORMAT_VideoInfo);
  f_->InputPin()->CurrentMediaType() = other;
  // S_FALSE is a success code, so a test with FAILED would not notice the unexpected format.
  EXPECT_EQ(f_->CompleteConnect(PINDIR_INPUT, nullptr), S_FALSE);
}

TEST_F(DecoderTypes, PinsNamesIdsAndPropertyPage) {
  IPin* pin = nullptr;
  // FindPin adds a reference to the pin it returns, so each hit is released.
  EXPECT_EQ(f_->FindPin(u"In", &pin), S_OK);
  EXPECT_EQ(pin, static_cast<IPin*>(f_->InputPin()));
  pin->Release();
  EXPECT_EQ(f_->FindPin(u"Out", &pin), S_OK);
  EXPECT_EQ(pin, static_cast<IPin*>(f_->OutputPin()));
  pin->Release();
  // The lookup matches the pin's id, not its display name, and clears the pointer first, so the
  // pin found before does not linger.
  EXPECT_EQ(f_->FindPin(u"Input", &pin), VFW_E_NOT_FOUND);
  EXPECT_EQ(pin, nullptr);
  EXPECT_EQ(f_->FindPin(u"In", nullptr), E_POINTER);
  EXPECT_EQ(f_->InputPin()->Name(), u"Input");
  EXPECT_EQ(f_->OutputPin()->Name(), u"Output");
  WCHAR* id = nullptr;
  ASSERT_EQ(f_->OutputPin()->QueryId(&id), S_OK);
  EXPECT_EQ(std::u16string(id), u"Out");
  CoTaskMemFree(id);
  CAUUID pages{};
  ASSERT_EQ(f_->GetPages(&pages), S_OK);
  ASSERT_EQ(pages.cElems, 1u);
  EXPECT_EQ(pages.pElems[0], CLSID_Mpeg2DecoderPropertyPage);
  CoTaskMemFree(pages.pElems);
  EXPECT_EQ(f_->GetPages(nullptr), E_POINTER);
}

}  // namespace
