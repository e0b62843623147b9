// The GuideGrid control class: creation, registration and the exports of its module.
#pragma once

#include "foundation/guide_host.h"
#include "platform/ui/control_window.h"

#include <string>

namespace guidegrid {

class CGuideGridCtrl;

inline constexpr DISPID kDispidUpdateDispOption = 3;
inline constexpr HRESULT SELFREG_E_TYPELIB = static_cast<HRESULT>(0x80040200u);
inline constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201u);

// A new control object (its window made, hidden, until the host asks for it).
HRESULT CreateGuideGrid(REFIID iid, void** object);
// The window object behind a control made here, or null.
CGuideGridCtrl* ControlOf(IUnknown* object);
// The class's registration with the module at modulePath (InprocServer32, apartment).
HRESULT RegisterGuideGrid(const std::string& modulePath);
HRESULT UnregisterGuideGrid();
long LiveGuideGridObjects();

}  // namespace guidegrid
