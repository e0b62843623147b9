// Class identifiers and names of the shiftfile filters: the File Writer, which records a
// stream to a file and publishes its growing length, and the File Source, which plays such
// a file back while it grows.
#pragma once

#include "platform/win/guid.h"

inline constexpr CLSID CLSID_ShiftFileWriter =
    pel::MakeGuid("{9E015E4A-AC6E-4568-AAD4-4CCF6FA2ECFD}");
inline constexpr CLSID CLSID_ShiftFileSource =
    pel::MakeGuid("{9E7192EE-3C47-42D7-8B95-6740016EF16F}");
inline constexpr const char16_t* kShiftFileWriterName = u"VELMORA File Writer";
inline constexpr const char16_t* kShiftFileSourceName = u"VELMORA File Source";
