/*
 * Registers the filter classes that capture graphs are made from, lists the video input devices,
 * runs a device's preview and saves its picture as a PNG. Registration belongs first, since
 * objects such as the device enumerator are created by class identifier. StartPreview then builds,
 * tunes and runs the graph, GrabRendererPng takes a picture from its renderer and hands the pixels
 * to WriteBitmapPng, and StopPreview stops and dismantles the graph.
 */
#include "engine/runtime/capture_runtime.h"

#include "filters/FrameTally/frame_tally.h"
#include "filters/VELVIEW/renderer.h"
#include "filters/meterframe/capture_fractal.h"
#include "mpegcodec/filter/registration.h"
#include "platform/com/automation.h"
#include "platform/com/class_table.h"
#include "platform/dshow/device_interfaces.h"
#include "platform/dshow/factory.h"
#include "platform/dshow/graph.h"
#include "platform/dshow/graph_runtime.h"
#include "platform/dshow/system_filters.h"
#include "platform/hw/noise_filter.h"
#include "platform/hw/sim_devices.h"
#include "platform/media/media_filters.h"
#include "platform/win/codepage.h"

#include <zlib.h>

#include <cstdio>

namespace capdev {

namespace {
// The capture fractal by class (the mini's graphs make it by class identifier only).
const AMOVIESETUP_FILTER kFractalSetup{&CLSID_CaptureFractal, kCaptureFractalName, 0x200000, 0, nullptr};
const CFactoryTemplate kFractalTemplates[] = {
    CFactoryTemplate{kCaptureFractalName, &CLSID_CaptureFractal, CCaptureFractalFilter::CreateInstance, nullptr,
                     &kFractalSetup}};
}  // namespace

// The work runs once, in the initialiser of a local static, which C++ also guards against threads
// calling together. The first failure skips the remaining steps, and later callers get the same
// code with no second attempt.
HRESULT RegisterCaptureRuntime() {
  static const HRESULT result = [] {
    // The system filters (with the capture graph builder) and the filter graph manager.
    HRESULT hr = pel::RegisterGraphRuntime();
    if (SUCCEEDED(hr)) hr = pel::RegisterTemplates(velview::FactoryTemplates());
    if (SUCCEEDED(hr)) hr = pel::RegisterTemplates(frametally::Templates());
    if (SUCCEEDED(hr)) hr = pel::RegisterTemplates(kFractalTemplates);
    // The decoders, the demultiplexer and the audio converter of the encoder models' graphs.
    if (SUCCEEDED(hr)) hr = pel::RegisterMediaFilters();
    if (SUCCEEDED(hr)) hr = mpegcodec::RegisterMpegCodecFilters();
    if (SUCCEEDED(hr)) hr = pel::hw::RegisterNoiseReductionFilter();
    if (SUCCEEDED(hr)) hr = pel::hw::RegisterConfiguredCardsOnce();
    return hr;
  }();
  return result;
}

std::vector<VideoInput> VideoInputs() {
  std::vector<VideoInput> out;
  CComPtr<ICreateDevEnum> devices;
  if (FAILED(devices.CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER))) return out;
  CComPtr<IEnumMoniker> e;
  // An empty category gives S_FALSE and no enumerator, which a FAILED test would let through;
  // hence the comparison with S_OK.
  if (devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &e, 0) != S_OK || !e) return out;
  IMoniker* m = nullptr;
  while (e->Next(1, &m, nullptr) == S_OK && m) {
    CComPtr<IMoniker> moniker;
    // Takes over the reference Next returned, so it is released at the end of the pass, also when
    // continue skips a device.
    moniker.Attach(m);
    m = nullptr;
    CComPtr<IPropertyBag> bag;
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IPropertyBag::kIid, reinterpret_cast<void**>(&bag))) || !bag)
      continue;
    VideoInput input;
    VARIANT v;
    VariantInit(&v);
    if (SUCCEEDED(bag->Read(u"DevicePath", &v, nullptr)) && v.vt == VT_BSTR)
      pel::Utf8ToUtf16(pel::BstrView(v.bstrVal), input.path);
    VariantClear(&v);
    if (SUCCEEDED(bag->Read(u"FriendlyName", &v, nullptr)) && v.vt == VT_BSTR)
      pel::Utf8ToUtf16(pel::BstrView(v.bstrVal), input.name);
    VariantClear(&v);
    out.push_back(std::move(input));
  }
  return out;
}

namespace {
void Put32(std::vector<unsigned char>& v, uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<unsigned char>(x >> s));
}
// type must have four characters. The length counts the data alone while the checksum covers type
// and data: the 13-byte IHDR states 13 and takes 25 bytes in the file, IEND states 0 and takes 12.
void Chunk(std::vector<unsigned char>& png, const char* type, const std::vector<unsigned char>& data) {
  Put32(png, static_cast<uint32_t>(data.size()));
  std::vector<unsigned char> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  png.insert(png.end(), body.begin(), body.end());
  Put32(png, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}
}  // namespace

