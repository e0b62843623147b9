// Writing the property dialog's pending edits: files that were given a new place are
// moved on disk, their rows follow, the changed columns of each content are written and
// the rows of the list are refreshed.
//
// A content's moves are all-or-nothing: files already at a new place are moved back and
// files that a move would replace are put back when a later move fails, and the rows
// change (in one transaction) only after every file has been moved. A failed move loses
// no file and no row.
#pragma once

#include "clipshelf/content_db.h"

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

namespace clipshelf {

struct FileMove {
  std::string new_path;  // equal to the old path when the file stays
  std::int32_t file_no = 0;
};

// One content's pending changes.
struct PropertyEdit {
  DWORD mask = 0;  // UpdateContent bits
  ContentInfo content;
  ContentFileInfo file;  // the chosen genre_no and subgenre_no
  std::map<std::string, FileMove> moves;  // old path -> new place, for every file
  bool files_moved = false;
};

// Result flag added when files of other contents were replaced.
inline constexpr DWORD RESULT_FILES_REPLACED = 0x30;

// What the edits ask of the user and of the list.
class IEditHost {
 public:
  virtual ~IEditHost() = default;
  // A message box; exclamation for the per-content move messages.
  virtual void Message(const std::string& text, bool exclamation) = 0;
  // The "ファイルの重複" question with the paths that would be replaced: true for OK.
  virtual bool ConfirmReplace(const std::vector<std::string>& paths) = 0;
  // The list's row of the content (mask: the columns that changed) takes the new copy.
  virtual void UpdateRow(const ContentInfo& content, DWORD mask) = 0;
};

// True when the moves of all pending edits fit together: no new path twice, and no new
// path that is the current path of any listed file other than its own.
bool CheckMoves(const std::list<PropertyEdit>& edits);

// Moves one content's files (the pairs whose new path differs) and updates their rows.
bool MoveContentFiles(CContentDB& db, const std::map<std::string, FileMove>& moves, IEditHost& host,
                      DWORD& resultFlags);

// Writes every pending edit; written edits leave the list, failed ones stay. True when
// all were written.
bool ApplyPropertyEdits(CContentDB* db, std::list<PropertyEdit>& pending, const GenreMap& genres,
                        const SubgenreMap& subgenres, IEditHost& host, DWORD& resultFlags);

// Moves one file: a rename, or across file systems a copy that is checked against the
// source before the source is removed. An existing file at the destination is replaced.
// False with errno set when the file was not moved (the source is then unchanged).
bool MovePath(const std::string& from, const std::string& to);

}  // namespace clipshelf
