// recformat: records with the recording format of a preset on a simulated card.
//
//   recformat [--module PATH]... --list
//       each simulated device's friendly name and its presets, one a line, tab-separated:
//       name, preset number, codec name, size ("720x480")
//   recformat [--module PATH]... --device NAME --preset N --seconds S OUT
//       builds the card's recording graph, adds the format the factory picks for the
//       preset, records S seconds into OUT.<extension> and stops; prints the file's path
//       and size and the format's answers, one "key<TAB>value" a line
//   --verbose   also lists the recording graph's filters and connections on stderr
//
// --module registers a filter module (the File Writer's, the multiplexers', the AVI
// formats' FrameTally and AviSink) in the instance before anything is created. The cards
// come from hwsim.ini of the instance root, the presets from the registry, the helper
// libraries and the AVI formats' Layer-3 encoder library from the install folder.
#include "engine/formats/record_format_factory.h"
#include "engine/graph/device_lookup.h"
#include "engine/graph/graph_drain.h"
#include "engine/graph/graph_helpers.h"
#include "engine/simcard/sim_record_device.h"
#include "interface/record_settings.h"

#include "platform/com/class_table.h"
#include "platform/dshow/capture_graph_builder.h"
#include "platform/dshow/device_enum.h"
#include "platform/dshow/system_filters.h"
#include "platform/hw/card_models.h"
#include "platform/hw/sim_devices.h"
#include "platform/hw/sim_filters.h"
#include "platform/media/media_filters.h"
#include "platform/win/ascii.h"
#include "platform/win/codepage.h"
#include "platform/win/threads.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: recformat [--module PATH]... --list\n"
               "       recformat [--module PATH]... --device NAME --preset N --seconds S OUT\n");
  return 2;
}

int Fail(const char* what, HRESULT hr) {
  std::fprintf(stderr, "recformat: %s (0x%08X)\n", what, static_cast<unsigned>(hr));
  return 1;
}

bool ParseNumber(const char* text, long lo, long hi, long& value) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (!*text || *end || errno || v < lo || v > hi) return false;
  value = v;
  return true;
}

// The friendly names of the simulated capture devices, in enumeration order.
std::vector<std::string> SimulatedDevices() {
  std::vector<std::string> names;
  for (const auto& entry : pel::DevicesInCategory(CLSID_VideoInputDeviceCategory)) {
    std::string name;
    pel::Utf16ToUtf8(entry.friendlyName, name);
    for (const auto& m : pel::hw::CardModels()) {
      std::string card;
      pel::Utf16ToUtf8(pel::hw::CaptureFriendlyName(m), card);
      if (card == name) {
        names.push_back(name);
        break;
      }
    }
  }
  return names;
}

int List() {
  for (const std::string& name : SimulatedDevices()) {
    const auto presets = ListPresets(name);
    if (presets.empty()) std::printf("%s\n", name.c_str());
    for (int n : presets) {
      const CRecordSettings s(name, n);
      std::printf("%s\t%d\t%s\t%dx%d\n", name.c_str(), n, s.formatType.c_str(), s.width, s.height);
    }
  }
  return 0;
}

std::string Text(const char16_t* wide) {
  std::string s;
  pel::Utf16ToUtf8(wide, s);
  return s;
}

// The graph's filters and their connections, for --verbose.
void DumpGraph(IGraphBuilder* graph) {
  CComPtr<IEnumFilters> filters;
  if (FAILED(graph->EnumFilters(&filters))) return;
  for (CComPtr<IBaseFilter> f; filters->Next(1, &f, nullptr) == S_OK; f.Release()) {
    FILTER_INFO info{};
    f->QueryFilterInfo(&info);
    if (info.pGraph) info.pGraph->Release();
    std::fprintf(stderr, "filter \"%s\"\n", Text(info.achName).c_str());
    CComPtr<IEnumPins> pins;
    if (FAILED(f->EnumPins(&pins))) continue;
    for (CComPtr<IPin> p; pins->Next(1, &p, nullptr) == S_OK; p.Release()) {
      PIN_INFO pi{};
      p->QueryPinInfo(&pi);
      if (pi.pFilter) pi.pFilter->Release();
      CComPtr<IPin> peer;
      std::string to = "-";
      if (SUCCEEDED(p->ConnectedTo(&peer)) && peer) {
        PIN_INFO qi{};
        peer->QueryPinInfo(&qi);
        FILTER_INFO fi{};
        if (qi.pFilter) {
          qi.pFilter->QueryFilterInfo(&fi);
          if (fi.pGraph) fi.pGraph->Release();
          qi.pFilter->Release();
        }
        to = Text(fi.achName) + " / " + Text(qi.achName);
      }
      std::fprintf(stderr, "  %s %s -> %s\n", pi.dir == PINDIR_INPUT ? "in " : "out", Text(pi.achName).c_str(), to.c_str());
    }
  }
}