// Takes 24-bit blue-green-red rows as a Windows bitmap holds them: a positive height means the
// bottom row comes first, a negative one the top row. Returns false for an empty size, null
// pixels, failed compression or an incomplete file.
bool WriteBitmapPng(const std::string& path, const unsigned char* bits, int width, int height) {
  const bool bottomUp = height > 0;
  const int rows = bottomUp ? height : -height;
  if (width <= 0 || rows <= 0 || !bits) return false;
  // Bitmap rows are padded to four bytes: a width of 5 has 15 bytes of pixels and a stride of (15
  // + 3) & ~3 = 16.
  const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
  std::vector<unsigned char> raw;
  raw.reserve((static_cast<size_t>(width) * 3 + 1) * rows);
  for (int y = 0; y < rows; ++y) {
    // A PNG row starts with its filter type; 0 means the bytes are unfiltered.
    raw.push_back(0);
    const unsigned char* row = bits + stride * static_cast<size_t>(bottomUp ? rows - 1 - y : y);
    for (int x = 0; x < width; ++x) {
      raw.push_back(row[x * 3 + 2]);
      raw.push_back(row[x * 3 + 1]);
      raw.push_back(row[x * 3]);
    }
  }
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<unsigned char> packed(size);
  if (compress2(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK) return false;
  packed.resize(size);
  std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<unsigned char> ihdr;
  Put32(ihdr, static_cast<uint32_t>(width));
  Put32(ihdr, static_cast<uint32_t>(rows));
  // Eight bits a channel, colour type 2 (red, green, blue), then the standard compression and
  // filter methods and no interlacing.
  for (unsigned char b : {8, 2, 0, 0, 0}) ihdr.push_back(b);
  Chunk(png, "IHDR", ihdr);
  Chunk(png, "IDAT", packed);
  Chunk(png, "IEND", {});
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
  // fclose stands first so that the file is closed after a short write too; its result counts
  // because buffered bytes may be written only then.
  return std::fclose(f) == 0 && ok;
}

}  // namespace capdev

#include "engine/devices/capture_device_base.h"
#include "engine/graph/device_lookup.h"
#include "engine/player/playback_graph.h"
#include "filters/VELVIEW/velview_interfaces.h"
#include "interface/capture_device.h"

#include <chrono>
#include <thread>

namespace capdev {

// A failed tuning does not stop the preview; its result goes to tuneResult, which stays untouched
// when an earlier step fails. A failure undoes nothing here, so what was built waits for
// StopPreview.
HRESULT StartPreview(ICaptureDevice* device, int renderMode, unsigned long inputKind, long channel,
                     HRESULT* tuneResult) {
  if (!device) return E_POINTER;
  HRESULT hr = device->BuildPreviewGraph(renderMode);
  if (FAILED(hr)) return hr;
  hr = device->SetCaptureFormat(true);
  if (FAILED(hr)) return hr;
  device->ApplyDeviceSettings();
  device->ConnectRecordStream(renderMode);
  CCaptureDevice* base = device->GetCaptureDevice();
  const HRESULT tuned = base->Tune(inputKind, channel, base->ForceTuning());
  if (tuneResult) *tuneResult = tuned;
  hr = base->SetState(2);
  if (FAILED(hr)) return hr;
  device->OnGraphRunning();
  device->ApplyVideoQuality(true, false);
  return S_OK;
}

void StopPreview(ICaptureDevice* device, int renderMode) {
  if (!device) return;
  device->GetCaptureDevice()->SetState(0);
  device->TearDownGraph(renderMode);
}

HRESULT GrabRendererPng(ICaptureDevice* device, const std::string& path, unsigned timeoutMs) {
  CCaptureDevice* base = device ? device->GetCaptureDevice() : nullptr;
  IBaseFilter* renderer = base ? FindFilterByName(base->Graph(), kSuiteRendererName) : nullptr;
  if (!renderer) return E_NOINTERFACE;
  CComPtr<IVideoRendererControl> control;
  if (FAILED(renderer->QueryInterface(IVideoRendererControl::kIid, reinterpret_cast<void**>(&control))) || !control)
    return E_NOINTERFACE;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  HBITMAP bitmap = nullptr;
  HRESULT hr = E_FAIL;
  // The image is asked for before the clock is looked at, so even a timeout of 0 gets one try;
  // further tries follow about 20 ms apart until the deadline.
  while (FAILED(hr = control->GetCurrentImage(&bitmap)) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (FAILED(hr)) return hr;
  const bool ok = WriteBitmapPng(path, bitmap->bits.data(), bitmap->header.biWidth, bitmap->header.biHeight);
  // The bitmap is this function's to free once the renderer has handed it over, whether or not the
  // file was written.
  DeleteRendererBitmap(bitmap);
  return ok ? S_OK : E_FAIL;
}

}  // namespace capdev
