// A small text description of EPG files, for the developer tools (epgmake writes files
// from it, epgdump prints files in it), the tests, the benchmark and the demo's guide data.
//
// One keyword per line, UTF-8; '#' starts a comment line. Texts are the rest of the line,
// with \t for TAB, \\ for a backslash and \xHH for any byte of the CP932 result.
//   encoding 0|1                    body encoding (0 plain, 1 scrambled and compressed)
//   stamp YYYY-MM-DD hh:mm          container time stamp
//   serial N                        the container's number field
//   station N                       station code
//   name TEXT                       station name (at most 20 CP932 bytes)
//   day YYYY-MM-DD                  programme day
//   edit YYYY-MM-DD hh:mm           edit time of the guide data
//   number N                        the body header's number field
//   program hh:mm:ss hh:mm:ss ID1 ID2 GC S E TEXT   a programme (.EPT); S and E the flags
//   ext ID TEXT                     a long text (.EP1)
//   third TEXT                      one line of the .EP2 body
//   genre XY TEXT                   a line of KC000001.KCT
//   table TCT|MTT TEXT              one line of ZZZZZZZZ.TCT or MA000001.MTT
#pragma once

#include "common/epg_file.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ruvur {

struct EpgDescription {
  int encoding = 1;
  SYSTEMTIME stamp{};
  USHORT serial = 0;
  EpgBodyHeader header{};  // station, name (CP932), day, edit, number
  std::vector<EpgProgramRecord> programs;
  std::vector<std::pair<ULONGLONG, std::string>> ext;  // CP932 texts
  std::string third;                                    // .EP2 body
  std::vector<GenreTableEntry> genres;
  std::string tct, mtt;
};

// False with a message naming the line on a bad line.
bool ParseEpgDescription(std::string_view text, EpgDescription& desc, std::string& error);

// Writes the files the description holds into folder: .EPT always, .EP1 when it has long
// texts, .EP2 when it has a third body, the tables when they have lines. Returns the
// names written, or an empty list with error set.
std::vector<std::string> WriteEpgDescriptionFiles(const EpgDescription& desc, const std::string& folder,
                                                  const EpgScrambleKey& key, std::string& error);

// Prints one file in the description's syntax (header lines as comments where they have
// no keyword). False with error set when the file does not unpack.
bool DumpEpgFile(const std::string& name, ByteSpan file, const EpgScrambleKey& key, std::string& out,
                 std::string& error);

// CP932 text to the description's escaped UTF-8 and back. A field (a genre code or pair)
// has its spaces escaped too, since a space ends it.
std::string EscapeEpgText(std::string_view cp932, bool field = false);
bool UnescapeEpgText(std::string_view text, std::string& cp932);

// A generated guide: for each station and each of `days` days from firstDay, programmes of
// one hour from 05:00 to 29:00 with long texts that name their performers ("<pp" name ";"
// reading "pp>"), plus a genre table whose major genres are the letters B to L of the
// guide's genre filter; written encoded. A station's name in the file headers is its entry
// in names (UTF-8, cut to the header's 20 CP932 bytes), else "ST" and the four-digit code.
// The genres, titles and performers of an hour, for readers that check the data:
struct SampleProgramme {
  const char* title;      // UTF-8, with the TAB marks as written
  const char* genre;      // the two-letter code
  const char* performer;  // UTF-8
  const char* reading;    // UTF-8
};
// The programme of a station's hour (5 .. 28) on day d (0 = firstDay).
const SampleProgramme& SampleProgrammeAt(USHORT station, int day, int hour);
bool WriteSampleGuide(const std::string& folder, const SYSTEMTIME& firstDay, int days,
                      const std::vector<USHORT>& stations, const EpgScrambleKey& key, std::string& error,
                      const std::map<USHORT, std::string>* names = nullptr);

}  // namespace ruvur
