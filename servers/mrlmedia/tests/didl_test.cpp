// The Filter property set, the class names and the refusals of the serialiser.
#include "servers/mrlmedia/didl.h"

#include <gtest/gtest.h>

namespace {

using namespace mrl;

// Each row pins one parsing rule. A name matches by its longest known beginning, so "resource"
// still gives the res bit. Case and the blank after a comma don't matter, an attribute such as
// res@duration brings res with it, and "*" counts anywhere in the list. Names such as upnp:class,
// ALLIP or x:y add no bit and don't spoil their neighbours.
TEST(Filter, PropertiesByLongestMatchingName) {
  const struct {
    const char* filter;
    std::uint32_t set;
  } cases[] = {
      {"", 0},
      {"*", kFilterAll},
      {"dc:title,upnp:class", kFilterTitle},
      {"res", kFilterRes},
      {"resource", kFilterRes},
      {"res@duration, RES@SIZE", kFilterRes | kFilterResDuration | kFilterResSize},
      {"container@childCount,@searchable", kFilterChildCount | kFilterSearchable},
      {"upnp:genre,dc:title,*", kFilterAll},
      {"ALLIP,dc:title", kFilterTitle},
      {"nothing,x:y", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseFilter(c.filter), c.set) << c.filter;
  EXPECT_EQ(FilterToText(SortSearchFields()),
            "dc:title,dc:creator,upnp:album,upnp:genre,res,res@resolution,res@duration,res@bitrate,res@colorDepth,res@size");
}

TEST(ClassNames, CodesOfTheServer) {
  EXPECT_EQ(ClassName(kClassItem), "object.item");
  EXPECT_EQ(ClassName(kClassAudioItem), "object.item.audioItem");
  EXPECT_EQ(ClassName(kClassImageItem), "object.item.imageItem");
  EXPECT_EQ(ClassName(kClassVideoItem), "object.item.videoItem");
  EXPECT_EQ(ClassName(kClassPlaylistContainer), "object.container.playlistContainer");
  EXPECT_EQ(ClassName(kClassStorageFolder), "object.container.storageFolder");
  // The code is built from fields: bit 15, then a value at bit 10 and another at bit 6, here
  // 0x8000 + 0x3000 + 0x300 = 0xB300.
  EXPECT_EQ(ClassName(0x8000 | (12 << 10) | (12 << 6)), "object.item.videoItem.videoBroadcast");
}

TEST(Serialiser, RefusesIncompleteObjects) {
  CdsObject good;
  good.id = "1-1";
  good.parentID = "0";
  good.title = "t";
  std::string text;
  // The unchanged object must pass first; otherwise a refusal below couldn't be put down to the
  // one change made.
  EXPECT_EQ(CdsToDidl_GetMediaObjectDidlEscaped(good, kFilterAll, text), 0);
  const struct {
    void (*change)(CdsObject&);
    int reason;
  } cases[] = {
      {[](CdsObject& o) { o.id.clear(); }, -8},
      {[](CdsObject& o) { o.parentID.clear(); }, -9},
      {[](CdsObject& o) { o.title.clear(); }, -7},
      {[](CdsObject& o) { o.mediaClass = 0x0000; }, -2},
      {[](CdsObject& o) { o.mediaClass = 0x8000 | (13 << 10); }, -3},
      {[](CdsObject& o) { o.mediaClass = 0x8000 | (13 << 6); }, -4},
      {[](CdsObject& o) { o.mediaClass = kClassStorageFolder; o.refID = "x"; }, -6},
  };
  for (const auto& c : cases) {
    // A fresh copy for each row keeps one row's damage out of the next.
    CdsObject o = good;
    c.change(o);
    EXPECT_EQ(CdsToDidl_GetMediaObjectDidlEscaped(o, kFilterAll, text), c.reason);
  }
}

TEST(Serialiser, ResourceAttributesInTheirOrder) {
  CdsObject o;
  o.id = "1-1";
  o.parentID = "0";
  o.title = "A 'quote' \"here\"";
  CdsResource r;
  r.uri = "http://h/0/1%2d1_x";
  r.protocolInfo = "http-get:*:video/mpeg:DLNA.ORG_OP=01";
  r.bitrate = 6000000;
  r.durationSeconds = 3725;
  r.resolutionX = 720;
  r.resolutionY = 480;
  r.sampleFrequency = 48000;
  o.resources.push_back(r);
  std::string text;
  ASSERT_EQ(CdsToDidl_GetMediaObjectDidlEscaped(o, kFilterAll, text), 0);
  // The title is escaped twice and the tags once: an apostrophe becomes &apos; in the XML, and
  // escaping the whole text turns that into &amp;apos;.
  EXPECT_NE(text.find("&lt;dc:title&gt;A &amp;apos;quote&amp;apos; &amp;quot;here&amp;quot;&lt;/dc:title&gt;"),
            std::string::npos)
      << text;
  // The bitrate goes in as bits and comes out as bytes per second, 6000000 / 8 = 750000; 3725 s is
  // 1 h, 2 min and 5 s.
  EXPECT_NE(text.find("&lt;res protocolInfo=&quot;http-get:*:video/mpeg:DLNA.ORG_OP=01&quot; bitrate=&quot;750000&quot; "
                      "duration=&quot;01:02:05&quot; resolution=&quot;720x480&quot; sampleFrequency=&quot;48000&quot;&gt;"),
            std::string::npos)
      << text;
  // Hours run on past a day instead of wrapping at 24.
  EXPECT_EQ(DurationText(61 * 3600), "61:00:00");
}

}  // namespace
