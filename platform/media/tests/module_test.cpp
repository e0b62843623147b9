// The module registered as the installer does: any process then creates the outside
// filters by class identifier and finds the compressors in their category, with nothing
// registered in the process itself.
#include "media_test_filters.h"
#include "platform/dshow/device_enum.h"
#include "platform/dshow/filter_mapper.h"

#include <gtest/gtest.h>

namespace {

TEST(MediaModule, RegisteredModuleServesEveryProcess) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  ASSERT_EQ(pel::RegisterSystemFilters(), S_OK);  // the device enumerator, not the media filters
  CComPtr<IBaseFilter> f;
  EXPECT_EQ(f.CoCreateInstance(CLSID_MpegVideoEncoder, nullptr, CLSCTX_INPROC_SERVER), REGDB_E_CLASSNOTREG);

  ASSERT_EQ(pel::RegisterModule(PEL_MEDIA_MODULE), S_OK);
  const auto reg = pel::LookupClass(CLSID_MpegAudioEncoder);
  ASSERT_TRUE(reg);
  EXPECT_EQ(reg->inprocServer, PEL_MEDIA_MODULE);
  EXPECT_EQ(reg->description, "VELMORA MPEG Audio Layer-2 Encoder");
  for (const CLSID& clsid : {CLSID_MpegVideoEncoder, CLSID_MpegAudioEncoder, CLSID_H264VideoEncoder,
                             CLSID_AacAudioEncoder, CLSID_Mp4Multiplexer, CLSID_CMpegAudioCodec,
                             CLSID_Mpeg2SplitterOutside, CLSID_Mpeg2AudioConverterOutside, CLSID_AudioPassFilter,
                             CLSID_MPEG2Demultiplexer, CLSID_AviDest}) {
    CComPtr<IBaseFilter> filter;
    EXPECT_EQ(filter.CoCreateInstance(clsid, nullptr, CLSCTX_ALL), S_OK) << pel::GuidToString(clsid);
    CLSID got{};
    if (filter) {
      filter->GetClassID(&got);
      EXPECT_EQ(got, clsid);
    }
  }
  CComPtr<IBaseFilter> encoder;
  ASSERT_EQ(encoder.CoCreateInstance(CLSID_MpegAudioEncoder, nullptr, CLSCTX_ALL), S_OK);
  EXPECT_TRUE(mediat::Query<IMpegEncoderConfig>(encoder.Get()));

  // The hive's category lists the compressors by friendly name.
  bool found = false;
  for (const auto& r : pel::FiltersInCategory(CLSID_VideoCompressorCategory))
    found = found || r.name == u"MPEG-4 Video Compressor";
  EXPECT_TRUE(found);

  ASSERT_EQ(pel::UnregisterModule(PEL_MEDIA_MODULE), S_OK);
  CComPtr<IBaseFilter> gone;
  EXPECT_EQ(gone.CoCreateInstance(CLSID_MpegVideoEncoder, nullptr, CLSCTX_INPROC_SERVER), REGDB_E_CLASSNOTREG);
}

}  // namespace
