#include "servers/mrlmedia/didl.h"

#include "platform/win/ascii.h"

#include <cstdio>

namespace mrl {

namespace {

struct PropertyName {
  const char* name;
  std::uint32_t bits;
};

// The names a Filter may use, with the properties each selects.
const PropertyName kFilterNames[] = {
    {"dc:title", kFilterTitle},
    {"dc:creator", kFilterCreator},
    {"@childcount", kFilterChildCount},
    {"container@childcount", kFilterChildCount},
    {"@searchable", kFilterSearchable},
    {"container@searchable", kFilterSearchable},
    {"dc:description", kFilterDescription},
    {"upnp:album", kFilterAlbum},
    {"upnp:genre", kFilterGenre},
    {"upnp:longdescription", kFilterLongDescription},
    {"upnp:channelname", kFilterChannelName},
    {"upnp:channelnr", kFilterChannelNr},
    {"upnp:scheduledstarttime", kFilterScheduledStart},
    {"upnp:scheduledendtime", kFilterScheduledEnd},
    {"res", kFilterRes},
    {"res@resolution", kFilterRes | kFilterResResolution},
    {"res@duration", kFilterRes | kFilterResDuration},
    {"res@bitrate", kFilterRes | kFilterResBitrate},
    {"res@colordepth", kFilterRes | kFilterResColorDepth},
    {"res@size", kFilterRes | kFilterResSize},
    {"res@bitspersample", kFilterRes | kFilterResBitsPerSample},
    {"res@samplefrequency", kFilterRes | kFilterResSampleFrequency},
    {"res@nraudiochannels", kFilterRes | kFilterResNrAudioChannels},
    {"res@protection", kFilterRes | kFilterResProtection},
};

const char* const kTextOrder[] = {"dc:title",
                                  "dc:creator",
                                  "@childCount",
                                  "@searchable",
                                  "dc:description",
                                  "upnp:album",
                                  "upnp:genre",
                                  "upnp:longDescription",
                                  "upnp:channelName",
                                  "upnp:channelNr",
                                  "upnp:scheduledStartTime",
                                  "upnp:scheduledEndTime",
                                  "res",
                                  "res@resolution",
                                  "res@duration",
                                  "res@bitrate",
                                  "res@colorDepth",
                                  "res@size",
                                  "res@bitsPerSample",
                                  "res@sampleFrequency",
                                  "res@nrAudioChannels",
                                  "res@protection"};

// Escapes the markup of the DIDL text for the Result element.
std::string Outer(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::string XmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

std::uint32_t ParseFilter(std::string_view filter) {
  std::uint32_t set = 0;
  while (!filter.empty()) {
    const std::size_t comma = filter.find(',');
    std::string_view item = filter.substr(0, comma);
    filter = comma == std::string_view::npos ? std::string_view() : filter.substr(comma + 1);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (item.find('*') != std::string_view::npos) return kFilterAll;
    const std::string lower = pel::AsciiLower(item);
    const PropertyName* best = nullptr;
    std::size_t bestLength = 0;
    for (const auto& p : kFilterNames) {
      const std::string_view name(p.name);
      if (lower.size() >= name.size() && lower.compare(0, name.size(), name) == 0 && name.size() > bestLength) {
        best = &p;
        bestLength = name.size();
      }
    }
    if (best) set |= best->bits;
  }
  return set;
}

std::string FilterToText(std::uint32_t set) {
  std::string text;
  for (std::size_t i = 0; i < std::size(kTextOrder); ++i) {
    if (!(set & (1u << i))) continue;
    if (!text.empty()) text += ',';
    text += kTextOrder[i];
  }
  return text;
}

std::uint32_t SortSearchFields() {
  return kFilterTitle | kFilterCreator | kFilterAlbum | kFilterGenre | kFilterRes | kFilterResResolution |
         kFilterResDuration | kFilterResBitrate | kFilterResColorDepth | kFilterResSize;
}

std::string ClassName(std::uint16_t code) {
  static const char* const kMajor[] = {"",           "album",     "genre",        "person",
                                       "playlistContainer", "storageFolder", "storageSystem", "storageVolume",
                                       "audioItem",  "imageItem", "playlistItem", "textItem",
                                       "videoItem"};
  static const char* const kMinor[] = {"",           "musicAlbum",     "photoAlbum",  "movieGenre", "musicGenre",
                                       "musicArtist", "audioBook",     "audioBroadcast", "musicTrack", "photo",
                                       "movie",      "musicVideoClip", "videoBroadcast"};
  const int type = code >> 14, major = (code >> 10) & 0xF, minor = (code >> 6) & 0xF;
  if ((type != 1 && type != 2) || major > 12 || minor > 12) return {};
  std::string name = type == 1 ? "object.container" : "object.item";
  if (major) name += std::string(".") + kMajor[major];
  if (minor) name += std::string(".") + kMinor[minor];
  return name;
}

std::string DidlOpenEscaped() {
  return Outer(
      "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\">");
}

std::string DidlCloseEscaped() { return Outer("\r\n</DIDL-Lite>"); }

std::string DurationText(int seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", seconds / 3600, (seconds / 60) % 60, seconds % 60);
  return text;
}

int CdsToDidl_GetMediaObjectDidlEscaped(const CdsObject& o, std::uint32_t set, std::string& out) {
  out.clear();
  const int type = o.mediaClass >> 14, major = (o.mediaClass >> 10) & 0xF, minor = (o.mediaClass >> 6) & 0xF;
  if (o.id.empty()) return -8;
  if (o.parentID.empty()) return -9;
  if (o.title.empty()) return -7;
  if (type != 1 && type != 2) return -2;
  if (major > 12) return -3;
  if (minor > 12) return -4;
  const bool container = type == 1;
  if (container && !o.refID.empty()) return -6;

  std::string d;  // the DIDL text with its values escaped once
  d += container ? "\r\n<container" : "\r\n<item";
  d += " id=\"" + XmlEscape(o.id) + "\" parentID=\"" + XmlEscape(o.parentID) + "\" restricted=\"" +
       (o.restricted ? "1" : "0") + "\"";
  if (container) {
    if (set & kFilterSearchable) d += std::string(" searchable=\"") + (o.searchable ? "1" : "0") + "\"";
    if (set & kFilterChildCount) d += " childCount=\"" + std::to_string(o.childCount) + "\"";
  } else if (!o.refID.empty()) {
    d += " refID=\"" + XmlEscape(o.refID) + "\"";
  }
  d += ">";
  d += "\r\n<dc:title>" + XmlEscape(o.title) + "</dc:title>";
  d += "\r\n<upnp:class>" + ClassName(o.mediaClass) + "</upnp:class>";
  auto element = [&](const std::optional<std::string>& value, std::uint32_t bit, const char* name) {
    if (value && (set & bit)) d += std::string("\r\n<") + name + ">" + XmlEscape(*value) + "</" + name + ">";
  };
  element(o.creator, kFilterCreator, "dc:creator");
  element(o.description, kFilterDescription, "dc:description");
  element(o.genre, kFilterGenre, "upnp:genre");
  element(o.album, kFilterAlbum, "upnp:album");
  element(o.longDescription, kFilterLongDescription, "upnp:longDescription");
  element(o.channelName, kFilterChannelName, "upnp:channelName");
  element(o.channelNr, kFilterChannelNr, "upnp:channelNr");
  element(o.scheduledStartTime, kFilterScheduledStart, "upnp:scheduledStartTime");
  element(o.scheduledEndTime, kFilterScheduledEnd, "upnp:scheduledEndTime");
  if (set & kFilterRes) {
    for (const CdsResource& r : o.resources) {
      d += "\r\n<res protocolInfo=\"" + XmlEscape(r.protocolInfo) + "\"";
      auto number = [&](int value, std::uint32_t bit, const char* name) {
        if (value >= 0 && (set & bit)) d += std::string(" ") + name + "=\"" + std::to_string(value) + "\"";
      };
      if (r.bitrate >= 0 && (set & kFilterResBitrate)) d += " bitrate=\"" + std::to_string(r.bitrate / 8) + "\"";
      number(r.bitsPerSample, kFilterResBitsPerSample, "bitsPerSample");
      number(r.colorDepth, kFilterResColorDepth, "colorDepth");
      if (r.durationSeconds >= 0 && (set & kFilterResDuration)) d += " duration=\"" + DurationText(r.durationSeconds) + "\"";
      number(r.nrAudioChannels, kFilterResNrAudioChannels, "nrAudioChannels");
      if (r.protection && (set & kFilterResProtection)) d += " protection=\"" + XmlEscape(*r.protection) + "\"";
      if (r.resolutionX >= 0 && r.resolutionY >= 0 && (set & kFilterResResolution))
        d += " resolution=\"" + std::to_string(r.resolutionX) + "x" + std::to_string(r.resolutionY) + "\"";
      number(r.sampleFrequency, kFilterResSampleFrequency, "sampleFrequency");
      number(r.size, kFilterResSize, "size");  // not a registry value: an attribute of the listing
      d += ">" + XmlEscape(r.uri) + "</res>";
    }
  }
  d += container ? "\r\n</container>" : "\r\n</item>";
  out = Outer(d);
  return 0;
}

}  // namespace mrl
