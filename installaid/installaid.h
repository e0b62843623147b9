// The installer support library: the functions the suite's installer calls by name while
// it installs. Each does its whole work in the call and keeps nothing between calls.
//
// Strings are this platform's narrow text (UTF-8, as file names are); paths may be
// written with '/' or '\' separators. Every function returns an int and most also write
// an int result through their last parameter (see each one).
#pragma once

#include "platform/win/types.h"

#define INSTALLAID_EXPORT extern "C" __attribute__((visibility("default")))

// Board check. *byDescription: 0 a device whose description names the supported board,
// 1 the device list could not be walked, 2 none. *byHardwareId: for a board found by its
// description, 0 when its first hardware id is a supported one, 1 walk failed, 2 none;
// otherwise 0. *directShowFound: 1 when a video capture device of the supported name
// exists. Findings and failures go to "SetupMSG.txt" in logFolder. Always 0.
INSTALLAID_EXPORT int DevCheck(int* directShowFound, int* byDescription, int* byHardwareId, const char* logFolder);

// Opens a file as the desktop does (a program is started with the parameters). 0 and
// *result 1 when opened; -1 and *result 0 when not, after a warning message box.
INSTALLAID_EXPORT int OpenFileFromShell(HWND owner, const char* file, const char* parameters, const char* folder,
                                        int* result);

// The file system of the volume holding rootPath: *kind 1 NTFS, 2 FAT; returns 0 for those,
// -2 (and *kind -2) for any other file system, -1 (and *kind -1) when it cannot be read.
INSTALLAID_EXPORT int GetVolmInformation(const char* rootPath, int* kind);

// Creates the folder tree and gives its deepest folder full access for every user,
// inherited by what is created inside. 0 and *result 0 on success, -1 and *result 1 on failure.
INSTALLAID_EXPORT int CreateDirc(const char* path, int* result);

// Replaces `to` by `from` (a move across file systems copies and then removes the source).
// 0 and *result 0 on success, -1 and *result 1 on failure (the old target is gone then).
INSTALLAID_EXPORT int MoveFileFromSupportDir(const char* from, const char* to, int* result);

// Deletes a file. 0 and *result 0 when deleted, -1 and *result 1 when not.
INSTALLAID_EXPORT int DelFile(const char* path, int* result);
