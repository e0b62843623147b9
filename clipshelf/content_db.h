// CContentDB: the video list's only door to the recordings database (content_data,
// file_data, genre, sub_genre and station_data of the suite's SQLite database).
//
// - Every operation opens its own connection and closes it before it returns; nothing
//   stays open between two operations. Operations run one at a time on the control's
//   user-interface thread.
// - Results are appended to containers the caller owns and passes in empty; what was
//   appended before a failure stays there.
// - Columns are read by name with the readers below. A strict reader meets NULL (or a
//   value of another kind) and the operation ends with E_FAIL; the other readers give
//   their default.
// - No message is shown and nothing is logged: the HRESULT is the whole report; failures
//   can be traced with PELORIN_DEBUG=+clipshelf.
// - Writes that belong together (a new content and its first file; a delete and the
//   sweep of the contents it left without files) run in one transaction.
#pragma once

#include "clipshelf/content_records.h"
#include "clipshelf/content_statements.h"
#include "platform/db/database.h"
#include "platform/win/hresult.h"
#include "platform/win/types.h"

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

using GenreMap = std::map<std::int32_t, std::string>;
using SubgenreMap = std::map<std::int32_t, GenreMap>;

// UpdateContent column mask.
inline constexpr DWORD UPDATE_TITLE = 0x1;
inline constexpr DWORD UPDATE_SUBTITLE = 0x2;
inline constexpr DWORD UPDATE_CREATED_DATE = 0x4;
inline constexpr DWORD UPDATE_DURATION = 0x8;
inline constexpr DWORD UPDATE_GENRE = 0x10;
inline constexpr DWORD UPDATE_SUBGENRE = 0x20;
inline constexpr DWORD UPDATE_SYNOPSIS_SHORT = 0x40;
inline constexpr DWORD UPDATE_SYNOPSIS_LONG = 0x80;
inline constexpr DWORD UPDATE_STATUS_FLAG = 0x100;
inline constexpr DWORD UPDATE_DELETE_RATING = 0x200;
inline constexpr DWORD UPDATE_THUMBNAIL = 0x400;
inline constexpr DWORD UPDATE_IMPORT_FORM = 0x800;
inline constexpr DWORD UPDATE_PLAY_TIMES = 0x1000;

// The genre and sub-genre under which an imported file is filed.
inline constexpr std::int32_t kImportGenre = 18;
inline constexpr std::int32_t kImportSubgenre = 151;

// The first entry of the title list: every title.
inline constexpr const char* kAllTitles = "  すべて";

class CContentDB {
 public:
  CContentDB();
  ~CContentDB();
  CContentDB(const CContentDB&) = delete;
  CContentDB& operator=(const CContentDB&) = delete;

  // Makes the object usable (the control calls it when its window exists).
  HRESULT Initialize();
  // Closes what is open and makes the object unusable until the next Initialize.
  HRESULT Release();
  // Closes the rowset and the connection when open; S_OK with nothing open.
  HRESULT Close();

  // Opens a connection and a rowset over the statement (E_POINTER for null).
  HRESULT QuerySelect(const CSqlStatement* statement);
  // Opens a connection to add rows to the table (E_POINTER for null, E_FAIL for a
  // table the database does not have). AddNew, SetField... and Update insert the row.
  HRESULT QueryCreate(const char* table);
  // Runs a statement without rows on a connection of its own; the result of Close.
  HRESULT QueryExecute(const CSqlStatement* statement);

  // The current row of the rowset opened by QuerySelect.
  bool IsEOF() const { return m_eof; }
  HRESULT MoveNext();
  HRESULT GetFieldInt(const char* column, std::int32_t& value) const;
  HRESULT GetFieldIntOr(const char* column, std::int32_t& value, std::int32_t fallback) const;
  HRESULT GetFieldShortOr(const char* column, std::int32_t& value, std::int32_t fallback) const;
  HRESULT GetFieldByte(const char* column, std::uint8_t& value) const;
  HRESULT GetFieldByteOr(const char* column, std::uint8_t& value, std::uint8_t fallback) const;
  HRESULT GetFieldInt64(const char* column, std::int64_t& value) const;
  HRESULT GetFieldText(const char* column, std::string& value) const;
  HRESULT GetFieldTextOr(const char* column, std::string& value, const std::string& fallback) const;
  HRESULT GetFieldDateOr(const char* column, DATE& value, DATE fallback) const;

