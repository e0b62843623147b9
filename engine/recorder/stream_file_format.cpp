#include "engine/recorder/stream_file_format.h"

#include "engine/devices/capture_device_base.h"
#include "foundation/log/log.h"
#include "interface/capture_device.h"
#include "platform/dshow/device_interfaces.h"
#include "platform/dshow/streaming_interfaces.h"
#include "platform/dshow/system_filters.h"
#include "platform/win/codepage.h"

#include <new>

namespace {
constexpr const char16_t* kWriterName = u"File Writer";
}

CStreamFileFormat::~CStreamFileFormat() { writer_.Release(); }

HRESULT CStreamFileFormat::Build(ICaptureDevice* device, const char* basePath) {
  if (!device) return E_UNEXPECTED;
  if (!settings) return E_FAIL;
  CCaptureDevice* base = device->GetCaptureDevice();
  IGraphBuilder* graph = base ? base->Graph() : nullptr;
  if (!graph) return E_UNEXPECTED;
  IPin* stream = device->GetStreamOutPin();
  if (!stream) return E_NOINTERFACE;
  writer_.Release();
  HRESULT hr = writer_.CoCreateInstance(CLSID_FileWriter, nullptr, CLSCTX_INPROC_SERVER);
  if (FAILED(hr)) return hr;
  hr = graph->AddFilter(writer_, kWriterName);
  if (FAILED(hr)) return hr;
  std::u16string path;
  pel::Utf8ToUtf16(std::string(basePath ? basePath : "") + "." + GetExtension(), path);
  if (auto sink = CComPtr<IFileSinkFilter>::From(writer_.Get())) hr = sink->SetFileName(path.c_str(), nullptr);
  else hr = E_NOINTERFACE;
  if (FAILED(hr)) return hr;
  CComPtr<IEnumPins> pins;
  CComPtr<IPin> input;
  if (SUCCEEDED(writer_->EnumPins(&pins))) pins->Next(1, &input, nullptr);
  if (!input) return E_NOINTERFACE;
  hr = graph->ConnectDirect(stream, input, nullptr);
  Utlo::Log::LogHResult(hr, 0x80000000, 10000798, "the card's stream into the file writer");
  return hr;
}

void CStreamFileFormat::Teardown(ICaptureDevice* device) {
  CCaptureDevice* base = device ? device->GetCaptureDevice() : nullptr;
  if (base && writer_) base->DisconnectAndRemove(writer_);
  writer_.Release();
}

IRecordFormat* CreateStreamRecordFormat(CRecordSettings* settings, const std::string&) {
  if (!settings) return nullptr;
  if (settings->formatType == "HWMPEG2 Video" || settings->formatType == "HWMPEG1 Video")
    return new (std::nothrow) CStreamFileFormat(settings);
  delete settings;
  return new (std::nothrow) CRecordFormatNone();
}
