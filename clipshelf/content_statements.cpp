/*
 * Turns category filters and content conditions into SQL text with bound values. Each value is
 * written as a question mark and stored in the same order, and BindTo later hands the values over
 * by position. The list and the count share one set of joins and clauses, so they agree on the
 * contents they cover. One hasWhere flag passes through all clause writers of a statement, which
 * lets filter and condition clauses follow one another.
 */
#include "clipshelf/content_statements.h"

#include "platform/db/database.h"
#include "platform/win/win_time.h"

#include <cmath>
#include <cstdio>

// Mark and value are added together, which keeps their order equal. Text passed to Add must
// therefore bring no parameter mark of its own.
CSqlStatement& CSqlStatement::Int(std::int64_t v) {
  m_text += "?";
  SqlValue value;
  value.kind = SqlValue::Int;
  value.i = v;
  m_values.push_back(std::move(value));
  return *this;
}

CSqlStatement& CSqlStatement::Real(double v) {
  m_text += "?";
  SqlValue value;
  value.kind = SqlValue::Real;
  value.d = v;
  m_values.push_back(std::move(value));
  return *this;
}

CSqlStatement& CSqlStatement::Text(std::string_view v) {
  m_text += "?";
  SqlValue value;
  value.kind = SqlValue::Text;
  value.s = v;
  m_values.push_back(std::move(value));
  return *this;
}

// Parameters are numbered from 1. The first failed bind ends the loop and leaves the later ones
// unset, so the statement must not run after a failure.
HRESULT CSqlStatement::BindTo(pel::db::CStatement& statement) const {
  int index = 1;
  for (const SqlValue& v : m_values) {
    HRESULT hr = S_OK;
    switch (v.kind) {
      case SqlValue::Null: hr = statement.BindNull(index); break;
      case SqlValue::Int: hr = statement.BindInt64(index, v.i); break;
      case SqlValue::Real: hr = statement.BindDouble(index, v.d); break;
      case SqlValue::Text: hr = statement.BindText(index, v.s); break;
    }
    if (FAILED(hr)) return hr;
    ++index;
  }
  return S_OK;
}

// Tests in the same order as DriveOfPath. For '/home/u/a.mpg' the slash is searched from the
// second character and found at 5, so the first 5 characters give '/home'. NULL stays NULL, while
// a relative path gives ''. The column becomes part of the SQL text: pass a column name, not a
// value.
std::string DriveSql(std::string_view column) {
  const std::string c(column);
  return "(CASE WHEN " + c + " IS NULL THEN NULL" +
         " WHEN substr(" + c + ", 2, 1) = ':' AND substr(" + c + ", 1, 1) GLOB '[A-Za-z]' THEN substr(" + c + ", 1, 2)" +
         " WHEN substr(" + c + ", 1, 1) <> '/' THEN ''" +
         " WHEN instr(substr(" + c + ", 2), '/') > 0 THEN substr(" + c + ", 1, instr(substr(" + c + ", 2), '/'))" +
         " ELSE " + c + " END)";
}

// %w counts Sunday as 0; the shift makes Sunday 1, Friday 6 and Saturday (6 + 1) % 7 = 0.
// WeekdayNumber has to count the same way.
std::string WeekdaySql(std::string_view column) {
  return "((CAST(strftime('%w', " + std::string(column) + ") AS INTEGER) + 1) % 7)";
}

int WeekdayNumber(DATE date) {
  SYSTEMTIME st{};
  if (!pel::DateToSystemTime(date, st)) return -1;
  return (st.wDayOfWeek + 1) % 7;
}

// Year, month and day are zero-padded, so comparing such texts as text puts them in order of time.
// A date that cannot be converted gives an empty text.
std::string DayText(DATE date, const char* timeOfDay) {
  SYSTEMTIME st{};
  if (!pel::DateToSystemTime(date, st)) return {};
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %s", st.wYear, st.wMonth, st.wDay, timeOfDay);
  return buf;
}

