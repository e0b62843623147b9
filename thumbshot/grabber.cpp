#include "thumbshot/grabber.h"

#include "thumbshot/thumbshot_renderer.h"

#include "muxlab/muxlab_guids.h"
#include "mpegcodec/filter/mpegcodec_guids.h"
#include "platform/com/class_table.h"
#include "platform/dshow/graph.h"
#include "platform/dshow/system_filters.h"
#include "platform/media/media_filters.h"
#include "platform/win/codepage.h"
#include "platform/win/kernel_objects.h"
#include "platform/win/loop/message_queue.h"
#include "platform/win/thread_id.h"
#include "platform/win/threads.h"
#include "platform/win/trace.h"
#include "platform/win/unique_fd.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>

PEL_TRACE_CHANNEL(thumbshot);

namespace thumbshot {
namespace {

constexpr UINT kWatchdogMs = 10'000;
constexpr DWORD kQuitWaitMs = 500;
constexpr DWORD kSettleMs = 500;
constexpr DWORD kSeekFlags = AM_SEEKING_AbsolutePositioning | AM_SEEKING_SeekToKeyFrame;

// The filters the graph may use besides what the filter mapper offers, by class and name.
struct HelperFilter {
  const CLSID* clsid;
  const char16_t* name;
};
const HelperFilter kHelpers[] = {
    {&mpegcodec::CLSID_Mpeg2VideoDecoder, u"MPEG Video Decoder"},
    {&mpegcodec::CLSID_Mpeg2AudioConverter, u"MPEG Audio Converter"},
    {&muxlab::CLSID_MpegSplitterFilter, u"MS Splitter"},
};

// A regular, non-empty file that opens for reading. The kind is asked before the open: an
// open of a FIFO or a device could wait for ever, before the watchdog runs.
bool VideoIsReadable(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    PEL_TRACE(thumbshot, "cannot open the video %s", path.c_str());
    return false;
  }
  if (!S_ISREG(st.st_mode) || st.st_size == 0) {
    PEL_TRACE(thumbshot, "the video %s is empty or not a file", path.c_str());
    return false;
  }
  // Not blocking either, should the path have been replaced by something else meanwhile.
  pel::CUniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    PEL_TRACE(thumbshot, "cannot open the video %s", path.c_str());
    return false;
  }
  return true;
}

template <typename T>
CComPtr<T> Query(IUnknown* u) {
  CComPtr<T> p;
  if (u) u->QueryInterface(T::kIid, reinterpret_cast<void**>(&p));
  return p;
}

// Builds the graph, seeks, runs it and waits for WM_QUIT (from the renderer when it kept a
// frame, or from the watchdog); the picture is written when the renderer goes, which sets
// *written to whether it was.
void Capture(const Arguments& args, DWORD mainThread, std::atomic<bool>* written) {
  pel::EnsureThreadQueue();
  const auto quitMain = [mainThread] { PostThreadMessageA(mainThread, WM_QUIT, 0, 0); };
  std::u16string video;
  if (!pel::Utf8ToUtf16(args.video, video)) video.clear();
  const DWORD seconds = ReadStillCaptureSeconds();
  std::printf("%s -> %s\n", args.video.c_str(), args.picture.c_str());
  std::fflush(stdout);
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);

  CComPtr<IGraphBuilder> graph;
  CComPtr<IMediaControl> control;
  CComPtr<IMediaSeeking> seeking;
  CComPtr<ICaptureGraphBuilder2> builder;
  HRESULT hr = CFilterGraph::Create(IGraphBuilder::kIid, reinterpret_cast<void**>(&graph));
  if (SUCCEEDED(hr)) {
    control = Query<IMediaControl>(graph);
    seeking = Query<IMediaSeeking>(graph);
    hr = control && seeking ? builder.CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER)
                            : E_NOINTERFACE;
  }
  if (SUCCEEDED(hr)) hr = builder->SetFiltergraph(graph);
  if (FAILED(hr)) {
    PEL_TRACE(thumbshot, "no graph objects [%08x]", static_cast<unsigned>(hr));
    builder.Release();
    seeking.Release();
    control.Release();
    graph.Release();
    CoUninitialize();
    quitMain();
    return;
  }
  CThumbshotRenderer* renderer = CThumbshotRenderer::Create(args.picture, GetCurrentThreadId(), written);
  hr = graph->AddFilter(renderer, u"Thumb Shot");
  std::vector<CComPtr<IBaseFilter>> helpers;
  CComPtr<IBaseFilter> source;
  bool built = SUCCEEDED(hr);
  if (!built) PEL_TRACE(thumbshot, "the renderer cannot join the graph [%08x]", static_cast<unsigned>(hr));
  if (built) {
    for (const HelperFilter& h : kHelpers) {
      CComPtr<IBaseFilter> f;
      if (SUCCEEDED(f.CoCreateInstance(*h.clsid, nullptr, CLSCTX_INPROC_SERVER)) && SUCCEEDED(graph->AddFilter(f, h.name)))
        helpers.push_back(f);
    }
    hr = video.empty() ? E_INVALIDARG : graph->AddSourceFilter(video.c_str(), video.c_str(), &source);
    if (SUCCEEDED(hr)) hr = builder->RenderStream(nullptr, nullptr, source, nullptr, renderer);
    built = SUCCEEDED(hr);
    if (!built) PEL_TRACE(thumbshot, "cannot render %s to the renderer [%08x]", args.video.c_str(), static_cast<unsigned>(hr));
  }
  if (built) {
    control->Pause();
    Sleep(kSettleMs);
    LONGLONG duration = 0;
    if (FAILED(seeking->GetDuration(&duration))) duration = 0;
    // Positions count from the stream's earliest one (a program stream's first time
    // stamp, 0 for most other files): the capture time and the length count from there.
    LONGLONG earliest = 0, latest = 0;
    if (FAILED(seeking->GetAvailable(&earliest, &latest)) || earliest < 0 || earliest >= duration) earliest = 0;
    LONGLONG position = earliest + SeekPosition(seconds, duration - earliest);
    renderer->ArmForSeek();
    hr = seeking->SetPositions(&position, kSeekFlags, nullptr, AM_SEEKING_NoPositioning);
    if (FAILED(hr)) {
      PEL_TRACE(thumbshot, "seek to %lld failed [%08x]", static_cast<long long>(position), static_cast<unsigned>(hr));
      renderer->ArmNow();
    }
    control->Run();
    control->Pause();
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    }
  }
  control->Stop();
  control.Release();
  seeking.Release();
  graph->RemoveFilter(renderer);
  builder.Release();
  graph.Release();
  renderer->Release();  // the last reference: writes the picture when a frame was kept
  CoUninitialize();
  quitMain();
  source.Release();
  helpers.clear();
}

}  // namespace

