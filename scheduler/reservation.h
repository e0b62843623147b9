// A reservation: one wish to record (or only to hold) a channel on a tuner between a
// start and a stop time, once or on chosen weekdays; its identity, its next repetition,
// and the rules that order competing reservations.
//
// Texts are UTF-8 in memory; times are seconds since 1970-01-01 00:00 UTC, and all
// calendar work on them is local time (the zone TZ names).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillon {

using Time = std::int64_t;

enum ReservationKind : std::int32_t {
  RK_Keyword = 1,
  RK_ManualLow = 2,
  RK_Manual = 3,
  RK_ManualHigh = 4,
};

enum ReservationState : std::int32_t {
  RS_Waiting = 0,
  RS_Prepared = 1,
  RS_Recording = 3,
  RS_Finished = 4,
};

// The genre a reservation gets when none is given.
inline constexpr const char* kUnsetGenre = "未設定::未設定";

class CKeywordReservation;

// A keyword rule ("おまかせ"): the conditions on weekday, time band, genre and keywords
// that the search over the programme guide tests, the recording settings of what it
// finds, and the keyword reservations that carry it (the list does not own them; each
// reservation adds and takes off itself). The rule set (keyword_rules.h) keeps ten.
//
// Keywords are kept in their normalised form: full-width upper case, blanks trimmed.
class CKeywordRule {
 public:
  explicit CKeywordRule(std::uint32_t index);
  virtual ~CKeywordRule() = default;

  virtual std::uint32_t GetIndex() const { return index_; }
  virtual const std::string& GetTitle() const { return title_; }
  virtual std::int32_t GetQuality() const { return quality_; }
  virtual std::int32_t GetSound() const { return sound_; }
  virtual std::int32_t GetTuner() const { return tuner_; }
  virtual bool IsEnabled() const { return enabled_; }
  // Takes off the first entry of the results that names r.
  virtual void RemoveResult(CKeywordReservation* r) { Detach(r); }

  void SetIndex(std::uint32_t index) { index_ = index; }
  // At most 64 CP932 bytes, in the form the rule file can hold (see HoldableInCp932).
  void SetTitle(std::string_view title);
  void SetTuner(std::int32_t tuner) { tuner_ = tuner; }
  void SetQuality(std::int32_t quality) { quality_ = quality; }
  void SetSound(std::int32_t sound) { sound_ = sound; }
  void SetEnabled(bool enabled) { enabled_ = enabled; }

  // Genre letter then sub-genre letter; '*' in either place means any.
  const std::string& KeyCode() const { return keyCode_; }
  void SetKeyCode(std::string code);
  // Keyword i (0-4), stored normalised; another i is ignored.
  const std::string& Keyword(int i) const { return keywords_[static_cast<std::size_t>(i < 0 || i > 4 ? 0 : i)]; }
  void SetKeyword(int i, std::string_view text);
  const std::string& ExceptionKeyword() const { return exception_; }
  void SetExceptionKeyword(std::string_view text);
  // Weekdays: bit 0 Monday ... bit 6 Sunday.
  std::uint16_t DayOfWeek() const { return dayOfWeek_; }
  void SetDayOfWeek(std::uint16_t days) { dayOfWeek_ = days; }
  // 1: every keyword given must occur; 0: one of them suffices.
  std::int32_t Operation() const { return operation_; }
  void SetOperation(std::int32_t op) { operation_ = op; }
  // 0 any, 1 morning, 2 daytime, 3 evening, 4 late night (any other value: any).
  std::int32_t TimeZone() const { return timeZone_; }
  void SetTimeZone(std::int32_t band) { timeZone_ = band; }

  // A genre condition or a keyword; the exception keyword alone is none.
  bool HasCriteria() const;
  bool MatchesGenre(const char* code) const;
  // Hours as the programme files count them (24-29 after midnight).
  bool MatchesTimeZone(int startHour, int endHour, int endMinute, int endSecond) const;
  // mapped: the programme's cleaned text in full-width upper case; longText its
  // description (UTF-8 both).
  bool MatchesKeywords(std::string_view mapped, std::string_view longText) const;

  // The reservations this rule made that are alive.
  const std::vector<CKeywordReservation*>& Reservations() const { return reservations_; }
  void Attach(CKeywordReservation* r) { reservations_.push_back(r); }
  void AddResult(CKeywordReservation* r) { Attach(r); }
  void Detach(CKeywordReservation* r);

