// CVELCOLSET: the picture-parameter slider as a control of the settings library. Its dual
// interface IVELCOLSET is what the pages drive (param, greyout, DefParam, ShowSimple); it
// raises _IVELCOLSETEvents::ValueChanged when the user lets go of a knob and tells the
// container's IPropertyNotifySink of every change (always DISPID 1). The control keeps no
// settings of its own. Its window (IControlWindow) draws the model and takes the mouse.
#pragma once

#include "options/controls/colour_slider.h"
#include "platform/com/connection_point.h"
#include "platform/ui/control_window.h"

namespace peloptions {

constexpr CLSID CLSID_VELCOLSET = pel::MakeGuid("{27567206-40DC-4133-9030-5CBF20F59B0D}");
constexpr IID IID_IVELCOLSET = pel::MakeGuid("{821A344D-087E-4E24-B2F6-70E20D44CBE0}");
constexpr IID DIID__IVELCOLSETEvents = pel::MakeGuid("{08AC8F13-9755-47AA-AC43-239FA5616ACD}");

struct IVELCOLSET : IDispatch {
  static constexpr IID kIid = IID_IVELCOLSET;
  using Base = IDispatch;
  virtual HRESULT get_param(BSTR name, LONG* value) = 0;
  virtual HRESULT put_param(BSTR name, LONG value) = 0;
  virtual HRESULT get_greyout(LONG* value) = 0;
  virtual HRESULT put_greyout(LONG value) = 0;
  virtual HRESULT DefParam(BSTR name, BSTR label, LONG min, LONG max, LONG def) = 0;
  virtual HRESULT ShowSimple() = 0;
};

HRESULT CreateColourSlider(REFIID iid, void** out);
// The model behind a control made by CreateColourSlider (tests and hosts that draw it).
CColourSlider* SliderOf(IUnknown* control);

// The extra keys a control class carries ("Control", "ToolboxBitmap32", "MiscStatus").
HRESULT RegisterControlKeys(REFCLSID clsid, const std::string& modulePath,
                            const char* miscStatusAspect1);

}  // namespace peloptions
