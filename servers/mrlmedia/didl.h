// DIDL-Lite of the listings: the Filter property set, the class names and the serialiser,
// which writes each object already escaped for its place inside the SOAP Result element.
#pragma once

#include "servers/mrlmedia/cds_object.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace mrl {

enum FilterBit : std::uint32_t {
  kFilterTitle = 1u << 0,
  kFilterCreator = 1u << 1,
  kFilterChildCount = 1u << 2,
  kFilterSearchable = 1u << 3,
  kFilterDescription = 1u << 4,
  kFilterAlbum = 1u << 5,
  kFilterGenre = 1u << 6,
  kFilterLongDescription = 1u << 7,
  kFilterChannelName = 1u << 8,
  kFilterChannelNr = 1u << 9,
  kFilterScheduledStart = 1u << 10,
  kFilterScheduledEnd = 1u << 11,
  kFilterRes = 1u << 12,
  kFilterResResolution = 1u << 13,
  kFilterResDuration = 1u << 14,
  kFilterResBitrate = 1u << 15,
  kFilterResColorDepth = 1u << 16,
  kFilterResSize = 1u << 17,
  kFilterResBitsPerSample = 1u << 18,
  kFilterResSampleFrequency = 1u << 19,
  kFilterResNrAudioChannels = 1u << 20,
  kFilterResProtection = 1u << 21,
  kFilterAll = (1u << 22) - 1,
};
inline constexpr std::uint32_t kFilterAnyRes = (kFilterResProtection << 1) - kFilterRes;

std::uint32_t ParseFilter(std::string_view filter);
std::string FilterToText(std::uint32_t set);
// The set of the sort and search capabilities.
std::uint32_t SortSearchFields();

// "object.item.videoItem" and the like; empty for a code that has no name.
std::string ClassName(std::uint16_t code);

// XML escaping of a value (& < > " ').
std::string XmlEscape(std::string_view text);

// The escaped DIDL-Lite opening and closing of a whole answer.
std::string DidlOpenEscaped();
std::string DidlCloseEscaped();

// Serialises one object (escaped): 0 with the text, or the negative reason it was refused
// (-2 class type, -3 major, -4 minor, -6 container with refID, -7 title, -8 id, -9 parentID).
int CdsToDidl_GetMediaObjectDidlEscaped(const CdsObject& object, std::uint32_t set, std::string& out);

// "hh:mm:ss" with whole hours.
std::string DurationText(int seconds);

}  // namespace mrl
