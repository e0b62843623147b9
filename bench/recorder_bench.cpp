// Recording through the recorder on the simulated cards. BM_StopToClose and
// BM_ContinuationsPerModel (below) take every card model in turn; BM_RecordWithContinuations
// records on a 1500TV (the card's own MPEG-2 stream, or its pictures and sound encoded and
// multiplexed in software, into a file writer, continuation files every 300 KiB), for 8 s
// of wall time per iteration:
//   realtime_x        decoded media seconds / wall seconds of the recording (1.0 = keeps up)
//   cpu_pct           process CPU time / wall time while recording
//   lost_frames       frames missing from the files against the wall length (29.97 Hz)
//   lost_frames_each  per continuation: the frames missing from every file but the last
//                     against the wall time from the start to the moment the last file ran,
//                     over the continuations (the last file's end, where the simulated
//                     encoder keeps back the group it was making, does not count). Only
//                     for the stop-and-rebuild way: where the graph runs on, a file change
//                     is seen when the next group arrives, half a second after its first
//                     picture, and this count would take that group as lost.
//   gap_frames_each   per continuation, where the pictures' time stamps run on from file to
//                     file (the graph was not stopped): the pictures missing between the
//                     last decoded picture of a file and the first of the next (exact)
// Arguments: the file-size limit in KiB (0 first: the run without continuations) and the
// way files change: 0 = the stream-file format (the card's stream into the platform's File
// Writer, which cannot change file: the recorder stops and rebuilds the graph at each
// change), 1 = the card's recording format with the suite's File Writer, which goes on in
// the next file at the start of a group while the graph runs (the filter modules are
// registered for it as the installer does); and the path: 0 = the card's encoder
// ("HWMPEG2 Video"), 1 = the software MPEG-2 path ("MPEG2 Video": encoder, multiplexer and
// File Writer; way 0 is that format made unable to change file while running, as it was
// before its multiplexer marked the groups).
#include "engine/devices/capture_device_base.h"
#include "engine/devices/device_factory.h"
#include "engine/formats/mpeg_formats.h"
#include "engine/recorder/record_format_select.h"
#include "engine/recorder/stream_file_format.h"
#include "engine/recorder/tv_graph.h"
#include "engine/runtime/capture_runtime.h"
#include "foundation/content/content_host.h"
#include "platform/com/class_table.h"
#include "platform/hw/card_models.h"
#include "platform/hw/sim_card.h"
#include "platform/hw/sim_devices.h"
#include "platform/hw/sim_filters.h"
#include "platform/media/media_filters.h"
#include "platform/win/codepage.h"
#include "platform/win/paths.h"
#include "platform/win/registry.h"

#include <QApplication>
#include <QElapsedTimer>
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <thread>

namespace {

constexpr const char* kDevice = "ELSA EX-VISION 1500TV Video Capture";
std::shared_ptr<pel::hw::CSimCard> g_card;
std::vector<std::shared_ptr<pel::hw::CSimCard>> g_models;  // one card of every model, for the stop times
std::string g_madeRoot;

void SetDword(const std::string& key, const char* name, DWORD v) {
  pel::CUniqueHKey k;
  RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, k.put(), nullptr);
  RegSetValueExA(k.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
}
void SetText(const std::string& key, const char* name, const std::string& v) {
  pel::CUniqueHKey k;
  RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, k.put(), nullptr);
  RegSetValueExA(k.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()), static_cast<DWORD>(v.size() + 1));
}

