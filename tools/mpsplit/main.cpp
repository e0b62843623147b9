// mpsplit [--seek SECONDS] IN OUTDIR
// mpsplit [--seek SECONDS] --null IN
// Runs a graph of the async File Source, the MPEG-1/2 splitter and one dump sink per
// output pin to the end; each pin's payload goes to OUTDIR/<pin name>. With --null every
// pin goes to a Null Renderer instead (nothing is written; for timing).
// SECONDS is a media time on the stream's own time axis, as a seek of the splitter takes it.
#include "muxlab/splitter/splitter_filter.h"
#include "platform/dshow/graph.h"
#include "platform/dshow/renderer.h"
#include "platform/dshow/system_filters.h"
#include "platform/win/codepage.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace MPEG;

namespace {

int Usage() {
  std::fputs("usage: mpsplit [--seek SECONDS] IN OUTDIR\n       mpsplit [--seek SECONDS] --null IN\n", stderr);
  return 2;
}

// Makes a pin name usable as a file name: a slash and anything outside printable ASCII become '_',
// one per UTF-16 unit, so "A/é" gives "A__".
std::string Narrow(const std::u16string& w) {
  std::string s;
  for (char16_t c : w) s += (c >= 0x20 && c < 0x7F && c != u'/') ? static_cast<char>(c) : '_';
  return s;
}

// A sink that appends every sample's bytes to a file.
class CDumpSink final : public CBaseRenderer {
 public:
  static CDumpSink* Create(FILE* file) {
    HRESULT hr = S_OK;
    auto* f = new CDumpSink(file, &hr);
    f->NonDelegatingAddRef();
    return f;
  }
  // Closes the file when Split returned early and Finish never ran.
  ~CDumpSink() override {
    if (file_) std::fclose(file_);
  }
  HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
  HRESULT DoRenderSample(IMediaSample* sample) override {
    BYTE* p = nullptr;
    if (FAILED(sample->GetPointer(&p))) return E_FAIL;
    const LONG n = sample->GetActualDataLength();
    // An empty sample writes nothing. A short write is remembered in failed_ so that Finish
    // reports it after the run.
    if (n > 0 && std::fwrite(p, 1, static_cast<size_t>(n), file_) != static_cast<size_t>(n)) {
      failed_ = true;
      return E_FAIL;
    }
    return S_OK;
  }
  // Closes the file; false when a write or the close failed.
  bool Finish() {
    bool ok = !failed_;
    // fclose writes out what stdio still buffers, so a full disk may show up only here.
    if (file_ && std::fclose(file_) != 0) ok = false;
    // Cleared even on failure, or the destructor would close the file a second time.
    file_ = nullptr;
    return ok;
  }
  IPin* In() { return GetPin(0); }

