// mpmux -t MODE VIDEO AUDIO OUT
// Multiplexes an MPEG video elementary stream (.m1v/.m2v) and an MPEG audio elementary
// stream (.mp2) into a program stream: a graph of the tool's elementary-stream source,
// the MPEG-1/2 multiplexer and the tool's buffered file writer, run to the end. MODE is one of mpeg1,
// vcd, mpeg2, svcd, dvd; the MPEG-1 modes take MPEG-1 video, the others MPEG-2 video.
#include "muxlab/mux/mux_filter.h"
#include "platform/dshow/graph.h"
#include "platform/dshow/system_filters.h"
#include "platform/win/codepage.h"
#include "tools/mpmux/buffered_writer.h"
#include "tools/mpmux/es_source.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int Usage() {
  std::fputs("usage: mpmux -t mpeg1|vcd|mpeg2|svcd|dvd VIDEO AUDIO OUT\n", stderr);
  return 2;
}

int Fail(const std::string& what, HRESULT hr) {
  std::fprintf(stderr, "mpmux: %s (0x%08X)\n", what.c_str(), static_cast<unsigned>(hr));
  return 1;
}

ULONG ModeOf(const char* name) {
  static const struct {
    const char* name;
    ULONG type;
  } kModes[] = {{"mpeg1", MPEGMUX_MPEG1}, {"vcd", MPEGMUX_VCD}, {"mpeg2", MPEGMUX_MPEG2},
                {"svcd", MPEGMUX_SVCD},   {"dvd", MPEGMUX_DVD}};
  for (const auto& m : kModes)
    if (std::strcmp(m.name, name) == 0) return m.type;
  return 0;
}

int Mux(ULONG type, const std::string& video, const std::string& audio, const std::string& out) {
  HRESULT hr = pel::RegisterSystemFilters();
  if (FAILED(hr)) return Fail("cannot register the system filters", hr);
  CComPtr<IGraphBuilder> graph;
  hr = CFilterGraph::Create(IGraphBuilder::kIid, reinterpret_cast<void**>(&graph));
  if (FAILED(hr)) return Fail("cannot make a graph", hr);
  CComPtr<IMediaFilter> mf = CComPtr<IMediaFilter>::From(graph.Get());
  if (mf) mf->SetSyncSource(nullptr);  // as fast as the data comes

  std::string error;
  mpmux::CEsSource* source = mpmux::CEsSource::Create(video, audio, &hr, &error);
  if (!source) {
    std::fprintf(stderr, "mpmux: %s\n", error.c_str());
    return 1;
  }
  CComPtr<IBaseFilter> holdSource(source);
  source->Release();
  graph->AddFilter(source, u"Elementary streams");

  mpg2mux::CMpegMuxFilter* mux = mpg2mux::CMpegMuxFilter::Create(nullptr, &hr);
  if (!mux) return Fail("cannot make the multiplexer", hr);
  CComPtr<IBaseFilter> holdMux(mux);
  mux->Release();
  graph->AddFilter(mux, u"Multiplexer");

  mpmux::CBufferedWriter* writer = mpmux::CBufferedWriter::Create(out);
  CComPtr<IBaseFilter> holdWriter(writer);
  writer->Release();
  graph->AddFilter(writer, u"File Writer");

  // Video on input 0, audio on input 1.
  hr = graph->ConnectDirect(source->Video(), mux->GetPin(0), nullptr);
  if (FAILED(hr)) return Fail(video + ": the multiplexer refuses this video", hr);
  hr = graph->ConnectDirect(source->Audio(), mux->GetPin(1), nullptr);
  if (FAILED(hr)) return Fail(audio + ": the multiplexer refuses this audio with that video", hr);
  MPEGMUX_SETTINGS settings;
  settings.MpegType = type;
  settings.PackSize = 2048;
  hr = mux->ApplySettings(sizeof settings, &settings, false);
  // Normalising moves the type back into the family of the inputs when it left it.
  MPEGMUX_SETTINGS check = mux->Settings();
  if (hr == S_OK) hr = mux->NormalizeSettings(&check);
  if (hr != S_OK || mux->Settings().MpegType != type)
    return Fail("the mode does not fit the video (MPEG-1 video for mpeg1/vcd, MPEG-2 for the others)",
                FAILED(hr) ? hr : E_INVALIDARG);
  hr = graph->ConnectDirect(mux->Output(), writer->In(), nullptr);
  if (FAILED(hr)) return Fail("cannot connect the file writer", hr);

  CComPtr<IMediaControl> control = CComPtr<IMediaControl>::From(graph.Get());
  CComPtr<IMediaEventEx> events = CComPtr<IMediaEventEx>::From(graph.Get());
  if (!control || !events) return Fail("graph without control", E_NOINTERFACE);
  hr = control->Run();
  if (FAILED(hr)) return Fail(FAILED(writer->Failure()) ? "cannot write " + out : "cannot run the graph", hr);
  LONG code = 0;
  hr = events->WaitForCompletion(-1, &code);
  control->Stop();
  if (FAILED(writer->Failure())) return Fail("cannot write " + out, writer->Failure());
  if (FAILED(hr) || code != EC_COMPLETE) return Fail("the graph did not complete", FAILED(hr) ? hr : E_FAIL);
  std::printf("input\t%llu\noutput\t%llu\n", static_cast<unsigned long long>(source->Video()->Bytes() + source->Audio()->Bytes()),
              static_cast<unsigned long long>(mux->Sink()->GetTotal()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6 || std::strcmp(argv[1], "-t") != 0) return Usage();
  const ULONG type = ModeOf(argv[2]);
  if (!type) {
    std::fprintf(stderr, "mpmux: unknown mode: %s\n", argv[2]);
    return Usage();
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const int rc = Mux(type, argv[3], argv[4], argv[5]);
  CoUninitialize();
  return rc;
}
