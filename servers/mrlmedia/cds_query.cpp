#include "servers/mrlmedia/cds_query.h"

#include "platform/db/database.h"
#include "platform/win/ascii.h"
#include "platform/win/product_registry.h"
#include "platform/win/registry.h"
#include "servers/mrlmedia/content_http.h"
#include "servers/mrlmedia/didl.h"
#include "servers/mrlmedia/http_server.h"
#include "servers/mrlmedia/server_log.h"

#include <cmath>
#include <cstdio>

namespace mrl {

namespace {

const char kRecordingColumns[] =
    "SELECT c.content_id, f.file_index, c.content_title, g.genre_name, c.synopsis_short, c.synopsis_long, "
    "f.file_uri, s.station_name, s.channel_number, c.created_date, f.file_format, c.duration, f.video_width, "
    "f.video_height, f.codec_video, f.codec_audio, f.audio_bitrate, f.video_bitrate, f.sample_frequency";
const char kRecordingJoins[] =
    " FROM content_data c JOIN genre g ON g.genre_no = c.genre_no"
    " LEFT JOIN station_data s ON s.station_code = c.station_code"
    " JOIN file_data f ON f.content_id = c.content_id"
    " WHERE c.status_flag NOT IN (2, 4)";
// A stable order, so that a paged Browse over several requests sees every row once.
const char kRecordingOrder[] = " ORDER BY c.content_id, f.file_index, f.file_no";

struct Queries {
  std::string main, count;
  SqlParams params;
};

void Recordings(Queries& q, const std::string& condition, SqlParams params) {
  q.main = std::string(kRecordingColumns) + kRecordingJoins + condition + kRecordingOrder;
  q.count = std::string("SELECT COUNT(*)") + kRecordingJoins + condition;
  q.params = std::move(params);
}

bool AllDigits(std::string_view text) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// The parameter of a listing path: decoded, without its prefix and one trailing '/'.
std::string PathParameter(const std::string& stored) {
  std::string path = PercentDecode(stored);
  const std::size_t second = path.find('/', 1);
  path = second == std::string::npos ? std::string() : path.substr(second + 1);
  if (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

std::optional<std::string> NonEmpty(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

std::uint16_t ClassByExtension(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return kClassItem;
  const std::string ext = pel::AsciiLower(path.substr(dot));
  for (const char* e : {".mp3", ".wav", ".raw", ".wma", ".ogg"})
    if (ext == e) return kClassAudioItem;
  for (const char* e : {".asf", ".wmv", ".mpg", ".mov", ".dvr-ms"})
    if (ext == e) return kClassVideoItem;
  for (const char* e : {".jpg", ".png", ".jpeg", ".tif", ".gif", ".bmp"})
    if (ext == e) return kClassImageItem;
  for (const char* e : {".m3u", ".asx"})
    if (ext == e) return kClassPlaylistContainer;
  return kClassItem;
}

const std::vector<std::string>& Row(const DBIState& state) {
  return state.rows.rows[static_cast<std::size_t>(state.RowNumber - 1)];
}

std::string Column(const std::vector<std::string>& row, std::size_t index) {
  return index < row.size() ? row[index] : std::string();
}

// A duration column (a length of time added to the zero date) in whole seconds; -1 absent.
int DurationSeconds(const std::string& text) {
  DATE date = 0;
  if (text.empty() || !pel::db::ColumnToDate(text, date)) return -1;
  const double seconds = std::round(date * 86400.0);
  if (seconds < 1 || seconds > 2147483647.0) return -1;
  return static_cast<int>(seconds);
}

int PositiveNumber(const std::string& text) {
  if (!AllDigits(text)) return -1;
  const int value = std::stoi(text);
  return value > 0 ? value : -1;
}

}  // namespace

std::time_t LocalMidnight(std::time_t t, int dayOffset) {
  std::tm local{};
  ::localtime_r(&t, &local);
  local.tm_mday += dayOffset;
  local.tm_hour = local.tm_min = local.tm_sec = 0;
  local.tm_isdst = -1;
  return std::mktime(&local);
}

std::string LocalDateText(std::time_t t) {
  std::tm local{};
  ::localtime_r(&t, &local);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.000", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

int DBI_HandleQuery(DBIState& state, const CdsQuery& query, std::time_t now) {
  state = DBIState{};
  if (query.kind == CdsQueryKind::Search) return kUpnpNoSuchObject;
  const std::string param = PathParameter(query.pathText);
  Queries q;
  auto day = [&](int offset) { return LocalDateText(LocalMidnight(now, offset)); };
  std::tm today{};
  ::localtime_r(&now, &today);
  const int weekday = today.tm_wday + 1;  // 1 = Sunday
  switch (query.pathKind) {
    case kPathNormal:
      if (query.objectId == "0") {
        if (query.kind == CdsQueryKind::BrowseMetadata) {
          state.rootOnly = true;
          Recordings(q, "", {});
          Recordset counted;
          long n = -1;
          if (ConnectDatabase(1000) == 1 && ExecuteQuery(q.count, {}, {}, {}, counted, n) == 1 && !counted.rows.empty())
            state.recordings = std::atol(counted.rows[0][0].c_str());
          return 0;
        }
        Recordings(q, "", {});
      } else {
        // An item id is "<content_id>-<file_index>"; a content id alone names every file.
        const std::size_t dash = query.objectId.find('-');
        const std::string content = query.objectId.substr(0, dash);
        const std::string index = dash == std::string::npos ? std::string() : query.objectId.substr(dash + 1);
        if (!AllDigits(content) || (dash != std::string::npos && !AllDigits(index))) {
          Recordings(q, " AND 0", {});
        } else if (dash == std::string::npos) {
          Recordings(q, " AND c.content_id = ?", {std::int64_t{std::stoll(content)}});
        } else {
          Recordings(q, " AND c.content_id = ? AND f.file_index = ?",
                     {std::int64_t{std::stoll(content)}, std::int64_t{std::stoll(index)}});
        }
      }
      break;
    case kPathGenre:
      if (param.empty()) {
        q.main = "SELECT genre_name FROM genre WHERE genre_no IN (SELECT genre_no FROM content_data) ORDER BY genre_no";
        q.count = "SELECT COUNT(*) FROM genre WHERE genre_no IN (SELECT genre_no FROM content_data)";
      } else {
        Recordings(q, " AND g.genre_name LIKE ?", {param});
      }
      break;
    case kPathBroadcastDate: {
      // Buckets in days from today: 1 today, 2 yesterday, 3 the day before, 4 this week,
      // 5 last week, 6 the week before (weeks start on Sunday); both ends inclusive.
      const std::pair<int, int> kBuckets[] = {{0, 1},  {-1, 0},  {-2, -1}, {-(weekday - 1), 1},
                                              {-(weekday + 6), -(weekday - 1)}, {-(weekday + 13), -(weekday + 6)}};
      if (param.empty()) {
        std::string probe;
        for (int b : {5, 4, 3, 2, 1, 0}) {
          if (!probe.empty()) probe += " UNION ALL ";
          probe += "SELECT * FROM (SELECT created_date FROM content_data WHERE created_date BETWEEN ? AND ? LIMIT 1)";
          q.params.push_back(day(kBuckets[b].first));
          q.params.push_back(day(kBuckets[b].second));
        }
        q.main = probe;
        q.count = "SELECT COUNT(*) FROM (" + probe + ")";
      } else if (param[0] >= '1' && param[0] <= '6') {
        const auto& b = kBuckets[param[0] - '1'];
        Recordings(q, " AND c.created_date BETWEEN ? AND ?", {day(b.first), day(b.second)});
      } else {
        MRL_LOG_ERROR("Setting date value is invalid#DBI_HandleQuery - broadcast date");
        return kUpnpActionFailed;
      }
      break;
    }
    case kPathLatelyView: {
      if (!param.empty() && !AllDigits(param)) {
        MRL_LOG_ERROR("Setting day value is invalid - viewed date");
        return kUpnpActionFailed;
      }
      const int days = param.empty() ? 2 : std::stoi(param);
      Recordings(q, " AND c.view_last_date BETWEEN ? AND ?", {day(-days), day(1)});
      break;
    }
    case kPathChannel:
      if (param.empty()) {
        q.main =
            "SELECT channel_number, station_name FROM station_data WHERE station_code IN "
            "(SELECT station_code FROM content_data) ORDER BY station_code";
        q.count = "SELECT COUNT(*) FROM station_data WHERE station_code IN (SELECT station_code FROM content_data)";
      } else {
        Recordings(q, " AND s.station_name LIKE ?", {param});
      }
      break;
    case kPathUnattention:
      Recordings(q, " AND c.play_times = 0", {});
      break;
    case kPathDay:
      if (param.empty()) {
        std::string probe;
        for (int d = 1; d <= 7; ++d) {
          if (!probe.empty()) probe += " UNION ALL ";
          probe +=
              "SELECT * FROM (SELECT created_date FROM content_data WHERE "
              "CAST(strftime('%w', created_date) AS INTEGER) + 1 = " +
              std::to_string(d) + " LIMIT 1)";
        }
        q.main = probe;
        q.count = "SELECT COUNT(*) FROM (" + probe + ")";
      } else if (param[0] >= '1' && param[0] <= '7') {
        Recordings(q, " AND CAST(strftime('%w', c.created_date) AS INTEGER) + 1 = ?",
                   {std::int64_t{param[0] - '0'}});
      } else {
        MRL_LOG_ERROR("Setting day value is invalid - day");
        return kUpnpActionFailed;
      }
      break;
    case kPathLive:
      q.main =
          "SELECT g.genre_name, p.synopsis_short, p.synopsis_long, s.station_name, s.preset_number, p.start_date, "
          "p.end_date FROM station_data s"
          " LEFT JOIN program_information p ON p.ruvur_channel_code = s.ruvur_channel_code"
          " AND ? BETWEEN p.start_date AND p.end_date"
          " LEFT JOIN genre g ON g.genre_no = p.genre_no"
          " WHERE s.preset_number > 0 ORDER BY s.preset_number";
      q.count = "SELECT COUNT(*) FROM station_data WHERE preset_number > 0";
      q.params = {LocalDateText(now)};
      break;
    default:
      MRL_LOG_ERROR("Flag of Virtual Directory is invalid");
      return kUpnpActionFailed;
  }
  const SqlParams countParams = query.pathKind == kPathLive ? SqlParams{} : q.params;
  const long rows = GetDBData(q.main, q.params, q.count, countParams, state.rows);
  if (rows == -2) return kUpnpActionFailed;
  state.TotalCount = rows > 0 ? rows : 0;
  state.RowNumber = 0;
  state.listsChildren = query.kind == CdsQueryKind::BrowseDirectChildren || query.objectId != "0";
  return 0;
}

int DBI_HandleProcessObject(DBIState& state, const CdsQuery& query, CdsObject& object) {
  object = CdsObject{};
  if (state.rootOnly) {
    if (++state.RowNumber != 1) {
      state.RowNumber = 0;
      return 0;
    }
    object.id = "0";
    object.parentID = "-1";
    object.title = "Root";
    object.mediaClass = kClassStorageFolder;
    object.restricted = true;
    object.childCount = static_cast<int>(state.recordings);
    return 1;
  }
  if (++state.RowNumber > state.TotalCount) return 0;
  const std::string param = PathParameter(query.pathText);
  const std::vector<std::string>& row = Row(state);
  const char* prefix = nullptr;
  if (param.empty()) {
    switch (query.pathKind) {
      case kPathGenre: prefix = "info:genre"; break;
      case kPathBroadcastDate: prefix = "info:time"; break;
      case kPathChannel: prefix = "info:channel"; break;
      case kPathDay: prefix = "info:day"; break;
      default: break;
    }
  }
  state.listingRow = prefix != nullptr;
  if (prefix) {
    object.id = prefix + std::to_string(state.RowNumber);
    object.parentID = "0";
    object.title = prefix;
    object.mediaClass = kClassItem;
    object.restricted = false;
    if (query.pathKind == kPathGenre) object.genre = Column(row, 0);
    if (query.pathKind == kPathBroadcastDate || query.pathKind == kPathDay) object.scheduledStartTime = Column(row, 0);
    if (query.pathKind == kPathChannel) {
      object.channelNr = Column(row, 0);
      object.channelName = Column(row, 1);
    }
    return 1;
  }
  if (!state.listsChildren) return 0;
  if (query.pathKind == kPathLive) {
    object.id = std::to_string(state.RowNumber);
    object.parentID = "0";
    object.title = "info:live";
    object.mediaClass = kClassItem;
    object.restricted = true;
    object.genre = NonEmpty(Column(row, 0));
    object.description = NonEmpty(Column(row, 1));
    object.longDescription = NonEmpty(Column(row, 2));
    object.channelName = NonEmpty(Column(row, 3));
    object.channelNr = NonEmpty(Column(row, 4));
    object.scheduledStartTime = NonEmpty(Column(row, 5));
    if (object.scheduledStartTime) object.scheduledEndTime = NonEmpty(Column(row, 6));
    state.liveChannel = Column(row, 4);
    return 1;
  }
  const std::string contentId = Column(row, 0);
  if (contentId.empty()) {
    MRL_LOG_ERROR("ObjectID is nothing");
    return 0;
  }
  if (contentId.size() > 10) {
    MRL_LOG_ERROR("ObjectID is incorrect");
    return 0;
  }
  const std::string fileIndex = Column(row, 1);
  object.id = fileIndex.empty() ? contentId : contentId + "-" + fileIndex;
  state.idText = object.id;
  object.parentID = "0";
  object.title = Column(row, 2);
  if (object.title.empty()) {
    MRL_LOG_ERROR("Title is nothing");
    return 0;
  }
  object.genre = NonEmpty(Column(row, 3));
  object.description = NonEmpty(Column(row, 4));
  object.longDescription = NonEmpty(Column(row, 5));
  state.filePath = Column(row, 6);
  if (state.filePath.empty()) {
    MRL_LOG_ERROR("Content's URI is nothing#DBI_HandleProcessObject");
    return 0;
  }
  object.channelName = NonEmpty(Column(row, 7));
  object.channelNr = NonEmpty(Column(row, 8));
  object.scheduledStartTime = NonEmpty(Column(row, 9));
  state.formatText = Column(row, 10);
  state.resourceColumns.assign(row.begin() + std::min<std::size_t>(11, row.size()), row.end());
  object.mediaClass = ClassByExtension(state.filePath);
  object.restricted = true;
  return 1;
}

std::string EscapeResourceUri(std::string_view uri) {
  std::string out;
  for (unsigned char c : uri) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '/' || c == ':' || c == '_' || c == '?';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02x", c);
      out += hex;
    }
  }
  return out;
}

void AcquireResources(const DBIState& state, const CdsQuery& query, CdsObject& object) {
  if (state.rootOnly || !state.listsChildren || state.RowNumber > state.TotalCount || query.addresses.empty()) return;
  // Listing forms carry no resource.
  if (state.listingRow) return;
  const bool all = query.filter.find("ALLIP") != std::string::npos;
  const std::size_t count = all ? query.addresses.size() : 1;
  if (query.pathKind == kPathLive) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, pel::reg::kSettingKey, 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
      MRL_LOG_ERROR("RegOpenKey failed#DBI_GetLiveRsrcMetadata");
      MRL_LOG_ERROR("Get Live Port failed#DBI_GetLiveRsrcMetadata");
      return;
    }
    DWORD port = 0, size = sizeof port, type = 0;
    const LSTATUS rc = RegQueryValueExA(key, pel::reg::kLiveServerPort.name, nullptr, &type,
                                        reinterpret_cast<BYTE*>(&port), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || type != REG_DWORD || port == 0 || port > 65535) {
      MRL_LOG_ERROR("Get LivePort failed - %d#DBI_GetLiveRsrcMetadata", static_cast<int>(rc));
      MRL_LOG_ERROR("Get Live Port failed#DBI_GetLiveRsrcMetadata");
      return;
    }
    for (std::size_t i = 0; i < count; ++i) {
      CdsResource r;
      r.uri = "http://" + query.addresses[i] + ":" + std::to_string(port) + "/?ch=" + state.liveChannel + "&q=";
      if (r.uri.size() > 269) r.uri.resize(269);
      r.protocolInfo = BuildProtocolInfo("");
      object.resources.push_back(std::move(r));
    }
    return;
  }
  const auto& cols = state.resourceColumns;  // duration, width, height, codec video, codec audio, audio rate, video rate, frequency
  auto col = [&](std::size_t i) { return i < cols.size() ? cols[i] : std::string(); };
  for (std::size_t i = 0; i < count; ++i) {
    CdsResource r;
    std::string uri = EscapeResourceUri("http://" + query.addresses[i] + ":" + std::to_string(query.port) + "/0/" +
                                        state.idText + "_" + state.formatText);
    if (uri.size() > 269) {  // cut, but never inside an escape
      uri.resize(269);
      const std::size_t percent = uri.find('%', uri.size() > 2 ? uri.size() - 2 : 0);
      if (percent != std::string::npos) uri.resize(percent);
    }
    r.uri = uri;
    r.protocolInfo = BuildProtocolInfo(state.filePath);
    r.durationSeconds = DurationSeconds(col(0));
    r.resolutionX = PositiveNumber(col(1));
    r.resolutionY = PositiveNumber(col(2));
    if (!col(3).empty()) {
      const int kbps = PositiveNumber(col(6));
      if (kbps > 0 && kbps <= 2147483) r.bitrate = kbps * 1000;
    }
    r.sampleFrequency = PositiveNumber(col(7));
    object.resources.push_back(std::move(r));
  }
}

}  // namespace mrl