 private:
  CDumpSink(FILE* file, HRESULT* hr) : CBaseRenderer(GUID_NULL, "dump sink", nullptr, hr), file_(file) {}
  FILE* file_;
  bool failed_ = false;
};

// The result is a borrowed pointer, valid only while the caller keeps the filter; null when the
// filter has no pin.
IPin* FirstPin(IBaseFilter* f) {
  CComPtr<IEnumPins> e;
  if (FAILED(f->EnumPins(&e))) return nullptr;
  IPin* p = nullptr;
  ULONG got = 0;
  if (e->Next(1, &p, &got) != S_OK) return nullptr;
  p->Release();  // the filter keeps its pin
  return p;
}

int Fail(const char* what, HRESULT hr) {
  std::fprintf(stderr, "mpsplit: %s (0x%08X)\n", what, static_cast<unsigned>(hr));
  return 1;
}

// outDir empty: every pin goes to a Null Renderer.
int Split(const std::string& in, const std::string& outDir, double seek) {
  HRESULT hr = pel::RegisterSystemFilters();
  if (FAILED(hr)) return Fail("cannot register the system filters", hr);
  CComPtr<IGraphBuilder> graph;
  hr = CFilterGraph::Create(IGraphBuilder::kIid, reinterpret_cast<void**>(&graph));
  if (FAILED(hr)) return Fail("cannot make a graph", hr);
  CComPtr<IMediaFilter> mf = CComPtr<IMediaFilter>::From(graph.Get());
  if (mf) mf->SetSyncSource(nullptr);  // as fast as the data comes

  CComPtr<IBaseFilter> source;
  hr = source.CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER);
  if (FAILED(hr)) return Fail("no File Source", hr);
  std::u16string wide;
  pel::Utf8ToUtf16(in, wide);
  CComPtr<IFileSourceFilter> load = CComPtr<IFileSourceFilter>::From(source.Get());
  if (!load || FAILED(hr = load->Load(wide.c_str(), nullptr))) {
    std::fprintf(stderr, "mpsplit: cannot open %s (0x%08X)\n", in.c_str(), static_cast<unsigned>(hr));
    return 1;
  }
  graph->AddFilter(source, u"File Source");
  hr = S_OK;
  CMpegSplitterFilter* splitter = CMpegSplitterFilter::Create(nullptr, &hr);
  graph->AddFilter(splitter, u"Splitter");
  splitter->Release();  // the graph holds it
  // The output pins are listed further down only after this connection has succeeded.
  hr = graph->ConnectDirect(FirstPin(source), splitter->Input(), nullptr);
  if (FAILED(hr)) {
    std::fprintf(stderr, "mpsplit: %s: no usable MPEG-1/2 stream set (0x%08X)\n", in.c_str(),
                 static_cast<unsigned>(hr));
    return 1;
  }
  // An existing OUTDIR is reused, but a missing parent directory is an error, as mkdir makes one
  // level only.
  if (!outDir.empty() && ::mkdir(outDir.c_str(), 0777) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "mpsplit: cannot create %s: %s\n", outDir.c_str(), std::strerror(errno));
    return 1;
  }
  // holds keeps the sinks alive for the raw pointers in sinks. In dump mode sinks and outs grow
  // together, so index i means the same stream in both.
  std::vector<CComPtr<IBaseFilter>> holds;
  std::vector<CDumpSink*> sinks;
  std::vector<CMpegSplitterOutputPin*> outs;
  // Pin 0 is the input, so the outputs start at 1.
  for (int i = 1; i < splitter->GetPinCount(); ++i) {
    auto* out = static_cast<CMpegSplitterOutputPin*>(splitter->GetPin(i));
    const std::string name = Narrow(out->CBaseOutputPin::Name());
    if (outDir.empty()) {
      CComPtr<IBaseFilter> sink;
      hr = sink.CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER);
      if (FAILED(hr)) return Fail("no Null Renderer", hr);
      graph->AddFilter(sink, nullptr);
      hr = graph->ConnectDirect(out, FirstPin(sink), nullptr);
      if (FAILED(hr)) return Fail("cannot connect a Null Renderer", hr);
      holds.push_back(sink);
      outs.push_back(out);
      std::printf("%s\tstream 0x%02X\n", name.c_str(), static_cast<unsigned>(out->StreamId()));
      continue;
    }
    const std::string path = outDir + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
      std::fprintf(stderr, "mpsplit: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
      return 1;
    }
    // From here the sink owns f and closes it, also on an early return.
    CDumpSink* sink = CDumpSink::Create(f);
    holds.emplace_back(sink);
    // Drops the reference from Create; the one in holds remains.
    sink->Release();
    graph->AddFilter(sink, nullptr);
    hr = graph->ConnectDirect(out, sink->In(), nullptr);
    if (FAILED(hr)) return Fail("cannot connect a dump sink", hr);
    sinks.push_back(sink);
    outs.push_back(out);
    std::printf("%s\tstream 0x%02X\n", name.c_str(), static_cast<unsigned>(out->StreamId()));
  }
  if (outs.empty()) return Fail("no output pin", E_FAIL);
  // main passes -1 when no seek was asked for.
  if (seek >= 0) {
    // Set through the first output pin only, and before Run, so that delivery starts at the new
    // position.
    CComPtr<IMediaSeeking> seeking = CComPtr<IMediaSeeking>::From(static_cast<IPin*>(outs[0]));
    // Seconds to 100 ns units: 1.5 becomes 15000000. The limit of 1e6 seconds in main gives at
    // most 1e13, which fits in a LONGLONG.
    LONGLONG t = static_cast<LONGLONG>(std::llround(seek * 1e7));
    hr = seeking ? seeking->SetPositions(&t, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning)
                 : E_NOINTERFACE;
    if (FAILED(hr)) return Fail("seek failed", hr);
  }
  CComPtr<IMediaControl> control = CComPtr<IMediaControl>::From(graph.Get());
  CComPtr<IMediaEventEx> events = CComPtr<IMediaEventEx>::From(graph.Get());
  if (!control || !events) return Fail("graph without control", E_NOINTERFACE);
  hr = control->Run();
  if (FAILED(hr)) return Fail("cannot run the graph", hr);
  LONG code = 0;
  hr = events->WaitForCompletion(-1, &code);
  // Stopped before Finish, so that no sample is being written while the files are closed.
  control->Stop();
  if (FAILED(hr) || code != EC_COMPLETE) return Fail("the graph did not complete", FAILED(hr) ? hr : E_FAIL);
  bool ok = true;
  ULONGLONG payload = 0;
  for (size_t i = 0; i < sinks.size(); ++i) {
    // Finish stands before ok so that it runs for each sink, even after one has failed.
    ok = sinks[i]->Finish() && ok;
    payload += outs[i]->BytesDelivered();
  }
  if (!ok) return Fail("delivery failed", E_FAIL);
  std::printf("payload\t%llu\n", static_cast<unsigned long long>(payload));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  double seek = -1;
  int i = 1;
  if (i < argc && std::strcmp(argv[i], "--seek") == 0) {
    if (i + 1 >= argc) return Usage();
    char* end = nullptr;
    seek = std::strtod(argv[i + 1], &end);
    // *end rejects trailing text such as "5s"; strtod also accepts "inf" and "nan", which isfinite
    // turns down.
    if (!end || *end || !std::isfinite(seek) || seek < 0 || seek > 1e6) {
      std::fprintf(stderr, "mpsplit: bad seek time: %s\n", argv[i + 1]);
      return 2;
    }
    i += 2;
  }
  bool null = false;
  if (i < argc && std::strcmp(argv[i], "--null") == 0) {
    null = true;
    ++i;
  }
  // What is left must be exactly the paths: for "--seek 5 IN OUTDIR" argc is 5 and i is 3, leaving
  // 2.
  if (argc - i != (null ? 1 : 2)) return Usage();
  // Split reads an empty outDir as a request for Null Renderers, so an empty OUTDIR is refused
  // here.
  if (!null && argv[i + 1][0] == '\0') return Usage();
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // Split's COM pointers are released when it returns, before CoUninitialize.
  const int rc = Split(argv[i], null ? std::string() : argv[i + 1], seek);
  CoUninitialize();
  return rc;
}
