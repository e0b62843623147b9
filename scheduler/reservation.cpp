#include "scheduler/reservation.h"

#include "platform/win/codepage.h"
#include "platform/win/text_map.h"

#include <QString>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace quillon {
namespace {

std::uint32_t g_lastId = 0;

std::tm LocalOf(Time t) {
  std::tm tm{};
  const std::time_t tt = static_cast<std::time_t>(t);
  localtime_r(&tt, &tm);
  return tm;
}

}  // namespace

CKeywordRule::CKeywordRule(std::uint32_t index) : index_(index) {
  char title[32];
  std::snprintf(title, sizeof title, "おまかせ %u", index + 1);
  title_ = title;
}

void CKeywordRule::SetTitle(std::string_view title) {
  title_ = std::string(pel::CutToCp932Bytes(HoldableInCp932(title), 64));
}

void CKeywordRule::Detach(CKeywordReservation* r) {
  auto it = std::find(reservations_.begin(), reservations_.end(), r);
  if (it != reservations_.end()) reservations_.erase(it);
}

void CKeywordRule::SetKeyCode(std::string code) {
  code.resize(2, '*');
  keyCode_ = std::move(code);
}

std::string HoldableInCp932(std::string_view utf8, bool* replaced) {
  std::string out, one;
  bool any = false;
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t cp = 0;
    const std::size_t n = pel::DecodeUtf8Char(utf8, i, cp);
    if (n == 0) {
      out += '?';
      any = true;
      ++i;
      continue;
    }
    const std::string_view ch = utf8.substr(i, n);
    i += n;
    if (pel::Utf8ToCp932(ch, one)) {
      out += ch;
      continue;
    }
    any = true;
    // The decomposition's characters that CP932 holds, combining marks left out.
    const QString parts = QString::fromUtf8(ch.data(), static_cast<qsizetype>(ch.size()))
                              .normalized(QString::NormalizationForm_KD);
    std::string kept;
    bool whole = !parts.isEmpty();
    for (QChar c : parts) {
      if (c.category() == QChar::Mark_NonSpacing) continue;
      if (c.isSurrogate()) {  // beyond the BMP: CP932 holds nothing there
        whole = false;
        break;
      }
      const QByteArray u = QString(c).toUtf8();
      if (!pel::Utf8ToCp932(std::string_view(u.constData(), static_cast<std::size_t>(u.size())), one)) {
        whole = false;
        break;
      }
      kept.append(u.constData(), static_cast<std::size_t>(u.size()));
    }
    out += whole && !kept.empty() ? kept : std::string("?");
  }
  if (replaced) *replaced = any;
  return out;
}

std::string NormaliseKeyword(std::string_view text) {
  // The text given is at most 64 bytes; the mapping's buffer holds 130.
  std::string mapped = pel::ToFullWidthUpper(pel::CutToCp932Bytes(HoldableInCp932(text), 64));
  mapped = std::string(pel::CutToCp932Bytes(mapped, 129));
  return std::string(pel::TrimBlanks(mapped));
}

void CKeywordRule::SetKeyword(int i, std::string_view text) {
  if (i < 0 || i > 4) return;
  keywords_[static_cast<std::size_t>(i)] = NormaliseKeyword(text);
}

void CKeywordRule::SetExceptionKeyword(std::string_view text) { exception_ = NormaliseKeyword(text); }

bool CKeywordRule::HasCriteria() const {
  if (keyCode_ != "**") return true;
  return std::any_of(std::begin(keywords_), std::end(keywords_), [](const std::string& k) { return !k.empty(); });
}

bool CKeywordRule::MatchesGenre(const char* code) const {
  if (keyCode_[0] == '*') return true;
  if (keyCode_[0] != code[0]) return false;
  return keyCode_[1] == '*' || keyCode_[1] == code[1];
}

bool CKeywordRule::MatchesTimeZone(int startHour, int endHour, int endMinute, int endSecond) const {
  int lastStart = 0, from = 0;
  switch (timeZone_) {
    case 1: lastStart = 11; from = 5; break;
    case 2: lastStart = 17; from = 11; break;
    case 3: lastStart = 23; from = 17; break;
    case 4: lastStart = 28; from = 23; break;
    default: return true;
  }
  if (startHour > lastStart) return false;
  // The end strictly later than from:00:00.
  return endHour > from || (endHour == from && (endMinute > 0 || endSecond > 0));
}

// UTF-8 is self-synchronising: a byte-wise search finds only whole characters, as the
// double-byte-aware search of CP932 text does.
bool CKeywordRule::MatchesKeywords(std::string_view mapped, std::string_view longText) const {
  auto present = [&](const std::string& k) {
    return mapped.find(k) != std::string_view::npos || longText.find(k) != std::string_view::npos;
  };
  bool tested = false, found = false;
  for (const auto& k : keywords_) {
    if (k.empty()) continue;
    tested = true;
    if (present(k)) {
      found = true;
      if (operation_ != 1) break;
    } else if (operation_ == 1) {
      return false;
    }
  }
  if (operation_ != 1 && tested && !found) return false;
  if (!exception_.empty() && present(exception_)) return false;
  return true;
}

