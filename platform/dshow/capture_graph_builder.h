// The capture graph builder: builds capture and preview branches on a graph. RenderStream
// starts at a pin of the category and type asked (a filter's first free one), goes
// through an optional compressor and ends at the given renderer (or renders on). A filter
// whose capture pin must feed both preview and capture gets an Infinite Pin Tee after
// that pin. FindInterface looks at the filter, its pins, then upstream and downstream
// (or one way with LOOK_UPSTREAM_ONLY / LOOK_DOWNSTREAM_ONLY, or from the pins of a pin
// category). SetOutputFileName adds the multiplexer of the file type and a File Writer;
// until the AVI multiplexer or the ASF writer is registered it answers their absence
// (REGDB_E_CLASSNOTREG) and adds nothing.
#pragma once

#include "platform/dshow/device_interfaces.h"

namespace pel {

HRESULT CreateCaptureGraphBuilder(REFIID iid, void** object);
// Makes CLSID_CaptureGraphBuilder2 reachable through CoCreateInstance in this process.
HRESULT RegisterCaptureGraphBuilder();
// The pin category read through IKsPropertySet; GUID_NULL when the pin has none.
GUID PinCategory(IPin* pin);

}  // namespace pel
