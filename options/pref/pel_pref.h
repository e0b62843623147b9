// CPELPref: the settings object of PELOPTIONS. The viewer and the TV engine library make a
// new one for every showing: it loads the two registry trees (machine and user) over the
// product key, a snapshot of every tuner's picture values and the recording presets of
// every device type, and shows the settings pages in a modal HTML dialog; the pages read
// and change the trees through it, OK writes them back (Save), any other end puts the
// tuners' picture values back (Cancel).
//
// The dialog's window and title are held for the whole process, so that any instance, one
// made only for the call, closes an open dialog with CloseDialog.
#pragma once

#include "interface/pelpref.h"
#include "platform/win/product_registry.h"

#include <string>
#include <string_view>
#include <vector>

namespace peloptions {

using pel::reg::kProductKey;
// The title of the settings frame page, by which DoSubclass finds the dialog window.
inline constexpr const char* kDialogTitle = "PELORIN Veru設定";

// A new settings object: everything loaded before the caller gets it.
HRESULT CreatePELPref(REFIID iid, void** out);

// The dialog window remembered for the process (empty title: no dialog open).
HWND OpenDialogWindow();
std::string OpenDialogTitle();

// The members the settings pages may call on the settings object, by name (case
// ignored). Members that take window handles or code pointers are not among them.
bool PageMayCall(std::string_view member);

// A storage place the pages may offer: a mounted file system on a local block device or
// a network file system (the counterpart of fixed and network drives).
struct StorageRoot {
  std::string path;
  bool network = false;
};
// The storage places of a mount table in the format of /proc/self/mounts, in path order.
std::vector<StorageRoot> StorageRootsOf(const std::string& mountTable);
// Whether the folder chooser may accept path: not a storage root itself, not the user's
// desktop folder, and on one of the roots.
bool FolderChoiceAllowed(const std::string& path, const std::string& desktop,
                         const std::vector<StorageRoot>& roots);

}  // namespace peloptions