 private:
  std::uint32_t index_;
  std::string title_;
  std::int32_t tuner_ = -1;  // negative: the scheduler chooses
  std::int32_t quality_ = 0;
  std::int32_t sound_ = 1;
  bool enabled_ = false;
  std::string keyCode_ = "**";
  std::string keywords_[5];
  std::string exception_;
  std::uint16_t dayOfWeek_ = 127;
  std::int32_t operation_ = 1;
  std::int32_t timeZone_ = 0;
  std::vector<CKeywordReservation*> reservations_;
};

// The normalised form of a keyword: at most 64 CP932 bytes of the text, mapped to
// full-width upper case, blanks (the full-width space too) trimmed at both ends.
std::string NormaliseKeyword(std::string_view text);

// A UTF-8 text in the form the CP932 files (the tables, searchkey.ini) hold, so that what
// is kept in memory is what a restart reads back: a character CP932 cannot hold becomes
// its compatibility decomposition without accents where CP932 holds that ("é" becomes
// "e", "①" stays), otherwise '?'; bytes that are not UTF-8 become '?'. *replaced tells
// whether anything was replaced.
std::string HoldableInCp932(std::string_view utf8, bool* replaced = nullptr);

// The number of keyword rules a table line can name.
inline constexpr std::uint32_t kKeywordRuleCount = 10;

// A new reservation id from the current time (see CReservation); the process remembers
// the last id handed out.
std::uint32_t MakeReservationId(Time now);
// Forgets the last id (for tests of the id sequence).
void ResetReservationIds();

class CReservation {
 public:
  // id 0 makes a new id from now. An empty genre becomes kUnsetGenre.
  CReservation(std::string title, std::string genre, Time start, Time stop, std::uint32_t daysMask,
               std::int32_t quality, std::uint32_t channelWord, std::uint32_t server, std::int32_t sound,
               std::int32_t tuner, std::int32_t extend, std::int32_t kind, std::uint32_t id, Time now);
  virtual ~CReservation() = default;
  CReservation(const CReservation&) = delete;
  CReservation& operator=(const CReservation&) = delete;

  virtual const std::string& GetGenre() const { return genre; }
  virtual std::int32_t GetQuality() const { return quality; }
  virtual std::int32_t GetSound() const { return sound; }
  std::uint64_t GetChannelKey() const { return (static_cast<std::uint64_t>(server) << 32) | channelWord; }
  // The keyword rule that made it, null for a manual reservation.
  virtual CKeywordRule* Rule() const { return nullptr; }

  bool HasStarted(Time now) const { return now >= start; }
  bool EndsBefore(Time t) const { return stop < t; }
  bool IsKeyword() const { return kind == RK_Keyword; }

  // The next repetition (a new reservation with a new id), or null when daysMask is 0.
  std::shared_ptr<CReservation> NextOccurrence(Time now) const;
  // Whether other is in the way of this reservation (anyTuner: on any tuner).
  bool Overlaps(const CReservation& other, bool anyTuner) const;

  std::string title;
  std::string genre;
  Time start;
  Time stop;
  std::uint32_t daysMask;
  std::int32_t quality;
  std::uint32_t channelWord;
  std::uint32_t server;
  std::int32_t sound;
  std::int32_t tuner;
  std::int32_t extend;
  std::int32_t kind;
  std::int32_t state = RS_Waiting;
  std::uint32_t id;
};

class CKeywordReservation final : public CReservation {
 public:
  CKeywordReservation(CKeywordRule& rule, std::string title, std::string genre, Time start, Time stop,
                      std::uint32_t channelWord, std::uint32_t server, std::uint64_t programmeKey,
                      std::uint32_t id, Time now);
  ~CKeywordReservation() override;

  std::int32_t GetQuality() const override { return rule_.GetQuality(); }
  std::int32_t GetSound() const override { return rule_.GetSound(); }
  CKeywordRule* Rule() const override { return &rule_; }

  std::uint64_t programmeKey;

 private:
  CKeywordRule& rule_;
};

using ReservationPtr = std::shared_ptr<CReservation>;

// True when a goes before b when they compete (kind, rule, start, channel key, stop).
bool HasPriorityOver(const CReservation& a, const CReservation& b);
// The order of the waiting list: by start, then by priority.
bool StartsBefore(const CReservation& a, const CReservation& b);

// The mask bit of a C weekday (0 Sunday .. 6 Saturday): Monday bit 0 .. Sunday bit 6.
inline std::uint32_t WeekdayBit(int cWeekday) { return 1u << ((cWeekday + 6) % 7); }

}  // namespace quillon
