// The shiftfile in-process module: the File Writer first, the File Source second, both
// registered with merit MERIT_DO_NOT_USE (hosts create them by class identifier).
#include "filters/module/filter_module.h"
#include "filters/shiftfile/file_source_filter.h"
#include "filters/shiftfile/file_writer_filter.h"

#include <array>

namespace {

// Builds constant registration data linked by address: a media type feeds a pin, the pin a filter
// setup, and the setup a factory template handed to the module's exports. Each table must
// therefore outlive the ones pointing at it.
const AMOVIESETUP_MEDIATYPE kAnyType{&GUID_NULL, &GUID_NULL};
// The subtype stays GUID_NULL because it is known only after Load, from the file's first bytes or
// the caller's type.
const AMOVIESETUP_MEDIATYPE kStreamType{&MEDIATYPE_Stream, &GUID_NULL};
const AMOVIESETUP_PIN kWriterPin{u"",         FALSE,   FALSE, FALSE,    FALSE,
                                 &CLSID_NULL, nullptr, 1,     &kAnyType};
// The second flag, TRUE here and FALSE for the writer, marks an output pin.
const AMOVIESETUP_PIN kSourcePin{u"",         FALSE,   TRUE, FALSE,       FALSE,
                                 &CLSID_NULL, nullptr, 1,    &kStreamType};
const AMOVIESETUP_FILTER kWriterSetup{&CLSID_ShiftFileWriter, kShiftFileWriterName,
                                      MERIT_DO_NOT_USE, 1, &kWriterPin};
const AMOVIESETUP_FILTER kSourceSetup{&CLSID_ShiftFileSource, kShiftFileSourceName,
                                      MERIT_DO_NOT_USE, 1, &kSourcePin};
// The null fourth member means no initialisation routine.
const std::array<CFactoryTemplate, 2> kTemplates = {
    CFactoryTemplate{kShiftFileWriterName, &CLSID_ShiftFileWriter,
                     CFileWriterFilter::CreateInstance, nullptr, &kWriterSetup},
    CFactoryTemplate{kShiftFileSourceName, &CLSID_ShiftFileSource,
                     CFileSourceFilter::CreateInstance, nullptr, &kSourceSetup}};

}  // namespace

PEL_FILTER_MODULE_EXPORTS(kTemplates)