void SetUpInstance() {
  char dir[] = "/tmp/pelorin-bench.XXXXXX";
  if (!getenv("PELORIN_ROOT") && mkdtemp(dir)) {
    setenv("PELORIN_ROOT", dir, 1);
    g_madeRoot = dir;
  }
  const std::filesystem::path install = pel::FolderPath(pel::Folder::Install);
  std::filesystem::create_directories(install);
  const auto over = std::filesystem::copy_options::overwrite_existing;
  for (const char* f : {"HWSET.INI", "FREQUENCY.INI", "PELORIN.ini"})
    std::filesystem::copy_file(std::filesystem::path(PEL_SOURCE_DIR) / "data" / f, install / f, over);
  for (const char* f : {"AverHelper1000.so", "AverHelper1500.so", "AverHelper1700.so", "AverHelperM111.so",
                        "AverHelperM775.so", "AverHelperMini.so"})
    std::filesystem::copy_file(std::filesystem::path(PEL_BUILD_DIR) / "platform/hw" / f, install / f, over);
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  capdev::RegisterCaptureRuntime();
  std::stringstream modules(PEL_FILTER_MODULES);
  for (std::string m; std::getline(modules, m, ':');) pel::RegisterModule(m);
  pel::RegisterMediaFilters();
  g_card = std::make_shared<pel::hw::CSimCard>(*pel::hw::FindCardModel("1500TV"), 0, 0);
  g_card->AddTvStation(1, "総合テレビ");
  std::vector<std::shared_ptr<pel::hw::CSimCard>> cards{g_card};
  for (const pel::hw::CardModel& m : pel::hw::CardModels()) {
    if (&m == &g_card->Model()) {
      g_models.push_back(g_card);
      continue;
    }
    auto card = std::make_shared<pel::hw::CSimCard>(m, 0, static_cast<int>(cards.size()));
    card->AddTvStation(1, "総合テレビ");
    cards.push_back(card);
    g_models.push_back(card);
  }
  pel::hw::RegisterSimulatedCards(cards);
  const std::string preset = PresetKeyPath(kDevice) + "\\00";
  SetText(preset, "FormatType", "HWMPEG2 Video");
  SetText(preset, "CaptureSize", "720x480");
  SetText(preset, "FrameRate", "29.97");
  SetText(preset, "AudioFormat", "48KHz, 16bit Stereo");
  SetText(preset, "MPEGStreamType", "MPEG2");
  const std::string folder = (std::filesystem::path(pel::InstanceRoot()) / "bench-videos").string();
  SetText(kVideoStorageKey, "00Path", folder);
  SetDword(kVideoStorageKey, "00Capacity", 100);
  SetDword(kVideoStorageKey, "00Enable", 1);
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The pictures ffprobe decodes in a file, in display order (the program started with an
// argument vector): how many, and the times (90 kHz) of the first and the last. A picture
// written without a time stamp (several in one packet) takes its place from the first
// stamped one.
struct PictureRun {
  long long count = 0, first = 0, last = 0;
};
PictureRun Pictures(const std::string& path) {
  int out[2];
  if (pipe(out) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    ::close(out[0]);
    execlp("ffprobe", "ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts", "-of", "flat",
           path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  PictureRun run;
  bool anchored = false;
  long long anchorIndex = 0, anchorPts = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    long long index = 0;
    char rest[32] = {};
    if (std::sscanf(line.c_str(), "frames.frame.%lld.pts=%31s", &index, rest) != 2) continue;
    run.count = std::max(run.count, index + 1);
    char* end = nullptr;
    const long long pts = std::strtoll(rest, &end, 10);
    if (end == rest || anchored) continue;
    anchored = true;
    anchorIndex = index;
    anchorPts = pts;
  }
  if (!anchored) return {};
  run.first = anchorPts - anchorIndex * 3003;
  run.last = run.first + (run.count - 1) * 3003;
  return run;
}

// The pictures of the files of a recording named "bench", in recording order: "bench",
// "bench(2)", "bench(3)", ... (files: how many there are); a name outside that order counts
// in the total only.
struct RecordedFiles {
  std::vector<PictureRun> runs;
  double frames = 0, framesBeforeLast = 0;
};
RecordedFiles PicturesOfFiles(const std::string& folder, size_t files, const std::string& lastFile) {
  RecordedFiles r;
  r.runs.resize(files);
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    const std::string stem = e.path().stem().string();
    size_t index = 0;
    if (stem.size() > 7 && stem.compare(0, 6, "bench(") == 0) index = std::atoi(stem.c_str() + 6) - 1;
    if (index < r.runs.size()) r.runs[index] = Pictures(e.path().string());
    const double n = static_cast<double>(index < r.runs.size() ? r.runs[index].count : 0);
    r.frames += n;
    if (stem != lastFile) r.framesBeforeLast += n;
  }
  return r;
}

// Where the pictures' time stamps run on from file to file (the graph was not stopped):
// the pictures missing between the last decoded picture of a file and the first of the
// next, summed; counted: how many changes of file were measured.
double GapFrames(const std::vector<PictureRun>& runs, int& counted) {
  double gaps = 0;
  for (size_t i = 0; i + 1 < runs.size(); ++i) {
    if (!runs[i].count || !runs[i + 1].count || runs[i + 1].first <= runs[i].last) continue;
    gaps += static_cast<double>(runs[i + 1].first - runs[i].last) / 3003.0 - 1.0;
    ++counted;
  }
  return gaps;
}

// The software MPEG format as it was before it went on in the next file while running.
class CStopAndRebuildMPEG final : public CRecordFormatMPEG {
 public:
  using CRecordFormatMPEG::CRecordFormatMPEG;
  HRESULT ContinueInFile(ICaptureDevice*, const char*) override { return E_NOTIMPL; }
};
IRecordFormat* MakeStopAndRebuildMPEG(CRecordSettings* settings, const std::string&) {
  return new CStopAndRebuildMPEG(settings);
}

class CNoCallback final : public IRecorderCallback {
 public:
  void Notify(DWORD) override {}
  void NotifyPair(DWORD, DWORD) override {}
  void EnablePlayback(bool) override {}
  bool HasPlayGraph() override { return false; }
  void OnTVStarted(const std::string&) override {}
  void OnTVStopped() override {}
  void RestoreTVAudio() override {}
  int GetActiveSource() override { return kSourceTV; }
};

void BM_RecordWithContinuations(benchmark::State& state) {
  const std::u16string path =
      pel::hw::DevicePath(g_card->Model(), g_card->Index(), "{65e8773d-8f56-11d0-a3b9-00a0c9223196}", "global");
  const std::string folder = (std::filesystem::path(pel::InstanceRoot()) / "bench-videos").string();
  SetDword(PresetKeyPath(kDevice) + "\\00", "MaxRecFileSize", static_cast<DWORD>(state.range(0)));
  const bool runsOn = state.range(1) != 0;
  const bool software = state.range(2) != 0;
  SetText(PresetKeyPath(kDevice) + "\\00", "FormatType", software ? "MPEG2 Video" : "HWMPEG2 Video");
  if (software) SetRecordFormatFactory(runsOn ? nullptr : &MakeStopAndRebuildMPEG);
  else SetRecordFormatFactory(runsOn ? nullptr : &CreateStreamRecordFormat);
  double realtime = 0, cpu = 0, lost = 0, continued = 0, gaps = 0;
  int counted = 0, counted_each = 0, counted_gaps = 0;
  CNoCallback callback;
  for (auto _ : state) {
    std::filesystem::remove_all(folder);
    CTVGraph recorder(nullptr, &callback, nullptr, nullptr, kDevice, path);
    recorder.CreateDevice();
    if (recorder.StartPreview(true, nullptr) != 0) {
      state.SkipWithError("no preview");
      return;
    }
    RecordRequest r;
    r.title = "bench";
    r.station.inputKind = Input_Antenna;
    r.station.channel_number = 1;
    const double cpu0 = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    if (recorder.StartCapture(r, true, true) != kCaptureStarted) {
      state.SkipWithError("the recording did not start");
      return;
    }
    const auto t1 = std::chrono::steady_clock::now();  // the first file runs
    auto lastFileRuns = t1;
    DWORD seenIndex = 0;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 8000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      if (recorder.Record().fileIndex != seenIndex) {  // the next file runs
        seenIndex = recorder.Record().fileIndex;
        lastFileRuns = std::chrono::steady_clock::now();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const DWORD continuations = recorder.Record().fileIndex;
    const std::string lastFile = recorder.Record().baseName;
    recorder.StopCapture();
    recorder.CompleteStop();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpuUsed = CpuSeconds() - cpu0;
    state.SetIterationTime(wall);
    const RecordedFiles files = PicturesOfFiles(folder, continuations + 1, lastFile);
    const double frames = files.frames, framesBeforeLast = files.framesBeforeLast;
    gaps += GapFrames(files.runs, counted_gaps);
    if (continuations > 0 && !runsOn) {
      const double before = std::chrono::duration<double>(lastFileRuns - t1).count();
      continued += (before * 30000.0 / 1001.0 - framesBeforeLast) / continuations;
      ++counted_each;
    }
    const double media = frames * 1001.0 / 30000.0;
    realtime += media / wall;
    cpu += 100.0 * cpuUsed / wall;
    lost += (wall - media) * 30000.0 / 1001.0;
    ++counted;
  }
  state.counters["realtime_x"] = realtime / counted;
  state.counters["cpu_pct"] = cpu / counted;
  state.counters["lost_frames"] = lost / counted;
  if (counted_each > 0) state.counters["lost_frames_each"] = continued / counted_each;
  if (counted_gaps > 0) state.counters["gap_frames_each"] = gaps / counted_gaps;
}
BENCHMARK(BM_RecordWithContinuations)
    ->ArgNames({"limit_kib", "way", "software"})
    ->Args({0, 0, 0})
    ->Args({300, 0, 0})
    ->Args({300, 1, 0})
    ->Args({0, 0, 1})
    ->Args({300, 0, 1})
    ->Args({300, 1, 1})
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(3);

// The first preset of a card model: its own MPEG-2 (the card's encoder, or the software
// encoder on cards without one) at 720x480, 29.97 a second, with MPEG-1 Layer II sound and
// the file-size limit given (0: none); the capture device's name and path.
struct ModelDevice {
  std::string name;
  std::u16string path;
};
ModelDevice SetUpModelPreset(const pel::hw::CSimCard& card, DWORD limitKiB) {
  ModelDevice d;
  pel::Utf16ToUtf8(pel::hw::CaptureFriendlyName(card.Model()), d.name);
  const std::string preset = PresetKeyPath(d.name) + "\\00";
  SetText(preset, "FormatType", card.Model().hardwareEncoder ? "HWMPEG2 Video" : "MPEG2 Video");
  SetText(preset, "CaptureSize", "720x480");
  SetText(preset, "FrameRate", "29.97");
  SetText(preset, "AudioFormat", "MPEG-1 Layer II");
  SetText(preset, "AudioBitrate", "224");
  SetText(preset, "MPEGStreamType", "MPEG2");
  SetDword(preset, "Bitrate", 4000);
  SetDword(preset, "MaxRecFileSize", limitKiB);
  SetRecordFormatFactory(nullptr);
  d.path = pel::hw::DevicePath(card.Model(), card.Index(), "{65e8773d-8f56-11d0-a3b9-00a0c9223196}", "global");
  return d;
}

// Starts the preview and a recording named "bench" of channel 1; false with the error set.
bool StartBenchRecording(benchmark::State& state, CTVGraph& recorder) {
  recorder.CreateDevice();
  if (recorder.StartPreview(true, nullptr) != 0) {
    state.SkipWithError("no preview");
    return false;
  }
  RecordRequest r;
  r.title = "bench";
  r.station.inputKind = Input_Antenna;
  r.station.channel_number = 1;
  if (recorder.StartCapture(r, true, true) != kCaptureStarted) {
    state.SkipWithError("the recording did not start");
    return false;
  }
  return true;
}

// Runs the loop for ms milliseconds, or until the recording's stop has completed (ms < 0).
// Answers the longest time one turn of the loop held the thread, in milliseconds.
double RunLoop(CTVGraph& recorder, int ms) {
  QElapsedTimer t;
  t.start();
  double longest = 0;
  while (ms < 0 ? recorder.IsStopping() : t.elapsed() < ms) {
    const auto turn = std::chrono::steady_clock::now();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    longest = std::max(longest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - turn).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return longest;
}

// Per card model (the argument: its place in the model table), a 3-second recording of its
// first preset (SetUpModelPreset):
//   stop_to_close_s   the time from the stop request to the file closed (StopCapture
//                     returns at once; the recording drains while the loop runs)
//   stop_call_ms      how long StopCapture itself held the calling (user-interface) thread
//   stop_turn_ms      the longest one turn of the loop held that thread while the stop ran
//                     on (the drain's checks and the closing of the file)
void BM_StopToClose(benchmark::State& state) {
  const auto& card = g_models.at(static_cast<size_t>(state.range(0)));
  state.SetLabel(card->Model().key);
  const ModelDevice device = SetUpModelPreset(*card, 0);
  const std::string folder = (std::filesystem::path(pel::InstanceRoot()) / "bench-videos").string();
  CNoCallback callback;
  double total = 0, blocked = 0, turn = 0;
  int counted = 0;
  for (auto _ : state) {
    std::filesystem::remove_all(folder);
    CTVGraph recorder(nullptr, &callback, nullptr, nullptr, device.name, device.path);
    if (!StartBenchRecording(state, recorder)) return;
    RunLoop(recorder, 3000);
    const auto stop = std::chrono::steady_clock::now();
    recorder.StopCapture();
    const auto returned = std::chrono::steady_clock::now();
    turn = std::max(turn, RunLoop(recorder, -1));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - stop).count();
    state.SetIterationTime(took);
    total += took;
    blocked += std::chrono::duration<double>(returned - stop).count();
    ++counted;
    recorder.StopGraph();
  }
  if (counted) {
    state.counters["stop_to_close_s"] = total / counted;
    state.counters["stop_call_ms"] = 1000.0 * blocked / counted;
    state.counters["stop_turn_ms"] = turn;
  }
}
BENCHMARK(BM_StopToClose)->ArgName("model")->DenseRange(0, 9)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

// Per card model, an 8-second recording of its first preset (SetUpModelPreset) with files
// of at most 300 KiB (two to three seconds each of the simulated encoders' stream), the
// writer going on in the next file while the graph runs:
//   files             how many files the recording made
//   gap_frames_each   per continuation, the pictures missing between the last decoded
//                     picture of a file and the first of the next (0 for the closed-group
//                     formats; an open-group format loses the B pictures before a
//                     continuation's first I picture)
void BM_ContinuationsPerModel(benchmark::State& state) {
  const auto& card = g_models.at(static_cast<size_t>(state.range(0)));
  state.SetLabel(card->Model().key);
  const ModelDevice device = SetUpModelPreset(*card, 300);
  const std::string folder = (std::filesystem::path(pel::InstanceRoot()) / "bench-videos").string();
  CNoCallback callback;
  double gaps = 0, files = 0;
  int counted = 0, iterations = 0;
  for (auto _ : state) {
    std::filesystem::remove_all(folder);
    CTVGraph recorder(nullptr, &callback, nullptr, nullptr, device.name, device.path);
    if (!StartBenchRecording(state, recorder)) return;
    const auto t0 = std::chrono::steady_clock::now();
    RunLoop(recorder, 8000);
    const DWORD continuations = recorder.Record().fileIndex;
    const std::string lastFile = recorder.Record().baseName;
    recorder.StopCapture();
    RunLoop(recorder, -1);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    gaps += GapFrames(PicturesOfFiles(folder, continuations + 1, lastFile).runs, counted);
    files += continuations + 1;
    ++iterations;
    recorder.StopGraph();
  }
  if (iterations) state.counters["files"] = files / iterations;
  if (counted) state.counters["gap_frames_each"] = gaps / counted;
}
BENCHMARK(BM_ContinuationsPerModel)->ArgName("model")->DenseRange(0, 9)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  SetUpInstance();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!g_madeRoot.empty()) std::filesystem::remove_all(g_madeRoot);
  return 0;
}
