// The creatable classes of the muxlab module and the registration records of its two
// filters, as data. The module (module/muxlab_module.cpp) registers and serves the
// entries whose class is built into it, and only those: a class in the hive that the
// module cannot create would only fail its callers later. The filter records wait for the
// filter mapper, which reads them from here.
#pragma once

#include "muxlab/muxlab_guids.h"

#include <array>
#include <string_view>

namespace muxlab {

// A pin of a filter's registration record: direction and its media types as
// major/subtype names (the media-type identifiers come with the DirectShow layer).
struct PinRecord {
  bool output;
  std::array<std::string_view, 3> types;  // "major/subtype", unused entries empty
};

struct FilterRecord {
  std::u16string_view name;
  DWORD merit;
  std::array<PinRecord, 3> pins;
};

struct ClassEntry {
  std::u16string_view name;
  const GUID* clsid;
  const FilterRecord* filter;  // null for classes without filter registration
  bool built;                  // the module can create it (registered and served)
};

inline constexpr DWORD MERIT_DO_NOT_USE = 0x200000;
inline constexpr DWORD MERIT_NORMAL = 0x600000;

inline constexpr FilterRecord kMultiplexerRecord{
    u"VELMORA MPEG-1/2 Multiplexer",
    MERIT_DO_NOT_USE,
    {PinRecord{false, {"Video/MPEG2_VIDEO", "Video/MPEG1Packet", ""}},
     PinRecord{false, {"Audio/MPEG2_AUDIO", "Audio/MPEG1Packet", ""}},
     PinRecord{true, {"Stream/MPEG2_PROGRAM", "Stream/MPEG1System", ""}}}};

inline constexpr FilterRecord kSplitterRecord{
    u"VELMORA MPEG-1/2 Splitter",
    MERIT_NORMAL + 1,
    {PinRecord{false, {"Stream/MPEG2_PROGRAM", "Stream/MPEG1System", ""}},
     PinRecord{true, {"Video/MPEG2_VIDEO", "Video/MPEG1Payload", ""}},
     PinRecord{true, {"Audio/MPEG2_AUDIO", "Audio/MPEG1Payload", "Audio/MPEG1AudioPayload"}}}};

inline constexpr std::array<ClassEntry, 8> kClassTable{{
    {u"VELMORA MPEG-1/2 Multiplexer", &CLSID_MpegMuxFilter, &kMultiplexerRecord, true},
    {u"VELMORA MPEG-1/2 Multiplexer Props", &CLSID_MpegMuxProp, nullptr, true},
    {u"VELMORA MPEG-1/2 Splitter", &CLSID_MpegSplitterFilter, &kSplitterRecord, true},
    {u"VELMORA muxlab Test", &CLSID_Test, nullptr, true},
    {u"VELMORA muxlab MpegIndexFile", &CLSID_MpegIndexFile, nullptr, true},
    {u"VELMORA muxlab Mpeg2SystemDump", &CLSID_Mpeg2SystemDump, nullptr, true},
    {u"VELMORA muxlab DetectMpegVersion", &CLSID_DetectMpegVersion, nullptr, true},
    {u"VELMORA muxlab AnalyzePackBar_ByteOrder", &CLSID_AnalyzePackBar_ByteOrder, nullptr, true},
}};

// The class-table entry of a class identifier, or null.
constexpr const ClassEntry* FindClass(const GUID& clsid) {
  for (const ClassEntry& e : kClassTable)
    if (*e.clsid == clsid) return &e;
  return nullptr;
}

}  // namespace muxlab
