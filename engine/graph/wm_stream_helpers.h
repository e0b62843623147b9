// Building the streams of a Windows Media profile: the media type of a codec format (with
// the codec's VBR enumeration settings applied first), a video codec format fitted to the
// recording's picture, bit rate and frame rate, and new audio or video streams of a
// profile configured with bit rate, buffer window, media type, quality, key-frame spacing,
// VBR mode and language. No state; the caller's thread.
//
// Media types come back as one malloc block (the structure, then its format bytes, which
// pbFormat points at); whoever receives one frees it once with free. The streams made are
// new streams of the profile, not yet added: the caller adds them (AddStream) and releases
// them. On failure the media-type outputs are null and the stream outputs untouched.
#pragma once

#include "platform/media/wm_profile.h"
#include "platform/win/types.h"

// The VBR mode of a video stream, and the encoding passes each implies.
enum VideoVbrMode : DWORD {
  VbrOff = 0,            // 0 passes
  VbrQualityBased = 1,   // 1 pass, "_VBRQUALITY" = the VBR quality
  VbrConstrained = 2,    // 2 passes, "_RMAX" = peak bit rate, "_BMAX" = peak buffer window unless 0
  VbrUnconstrained = 3,  // 2 passes
};

using LCID = DWORD;

// *copy = a new single-block copy of source. E_POINTER for a null copy.
HRESULT CopyWMMediaType(WM_MEDIA_TYPE** copy, const WM_MEDIA_TYPE* source);
// A codec-information object in *codecInfo: one more reference on one already there, else
// a new one from a profile manager.
HRESULT EnsureCodecInfo(IWMCodecInfo3** codecInfo);
// The stream's language as an RFC 1766 tag of the LCID (E_INVALIDARG for an LCID without one).
HRESULT SetStreamLanguage(IWMStreamConfig* stream, LCID language);
// The media type of one codec format as the codec information gives it; the format's stream
// configuration too when formatStream is given. A null codecInfo makes one for the call.
HRESULT GetCodecFormat(WM_MEDIA_TYPE** mediaType, IWMCodecInfo3* codecInfo, IWMStreamConfig** formatStream,
                       GUID streamType, DWORD codecIndex, DWORD formatIndex);
// The same after "_VBRENABLED" (and with vbr, "_PASSESUSED") was set on the codec; a codec
// that does not know "_VBRENABLED" (NS_E_UNSUPPORTED_PROPERTY) is forgiven while vbr is off.
HRESULT GetCodecFormatVBR(WM_MEDIA_TYPE** mediaType, IWMCodecInfo3* codecInfo, IWMStreamConfig** formatStream,
                          GUID streamType, DWORD codecIndex, DWORD formatIndex, BOOL vbr, DWORD passes);
// Format 0 of a video codec with picture size, bit rate and frame duration
// (frameScale x 10^7 / frameRate, 100 ns) written into its VIDEOINFOHEADER.
HRESULT GetVideoCodecFormat(WM_MEDIA_TYPE** mediaType, IWMCodecInfo3* codecInfo, DWORD codecIndex, DWORD frameScale,
                            DWORD frameRate, LONG width, LONG height, DWORD bitrate, BOOL vbr, DWORD passes);
HRESULT CreateAudioStream(IWMStreamConfig** stream, IWMCodecInfo3* codecInfo, IWMProfile* profile,
                          DWORD bufferWindow, DWORD codecIndex, DWORD formatIndex, BOOL vbr, DWORD passes,
                          LCID language);
HRESULT CreateVideoStream(IWMStreamConfig** stream, IWMCodecInfo3* codecInfo, IWMProfile* profile, DWORD codecIndex,
                          DWORD bitrate, DWORD bufferWindow, LONG width, LONG height, DWORD frameScale,
                          DWORD frameRate, DWORD quality, DWORD secondsPerKeyFrame, BOOL vbr, VideoVbrMode vbrMode,
                          DWORD vbrQuality, DWORD peakBitrate, DWORD peakBufferWindow, LCID language);
