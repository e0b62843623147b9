// Registration of a recording as a content: title, genre and texts from the programme
// guide or the defaults, genre names resolved to numbers, the content_data row inserted.
#include "foundation/content/content_record.h"

#include "common/epg_store.h"
#include "common/epg_text.h"
#include "foundation/content/content_host.h"
#include "foundation/content/content_tables.h"

#include <cstdio>
#include <vector>

namespace {

const char kNotSet[] = "\xE6\x9C\xAA\xE8\xA8\xAD\xE5\xAE\x9A";  // 未設定
// "%Y年%m月%d日%H時%M分%S秒 "
const char kTitleTimePattern[] =
    "%Y\xE5\xB9\xB4%m\xE6\x9C\x88%d\xE6\x97\xA5%H\xE6\x99\x82%M\xE5\x88\x86%S\xE7\xA7\x92 ";

DWORD VoiceMultiple(std::int32_t format) {
  switch (format) {
    case 3:
      return 2;
    case 4:
      return 3;
    default:
      return 1;
  }
}

}  // namespace

void CContentRecord::RegisterContent(const RecordRequest& source) {
  std::string genre = source.genre, subGenre = source.subGenre, title = source.title;
  std::string shortText, longText, persons;

  const USHORT ruvur = static_cast<USHORT>(source.station.ruvur_channel_code);
  if (ruvur != 0) {
    DATE from =
        source.HasStart()
            ? static_cast<DATE>(source.start)
            : static_cast<DATE>(COleDateTime::GetCurrentTime() + COleDateTimeSpan(0, 0, 1, 0));
    const DATE to = static_cast<DATE>(source.stop);
    ruvur::CProgramInfo info;
    ruvur::GetEPGStore()->FindProgramInfoAt(ruvur, info, &from, &to);
    if (static_cast<DATE>(info.start) != 0.0 && static_cast<DATE>(info.end) != 0.0) {
      char code[2] = {0, 0};
      for (std::size_t i = 0; i < 2 && i < info.genreCode.size(); ++i) code[i] = info.genreCode[i];
      ruvur::LookupGenreNames(code, genre, subGenre);
      shortText = info.GetText();
      longText = info.GetExtText();
      if (!shortText.empty()) {
        std::string cleaned = ruvur::CleanEpgText(info.text);
        std::string shortTitle;
        ruvur::ExtractShortTitle(ruvur::ExpandEpgMarks(cleaned), shortTitle);
        title = ruvur::EpgTextToUtf8(shortTitle);
        std::vector<std::string> names;
        ruvur::ExtractPersonNames(info.text, names);
        for (const auto& name : names) {
          if (!persons.empty()) persons += '\t';
          persons += ruvur::EpgTextToUtf8(name);
        }
      }
    }
  }

  if (title.empty()) {
    std::string label = source.station.station_name;
    if (label.empty()) label = source.station.iepg_station_name;
    if (label.empty()) label = std::to_string(source.station.preset_number) + "CH";
    title = COleDateTime::GetCurrentTime().Format(kTitleTimePattern) + label;
  }
  if (source.station.inputKind == Input_FM) {
    genre = "FM";
    subGenre = kNotSet;
  }
  if (genre.empty()) genre = kNotSet;
  if (subGenre.empty()) subGenre = kNotSet;
  request.title = title;
  request.genre = genre;
  request.subGenre = subGenre;

  CDBConnection connection;
  CGenreRow genreRow;
  const DWORD genreNo = SUCCEEDED(genreRow.LookupOrAdd(connection, genre)) ? genreRow.genre_no : 0;
  CSubGenreRow subGenreRow;
  const DWORD subgenreNo = SUCCEEDED(subGenreRow.LookupOrAdd(connection, subGenre, genreNo))
                               ? subGenreRow.subgenre_no
                               : 0;
  const DWORD importForm = !source.HasStart()              ? kImportByHand
                           : source.leaveCondition.empty() ? kImportScheduled
                                                           : kImportScheduledWithLeave;
  ContentDataTable content;
  DWORD contentId = 0;
  content.Insert(connection, title, source.station.station_code, genreNo, subgenreNo,
                 VoiceMultiple(source.format), ContentDeviceNumber(), shortText, longText,
                 COleDateTime::GetCurrentTime(), importForm, persons, source.leaveCondition,
                 &contentId);
  request.contentId = contentId;
}