namespace {

// Ignores the day: 21:30:00 gives 77400 on any date. A failed conversion gives 0, the same as
// midnight.
int SecondsOfDay(DATE date) {
  SYSTEMTIME st{};
  if (!pel::DateToSystemTime(date, st)) return 0;
  return st.wHour * 3600 + st.wMinute * 60 + st.wSecond;
}

// The first clause gets WHERE, later ones the joiner. A statement needs one hasWhere throughout,
// or a second WHERE would appear.
void Join(CSqlStatement& s, bool& hasWhere, const char* joiner) {
  s.Add(hasWhere ? joiner : " WHERE ");
  hasWhere = true;
}

// One comparison of a condition, written for the tables the statement has.
void ConditionTerm(CSqlStatement& s, DWORD flag, const ContentCondition& c, ClauseTables tables) {
  // A column of a table that the statement lacks is reached by a subselect over content_id. Both
  // tables have content_id, so a join needs the alias in front of it.
  const bool contentColumns = tables != ClauseTables::FileOnly;
  const bool fileColumns = tables != ClauseTables::ContentOnly;
  switch (flag) {
    case COND_CONTENT_ID:
      s.Add(tables == ClauseTables::Joined ? "t_cd.content_id = " : "content_id = ").Int(c.content_id);
      break;
    case COND_STATUS_FLAG:
      if (!contentColumns) s.Add("content_id IN (SELECT content_id FROM content_data WHERE ");
      s.Add("status_flag = ").Int(c.status_flag);
      if (!contentColumns) s.Add(")");
      break;
    case COND_FILE_URI:
      // Paths name files of a case-sensitive file system: the whole path, exactly.
      if (!fileColumns) s.Add("content_id IN (SELECT content_id FROM file_data WHERE ");
      s.Add(tables == ClauseTables::Joined ? "t_fd.file_uri = " : "file_uri = ").Text(c.file_uri);
      if (!fileColumns) s.Add(")");
      break;
    case COND_TITLE:
      if (!contentColumns) s.Add("content_id IN (SELECT content_id FROM content_data WHERE ");
      // No % is added, so the escaped text has to match the whole title, and a % within the title
      // stands for itself.
      s.Add("content_title LIKE ").Text(EscapeLikeText(c.content_title)).Add(pel::db::kLikeEscape);
      if (!contentColumns) s.Add(")");
      break;
  }
}

}  // namespace

// The brackets keep the terms together beside earlier clauses: content 5 with status 1 after a
// genre clause adds " AND (t_cd.content_id = ? AND status_flag = ?)". The joiner is used both
// before the bracket and between the terms. Without flags nothing is added, and false tells the
// caller that the condition restricts nothing.
bool AppendConditionClauses(const ContentCondition& c, CSqlStatement& s, ClauseTables tables, bool& hasWhere,
                            const char* joiner) {
  if (c.flags == 0) return false;
  Join(s, hasWhere, joiner);
  s.Add("(");
  bool first = true;
  for (DWORD flag : {COND_CONTENT_ID, COND_STATUS_FLAG, COND_FILE_URI, COND_TITLE}) {
    if (!(c.flags & flag)) continue;
    if (!first) s.Add(joiner);
    first = false;
    ConditionTerm(s, flag, c, tables);
  }
  s.Add(")");
  return true;
}

