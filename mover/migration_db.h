// The migration tool's database layer: typed rows whose fields may each be absent, and
// the table operations the migration worker uses (add rows and read the keys the
// database gave them, select rows, rewrite one file row, sums and counts).
//
// Every operation opens the suite's database, does its work and closes it again. Texts
// from files, folders or the user travel only as bound parameters: a statement carries
// '?' in their place, and LIKE patterns keep their ESCAPE clause (EscapeLikeParameter).
// Failures are booked in an error list of at most 100 entries; a failed row marks only
// that row (valid false) and the operation goes on with the next.
#pragma once

#include "platform/win/hresult.h"
#include "platform/win/types.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace mover {

inline constexpr UINT WM_APP_ = 0x8000;
inline constexpr UINT kMsgStageBegins = WM_APP_ + 1;
inline constexpr UINT kMsgFileRowTaken = WM_APP_ + 2;
inline constexpr UINT kMsgIniRead = WM_APP_ + 3;
inline constexpr UINT kMsgContentAdded = WM_APP_ + 4;
inline constexpr UINT kMsgFileAdded = WM_APP_ + 5;
inline constexpr UINT kMsgThumbnail = WM_APP_ + 6;
inline constexpr UINT kMsgSideFileDeleted = WM_APP_ + 7;
inline constexpr UINT kMsgMeasured = WM_APP_ + 8;
inline constexpr UINT kMsgCloseWizard = WM_APP_ + 9;
inline constexpr UINT kMsgFinished = WM_APP_ + 10;

// Receives the progress messages synchronously: the text is valid during the call only
// (null for none).
using NotifySink = std::function<void(UINT message, WPARAM step, const char* text)>;

template <typename T>
struct DbField {
  bool isSet = false;
  T value{};
  void Set(T v) {
    value = std::move(v);
    isSet = true;
  }
};

// An OLE date (or a span of days) with its validity.
struct DbDate {
  double days = 0;
  bool valid = false;
};

enum class Dx { TinyInt, SmallInt, Int, BigInt, String, DateTime, DateTimeSpan };

struct DbRow {
  virtual ~DbRow() = default;
  // Every field unset, valid true; false.
  virtual bool Clear() = 0;
  bool valid = true;
};

#define MOVER_ROW_CLEAR                                  \
  bool Clear() override {                                \
    valid = true;                                        \
    Visit([](const char*, Dx, auto& f) { f.isSet = false; }); \
    return false;                                        \
  }

struct ContentDataRow : DbRow {
  DbField<std::int32_t> content_id;
  DbField<std::string> content_title, content_subtitle, synopsis_short, synopsis_long, person, leave_condition;
  DbField<DbDate> created_date, duration, view_last_date, play_position;
  DbField<std::int32_t> station_code, genre_no, subgenre_no, import_form, status_flag, delete_rating, export_count,
      export_times, play_times, voice_multiple, tuner;
  DbField<std::string> thumbnail_uri;
  template <typename F>
  void Visit(F&& f) {
    f("content_id", Dx::Int, content_id);
    f("content_title", Dx::String, content_title);
    f("content_subtitle", Dx::String, content_subtitle);
    f("synopsis_short", Dx::String, synopsis_short);
    f("synopsis_long", Dx::String, synopsis_long);
    f("person", Dx::String, person);
    f("leave_condition", Dx::String, leave_condition);
    f("created_date", Dx::DateTime, created_date);
    f("duration", Dx::DateTimeSpan, duration);
    f("view_last_date", Dx::DateTime, view_last_date);
    f("play_position", Dx::DateTimeSpan, play_position);
    f("station_code", Dx::Int, station_code);
    f("genre_no", Dx::Int, genre_no);
    f("subgenre_no", Dx::Int, subgenre_no);
    f("import_form", Dx::Int, import_form);
    f("status_flag", Dx::TinyInt, status_flag);
    f("delete_rating", Dx::Int, delete_rating);
    f("export_count", Dx::Int, export_count);
    f("export_times", Dx::Int, export_times);
    f("play_times", Dx::Int, play_times);
    f("voice_multiple", Dx::TinyInt, voice_multiple);
    f("tuner", Dx::Int, tuner);
    f("thumbnail_uri", Dx::String, thumbnail_uri);
  }
  MOVER_ROW_CLEAR
  static constexpr const char* kTable = "content_data";
  static constexpr const char* kKey = "content_id";
  DbField<std::int32_t>& Key() { return content_id; }
};

