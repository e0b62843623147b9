#include "tools/graphrun/graphrun.h"

#include "platform/com/class_table.h"
#include "platform/dshow/filter_mapper.h"
#include "platform/dshow/graph.h"
#include "platform/dshow/system_filters.h"
#include "platform/win/codepage.h"

#include <cstdio>
#include <map>

namespace pel {
namespace {

std::string Utf8(std::u16string_view s) {
  std::string u;
  if (!Utf16ToUtf8(s, u)) u = "?";
  return u;
}

std::string GuidName(const GUID& g) {
  static const std::map<GUID, const char*> names = {
      {MEDIATYPE_Video, "Video"},       {MEDIATYPE_Audio, "Audio"},
      {MEDIATYPE_Stream, "Stream"},     {MEDIATYPE_Text, "Text"},
      {MEDIATYPE_Interleaved, "Interleaved"},
      {MEDIASUBTYPE_MPEG2_PROGRAM, "MPEG2_PROGRAM"},
      {MEDIASUBTYPE_MPEG2_VIDEO, "MPEG2_VIDEO"},
      {MEDIASUBTYPE_MPEG1Audio, "MPEG1Audio"},
      {MEDIASUBTYPE_PCM, "PCM"},        {GUID_NULL, "NULL"},
  };
  auto it = names.find(g);
  if (it != names.end()) return it->second;
  WCHAR buf[kGuidBufferLength];
  StringFromGUID2(g, buf, kGuidBufferLength);
  return Utf8(buf);
}

std::string Hex(long v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08lX", static_cast<unsigned long>(v) & 0xFFFFFFFFul);
  return b;
}

const char* EventName(LONG code) {
  switch (code) {
    case EC_COMPLETE: return "EC_COMPLETE";
    case EC_USERABORT: return "EC_USERABORT";
    case EC_ERRORABORT: return "EC_ERRORABORT";
    case EC_REPAINT: return "EC_REPAINT";
    case EC_PAUSED: return "EC_PAUSED";
    case EC_CLOCK_CHANGED: return "EC_CLOCK_CHANGED";
    case EC_STREAM_ERROR_STOPPED: return "EC_STREAM_ERROR_STOPPED";
    case EC_VIDEO_SIZE_CHANGED: return "EC_VIDEO_SIZE_CHANGED";
    default: return "event";
  }
}

std::string NameOf(IBaseFilter* f) {
  FILTER_INFO info{};
  if (FAILED(f->QueryFilterInfo(&info))) return "?";
  if (info.pGraph) info.pGraph->Release();
  return Utf8(info.achName);
}

std::string PinName(IPin* p) {
  PIN_INFO info{};
  if (FAILED(p->QueryPinInfo(&info))) return "?";
  std::string s = info.pFilter ? NameOf(info.pFilter) : "?";
  if (info.pFilter) info.pFilter->Release();
  return s + "." + Utf8(info.achName);
}

void PrintGraph(IGraphBuilder* graph, std::ostream& out) {
  std::vector<CComPtr<IBaseFilter>> filters;
  CComPtr<IEnumFilters> e;
  if (SUCCEEDED(graph->EnumFilters(&e)) && e) {
    IBaseFilter* f = nullptr;
    ULONG got = 0;
    while (e->Next(1, &f, &got) == S_OK) {
      CComPtr<IBaseFilter> p;
      p.Attach(f);
      filters.push_back(p);
    }
  }
  out << "filters:\n";
  for (auto& f : filters) {
    CLSID c{};
    f->GetClassID(&c);
    out << "  " << NameOf(f) << " " << GuidName(c) << "\n";
  }
  out << "connections:\n";
  for (auto& f : filters) {
    CComPtr<IEnumPins> pins;
    if (FAILED(f->EnumPins(&pins)) || !pins) continue;
    IPin* p = nullptr;
    ULONG got = 0;
    while (pins->Next(1, &p, &got) == S_OK) {
      CComPtr<IPin> pin;
      pin.Attach(p);
      PIN_DIRECTION d{};
      CComPtr<IPin> peer;
      if (FAILED(pin->QueryDirection(&d)) || d != PINDIR_OUTPUT || pin->ConnectedTo(&peer) != S_OK) continue;
      AM_MEDIA_TYPE mt{};
      std::string type = "?";
      if (SUCCEEDED(pin->ConnectionMediaType(&mt))) {
        type = GuidName(mt.majortype) + "/" + GuidName(mt.subtype) + " format " + GuidName(mt.formattype);
        FreeMediaType(mt);
      }
      out << "  " << PinName(pin) << " -> " << PinName(peer) << " [" << type << "]\n";
    }
  }
}

}  // namespace

int GraphRun(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  bool nullRenderers = false;
  LONG timeout = 60000;
  std::string file;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--null") {
      nullRenderers = true;
    } else if (args[i] == "--timeout" && i + 1 < args.size()) {
      char* end = nullptr;
      const long v = std::strtol(args[++i].c_str(), &end, 10);
      if (!end || *end || v <= 0 || v > 86'400'000) {
        err << "graphrun: bad --timeout\n";
        return 2;
      }
      timeout = static_cast<LONG>(v);
    } else if (file.empty() && !args[i].empty() && args[i][0] != '-') {
      file = args[i];
    } else {
      file.clear();
      break;
    }
  }
  if (file.empty()) {
    err << "usage: graphrun [--null] [--timeout MS] FILE\n";
    return 2;
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  HRESULT hr = RegisterSystemFilters();
  if (SUCCEEDED(hr) && nullRenderers) {
    // The Null Renderer as the last choice for any stream.
    auto reg = LookupFilter(CLSID_NullRenderer);
    if (reg) {
      reg->merit = MERIT_DO_NOT_USE + 1;
      hr = RegisterFilter(*reg);
    }
  }
  std::u16string wide;
  if (FAILED(hr) || !Utf8ToUtf16(file, wide)) {
    err << "graphrun: cannot start: " << Hex(FAILED(hr) ? hr : E_INVALIDARG) << "\n";
    return 1;
  }
  CComPtr<IGraphBuilder> graph;
  hr = CFilterGraph::Create(IGraphBuilder::kIid, reinterpret_cast<void**>(&graph));
  if (FAILED(hr)) {
    err << "graphrun: no graph: " << Hex(hr) << "\n";
    return 1;
  }
  hr = graph->RenderFile(wide.c_str(), nullptr);
  out << "render: " << Hex(hr) << "\n";
  PrintGraph(graph, out);
  if (FAILED(hr)) {
    err << "graphrun: cannot render " << file << ": " << Hex(hr) << "\n";
    return 1;
  }
  CComPtr<IMediaControl> control;
  CComPtr<IMediaEventEx> events;
  graph->QueryInterface(IMediaControl::kIid, reinterpret_cast<void**>(&control));
  graph->QueryInterface(IMediaEventEx::kIid, reinterpret_cast<void**>(&events));
  hr = control->Run();
  if (FAILED(hr)) {
    err << "graphrun: cannot run: " << Hex(hr) << "\n";
    control->Stop();
    return 1;
  }
  out << "events:\n";
  int code = 1;
  for (;;) {
    LONG ev = 0;
    LONG_PTR p1 = 0, p2 = 0;
    if (events->GetEvent(&ev, &p1, &p2, timeout) != S_OK) {
      err << "graphrun: no completion within " << timeout << " ms\n";
      break;
    }
    out << "  " << EventName(ev) << " (" << Hex(ev) << ") " << Hex(static_cast<long>(p1)) << "\n";
    events->FreeEventParams(ev, p1, p2);
    if (ev == EC_COMPLETE) {
      code = 0;
      break;
    }
    if (ev == EC_ERRORABORT || ev == EC_USERABORT || ev == EC_STREAM_ERROR_STOPPED) break;
  }
  control->Stop();
  out << "result: " << (code == 0 ? "complete" : "failed") << "\n";
  return code;
}

}  // namespace pel