  // Rows being added after QueryCreate.
  HRESULT AddNew();
  void SetField(const char* column, std::int64_t value);
  void SetFieldReal(const char* column, double value);
  void SetFieldText(const char* column, const std::string& value);
  HRESULT SetFieldDate(const char* column, DATE value);
  // Stores the new row; *key receives the key the database gave it.
  HRESULT Update(LONGLONG* key = nullptr);

  // --- Queries ----------------------------------------------------------------------
  HRESULT GetContent(std::list<ContentInfo>* out, const CategoryFilter* filter = nullptr,
                     const ContentCondition* condition = nullptr);
  HRESULT GetStationInfo(std::int32_t stationCode, std::int32_t* presetNumber, std::string* stationName);
  HRESULT GetStorageUsage(std::int64_t* total, const std::string& folder);
  HRESULT GetContentTuner(std::int32_t* tuner, const ContentCondition& condition);
  HRESULT GetContentCount(std::int32_t* count, const CategoryFilter* filter = nullptr,
                          const ContentCondition* condition = nullptr);
  HRESULT GetContentFilePath(std::vector<std::string>* out, const ContentCondition& condition);
  HRESULT GetContentDetail(std::vector<ContentFileInfo>* out, const ContentCondition& condition);
  HRESULT GetTitleList(std::vector<std::string>* out, const CategoryFilter& filter);
  HRESULT GetGenreList(GenreMap* out);
  HRESULT GetGenreSet(GenreMap* genres, SubgenreMap* subgenres);
  HRESULT GetDayOfWeekList(std::vector<std::int32_t>* out);
  HRESULT GetStationList(std::map<std::int32_t, std::string>* out);
  HRESULT GetOmakaseList(std::vector<std::string>* out);
  HRESULT GetDriveList(std::vector<std::string>* out);

  // The whole category tree as one list, parents before children.
  HRESULT GetCategoryList(std::vector<CategoryFilter>* out);

  // --- Updates ----------------------------------------------------------------------
  HRESULT CreateContent(const ContentInfo& content, const ContentFileInfo& file, std::int32_t* newId = nullptr);
  HRESULT UpdateContent(const ContentInfo& content, const ContentFileInfo& file, DWORD mask);
  HRESULT UpdateContentFilePath(std::int32_t fileNo, const std::string& path);
  HRESULT UpdateContentThumbnailPath(std::int32_t contentId, const std::string& path);
  HRESULT UpdateContentRating(std::int32_t rating, const std::vector<ContentCondition>& conditions);
  HRESULT DeleteContent(const std::vector<ContentCondition>& conditions);
  // After files were moved on disk, in one transaction: the file rows that the
  // conditions name go (with their contents left without files), and each file_no gets
  // its new path.
  HRESULT MoveContentFileRows(const std::vector<ContentCondition>& replaced,
                              const std::vector<std::pair<std::int32_t, std::string>>& newPaths);

  // The present moment in local time (the date categories and "recently viewed"); tests
  // put a clock of their own.
  void SetClock(std::function<DATE()> clock) { m_clock = std::move(clock); }
  DATE Now() const;

  bool IsConnectionOpen() const { return m_connectionOpen; }
  bool IsRecordsetOpen() const { return m_recordsetOpen; }

 private:
  HRESULT OpenConnection();
  HRESULT ReportError(HRESULT hr, const char* where) const;
  int Column(const char* name) const;
  // Runs the statement and calls readRow for every row (the operation pattern).
  // The DELETE of the named file rows and the sweep of the contents they leave without
  // files, on the open connection inside the caller's transaction.
  HRESULT DeleteFileRows(const std::vector<ContentCondition>& conditions);
  HRESULT ForEachRow(const CSqlStatement& statement, const std::function<HRESULT()>& readRow);

  bool m_initialized = false;
  pel::db::CConnection m_connection;
  pel::db::CStatement m_rowset;
  bool m_connectionOpen = false;
  bool m_recordsetOpen = false;
  bool m_eof = true;
  // The row being added after QueryCreate.
  std::string m_createTable;
  std::vector<std::pair<std::string, SqlValue>> m_newRow;
  bool m_adding = false;
  std::function<DATE()> m_clock;
};
