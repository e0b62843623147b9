// The format factory: the recording format of a preset on a card model. The preset's
// formatType is compared exactly, the model name tested for a substring (case-sensitive):
//   "Windows Media Video 9", "8", "7"  CRecordFormatWMV
//   "AVI", "HWMPEG4 Video", "その他"   CRecordFormatAVI
//   "HWDivX"                       CRecordFormatDivX
//   "H264"                         CRecordFormatMP4
//   "MPEG2 Video", "MPEG1 Video"   CRecordFormatMPEG
//   "HWMPEG2 Video"                1500TV or miniHW: CRecordFormat1500TV; 1000TV: CRecordFormat1000TV;
//                                  1700TV: CRecordFormat1700TV; M775: CRecordFormatM775;
//                                  others: CRecordFormatHWStream
//   "HWMPEG1 Video"                1700TV: CRecordFormat1700TV; others: CRecordFormatHWStream
//   any other name                 a format without settings (they are destroyed) whose Build
//                                  answers E_UNEXPECTED, extension ""
// The format owns the
// record from then on; null (and the record destroyed) when it cannot be made.
#pragma once

#include "interface/record_format.h"

#include <memory>
#include <string>

// The format used for a codec name no format knows.
class CRecordFormatUnknown : public CRecordFormat {
 public:
  explicit CRecordFormatUnknown(CRecordSettings* settings = nullptr) : CRecordFormat(settings) {}
  HRESULT Build(ICaptureDevice*, const char*) override { return E_UNEXPECTED; }
  void Teardown(ICaptureDevice*) override {}
  const char* GetExtension() override { return ""; }
};

IRecordFormat* CreateRecordFormat(CRecordSettings* settings, const std::string& modelName);