struct FileDataRow : DbRow {
  DbField<std::int32_t> file_no, content_id;
  DbField<std::string> file_uri, file_format;
  DbField<std::int32_t> file_index;
  DbField<std::int64_t> file_size;
  DbField<std::string> codec_video;
  DbField<std::int32_t> video_bitrate, video_width, video_height, frame_rate, aspect_rate;
  DbField<std::string> codec_audio;
  DbField<std::int32_t> audio_bitrate, sampling_rate, sample_frequency, channel_count;
  template <typename F>
  void Visit(F&& f) {
    f("file_no", Dx::Int, file_no);
    f("content_id", Dx::Int, content_id);
    f("file_uri", Dx::String, file_uri);
    f("file_format", Dx::String, file_format);
    f("file_index", Dx::Int, file_index);
    f("file_size", Dx::BigInt, file_size);
    f("codec_video", Dx::String, codec_video);
    f("video_bitrate", Dx::Int, video_bitrate);
    f("video_width", Dx::Int, video_width);
    f("video_height", Dx::Int, video_height);
    f("frame_rate", Dx::Int, frame_rate);
    f("aspect_rate", Dx::TinyInt, aspect_rate);
    f("codec_audio", Dx::String, codec_audio);
    f("audio_bitrate", Dx::Int, audio_bitrate);
    f("sampling_rate", Dx::Int, sampling_rate);
    f("sample_frequency", Dx::Int, sample_frequency);
    f("channel_count", Dx::SmallInt, channel_count);
  }
  MOVER_ROW_CLEAR
  static constexpr const char* kTable = "file_data";
  static constexpr const char* kKey = "file_no";
  DbField<std::int32_t>& Key() { return file_no; }
};

struct StationDataRow : DbRow {
  DbField<std::int32_t> station_code;
  DbField<std::string> station_name;
  DbField<std::int32_t> media, channel_number, preset_number;
  DbField<std::string> iepg_station_name;
  DbField<std::int32_t> ruvur_channel_code;
  template <typename F>
  void Visit(F&& f) {
    f("station_code", Dx::Int, station_code);
    f("station_name", Dx::String, station_name);
    f("media", Dx::SmallInt, media);
    f("channel_number", Dx::Int, channel_number);
    f("preset_number", Dx::Int, preset_number);
    f("iepg_station_name", Dx::String, iepg_station_name);
    f("ruvur_channel_code", Dx::Int, ruvur_channel_code);
  }
  MOVER_ROW_CLEAR
  static constexpr const char* kTable = "station_data";
  static constexpr const char* kKey = "station_code";
  DbField<std::int32_t>& Key() { return station_code; }
};

struct GenreDataRow : DbRow {
  DbField<std::int32_t> genre_no;
  DbField<std::string> genre_name;
  template <typename F>
  void Visit(F&& f) {
    f("genre_no", Dx::Int, genre_no);
    f("genre_name", Dx::String, genre_name);
  }
  MOVER_ROW_CLEAR
  static constexpr const char* kTable = "genre";
  static constexpr const char* kKey = "genre_no";
  DbField<std::int32_t>& Key() { return genre_no; }
};

struct SubGenreDataRow : DbRow {
  DbField<std::int32_t> subgenre_no, genre_no;
  DbField<std::string> subgenre_name;
  template <typename F>
  void Visit(F&& f) {
    f("subgenre_no", Dx::Int, subgenre_no);
    f("genre_no", Dx::Int, genre_no);
    f("subgenre_name", Dx::String, subgenre_name);
  }
  MOVER_ROW_CLEAR
  static constexpr const char* kTable = "sub_genre";
  static constexpr const char* kKey = "subgenre_no";
  DbField<std::int32_t>& Key() { return subgenre_no; }
};

