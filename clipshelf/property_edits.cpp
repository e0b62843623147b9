/*
 * Writes a list of pending property edits to disk and database. ApplyPropertyEdits first has
 * CheckMoves refuse moves that clash, then takes the edits one at a time: MoveContentFiles moves
 * the files and their rows, UpdateContent writes the changed columns, and the host refreshes the
 * list row. Within one content the files move before the rows change, and originals that must give
 * way are renamed aside and deleted only once the rows are written, so that a failure can be
 * undone. An edit that succeeds leaves the list; one that fails stays, and the next edit still
 * runs.
 */
#include "clipshelf/property_edits.h"

#include "platform/win/trace.h"
#include "platform/win/unique_fd.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

PEL_TRACE_CHANNEL(clipshelf);

namespace clipshelf {

namespace {

constexpr const char* kCollision =
    "ビデオの移動先が、プロパティ変更を行う別のビデオのファイルパスまたはファイル移動先と重複しています。\n"
    "ビデオの移動先を変更してください。";
constexpr const char* kSamePlace =
    "ファイルの移動先が重複しています。\n複数のファイルを同じ場所に移動することは出来ません。";
constexpr const char* kMoveFailed = "ファイルの移動に失敗しました。";
constexpr const char* kAllFailed = "設定が変更出来ませんでした。";
constexpr const char* kSomeFailed = "いくつかの設定が変更出来ませんでした。";

bool Exists(const std::string& path) {
  // lstat does not follow links, so a link whose target is gone still counts as occupying the
  // path.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Copies from into to (created or truncated), then checks that every byte arrived.
bool CopyChecked(const std::string& from, const std::string& to) {
  pel::CUniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return false;
  struct stat st {};
  if (::fstat(in.Get(), &st) != 0) return false;
  pel::CUniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 0777));
  if (!out) return false;
  std::vector<char> buf(1 << 20);
  off_t copied = 0;
  for (;;) {
    const ssize_t n = ::read(in.Get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    // write may take fewer bytes than asked, so the rest of the block is offered again from where
    // it stopped.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out.Get(), buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      done += w;
    }
    copied += n;
  }
  if (::fsync(out.Get()) != 0) return false;
  struct stat written {};
  // Size at the start, bytes read and size written must agree, so a source that grew or shrank
  // during the copy fails. Such a mismatch sets no errno by itself, hence EIO for the caller.
  if (::fstat(out.Get(), &written) != 0 || written.st_size != st.st_size || copied != st.st_size) {
    errno = EIO;
    return false;
  }
  return true;
}

}  // namespace

bool MovePath(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  // Only a rename across file systems goes on to the copy; other errors return with rename's errno
  // intact.
  if (errno != EXDEV) return false;
  // Another file system: a copy beside the destination, checked, then put in place in
  // one rename, and only then the source goes.
  const std::string part = to + ".part~";
  if (!CopyChecked(from, part) || ::rename(part.c_str(), to.c_str()) != 0) {
    // unlink may overwrite errno, which the caller reads to learn why the move failed.
    const int saved = errno;
    ::unlink(part.c_str());
    errno = saved;
    return false;
  }
  if (::unlink(from.c_str()) != 0) PEL_TRACE(clipshelf, "moved %s but could not remove it (%d)", from.c_str(), errno);
  return true;
}

bool CheckMoves(const std::list<PropertyEdit>& edits) {
  std::multiset<std::string> sources, destinations;
  long unchanged = 0;
  for (const PropertyEdit& e : edits) {
    for (const auto& [oldPath, move] : e.moves) {
      sources.insert(oldPath);
      destinations.insert(move.new_path);
      if (move.new_path == oldPath) ++unchanged;
    }
  }
  // upper_bound jumps past equal paths, so each distinct destination is counted once.
  for (auto it = destinations.begin(); it != destinations.end(); it = destinations.upper_bound(*it))
    if (destinations.count(*it) > 1) return false;
  // Destinations are distinct by now. A file that stays is found among the sources and cancels its
  // own count; a further hit means a move onto a listed file's current path. A to A with B to C
  // ends at 0 and passes; A to B with B to C ends at -1 and fails, even though B is leaving.
  for (const std::string& d : destinations)
    if (sources.count(d)) --unchanged;
  return unchanged >= 0;
}

