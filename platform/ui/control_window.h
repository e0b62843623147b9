// The window side of a control plug-in: a control created by CLSID answers IControlWindow,
// through which its host asks for the control's window inside one of its own widgets.
// The host then drives the control through its dispatch interface.
#pragma once

#include "platform/com/unknown.h"

class QWidget;

struct IControlWindow : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{7A3F1C52-64B9-4E2D-9C1A-5B8E2F0D4A61}");
  using Base = IUnknown;
  // Creates the control's window as a child of parent, filling it (the first call; later
  // calls answer the same window). The window belongs to parent's widget tree; the control
  // copes with its window going away with the parent. E_INVALIDARG for a null parent.
  virtual HRESULT CreateControlWindow(QWidget* parent, QWidget** window) = 0;
};
inline constexpr IID IID_IControlWindow = IControlWindow::kIid;
