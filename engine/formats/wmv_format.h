// The Windows Media recording format ("Windows Media Video 9", "8" and "7"): a profile
// made on the spot from the preset (one constant-rate video stream of the codec the name
// asks for, one Windows Media Audio stream of the preset's sample rate, bits, channels and
// bit rate) configures the WM ASF Writer, which the capture graph builder adds under the
// output path's name. A preset without picture size records sound only, into ".WMA".
//
// The Windows Media Video 9 codec of this system writes version 8 (WMV2) streams: a
// version 9 preset asks for WMV3 in its profile and gets a WMV2 file.
#pragma once

#include "interface/record_format.h"
#include "platform/media/wm_profile.h"

#include <string>

// The fixed values of each codec name.
struct WmvCodecRow {
  const char* formatType;
  GUID videoSubtype;
  GUID audioSubtype;
  WMT_VERSION version;
  DWORD bufferWindowMs;
  DWORD secondsPerKeyFrame;
};
// The row of a formatType compared exactly, or null.
const WmvCodecRow* FindWmvCodec(const std::string& formatType);

class CRecordFormatWMV : public CRecordFormat {
 public:
  explicit CRecordFormatWMV(CRecordSettings* settings) : CRecordFormat(settings) {}
  HRESULT Build(ICaptureDevice* device, const char* basePath) override;
  // Removes the writer (named after the output path) and forgets the path.
  void Teardown(ICaptureDevice* device) override;
  const char* GetExtension() override;

  const std::u16string& OutputPath() const { return outputPath; }

  // The profile of the preset, built with the codec information: E_FAIL for an unknown
  // codec name, or when the codec list has no codec of the row's video subtype or no audio
  // format of the preset's rate, bits, channels and bit rate (nothing would be recorded).
  HRESULT BuildProfile(IWMProfile** profile);

 private:
  std::u16string outputPath;
};
