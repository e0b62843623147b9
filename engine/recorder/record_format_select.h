// Choosing the recording format of a request: the preset of the request's quality on the
// card model, the format class the codec name and the model ask for, and the storage
// folder of the first file. Also filling a request from the automation method's
// arguments.
#pragma once

#include "engine/formats/record_format_factory.h"
#include "foundation/record_request.h"
#include "interface/record_format.h"
#include "platform/win/hresult.h"

#include <string>

class CContentRecord;
class ICaptureDevice;

// The format that records nothing: codec names no format knows, and settings that could
// not be made. Build answers E_UNEXPECTED.
using CRecordFormatNone = CRecordFormatUnknown;

// Makes the format object of a preset on a model; it takes the settings. Null (settings
// destroyed) when none can be made.
using RecordFormatFactory = IRecordFormat* (*)(CRecordSettings* settings, const std::string& modelName);
// The factory the recorder uses; without one (null resets) the formats library's
// CreateRecordFormat.
void SetRecordFormatFactory(RecordFormatFactory factory);
RecordFormatFactory GetRecordFormatFactory();

// The quality of the radio preset, which FM requests record with.
inline constexpr std::int32_t kQualityRadioPreset = 8;

// Resets the record, copies the request (FM with a quality other than 7 records with the
// radio preset), replaces the format by the one of the preset of presetDevice on the
// device's board, and chooses the first file's folder. S_OK, or E_OUTOFMEMORY when the
// format holds no settings (unknown codec name, no preset).
HRESULT SelectRecordFormat(CContentRecord& record, ICaptureDevice* device, const RecordRequest& request,
                           const std::string& presetDevice);

// A request from the automation method StartCapture's arguments; the station is the
// channel table's current one (given by the caller).
RecordRequest MakeAutomationRequest(const std::string& title, const std::string& genre, std::int32_t quality,
                                    DWORD language, const COleDateTime& start, const COleDateTime& stop,
                                    const std::string& leaveCondition, const CStationRecord& station);
// "genre::sub" split at the first "::"; without it the whole text is the genre.
void SplitGenre(const std::string& text, std::string& genre, std::string& subGenre);
// dwLanguage 1, 2, 3 give 2, 3, 4; anything else 2.
DWORD AutomationLanguage(DWORD language);
