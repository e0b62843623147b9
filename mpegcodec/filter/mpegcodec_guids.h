// Class identifiers of the mpegcodec module and the subtypes its filters use.
#pragma once

#include "platform/dshow/media_types.h"

namespace mpegcodec {

inline constexpr CLSID CLSID_Mpeg2VideoDecoder = pel::MakeGuid("{E59B1DB2-F45C-4699-A792-24E46AAD2C94}");
inline constexpr CLSID CLSID_Mpeg2DecoderPropertyPage = pel::MakeGuid("{D47123F9-29AF-488E-B7FE-FC8F883787BE}");
inline constexpr CLSID CLSID_Mpeg2AudioConverter = pel::MakeGuid("{17EB30DB-F7D4-478A-AD34-5CD94F3CB85C}");

// The wave-format subtype of WAVE_FORMAT_MPEG.
inline constexpr GUID MEDIASUBTYPE_MpegWave = FourccSubtype(WAVE_FORMAT_MPEG);

}  // namespace mpegcodec
