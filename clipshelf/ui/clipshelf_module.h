// The ClipShelf control class: its identifiers, the dispatch interface _DClipShelf, the
// event interface _DClipShelfEvents, creation and registration.
#pragma once

#include "platform/com/class_table.h"
#include "platform/com/connection_point.h"
#include "platform/ui/control_window.h"

#include <string>

inline constexpr CLSID CLSID_ClipShelf = pel::MakeGuid("{F7B7ABFD-C33F-4A36-A815-89A7E0DCF32C}");
struct DClipShelf : IDispatch {
  static constexpr IID kIid = pel::MakeGuid("{70635B27-7C67-431E-8310-C6DA2F3CDF7B}");
  using Base = IDispatch;
};
inline constexpr IID IID__DClipShelf = DClipShelf::kIid;
inline constexpr IID DIID__DClipShelfEvents = pel::MakeGuid("{B91D4168-8692-4AD9-9CFA-D5BCB8B0B0D4}");

// The methods, by DISPID (none takes a result).
inline constexpr DISPID kDispidClipInit = 1;  // one VT_I4: the host's tuner number
inline constexpr DISPID kDispidClipSetPalette = 2;
inline constexpr DISPID kDispidClipUpdateContents = 3;
inline constexpr DISPID kDispidClipUpdateState = 4;
// The event Notify (evCode, vParam1, vParam2).
inline constexpr DISPID kDispidClipNotify = 1;
inline constexpr long NOTIFY_PLAY = 1;
inline constexpr long NOTIFY_CONTENTS_CHANGED = 2;

namespace clipshelf {

class CClipShelfCtrl;

inline constexpr HRESULT SELFREG_E_TYPELIB = static_cast<HRESULT>(0x80040200u);
inline constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201u);

HRESULT CreateClipShelf(REFIID iid, void** object);
// The window object behind a control made here, or null.
CClipShelfCtrl* ControlOf(IUnknown* object);
HRESULT RegisterClipShelf(const std::string& modulePath);
HRESULT UnregisterClipShelf();
long LiveClipShelfObjects();

}  // namespace clipshelf
