// The objects of a content-directory listing and the request that asks for them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mrl {

class CHttpConnection;

struct CdsResource {
  std::string uri, protocolInfo;
  int resolutionX = -1, resolutionY = -1, durationSeconds = -1, bitrate = -1, colorDepth = -1, size = -1,
      bitsPerSample = -1, sampleFrequency = -1, nrAudioChannels = -1;  // -1: absent
  std::optional<std::string> protection;
};

// Class codes: bits 14-15 type (1 container, 2 item), 10-13 major, 6-9 first minor.
inline constexpr std::uint16_t kClassItem = 0x8000;
inline constexpr std::uint16_t kClassAudioItem = 0xA000;
inline constexpr std::uint16_t kClassImageItem = 0xA400;
inline constexpr std::uint16_t kClassVideoItem = 0xB000;
inline constexpr std::uint16_t kClassPlaylistContainer = 0x5000;
inline constexpr std::uint16_t kClassStorageFolder = 0x5400;

struct CdsObject {
  std::string id, parentID, refID, title;
  std::optional<std::string> creator, album, genre, description, longDescription, channelName, channelNr,
      scheduledStartTime, scheduledEndTime;
  std::uint16_t mediaClass = kClassItem;
  int childCount = 0;
  bool restricted = false, searchable = false;
  std::vector<CdsResource> resources;
};

enum class CdsQueryKind { BrowseMetadata = 0, BrowseDirectChildren = 1, Search = 2 };

struct CdsQuery {
  CdsQueryKind kind = CdsQueryKind::BrowseDirectChildren;
  std::shared_ptr<CHttpConnection> connection;  // held while the request is answered
  int pathKind = 0;
  std::string pathText;
  std::string objectId;  // ObjectID or ContainerID
  std::string filter, sortCriteria, searchCriteria;
  std::uint32_t startingIndex = 0, requestedCount = 0;
  std::vector<std::string> addresses;  // the server's addresses, the one the request came to first
  int port = 0;                        // the web server's
};

}  // namespace mrl
