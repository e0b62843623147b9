// What a program that builds graphs registers first: the system filters (with the device
// enumerator, the filter mapper object and the capture graph builder) and the filter graph
// manager by its class, as the device classes create it.
#pragma once

#include "platform/win/hresult.h"

namespace pel {

// Once per process; the first failure is returned (and returned again by later calls).
HRESULT RegisterGraphRuntime();

}  // namespace pel
