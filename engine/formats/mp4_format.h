// The MP4 recording format ("H264"): the device's pictures through the outside H.264
// encoder and its sound through the AAC encoder into the MP4 multiplexer, written by the
// system file writer into "<base path>.MP4". The encoders run with their own settings;
// the recorder measures the file on disk.
#pragma once

#include "interface/record_format.h"

class CRecordFormatMP4 : public CRecordFormat {
 public:
  explicit CRecordFormatMP4(CRecordSettings* settings) : CRecordFormat(settings) {}
  HRESULT Build(ICaptureDevice* device, const char* basePath) override;
  // The filters stay until the device tears its graph down.
  void Teardown(ICaptureDevice*) override {}
  const char* GetExtension() override { return "MP4"; }
};