#undef MOVER_ROW_CLEAR

// One bound value: a number or a text.
using DbParam = std::variant<std::int64_t, std::string>;
using DbParams = std::vector<DbParam>;

// A text made literal for "LIKE ? ESCAPE '\'": '\', '[', ']', '_' and '%' get a '\' in front.
std::string EscapeLikeParameter(std::string_view text);

struct DbError {
  std::string context;
  HRESULT hr;
  std::string message;
};

class CMigrationDatabase {
 public:
  static constexpr size_t kMaxErrors = 100;

  CMigrationDatabase();
  ~CMigrationDatabase();

  // 0, or E_FAIL when the database cannot be reached at all.
  HRESULT Initialize();
  HRESULT Release();
  void SetNotifySink(NotifySink sink) { notify_ = std::move(sink); }
  // 0 when the database service runs (the file opens with its schema), else a Win32 code.
  DWORD EnsureServiceRunning();

  HRESULT Execute(std::string_view statement, const DbParams& params);
  // Rewrites the first file_data row the statement selects (it must give file_no) with
  // the row's set fields and reads it back; valid false when none was selected.
  HRESULT UpdateFileData(std::string_view statement, const DbParams& params, FileDataRow& row);
  HRESULT GetSum(std::string_view statement, const DbParams& params, std::int64_t* out);
  HRESULT GetCount(std::string_view statement, const DbParams& params, std::int32_t* out);

  HRESULT CreateContentData(std::vector<ContentDataRow>& rows);
  HRESULT CreateFileData(std::vector<FileDataRow>& rows);
  HRESULT CreateGenre(std::vector<GenreDataRow>& rows);
  HRESULT CreateGenre(GenreDataRow& row);
  HRESULT CreateSubgenre(std::vector<SubGenreDataRow>& rows);
  HRESULT CreateSubgenre(SubGenreDataRow& row);

  HRESULT SelectContentData(std::string_view statement, const DbParams& params, std::vector<ContentDataRow>& rows);
  HRESULT SelectContentData(std::string_view statement, const DbParams& params, ContentDataRow& row);
  HRESULT SelectFileData(std::string_view statement, const DbParams& params, std::vector<FileDataRow>& rows);
  HRESULT SelectStation(std::string_view statement, const DbParams& params, std::vector<StationDataRow>& rows);
  HRESULT SelectStation(std::string_view statement, const DbParams& params, StationDataRow& row);
  HRESULT SelectGenre(std::string_view statement, const DbParams& params, std::vector<GenreDataRow>& rows);
  HRESULT SelectGenre(std::string_view statement, const DbParams& params, GenreDataRow& row);
  HRESULT SelectSubgenre(std::string_view statement, const DbParams& params, std::vector<SubGenreDataRow>& rows);
  HRESULT SelectSubgenre(std::string_view statement, const DbParams& params, SubGenreDataRow& row);

  // The failures booked so far (tests and diagnostics).
  const std::vector<DbError>& Errors() const { return errors_; }
  void RecordError(const std::string& context, HRESULT hr, const std::string& message = {});

 private:
  struct Impl;
  template <typename Row>
  HRESULT Create(std::vector<Row>& rows, const char* operation, UINT message);
  template <typename Row>
  HRESULT Select(std::string_view statement, const DbParams& params, std::vector<Row>& rows, const char* operation);
  template <typename Row>
  HRESULT SelectOne(std::string_view statement, const DbParams& params, Row& row, const char* operation);
  // The one value of an aggregate select (sum or count) from the named column; 0 without one.
  template <typename T>
  HRESULT GetAggregate(std::string_view statement, const DbParams& params, const char* column, Dx kind,
                       const char* operation, T* out);
  HRESULT Open(const char* context);
  Impl* impl_;
  NotifySink notify_;
  std::vector<DbError> errors_;
};

}  // namespace mover
