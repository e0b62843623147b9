// The enumerators behind CBasePin::EnumMediaTypes (the pin's GetMediaType by position;
// the enumerator holds the pin) and CBaseFilter::EnumPins (GetPin by position; it holds
// the filter). Internal to the base classes.
#pragma once

#include "platform/dshow/filter.h"

// A new enumerator with one reference in *e.
HRESULT NewMediaTypeEnumerator(CBasePin* pin, IEnumMediaTypes** e);
HRESULT NewPinEnumerator(CBaseFilter* filter, IEnumPins** e);
