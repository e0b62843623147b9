// What the encoder tests share: pins by direction and index, a graph that writes a pin's
// stream to a file, the helper-library plug-ins copied into the install folder, and
// ffprobe's answers as key=value pairs.
#pragma once

#include "platform/com/class_table.h"
#include "platform/dshow/graph.h"
#include "platform/dshow/system_filters.h"
#include "platform/hw/helper_library.h"
#include "platform/win/paths.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace enckit {

template <typename I, typename From>
CComPtr<I> Query(From* from) {
  CComPtr<I> p;
  if (from) from->QueryInterface(I::kIid, reinterpret_cast<void**>(&p));
  return p;
}

inline std::vector<CComPtr<IPin>> Pins(IBaseFilter* f, PIN_DIRECTION want) {
  std::vector<CComPtr<IPin>> v;
  CComPtr<IEnumPins> pins;
  if (!f || FAILED(f->EnumPins(&pins))) return v;
  for (IPin* p = nullptr; pins->Next(1, &p, nullptr) == S_OK;) {
    CComPtr<IPin> pin;
    pin.Attach(p);
    PIN_DIRECTION dir{};
    pin->QueryDirection(&dir);
    if (dir == want) v.push_back(pin);
  }
  return v;
}

inline std::string PinName(IPin* pin) {
  PIN_INFO info{};
  if (!pin || FAILED(pin->QueryPinInfo(&info))) return {};
  if (info.pFilter) info.pFilter->Release();
  std::u16string n(info.achName);
  return std::string(n.begin(), n.end());
}

// The helper libraries are loaded only from the install folder.
inline void InstallHelperLibraries() {
  const std::filesystem::path install = pel::EnsureFolderPath(pel::Folder::Install);
  ASSERT_FALSE(install.empty());
  for (const char* module : {PEL_AVER1000_MODULE, PEL_AVER1500_MODULE, PEL_AVERM111_MODULE, PEL_AVERM775_MODULE})
    std::filesystem::copy_file(module, install / std::filesystem::path(module).filename(),
                               std::filesystem::copy_options::overwrite_existing);
}

struct MpegParam {
  int value[13];
};

// Reads the record, changes the values given (index, value) and writes it back, as the
// device classes do.
template <typename Get, typename Set, typename... Filter>
void ProgramRecord(Get get, Set set, const std::vector<std::pair<int, int>>& values, Filter... filter) {
  MpegParam p{};
  ASSERT_EQ(get(filter..., &p), 0);
  for (auto [i, v] : values) p.value[i] = v;
  ASSERT_EQ(set(filter..., p), 0);
}

// ffprobe's first stream (or the format's) entries.
inline std::map<std::string, std::string> Probe(const std::string& file, const std::string& entries,
                                                const std::vector<std::string>& before = {}) {
  std::vector<std::string> argv = {"ffprobe", "-v", "error"};
  argv.insert(argv.end(), before.begin(), before.end());
  argv.insert(argv.end(), {"-show_entries", entries, "-of", "default=nw=1", file});
  auto r = pel::testkit::RunProgram(argv);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::map<std::string, std::string> m;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) m.emplace(line.substr(0, eq), line.substr(eq + 1));  // the first of each kind
  }
  return m;
}

// The bit rate an MPEG video sequence header gives (13818-2 6.2.2.1: 18 bits in units of
// 400 bit/s, the extension's 12 high bits ignored); 0 without a header.
inline long SequenceBitRate(const std::vector<std::uint8_t>& es) {
  for (size_t i = 0; i + 12 <= es.size(); ++i) {
    if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1 || es[i + 3] != 0xB3) continue;
    const std::uint8_t* p = &es[i + 8];  // after size, aspect ratio and frame rate
    const long value = (static_cast<long>(p[0]) << 10) | (static_cast<long>(p[1]) << 2) | (p[2] >> 6);
    return value * 400;
  }
  return 0;
}

// The bits a second of a file of `frames` pictures at the frame rate "num/den".
inline double AverageBitRate(const std::string& file, const std::string& frames, const std::string& rate) {
  const double n = std::stod(frames), seconds = n / (std::stod(rate.substr(0, rate.find('/'))) /
                                                        std::stod(rate.substr(rate.find('/') + 1)));
  return static_cast<double>(std::filesystem::file_size(file)) * 8 / seconds;
}

// A graph that writes what an output pin delivers to a file.
class CPinRecording {
 public:
  CPinRecording() { EXPECT_EQ(CFilterGraph::Create(IGraphBuilder::kIid, reinterpret_cast<void**>(&graph)), S_OK); }
  HRESULT Add(IBaseFilter* f, const char16_t* name) { return graph->AddFilter(f, name); }
  // A File Writer for the pin, writing `file` (in the instance root).
  HRESULT Write(IPin* pin, const std::string& file) {
    CComPtr<IBaseFilter> writer;
    HRESULT hr = writer.CoCreateInstance(CLSID_FileWriter, nullptr, CLSCTX_INPROC_SERVER);
    if (FAILED(hr)) return hr;
    const std::u16string name = u"File Writer " + std::u16string(file.begin(), file.end());
    hr = graph->AddFilter(writer, name.c_str());
    if (FAILED(hr)) return hr;
    const std::string path = pel::testkit::RootPath(file);
    std::filesystem::remove(path);
    const std::u16string wide(path.begin(), path.end());
    hr = Query<IFileSinkFilter>(writer.Get())->SetFileName(wide.c_str(), nullptr);
    if (FAILED(hr)) return hr;
    return graph->ConnectDirect(pin, Pins(writer, PINDIR_INPUT)[0], nullptr);
  }
  HRESULT RunFor(std::chrono::milliseconds time) {
    auto control = Query<IMediaControl>(graph.Get());
    HRESULT hr = control->Run();
    if (FAILED(hr)) return hr;
    std::this_thread::sleep_for(time);
    return control->Stop();
  }
  CComPtr<IGraphBuilder> graph;
};

}  // namespace enckit
