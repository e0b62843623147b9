#include "foundation/record_request.h"
#include "interface/record_settings.h"

#include <gtest/gtest.h>

namespace {

TEST(RecordSettings, FrameRateTexts) {
  struct Case {
    const char* text;
    DWORD numerator, denominator;
  } cases[] = {{"29.97", 30000, 1001}, {"59.94", 60000, 1001}, {"23.97", 24000, 1001}, {"14.985", 15000, 1001},
               {"29.970", 30000, 1001}, {"25", 25000, 1000},   {"30.5", 30500, 1000},  {"", 0, 1000},
               {"junk", 0, 1000},       {"-5", 0, 1000}};
  for (const auto& c : cases) {
    CRecordSettings s;
    s.frameRate = c.text;
    DWORD den = 1, num = 1;
    ParseFrameRate(s, den, num);
    EXPECT_EQ(num, c.numerator) << c.text;
    EXPECT_EQ(den, c.denominator) << c.text;
  }
}

TEST(RecordSettings, ResetAndRequestClearLeaveEmptyValues) {
  CRecordSettings s;
  s.formatType = "HWMPEG2 Video";
  s.width = 720;
  s.maxRecFileSize = 5;
  s.dwordValues["ClosedGOP"] = 1;
  EXPECT_EQ(s.GetDWORD("ClosedGOP"), 1u);
  EXPECT_EQ(s.GetDWORD("AudioCRC", 9), 9u);
  s.Reset();
  EXPECT_EQ(s.formatType, "");
  EXPECT_EQ(s.width, 0);
  EXPECT_EQ(s.maxRecFileSize, 0u);
  EXPECT_TRUE(s.dwordValues.empty());

  RecordRequest r;
  r.contentId = 5;
  r.title = "t";
  r.stop = COleDateTime(2006, 5, 3, 21, 0, 0);
  r.stop.SetStatus(COleDateTime::null);
  r.Clear();
  EXPECT_EQ(r.contentId, 0u);
  EXPECT_EQ(r.title, "");
  EXPECT_EQ(static_cast<DATE>(r.stop), 0.0);
  EXPECT_EQ(r.stop.GetStatus(), COleDateTime::valid) << "start and stop are 0.0 and valid, not null";
}

}  // namespace
