// The records of the video list's data side: how contents are named (ContentCondition),
// what one node of the category tree selects (CategoryFilter), one line of the list
// (ContentInfo) and one file of a content (ContentFileInfo).
#pragma once

#include "platform/win/types.h"

#include <cstdint>
#include <string>
#include <string_view>

// ContentCondition::flags.
inline constexpr DWORD COND_CONTENT_ID = 0x1;
inline constexpr DWORD COND_STATUS_FLAG = 0x2;
inline constexpr DWORD COND_FILE_URI = 0x4;
inline constexpr DWORD COND_TITLE = 0x8;

// Names contents directly: the selected items of the list.
struct ContentCondition {
  DWORD flags = 0;
  std::int32_t content_id = 0;
  std::uint8_t status_flag = 0;
  std::string file_uri;       // a whole path
  std::string content_title;  // a whole title

  static ContentCondition ById(std::int32_t id) {
    ContentCondition c;
    c.flags = COND_CONTENT_ID;
    c.content_id = id;
    return c;
  }
  static ContentCondition ByFile(std::string_view path) {
    ContentCondition c;
    c.flags = COND_FILE_URI;
    c.file_uri = path;
    return c;
  }
};

enum CategoryKind : std::int32_t {
  CATEGORY_NONE = 0,        // selects nothing; statements that need a filter are not built
  CATEGORY_ALL = 1,         // every content
  CATEGORY_GROUP = 2,       // a heading of the tree
  CATEGORY_LEAF = 3,        // its criteria
  CATEGORY_UNFILTERED = 4,  // every content
  CATEGORY_SEARCH = 5,      // the search panel's criteria
};

// CategoryFilter::flags.
inline constexpr DWORD FILTER_STATION = 0x1;
inline constexpr DWORD FILTER_GENRE = 0x2;
inline constexpr DWORD FILTER_SUBGENRE = 0x4;
inline constexpr DWORD FILTER_WEEKDAY = 0x8;
inline constexpr DWORD FILTER_DATE_FROM = 0x10;
inline constexpr DWORD FILTER_DATE_TO = 0x20;
inline constexpr DWORD FILTER_RECENT = 0x40;
inline constexpr DWORD FILTER_KEYWORD = 0x80;
inline constexpr DWORD FILTER_KEYWORD_FIELDS = 0x100;  // no clause of its own
inline constexpr DWORD FILTER_PLAY_MIN = 0x200;        // no clause of its own
inline constexpr DWORD FILTER_PLAY_RANGE = 0x400;
inline constexpr DWORD FILTER_LEAVE_CONDITION = 0x800;
inline constexpr DWORD FILTER_TIME_OF_DAY = 0x1000;
inline constexpr DWORD FILTER_LOCATION = 0x2000;

// CategoryFilter::keyword_fields.
inline constexpr DWORD KEYWORD_TITLE = 0x1;     // title and subtitle
inline constexpr DWORD KEYWORD_PERSON = 0x2;    // performers
inline constexpr DWORD KEYWORD_SYNOPSIS = 0x4;  // short and long synopsis

// The location of the imported contents (beside the drives).
inline constexpr const char* kImportLocation = "import";

// One category of the tree, or the search panel's criteria.
struct CategoryFilter {
  std::int32_t id = 0;  // unique within one list; 0: no category
  std::int32_t parent_id = 0;
  CategoryKind kind = CATEGORY_NONE;
  std::string name = "--";
  DWORD flags = 0;
  std::int32_t station_code = 0;
  std::int32_t genre_no = 0;
  std::int32_t subgenre_no = 0;
  DWORD weekday_mask = 0;  // bit 0 Sunday ... bit 6 Saturday
  DATE date_from = 0.0;
  DATE date_to = 0.0;
  double recent_days = 0.0;
  std::string keyword;
  DWORD keyword_fields = 0;
  std::int32_t play_min = 0;
  std::int32_t play_max = 0;
  std::string leave_condition;
  std::string location;  // a drive (DriveOfPath) or kImportLocation

  bool IsNone() const { return id == 0; }
  // The same category: everything but the id, and of the criteria only those whose flag
  // is set.
  bool operator==(const CategoryFilter& other) const;
  bool operator!=(const CategoryFilter& other) const { return !(*this == other); }
};

// The flags that take part in the clauses for the filter's kind.
void NormalizeFilterFlags(CategoryFilter& filter);

// A text matched literally by LIKE with '\' as the escape character: '\', '[', ']', '_'
// and '%' get a '\' in front. The text is UTF-8, so no byte of a multi-byte character is
// ever taken for one of them.
std::string EscapeLikeText(std::string_view text);

// The "drive" a path lies on, as the video list groups storage: "C:" for a path that
// starts with a drive letter, else the first folder of an absolute path ("/home" for
// "/home/u/Videos/a.mpg", the whole path when it has one level only, "/srv" for "/srv");
// empty for a relative or empty path (no drive). kDriveSql computes the same in a statement.
std::string DriveOfPath(std::string_view path);

// One line of the video list.
struct ContentInfo {
  std::int32_t content_id = 0;
  std::string content_title;
  std::string content_subtitle;
  std::uint8_t status_flag = 0;
  std::int32_t import_form = 2;
  std::int32_t play_times = 0;
  DATE created_date = 0.0;
  DATE duration = 0.0;
  std::int32_t preset_number = 0;
  std::string station_name;
  std::string genre_name;
  std::string subgenre_name;
  std::string file_format;
  std::string codec_video;
  std::string thumbnail_uri;
  std::string synopsis_short;
  std::string synopsis_long;
  std::int32_t delete_rating = 0;
};

// One file of a content.
struct ContentFileInfo {
  std::int32_t file_no = 0;
  std::string codec_video;
  std::string codec_audio;
  std::uint8_t voice_multiple = 1;
  std::int32_t genre_no = 0;
  std::int32_t subgenre_no = 0;
  std::int32_t video_height = 0;
  std::int32_t video_width = 0;
  std::int32_t video_bitrate = 0;     // kbit/s
  std::int32_t audio_bitrate = 0;     // kbit/s
  std::int32_t sample_frequency = 0;  // Hz
  std::int32_t sampling_rate = 0;     // bits per sample
  std::int32_t frame_rate = 0;        // thousandths of a frame per second
  std::uint8_t aspect_rate = 3;
  std::int32_t channel_count = 0;
  std::string file_uri;
  std::int64_t file_size = 0;
};