std::string GuardName(const std::string& picturePath) {
  std::error_code ec;
  std::string key = std::filesystem::absolute(picturePath, ec).lexically_normal().string();
  if (ec) key = picturePath;
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : key) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char name[48];
  std::snprintf(name, sizeof name, "thumbshot picture %016llx", static_cast<unsigned long long>(h));
  return name;
}

int RunThumbshot(int argc, const char* const* argv) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const DWORD mainThread = GetCurrentThreadId();
  const auto args = ParseArguments(argc, argv);
  if (!args) {
    CoUninitialize();
    return kExitBadCommandLine;
  }
  HANDLE guard = CreateMutexA(nullptr, FALSE, GuardName(args->picture).c_str());
  bool owned = false;
  if (guard) {
    const DWORD w = WaitForSingleObject(guard, 0);
    if (w == WAIT_TIMEOUT) {
      // Another grabber is writing this picture: this run wrote nothing, and says so, so
      // that the caller tries again once the other one has ended.
      PEL_TRACE(thumbshot, "another grabber is writing %s", args->picture.c_str());
      CloseHandle(guard);
      CoUninitialize();
      return kExitBusy;
    }
    owned = w == WAIT_OBJECT_0 || w == WAIT_ABANDONED;
  }
  // Set by the renderer as it goes: true when it wrote the picture.
  std::atomic<bool> written{false};
  const auto finish = [&] {
    CoUninitialize();
    if (guard) {
      if (owned) ReleaseMutex(guard);
      CloseHandle(guard);
    }
    return written.load() ? kExitPicture : kExitNoPicture;
  };
  if (!VideoIsReadable(args->video) || FAILED(pel::RegisterSystemFilters())) return finish();
  // The outside splitters and decoders (AVI, MP4 and the rest) are the platform's too.
  if (FAILED(pel::RegisterMediaFilters())) PEL_TRACE(thumbshot, "the outside filters are not available");

  // The main thread's queue, for the capture thread's WM_QUIT and the watchdog's timer.
  pel::EnsureThreadQueue();
  DWORD captureId = 0;
  const Arguments captureArgs = *args;
  HANDLE capture = pel::StartThread(
      [captureArgs, mainThread, &written] {
        Capture(captureArgs, mainThread, &written);
        return DWORD{0};
      },
      &captureId);
  if (!capture) return finish();

  SetTimer(nullptr, 0, kWatchdogMs, nullptr);
  bool stuck = false;
  MSG msg;
  while (!stuck && GetMessageA(&msg, nullptr, 0, 0) > 0) {
    if (msg.message != WM_TIMER) continue;
    if (WaitForSingleObject(capture, 0) == WAIT_TIMEOUT) PostThreadMessageA(captureId, WM_QUIT, 0, 0);
    stuck = WaitForSingleObject(capture, kQuitWaitMs) == WAIT_TIMEOUT;
  }
  if (stuck || WaitForSingleObject(capture, kQuitWaitMs) == WAIT_TIMEOUT) {
    // The capture thread does not come back from the graph: end without it (the picture,
    // written under a temporary name first, is either complete or absent; the renderer
    // that would write it is still held by the graph, so none was written).
    PEL_TRACE(thumbshot, "the capture thread does not end; leaving");
    std::fflush(stdout);
    if (guard && owned) ReleaseMutex(guard);
    std::_Exit(written.load() ? kExitPicture : kExitNoPicture);
  }
  CloseHandle(capture);
  if (!written.load()) PEL_TRACE(thumbshot, "no picture of %s", args->video.c_str());
  return finish();
}

}  // namespace thumbshot