// False marks a kind without criteria to write; true with nothing added means every content. The
// statement must have content_data as t_cd and, for a drive location, file_data as t_fd.
bool AppendFilterClauses(const CategoryFilter& original, CSqlStatement& s, bool& hasWhere, DATE now) {
  if (original.kind == CATEGORY_NONE || original.kind == CATEGORY_GROUP) return false;
  CategoryFilter f = original;
  NormalizeFilterFlags(f);
  if (f.kind == CATEGORY_ALL || f.kind == CATEGORY_UNFILTERED || f.flags == 0) return true;
  auto and_ = [&] { Join(s, hasWhere, " AND "); };
  if (f.flags & FILTER_STATION) {
    and_();
    s.Add("t_cd.station_code = ").Int(f.station_code).Add(" AND t_cd.import_form = 2");
  }
  if (f.flags & FILTER_GENRE) {
    and_();
    s.Add("t_cd.genre_no = ").Int(f.genre_no);
  }
  if (f.flags & FILTER_SUBGENRE) {
    and_();
    s.Add("t_cd.subgenre_no = ").Int(f.subgenre_no);
  }
  // A mask without any of the seven days adds no clause, since empty brackets would not be valid
  // SQL. Mask 0x41, Sunday and Saturday, gives two terms with the values 1 and 0.
  if ((f.flags & FILTER_WEEKDAY) && (f.weekday_mask & 0x7F)) {
    and_();
    s.Add("(");
    bool first = true;
    for (int bit = 0; bit < 7; ++bit) {
      if (!(f.weekday_mask & (1u << bit))) continue;
      if (!first) s.Add(" OR ");
      first = false;
      const int number = bit == 6 ? 0 : bit + 1;  // bit 0 Sunday is 1, bit 6 Saturday is 0
      s.Add(WeekdaySql("t_cd.created_date") + " = ").Int(number);
    }
    s.Add(")");
  }
  if (f.flags & FILTER_DATE_FROM) {
    and_();
    s.Add("t_cd.created_date >= ").Text(DayText(f.date_from, "00:00:00.000"));
  }
  if (f.flags & FILTER_DATE_TO) {
    and_();
    // The date's own time is replaced, so the last day counts in full.
    s.Add("t_cd.created_date <= ").Text(DayText(f.date_to, "23:59:59.999"));
  }
  if (f.flags & FILTER_TIME_OF_DAY) {
    and_();
    const std::string secs =
        "(CAST(strftime('%H', t_cd.created_date) AS INTEGER) * 3600 + CAST(strftime('%M', t_cd.created_date) AS "
        "INTEGER) * 60 + CAST(strftime('%S', t_cd.created_date) AS INTEGER))";
    s.Add(secs + " >= ").Int(SecondsOfDay(f.date_from)).Add(" AND " + secs + " <= ").Int(SecondsOfDay(f.date_to));
  }
  if (f.flags & FILTER_RECENT) {
    and_();
    // A negative DATE still counts its fraction forwards, so the subtraction is done in linear
    // days. With now at 100.6 and 7 recent days the result is 93.6, which DayText cuts to the
    // start of day 93.
    const DATE from = pel::LinearDaysToDate(pel::DateToLinearDays(now) - f.recent_days);
    s.Add("t_cd.view_last_date >= ").Text(DayText(from, "00:00:00.000"));
  }
  // Without a known field the brackets would stay empty, so no clause is added. The outer % signs
  // find the keyword anywhere in a text; title and person together give three terms joined by OR,
  // each binding the pattern again.
  if ((f.flags & FILTER_KEYWORD) && (f.keyword_fields & (KEYWORD_TITLE | KEYWORD_PERSON | KEYWORD_SYNOPSIS))) {
    and_();
    const std::string pattern = "%" + EscapeLikeText(f.keyword) + "%";
    s.Add("(");
    bool first = true;
    auto term = [&](const char* column) {
      if (!first) s.Add(" OR ");
      first = false;
      s.Add(std::string(column) + " LIKE ").Text(pattern).Add(pel::db::kLikeEscape);
    };
    if (f.keyword_fields & KEYWORD_TITLE) {
      term("t_cd.content_title");
      term("t_cd.content_subtitle");
    }
    if (f.keyword_fields & KEYWORD_PERSON) term("t_cd.person");
    if (f.keyword_fields & KEYWORD_SYNOPSIS) {
      term("t_cd.synopsis_short");
      term("t_cd.synopsis_long");
    }
    s.Add(")");
  }
  if (f.flags & FILTER_PLAY_RANGE) {
    and_();
    // Both ends belong to the range. play_min applies although normalizing has cleared
    // FILTER_PLAY_MIN.
    s.Add("t_cd.play_times BETWEEN ").Int(f.play_min).Add(" AND ").Int(f.play_max);
  }
  if (f.flags & FILTER_LEAVE_CONDITION) {
    and_();
    s.Add("t_cd.leave_condition = ").Text(f.leave_condition);
  }
  if (f.flags & FILTER_LOCATION) {
    and_();
    // Imported contents belong to the import location wherever their files lie, and to no drive,
    // so the two kinds of location do not overlap.
    if (f.location == kImportLocation)
      s.Add("t_cd.import_form = 1");
    else
      s.Add(DriveSql("t_fd.file_uri") + " = ").Text(f.location).Add(" AND t_cd.import_form <> 1");
  }
  return true;
}

namespace {

// Gives one row per content however many files it has. The inner joins drop contents without a
// file, genre or sub-genre row; the last one compares subgenre_no alone and so relies on that
// number being unique across genres.
bool BuildListSources(const CategoryFilter* filter, const ContentCondition* condition, DATE now, CSqlStatement& s) {
  if (filter && (filter->kind == CATEGORY_NONE || filter->kind == CATEGORY_GROUP)) return false;
  // The first file of each content: the smallest file_no, over the files of the path
  // asked for when the condition names one.
  s.Add(" FROM content_data t_cd INNER JOIN file_data t_fd ON t_fd.file_no = (SELECT MIN(f1.file_no) FROM file_data f1"
        " WHERE f1.content_id = t_cd.content_id");
  // Take a content with file 4 at "/v/a" and file 7 at "/v/b", asked for by "/v/b": without this
  // test MIN gives 4, and the outer path clause then rejects the row. With it MIN gives 7. The
  // path is bound twice, here first.
  if (condition && (condition->flags & COND_FILE_URI)) s.Add(" AND f1.file_uri = ").Text(condition->file_uri);
  s.Add(")"
        " INNER JOIN genre t_ge ON t_ge.genre_no = t_cd.genre_no"
        " INNER JOIN sub_genre t_sg ON t_sg.subgenre_no = t_cd.subgenre_no");
  bool hasWhere = false;
  if (filter) AppendFilterClauses(*filter, s, hasWhere, now);
  if (condition) AppendConditionClauses(*condition, s, ClauseTables::Joined, hasWhere, " AND ");
  return true;
}

}  // namespace

