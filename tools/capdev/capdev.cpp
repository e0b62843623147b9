// capdev: the capture devices of this machine as the device factory sees them, and a
// live preview of one of them.
//
//   capdev --list
//       one line per video input device, tab-separated: model (device-table section),
//       friendly name, device path, factory result (0 found, 3 no model, 4 no class,
//       5 initialisation failed)
//   capdev --preview NAME [--seconds S] [--png OUT] [--channel N] [--input KIND]
//       NAME is a friendly name, a model name, or a piece of a friendly name or device path; the device is
//       made by the factory, its live picture runs S seconds (default 3) in a window and,
//       with --png, the last picture is written as a PNG. KIND: antenna (default), cable,
//       video, svideo, fm.
#include "engine/devices/capture_device_base.h"
#include "engine/devices/device_factory.h"
#include "engine/devices/device_table.h"
#include "engine/graph/device_lookup.h"
#include "engine/player/playback_graph.h"
#include "engine/runtime/capture_runtime.h"
#include "filters/VELVIEW/velview_interfaces.h"
#include "foundation/record_request.h"
#include "platform/com/class_table.h"
#include "platform/win/ascii.h"
#include "platform/win/codepage.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

std::string Narrow(const std::u16string& s) {
  std::string out;
  pel::Utf16ToUtf8(s, out);
  return out;
}

int Usage() {
  std::fprintf(stderr,
               "usage: capdev --list\n"
               "       capdev --preview NAME [--seconds S] [--png OUT] [--channel N] [--input antenna|cable|video|svideo|fm]\n");
  return 2;
}

int List() {
  for (const capdev::VideoInput& input : capdev::VideoInputs()) {
    std::string matched;
    const std::string model = FindDeviceModel(DeviceTablePath(), Narrow(input.path), matched);
    int result = -1;
    std::unique_ptr<ICaptureDevice> device(CreateCaptureDevice(input.path, result, 0, false));
    std::printf("%s\t%s\t%s\t%d\n", model.c_str(), Narrow(input.name).c_str(), Narrow(input.path).c_str(), result);
  }
  return 0;
}

int Preview(const std::string& name, double seconds, const char* png, long channel, DWORD input) {
  const capdev::VideoInput* chosen = nullptr;
  const auto inputs = capdev::VideoInputs();
  for (int pass = 0; pass < 3 && !chosen; ++pass)
    for (const capdev::VideoInput& v : inputs) {
      std::string matched;
      const bool hit = pass == 0   ? Narrow(v.name) == name
                       : pass == 1 ? pel::AsciiEqualNoCase(FindDeviceModel(DeviceTablePath(), Narrow(v.path), matched), name)
                                   : pel::AsciiUpper(Narrow(v.name)).find(pel::AsciiUpper(name)) != std::string::npos ||
                                     pel::AsciiUpper(Narrow(v.path)).find(pel::AsciiUpper(name)) != std::string::npos;
      if (hit) {
        chosen = &v;
        break;
      }
    }
  if (!chosen) {
    std::fprintf(stderr, "capdev: no video input device named %s\n", name.c_str());
    return 1;
  }
  int result = -1;
  std::unique_ptr<ICaptureDevice> device(CreateCaptureDevice(chosen->path, result, 0, false));
  if (result != kDeviceFound) {
    std::fprintf(stderr, "capdev: the factory gave result %d for %s\n", result, Narrow(chosen->path).c_str());
    return 1;
  }
  QWidget window;
  window.resize(720, 480);
  window.setWindowTitle(QString::fromStdString(device->GetBoardName()));
  window.show();
  HRESULT tuned = S_OK;
  HRESULT hr = capdev::StartPreview(device.get(), 1, input, channel, &tuned);
  if (FAILED(hr)) {
    std::fprintf(stderr, "capdev: the preview did not start (%#x)\n", static_cast<unsigned>(hr));
    capdev::StopPreview(device.get(), 1);
    return 1;
  }
  if (IBaseFilter* renderer = FindFilterByName(device->GetCaptureDevice()->Graph(), kSuiteRendererName)) {
    CComPtr<IVideoRendererControl> control;
    if (SUCCEEDED(renderer->QueryInterface(IVideoRendererControl::kIid, reinterpret_cast<void**>(&control))))
      control->SetVideoWindow(reinterpret_cast<HWND>(&window));
  }
  std::printf("%s\t%s\ttune %#x\n", device->GetBoardName().c_str(), device->GetCaptureFilterName().c_str(),
              static_cast<unsigned>(tuned));
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < static_cast<qint64>(seconds * 1000)) QApplication::processEvents(QEventLoop::AllEvents, 20);
  int rc = 0;
  if (png) {
    hr = capdev::GrabRendererPng(device.get(), png);
    if (FAILED(hr)) {
      std::fprintf(stderr, "capdev: no picture to write (%#x)\n", static_cast<unsigned>(hr));
      rc = 1;
    } else {
      std::printf("%s\n", png);
    }
  }
  capdev::StopPreview(device.get(), 1);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  QApplication app(argc, argv);
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (const HRESULT hr = capdev::RegisterCaptureRuntime(); FAILED(hr)) {
    std::fprintf(stderr, "capdev: the capture runtime could not be set up (%#x)\n", static_cast<unsigned>(hr));
    return 1;
  }
  const std::string mode = argv[1];
  if (mode == "--list" && argc == 2) return List();
  if (mode != "--preview" || argc < 3) return Usage();
  const std::string name = argv[2];
  double seconds = 3;
  const char* png = nullptr;
  long channel = 1;
  DWORD input = Input_Antenna;
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return Usage();
    const char* v = argv[++i];
    char* end = nullptr;
    if (a == "--seconds") {
      seconds = std::strtod(v, &end);
      if (*end || seconds < 0 || seconds > 3600) return Usage();
    } else if (a == "--png") {
      png = v;
    } else if (a == "--channel") {
      channel = std::strtol(v, &end, 10);
      if (*end) return Usage();
    } else if (a == "--input") {
      const std::string k = v;
      input = k == "antenna" ? Input_Antenna : k == "cable" ? Input_Cable : k == "video" ? Input_Video
              : k == "svideo" ? Input_SVideo : k == "fm" ? Input_FM : Input_Unknown;
      if (input == Input_Unknown) return Usage();
    } else {
      return Usage();
    }
  }
  return Preview(name, seconds, png, channel, input);
}
