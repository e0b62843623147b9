// Requests and the choice of their format: what the automation method's arguments make of
// a request, the radio preset of FM requests, and the refusal of a codec no format knows.
#include "engine/recorder/record_format_select.h"
#include "engine/recorder/stream_file_format.h"
#include "foundation/content/content_record.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

namespace {

constexpr const char* kDevice = "Request Test Device";

void SetPreset(int n, const char* codec) {
  char sub[8];
  std::snprintf(sub, sizeof sub, "\\%02d", n);
  ASSERT_EQ(pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, PresetKeyPath(kDevice) + sub, "FormatType", codec), 0);
  ASSERT_EQ(pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, PresetKeyPath(kDevice) + sub, "MPEGStreamType", "MPEG2"), 0);
}

TEST(RecordRequest, FromTheAutomationArguments) {
  struct Case {
    const char* genre;
    DWORD language;
    const char* wantGenre;
    const char* wantSub;
    DWORD wantLanguage;
  };
  const Case cases[] = {
      {"news::sports", 1, "news", "sports", 2}, {"news", 2, "news", "", 3},   {"a::b::c", 3, "a", "b::c", 4},
      {"::late", 0, "", "late", 2},             {"", 5, "", "", 2},
  };
  CStationRecord station(Input_Antenna, 4, 12, "station", "iepg", 77);
  COleDateTime start(2026, 12, 19, 21, 0, 0), stop(2026, 12, 19, 22, 0, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.genre);
    const RecordRequest r = MakeAutomationRequest("title", c.genre, 3, c.language, start, stop, "keep", station);
    EXPECT_EQ(r.genre, c.wantGenre);
    EXPECT_EQ(r.subGenre, c.wantSub);
    EXPECT_EQ(r.tvLanguage, c.wantLanguage);
    EXPECT_EQ(r.title, "title");
    EXPECT_EQ(r.quality, 3);
    EXPECT_EQ(r.leaveCondition, "keep");
    EXPECT_EQ(r.station.channel_number, 12u);
    EXPECT_EQ(r.contentId, 0u);
  }
}

TEST(RecordRequest, FormatChoiceAndTheRadioPreset) {
  SetPreset(3, "HWMPEG2 Video");
  SetPreset(7, "HWMPEG2 Video");
  SetPreset(8, "HWMPEG1 Video");
  SetPreset(5, "Unknown Codec");
  struct Case {
    const char* what;
    std::int32_t input, quality;
    HRESULT result;
    std::int32_t recordedQuality;
    const char* extension;
  };
  const Case cases[] = {
      {"TV, preset 3", Input_Antenna, 3, S_OK, 3, "MPG"},
      {"FM records with the radio preset", Input_FM, 3, S_OK, 8, "MPG"},
      {"FM with quality 7 keeps it", Input_FM, 7, S_OK, 7, "MPG"},
      {"a codec no format knows", Input_Antenna, 5, E_OUTOFMEMORY, 5, ""},
      {"no preset at all", Input_Antenna, 6, E_OUTOFMEMORY, 6, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CContentRecord record;
    RecordRequest r;
    r.title = "t";
    r.station.inputKind = c.input;
    r.quality = c.quality;
    EXPECT_EQ(SelectRecordFormat(record, nullptr, r, kDevice), c.result);
    EXPECT_EQ(record.request.quality, c.recordedQuality);
    ASSERT_NE(record.format, nullptr);
    EXPECT_STREQ(record.format->GetExtension(), c.extension);
    EXPECT_EQ(record.format->settings != nullptr, SUCCEEDED(c.result));
    EXPECT_EQ(record.fileStart.GetStatus(), COleDateTime::null);
    EXPECT_EQ(record.fileIndex, 0u);
  }
}

}  // namespace
