// Media type identifiers, format block layouts and the copy/free helpers.
#include "platform/dshow/media_types.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(MediaTypes, IdentifiersHaveTheirPublicValues) {
  struct Case {
    GUID value;
    const char* text;
  };
  const Case cases[] = {
      {MEDIATYPE_Video, "{73646976-0000-0010-8000-00AA00389B71}"},
      {MEDIATYPE_Audio, "{73647561-0000-0010-8000-00AA00389B71}"},
      {MEDIATYPE_Stream, "{E436EB83-524F-11CE-9F53-0020AF0BA770}"},
      {MEDIASUBTYPE_MPEG1System, "{E436EB84-524F-11CE-9F53-0020AF0BA770}"},
      {MEDIASUBTYPE_MPEG1Video, "{E436EB86-524F-11CE-9F53-0020AF0BA770}"},
      {MEDIASUBTYPE_MPEG2_VIDEO, "{E06D8026-DB46-11CF-B4D1-00805F6CBBEA}"},
      {MEDIASUBTYPE_PCM, "{00000001-0000-0010-8000-00AA00389B71}"},
      {MEDIASUBTYPE_YUY2, "{32595559-0000-0010-8000-00AA00389B71}"},
      {MEDIASUBTYPE_YV12, "{32315659-0000-0010-8000-00AA00389B71}"},
      {MEDIASUBTYPE_RGB24, "{E436EB7D-524F-11CE-9F53-0020AF0BA770}"},
      {FORMAT_VideoInfo, "{05589F80-C356-11CE-BF01-00AA0055595A}"},
      {FORMAT_WaveFormatEx, "{05589F81-C356-11CE-BF01-00AA0055595A}"},
  };
  for (const Case& c : cases) EXPECT_EQ(pel::GuidToString(c.value), c.text);
}

TEST(MediaTypes, FormatBlocksAreLaidOutAsOnWindows) {
  EXPECT_EQ(sizeof(VIDEOINFOHEADER), 88u);
  EXPECT_EQ(sizeof(VIDEOINFOHEADER2), 112u);
  EXPECT_EQ(sizeof(WAVEFORMATEX), 18u);
  EXPECT_EQ(sizeof(MPEG1WAVEFORMAT), 40u);
  EXPECT_EQ(offsetof(VIDEOINFOHEADER, AvgTimePerFrame), 40u);
  EXPECT_EQ(offsetof(WAVEFORMATEX, cbSize), 16u);
  EXPECT_EQ(SIZE_MPEG1VIDEOINFO(12), 108u);
  EXPECT_EQ(SIZE_MPEG2VIDEOINFO(0), 132u);
}

TEST(MediaTypes, CopiesOwnTheirFormatAndReference) {
  struct Counted : IUnknown {
    int refs = 1;
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
  } unk;
  CMediaType a(MEDIATYPE_Video);
  a.SetSubtype(&MEDIASUBTYPE_YUY2);
  a.SetFormatType(&FORMAT_VideoInfo);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(a.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  ASSERT_NE(vih, nullptr);
  vih->bmiHeader.biWidth = 720;
  a.pUnk = &unk;
  unk.AddRef();
  {
    CMediaType b(a);
    EXPECT_EQ(unk.refs, 3);
    EXPECT_NE(b.pbFormat, a.pbFormat);
    EXPECT_TRUE(a == b);
    reinterpret_cast<VIDEOINFOHEADER*>(b.pbFormat)->bmiHeader.biWidth = 704;
    EXPECT_FALSE(a == b);
    AM_MEDIA_TYPE* c = CreateMediaType(&b);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(unk.refs, 4);
    DeleteMediaType(c);
  }
  EXPECT_EQ(unk.refs, 2);
  FreeMediaType(a);
  EXPECT_EQ(unk.refs, 1);
  EXPECT_EQ(a.pbFormat, nullptr);
  EXPECT_EQ(a.cbFormat, 0u);

  // A format length without a block is refused and leaves the target empty.
  AM_MEDIA_TYPE broken{};
  broken.cbFormat = 10;
  AM_MEDIA_TYPE target{};
  EXPECT_EQ(CopyMediaType(&target, &broken), E_INVALIDARG);
  EXPECT_EQ(target.pbFormat, nullptr);
  EXPECT_EQ(target.cbFormat, 0u);
}

TEST(MediaTypes, PartialTypesMatchByTheirSetFields) {
  CMediaType full(MEDIATYPE_Audio);
  full.SetSubtype(&MEDIASUBTYPE_PCM);
  full.SetFormatType(&FORMAT_WaveFormatEx);
  WAVEFORMATEX wfx{WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
  ASSERT_TRUE(full.SetFormat(reinterpret_cast<BYTE*>(&wfx), sizeof wfx));
  struct Case {
    GUID major, sub;
    bool matches;
  };
  const Case cases[] = {{GUID_NULL, GUID_NULL, true},
                        {MEDIATYPE_Audio, GUID_NULL, true},
                        {MEDIATYPE_Audio, MEDIASUBTYPE_PCM, true},
                        {MEDIATYPE_Video, GUID_NULL, false},
                        {MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1Audio, false}};
  for (const Case& c : cases) {
    CMediaType partial;
    partial.majortype = c.major;
    partial.subtype = c.sub;
    EXPECT_EQ(full.MatchesPartial(&partial), c.matches);
    EXPECT_TRUE(partial.IsPartiallySpecified());
  }
  EXPECT_FALSE(full.IsPartiallySpecified());
}

}  // namespace