// The current second times 100 (wrapping in 32 bits); ids made within one second run
// on from the last one.
std::uint32_t MakeReservationId(Time now) {
  std::uint32_t seconds = static_cast<std::uint32_t>(now);
  if (seconds == 0) seconds = 1;
  std::uint32_t id = seconds * 100u;
  if (g_lastId / 100u == id / 100u) id = g_lastId + 1;
  g_lastId = id;
  return id;
}

void ResetReservationIds() { g_lastId = 0; }

CReservation::CReservation(std::string title_, std::string genre_, Time start_, Time stop_, std::uint32_t daysMask_,
                           std::int32_t quality_, std::uint32_t channelWord_, std::uint32_t server_,
                           std::int32_t sound_, std::int32_t tuner_, std::int32_t extend_, std::int32_t kind_,
                           std::uint32_t id_, Time now)
    : title(HoldableInCp932(title_)),
      genre(genre_.empty() ? std::string(kUnsetGenre) : HoldableInCp932(genre_)),
      start(start_),
      stop(stop_),
      daysMask(daysMask_),
      quality(quality_),
      channelWord(channelWord_),
      server(server_),
      sound(sound_),
      tuner(tuner_),
      extend(extend_),
      kind(kind_),
      id(id_ != 0 ? id_ : MakeReservationId(now)) {}

std::shared_ptr<CReservation> CReservation::NextOccurrence(Time now) const {
  if ((daysMask & 0x7F) == 0) return nullptr;
  Time t = start;
  do {
    t += 86400;
  } while ((daysMask & WeekdayBit(LocalOf(t).tm_wday)) == 0);
  return std::make_shared<CReservation>(title, genre, t, stop + (t - start), daysMask, quality, channelWord, server,
                                        sound, tuner, extend, kind, 0, now);
}

bool CReservation::Overlaps(const CReservation& other, bool anyTuner) const {
  if (!anyTuner && tuner != other.tuner) return false;
  if (other.stop > start && stop > other.start) return true;
  if (other.daysMask == 0 || other.start >= start) return false;
  // The repetition of other on the day of this start, at other's time of day.
  std::tm day = LocalOf(start);
  const std::tm at = LocalOf(other.start);
  day.tm_hour = at.tm_hour;
  day.tm_min = at.tm_min;
  day.tm_sec = at.tm_sec;
  day.tm_isdst = -1;
  const int w = LocalOf(start).tm_wday;
  const Time c = static_cast<Time>(std::mktime(&day));
  const Time d = other.stop - other.start;
  const Time oneDay = 86400;
  if ((other.daysMask & WeekdayBit(w)) && start < c + d && stop > c) return true;
  if ((other.daysMask & WeekdayBit((w + 6) % 7)) && start < c + d - oneDay && stop > c - oneDay) return true;
  if ((other.daysMask & WeekdayBit((w + 1) % 7)) && start < c + d + oneDay && stop > c + oneDay) return true;
  return false;
}

CKeywordReservation::CKeywordReservation(CKeywordRule& rule, std::string title_, std::string genre_, Time start_,
                                         Time stop_, std::uint32_t channelWord_, std::uint32_t server_,
                                         std::uint64_t programmeKey_, std::uint32_t id_, Time now)
    : CReservation(std::move(title_), std::move(genre_), start_, stop_, 0, 1, channelWord_, server_, 1,
                   rule.GetTuner(), 0, RK_Keyword, id_, now),
      programmeKey(programmeKey_),
      rule_(rule) {
  rule_.Attach(this);
}

CKeywordReservation::~CKeywordReservation() { rule_.Detach(this); }

bool HasPriorityOver(const CReservation& a, const CReservation& b) {
  if (a.kind != b.kind) return a.kind > b.kind;
  if (a.kind == RK_Keyword && a.Rule() && b.Rule()) {
    const std::uint32_t ra = a.Rule()->GetIndex(), rb = b.Rule()->GetIndex();
    if (ra != rb) return ra < rb;
  }
  if (a.start != b.start) return a.start < b.start;
  const auto ka = static_cast<std::int64_t>(a.GetChannelKey()), kb = static_cast<std::int64_t>(b.GetChannelKey());
  if (ka != kb) return ka < kb;
  return !(a.stop < b.stop);
}

bool StartsBefore(const CReservation& a, const CReservation& b) {
  if (a.start != b.start) return a.start < b.start;
  return HasPriorityOver(a, b);
}

}  // namespace quillon