bool MoveContentFiles(CContentDB& db, const std::map<std::string, FileMove>& moves, IEditHost& host,
                      DWORD& resultFlags) {
  std::vector<std::pair<std::string, const FileMove*>> moved;
  std::set<std::string> seen;
  std::vector<std::string> replaced;
  for (const auto& [oldPath, move] : moves) {
    if (move.new_path == oldPath) continue;
    if (!seen.insert(move.new_path).second) {
      host.Message(kSamePlace, true);
      return false;
    }
    if (Exists(move.new_path)) replaced.push_back(move.new_path);
    moved.emplace_back(oldPath, &move);
  }
  if (moved.empty()) return true;

  std::vector<std::string> thumbnails;
  std::vector<ContentCondition> replacedConditions;
  if (!replaced.empty()) {
    if (!host.ConfirmReplace(replaced)) return false;
    resultFlags |= RESULT_FILES_REPLACED;
    // The thumbnails are looked up now, because the rows that name them are gone after
    // MoveContentFileRows.
    for (const std::string& path : replaced) {
      const auto condition = ContentCondition::ByFile(path);
      std::list<ContentInfo> owners;
      if (FAILED(db.GetContent(&owners, nullptr, &condition))) return false;
      for (const ContentInfo& c : owners)
        if (!c.thumbnail_uri.empty()) thumbnails.push_back(c.thumbnail_uri);
      replacedConditions.push_back(condition);
    }
  }

  // The files that will be replaced step aside first, so that they can come back.
  std::vector<std::pair<std::string, std::string>> asides;  // original, aside
  std::vector<std::pair<std::string, std::string>> done;    // from, to
  auto undo = [&] {
    // Moved files go back first, newest first, which frees the destinations for the originals set
    // aside.
    for (auto it = done.rbegin(); it != done.rend(); ++it)
      if (!MovePath(it->second, it->first)) PEL_TRACE(clipshelf, "could not move %s back", it->second.c_str());
    for (const auto& [original, aside] : asides)
      if (::rename(aside.c_str(), original.c_str()) != 0)
        PEL_TRACE(clipshelf, "could not put %s back", original.c_str());
  };
  for (const std::string& path : replaced) {
    // The aside name stays in the same directory, so a plain rename is enough in both directions.
    const std::string aside = path + ".replaced~" + std::to_string(::getpid());
    if (::rename(path.c_str(), aside.c_str()) != 0) {
      undo();
      host.Message(kMoveFailed, true);
      return false;
    }
    asides.emplace_back(path, aside);
  }
  for (const auto& [oldPath, move] : moved) {
    if (!MovePath(oldPath, move->new_path)) {
      PEL_TRACE(clipshelf, "move %s -> %s failed (%d)", oldPath.c_str(), move->new_path.c_str(), errno);
      undo();
      host.Message(kMoveFailed, true);
      return false;
    }
    done.emplace_back(oldPath, move->new_path);
  }

  // The rows follow in one transaction: the replaced files' rows (and their contents
  // left without files) go, the moved files get their new paths.
  std::vector<std::pair<std::int32_t, std::string>> paths;
  for (const auto& [oldPath, move] : moved) paths.emplace_back(move->file_no, move->new_path);
  if (FAILED(db.MoveContentFileRows(replacedConditions, paths))) {
    undo();
    return false;
  }
  // The rows are written, so undo is not needed any more and the originals may go.
  for (const auto& [original, aside] : asides) ::unlink(aside.c_str());
  for (const std::string& t : thumbnails) ::unlink(t.c_str());
  return true;
}

bool ApplyPropertyEdits(CContentDB* db, std::list<PropertyEdit>& pending, const GenreMap& genres,
                        const SubgenreMap& subgenres, IEditHost& host, DWORD& resultFlags) {
  if (!db) return false;
  if (!CheckMoves(pending)) {
    host.Message(kCollision, false);
    return false;
  }
  // Taken before the loop, since written edits are erased; comparing it with failures tells "all
  // failed" from "some failed".
  const std::size_t n = pending.size();
  std::size_t failures = 0;
  for (auto it = pending.begin(); it != pending.end();) {
    PropertyEdit& e = *it;
    if (e.files_moved && !MoveContentFiles(*db, e.moves, host, resultFlags)) {
      ++failures;
      ++it;
      continue;
    }
    if (e.mask != 0 && FAILED(db->UpdateContent(e.content, e.file, e.mask))) {
      ++failures;
      ++it;
      continue;
    }
    resultFlags |= e.mask;
    // Either bit renews both names from the numbers in file; a number without an entry gives an
    // empty name.
    if (e.mask & 0x30) {
      const auto g = genres.find(e.file.genre_no);
      e.content.genre_name = g == genres.end() ? std::string() : g->second;
      e.content.subgenre_name.clear();
      const auto s = subgenres.find(e.file.genre_no);
      if (s != subgenres.end()) {
        const auto sub = s->second.find(e.file.subgenre_no);
        if (sub != s->second.end()) e.content.subgenre_name = sub->second;
      }
    }
    host.UpdateRow(e.content, e.mask);
    it = pending.erase(it);
  }
  if (n != 0 && failures == n) {
    host.Message(kAllFailed, false);
    return false;
  }
  if (failures != 0) {
    host.Message(kSomeFailed, false);
    return false;
  }
  return true;
}

}  // namespace clipshelf