bool g_verbose = false;


int Record(const std::string& device, int preset, long seconds, std::string out) {
  CSimRecordDevice card;
  HRESULT hr = card.Open(device);
  if (FAILED(hr)) return Fail(("no simulated device \"" + device + "\"").c_str(), hr);
  auto* settings = new CRecordSettings(device, preset);
  if (settings->formatType.empty()) {
    delete settings;
    std::fprintf(stderr, "recformat: %s has no preset %d\n", device.c_str(), preset);
    return 1;
  }
  const std::string codec = settings->formatType;
  std::unique_ptr<IRecordFormat> format(CreateRecordFormat(settings, card.GetModelName()));
  if (!format) return Fail("the format could not be made", E_OUTOFMEMORY);
  auto* base = dynamic_cast<CRecordFormat*>(format.get());
  if (!base || !base->settings) {
    std::fprintf(stderr, "recformat: no format records the codec \"%s\" of preset %d\n", codec.c_str(), preset);
    return 1;
  }
  const CRecordSettings& s = *base->settings;

  // OUT may carry the extension already; the format appends its own.
  const std::string ext = format->GetExtension();
  if (!ext.empty() && out.size() > ext.size() + 1 &&
      pel::AsciiEqualNoCase(std::string_view(out).substr(out.size() - ext.size() - 1), "." + ext))
    out.resize(out.size() - ext.size() - 1);

  hr = card.BuildRecordGraph(s.disableDisplay ? 0 : 1, s.formatType);
  if (FAILED(hr)) return Fail("the card's recording branch could not be built", hr);
  card.SetRecordFormat(s);
  hr = format->Build(&card, out.c_str());
  if (FAILED(hr)) {
    format->Teardown(&card);
    return Fail(("the format refused to build for " + s.formatType).c_str(), hr);
  }
  const std::string path = out + "." + ext;
  if (g_verbose) DumpGraph(card.Graph());
  hr = SetGraphState(card.Graph(), State_Running);
  if (FAILED(hr)) {
    SetGraphState(card.Graph(), State_Stopped);
    format->Teardown(&card);
    return Fail("the graph did not run", hr);
  }
  // The recorder's poll: every 500 ms until the time is up.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  ULONGLONG written = 0;
  bool counted = false;
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    counted = format->GetWrittenSize(&card, written);
  }
  hr = DrainAndStop(card.Graph(), card.CaptureFilter());
  format->Teardown(&card);
  card.TearDownGraph(0);
  if (FAILED(hr)) return Fail("the graph did not stop", hr);

  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return Fail(("no file " + path).c_str(), E_FAIL);
  std::printf("path\t%s\n", path.c_str());
  std::printf("size\t%llu\n", static_cast<unsigned long long>(size));
  std::printf("model\t%s\n", card.GetModelName().c_str());
  std::printf("codec\t%s\n", s.formatType.c_str());
  std::printf("extension\t%s\n", ext.c_str());
  std::printf("programStream\t%d\n", format->IsMPEG2ProgramStream() ? 1 : 0);
  std::printf("maxFileSize\t%u\n", static_cast<unsigned>(format->GetMaxFileSize()));
  if (counted)
    std::printf("writtenSize\t%llu\n", static_cast<unsigned long long>(written));
  else
    std::printf("writtenSize\t-\n");
  return size > 0 ? 0 : Fail("the file stayed empty", E_FAIL);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> modules;
  std::string device, out;
  long preset = -1, seconds = -1;
  bool list = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "recformat: %s needs a value\n", name);
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--list") list = true;
    else if (a == "--verbose") g_verbose = true;
    else if (a == "--module") modules.push_back(value("--module"));
    else if (a == "--device") device = value("--device");
    else if (a == "--preset") {
      if (!ParseNumber(value("--preset"), 0, 99, preset)) return Usage();
    } else if (a == "--seconds") {
      if (!ParseNumber(value("--seconds"), 1, 86400, seconds)) return Usage();
    } else if (!a.empty() && a[0] == '-') return Usage();
    else if (out.empty()) out = a;
    else return Usage();
  }
  if (!list && (device.empty() || preset < 0 || seconds < 0 || out.empty())) return Usage();

  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  for (const std::string& m : modules) {
    const HRESULT hr = pel::RegisterModule(m);
    if (FAILED(hr)) return Fail(("module " + m + " not registered").c_str(), hr);
  }
  HRESULT hr = pel::RegisterSystemFilters();
  if (SUCCEEDED(hr)) hr = pel::RegisterMediaFilters();
  if (SUCCEEDED(hr)) hr = pel::RegisterSystemDeviceEnum();
  if (SUCCEEDED(hr)) hr = pel::hw::RegisterConfiguredCardsOnce();
  if (FAILED(hr)) return Fail("the filters and cards could not be registered", hr);
  return list ? List() : Record(device, static_cast<int>(preset), seconds, out);
}
