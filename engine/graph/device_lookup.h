// Finding filters: a device of a device category by its friendly name (through the system
// device enumerator), a filter already in a graph by the name it was added under, and a
// graph's source filter by the major type of its only output; and removing a named filter.
// No state; the caller's thread. A lookup that finds nothing is no error.
#pragma once

#include "platform/com/unknown.h"
#include "platform/dshow/device_interfaces.h"
#include "platform/dshow/streaming_interfaces.h"

// The monikers of one device category. result starts as E_FAIL; with a device enumerator
// it is CreateClassEnumerator's, S_FALSE (no devices) turned into E_FAIL; after a success
// the enumerator is reset. The enumerator is released with the object.
class CreateClassEnum {
 public:
  CreateClassEnum(ICreateDevEnum* deviceEnumerator, REFCLSID category);
  ~CreateClassEnum();
  CreateClassEnum(const CreateClassEnum&) = delete;
  CreateClassEnum& operator=(const CreateClassEnum&) = delete;

  HRESULT result = E_FAIL;
  IEnumMoniker* enumerator = nullptr;
};

// The first device of the category whose "FriendlyName" equals friendlyName ignoring ASCII
// case and that binds: true with *filter owned. An empty category gives false with
// *filter untouched; no match gives false with *filter null.
bool FindDeviceFilterByFriendlyName(ICreateDevEnum* deviceEnumerator, REFCLSID category, IBaseFilter** filter,
                                    const char* friendlyName);
// The first filter of the graph added under exactly that name (case-sensitive), borrowed, or null.
IBaseFilter* FindFilterByName(IFilterGraph* graph, const WCHAR* name);
// Disconnects the named filter's own pins and removes it; a name not in the graph changes nothing.
void RemoveFilterByName(IFilterGraph* graph, const WCHAR* name);
// The first filter with no input pin and one output pin whose connection has the major
// type: *filter owned, or null (test *filter, not the result).
HRESULT FindSourceFilterByMajorType(IFilterGraph* graph, const GUID* majorType, IBaseFilter** filter);
// The file source of a playback graph (its one output carries MEDIATYPE_Stream).
HRESULT FindStreamSourceFilter(IFilterGraph* graph, IBaseFilter** filter);
