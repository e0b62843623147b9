// GuideFetch: brings the EPG cache folder up to date from the RUVUR-EPG data service and
// rebuilds program_information from the programme files there, in one synchronous call.
//
// hParent null: silent mode, on the caller's thread, with nothing that waits for a
// person. Otherwise window mode: a modal progress window (Qt; the caller runs a
// QApplication) shows the run. FALSE when the settings refuse (no user identifier);
// TRUE in every other case, whatever the download and the import gave.
#pragma once

#include "platform/win/types.h"

#define GUIDEFETCH_API extern "C" __attribute__((visibility("default")))

GUIDEFETCH_API BOOL OpenGuideFetchDlg(HWND hParent, LPCSTR szCacheDir, LPCSTR szRegKey);
