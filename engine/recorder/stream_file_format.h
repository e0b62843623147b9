// The recording format of a card whose own encoder makes the program stream: the card's
// stream pin goes straight into a File Writer that writes "<base path>.MPG". The recorder
// records with the formats library's CreateRecordFormat; this format is a factory that a
// caller can set instead (SetRecordFormatFactory) for a card whose stream needs nothing
// else; every other codec name then makes CRecordFormatNone.
#pragma once

#include "engine/recorder/record_format_select.h"
#include "platform/com/unknown.h"
#include "platform/dshow/streaming_interfaces.h"

class CStreamFileFormat : public CRecordFormat {
 public:
  explicit CStreamFileFormat(CRecordSettings* settings) : CRecordFormat(settings) {}
  ~CStreamFileFormat() override;
  HRESULT Build(ICaptureDevice* device, const char* basePath) override;
  void Teardown(ICaptureDevice* device) override;
  const char* GetExtension() override { return "MPG"; }
  bool IsMPEG2ProgramStream() override { return settings && settings->IsMPEG2ProgramStream(); }

 private:
  CComPtr<IBaseFilter> writer_;
};

// "HWMPEG2 Video" and "HWMPEG1 Video": CStreamFileFormat; anything else CRecordFormatNone
// without settings (the settings destroyed).
IRecordFormat* CreateStreamRecordFormat(CRecordSettings* settings, const std::string& modelName);