// The aliases are the names GetContent reads by, so rename them in both places. The rows come in
// no defined order.
bool BuildContentListStatement(const CategoryFilter* filter, const ContentCondition* condition, DATE now,
                               CSqlStatement& out) {
  CSqlStatement s(
      "SELECT t_cd.content_id AS content_id, t_cd.content_title AS content_title, t_cd.content_subtitle AS "
      "content_subtitle, t_cd.status_flag AS status_flag, t_cd.import_form AS import_form, t_cd.play_times AS "
      "play_times, t_cd.created_date AS created_date, t_cd.duration AS duration, t_cd.station_code AS station_code, "
      "t_ge.genre_name AS genre_name, t_sg.subgenre_name AS subgenre_name, t_fd.file_format AS file_format, "
      "t_fd.codec_video AS codec_video, t_cd.thumbnail_uri AS thumbnail_uri, t_cd.synopsis_short AS synopsis_short, "
      "t_cd.synopsis_long AS synopsis_long, t_cd.delete_rating AS delete_rating");
  if (!BuildListSources(filter, condition, now, s)) return false;
  out = std::move(s);
  return true;
}

bool BuildContentCountStatement(const CategoryFilter* filter, const ContentCondition* condition, DATE now,
                                CSqlStatement& out) {
  CSqlStatement s("SELECT COUNT(*) AS content_num");
  if (!BuildListSources(filter, condition, now, s)) return false;
  out = std::move(s);
  return true;
}

bool BuildFileDetailStatement(const ContentCondition& condition, CSqlStatement& out) {
  CSqlStatement s(
      "SELECT t_fd.file_no AS file_no, t_fd.codec_video AS codec_video, t_fd.codec_audio AS codec_audio, "
      "t_cd.voice_multiple AS voice_multiple, t_fd.video_height AS video_height, t_fd.video_width AS video_width, "
      "t_fd.video_bitrate AS video_bitrate, t_fd.audio_bitrate AS audio_bitrate, t_fd.sampling_rate AS "
      "sampling_rate, t_fd.sample_frequency AS sample_frequency, t_fd.frame_rate AS frame_rate, t_fd.aspect_rate AS "
      "aspect_rate, t_fd.channel_count AS channel_count, t_fd.file_uri AS file_uri, t_fd.file_size AS file_size, "
      "t_cd.genre_no AS genre_no, t_cd.subgenre_no AS subgenre_no"
      " FROM content_data t_cd INNER JOIN file_data t_fd ON t_cd.content_id = t_fd.content_id");
  bool hasWhere = false;
  AppendConditionClauses(condition, s, ClauseTables::Joined, hasWhere, " AND ");
  // The files in the order the recorder wrote them, so that the first is the first part.
  s.Add(" ORDER BY t_fd.file_index, t_fd.file_no");
  out = std::move(s);
  return true;
}

// The folder's drive is computed here and each file's drive in SQL, so both rules must agree. SUM
// over no rows is NULL; COALESCE makes it 0, which a strict reader accepts.
bool BuildDriveUsageStatement(std::string_view folder, CSqlStatement& out) {
  const std::string drive = DriveOfPath(folder);
  if (drive.empty()) return false;
  CSqlStatement s(
      "SELECT COALESCE(SUM(t_fd.file_size), 0) AS total_size FROM file_data t_fd INNER JOIN content_data t_cd ON "
      "t_cd.content_id = t_fd.content_id WHERE t_cd.import_form <> 1 AND " +
      DriveSql("t_fd.file_uri") + " = ");
  s.Text(drive);
  out = std::move(s);
  return true;
}

bool BuildStationStatement(std::int32_t stationCode, CSqlStatement& out) {
  out = CSqlStatement("SELECT preset_number, station_name FROM station_data WHERE station_code = ");
  out.Int(stationCode);
  return true;
}

// The order clause has to be added after the value, because Int writes its mark at the end of the
// text.
bool BuildSubgenreStatement(std::int32_t genreNo, CSqlStatement& out) {
  out = CSqlStatement("SELECT subgenre_no, subgenre_name FROM sub_genre WHERE genre_no = ");
  out.Int(genreNo);
  out.Add(" ORDER BY subgenre_no");
  return true;
}
