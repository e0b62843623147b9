#include "engine/recorder/record_format_select.h"

#include "foundation/content/content_record.h"
#include "foundation/log/log.h"
#include "interface/capture_device.h"

#include <new>

namespace {

RecordFormatFactory& FactorySlot() {
  static RecordFormatFactory factory = nullptr;
  return factory;
}

}  // namespace

void SetRecordFormatFactory(RecordFormatFactory factory) { FactorySlot() = factory; }
RecordFormatFactory GetRecordFormatFactory() { return FactorySlot() ? FactorySlot() : &CreateRecordFormat; }

HRESULT SelectRecordFormat(CContentRecord& record, ICaptureDevice* device, const RecordRequest& request,
                           const std::string& presetDevice) {
  record.recordStart = COleDateTime();
  record.recordStart.SetStatus(COleDateTime::null);
  record.fileStart = COleDateTime();
  record.fileStart.SetStatus(COleDateTime::null);
  record.totalDuration = COleDateTimeSpan();
  record.fileIndex = 0;

  record.request = request;
  if (record.request.station.inputKind == static_cast<std::int32_t>(Input_FM) && record.request.quality != kQualityRecordCurrent)
    record.request.quality = kQualityRadioPreset;
  record.format.reset();

  const std::string model = device ? device->GetBoardName() : std::string();
  CRecordSettings* settings = new (std::nothrow) CRecordSettings(presetDevice, record.request.quality);
  std::unique_ptr<CRecordFormat> format;
  if (settings) {
    IRecordFormat* made = nullptr;
    if (RecordFormatFactory factory = GetRecordFormatFactory()) {
      made = factory(settings, model);
    } else {
      delete settings;
    }
    if (auto* base = dynamic_cast<CRecordFormat*>(made)) {
      format.reset(base);
    } else {
      delete made;
    }
  }
  if (!format) format = std::make_unique<CRecordFormatNone>();
  record.format = std::move(format);
  if (!record.format->settings) {
    Utlo::Log::LogPrintf(0x20000000, 10000434, "no recording format for quality %d on \"%s\"",
                         static_cast<int>(record.request.quality), model.c_str());
    return E_OUTOFMEMORY;
  }
  record.SelectFolder();
  return S_OK;
}

void SplitGenre(const std::string& text, std::string& genre, std::string& subGenre) {
  const size_t at = text.find("::");
  if (at == std::string::npos) {
    genre = text;
    subGenre.clear();
  } else {
    genre = text.substr(0, at);
    subGenre = text.substr(at + 2);
  }
}

DWORD AutomationLanguage(DWORD language) {
  switch (language) {
    case 1: return 2;
    case 2: return 3;
    case 3: return 4;
    default: return 2;
  }
}

RecordRequest MakeAutomationRequest(const std::string& title, const std::string& genre, std::int32_t quality,
                                    DWORD language, const COleDateTime& start, const COleDateTime& stop,
                                    const std::string& leaveCondition, const CStationRecord& station) {
  RecordRequest r;
  r.title = title;
  SplitGenre(genre, r.genre, r.subGenre);
  r.quality = quality;
  r.tvLanguage = AutomationLanguage(language);
  r.start = start;
  r.stop = stop;
  r.leaveCondition = leaveCondition;
  r.station = station;
  return r;
}
