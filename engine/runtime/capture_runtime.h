// What a program that drives capture devices sets up first: the system filters, the
// capture graph builder, the suite's renderer and pass-through filters, the noise filter
// of the cards' makers, and the simulated cards of hwsim.ini. Also the device paths the
// factory would be given and a PNG writer for grabbed pictures.
#pragma once

#include "platform/win/hresult.h"

#include <string>
#include <vector>

namespace capdev {

// Once per process, after CoInitializeEx. The first failure is returned.
HRESULT RegisterCaptureRuntime();

// The video input devices: device path and friendly name, in enumeration order.
struct VideoInput {
  std::u16string path;
  std::u16string name;
};
std::vector<VideoInput> VideoInputs();

// A 24-bit bottom-up (height > 0) or top-down (height < 0) BGR bitmap to an RGB PNG.
bool WriteBitmapPng(const std::string& path, const unsigned char* bits, int width, int height);

}  // namespace capdev

class ICaptureDevice;

namespace capdev {

// The live picture as the recorder starts it: BuildPreviewGraph, SetCaptureFormat(live),
// ApplyDeviceSettings, ConnectRecordStream; the tune (its result in *tuneResult), the
// graph set running, OnGraphRunning and ApplyVideoQuality(true, false). The first failing
// graph step is returned.
HRESULT StartPreview(ICaptureDevice* device, int renderMode, unsigned long inputKind, long channel,
                     HRESULT* tuneResult = nullptr);
// Sets the graph stopped and tears it down.
void StopPreview(ICaptureDevice* device, int renderMode);
// The next picture the suite's renderer presents, as a PNG file (waits up to timeoutMs).
HRESULT GrabRendererPng(ICaptureDevice* device, const std::string& path, unsigned timeoutMs = 3000);

}  // namespace capdev
