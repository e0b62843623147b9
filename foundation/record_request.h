// The recording request: what to record, how to label it, in which quality and for
// which time span. The recorder copies it into its recording context.
#pragma once

#include "foundation/station_record.h"
#include "platform/win/types.h"
#include "platform/win/win_time.h"

#include <cstdint>
#include <string>

// Input kinds of a request's station (the high word of a channel word).
enum INPUT_TYPE : DWORD {
  Input_Unknown = 0,
  Input_Preset = 1,
  Input_Antenna = 2,
  Input_Cable = 3,
  Input_Video = 4,
  Input_SVideo = 5,
  Input_FM = 6,
};

// Quality codes with a meaning of their own.
inline constexpr std::int32_t kQualityRecordCurrent =
    7;  // record what is on; play it back while recording
inline constexpr std::int32_t kQualityRadio = 8;

struct RecordRequest {
  DWORD contentId = 0;  // 0 until the content is registered
  CStationRecord station;
  std::string title;
  std::string genre;
  std::string subGenre;
  std::string leaveCondition;
  DWORD tvLanguage = 0;      // 0 none, 1 normal, 2 main, 3 sub, 4 main and sub
  std::int32_t format = 0;   // 2, 3 or 4: the sound mode asked for, plus one
  std::int32_t quality = 0;  // recording preset index (7 and 8 see above)
  COleDateTime start;        // 0.0 when not given (a recording started by hand)
  COleDateTime stop;         // 0.0 when not given

  // Every field back to 0 / empty; start and stop 0.0 with status valid.
  void Clear() { *this = RecordRequest(); }
  bool HasStart() const { return static_cast<DATE>(start) != 0.0; }
  bool HasStop() const { return static_cast<DATE>(stop) != 0.0; }
};
