// recorder --device NAME --preset N --seconds S [--limit-kib K] [--channel C] [--title T]
//          [--module PATH]...
//
// Records S seconds of channel C (antenna, default 1) from the capture device NAME (a
// name as "capdev --list" prints it: the model or the device's friendly name) with its
// recording preset N, through the recorder into the instance's storage folders, as the
// viewer does. --limit-kib sets the preset's file-size limit for this run (continuation
// files "(2)", "(3)", ...). Prints "recording <content id>" when the recording runs, then
// the content row and the file rows it wrote (tab-separated). Exit 0, 1 on a failure, 2
// for bad arguments, 3 when no storage folder has room. The preset's recording format (the
// formats library's, by codec name and card model) builds the chain from the filters that
// are registered; --module registers a filter module (File Writer, multiplexers) first, as
// the installer does.
#include "engine/recorder/killed_recordings.h"
#include "engine/recorder/record_format_select.h"
#include "engine/recorder/sleep_inhibitor.h"
#include "engine/recorder/tv_graph.h"
#include "engine/runtime/capture_runtime.h"
#include "foundation/content/content_host.h"
#include "foundation/content/content_service.h"
#include "foundation/content/content_tables.h"
#include "foundation/content/file_data_table.h"
#include "foundation/db_connection.h"
#include "platform/com/class_table.h"
#include "platform/media/media_filters.h"
#include "platform/win/codepage.h"

#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

DWORD g_limitKiB = 0;
bool g_limitSet = false;

// The preset's format from the formats library, with the run's file-size limit.
IRecordFormat* LimitedFormat(CRecordSettings* settings, const std::string& model) {
  if (settings && g_limitSet) settings->maxRecFileSize = g_limitKiB;
  return CreateRecordFormat(settings, model);
}

class CCallback final : public IRecorderCallback {
 public:
  void Notify(DWORD code) override {
    if (code == kEventStorageFull) storageFull = true;
  }
  void NotifyPair(DWORD, DWORD) override {}
  void EnablePlayback(bool) override {}
  bool HasPlayGraph() override { return false; }
  void OnTVStarted(const std::string&) override {}
  void OnTVStopped() override {}
  void RestoreTVAudio() override {}
  int GetActiveSource() override { return kSourceTV; }
  bool storageFull = false;
};

int Usage(const char* why) {
  std::fprintf(stderr, "recorder: %s\nusage: recorder --device NAME --preset N --seconds S [--limit-kib K] "
                       "[--channel C] [--title T] [--module PATH]...\n", why);
  return 2;
}

bool ParseNumber(const char* text, double& out) {
  char* end = nullptr;
  out = std::strtod(text, &end);
  return end != text && *end == 0 && out >= 0;
}

void PrintRows(DWORD contentId) {
  CDBConnection db;
  ContentDataTable content;
  if (SUCCEEDED(QueryContentRows(db, content, "content_id", contentId, DBCOMPAREOPS_EQ)) &&
      content.MoveNext() == S_OK) {
    std::printf("content\t%u\t%s\t%.3f\t%u\t%d\n", content.content_id, content.content_title.c_str(),
                content.duration * 86400.0, content.status_flag, content.tuner);
  }
  CFileDataTable files;
  if (FAILED(files.Query(db, "content_id", contentId, DBCOMPAREOPS_EQ, "file_index", 0))) return;
  while (files.MoveNext() == S_OK)
    std::printf("file\t%u\t%u\t%s\t%lld\n", files.file_no, files.file_index, files.file_uri.c_str(),
                static_cast<long long>(files.file_size));
}

}  // namespace

int main(int argc, char** argv) {
  std::string device, title = "recorder";
  double preset = -1, seconds = -1, channel = 1, limit = 0;
  std::vector<std::string> modules;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return Usage(("missing value after " + a).c_str());
    const char* v = argv[++i];
    if (a == "--device") device = v;
    else if (a == "--title") title = v;
    else if (a == "--module") modules.push_back(v);
    else if (a == "--preset" && ParseNumber(v, preset)) {
    } else if (a == "--seconds" && ParseNumber(v, seconds)) {
    } else if (a == "--channel" && ParseNumber(v, channel)) {
    } else if (a == "--limit-kib" && ParseNumber(v, limit)) {
      g_limitSet = true;
      g_limitKiB = static_cast<DWORD>(limit);
    } else {
      return Usage(("bad argument " + a + " " + v).c_str());
    }
  }
  if (device.empty() || preset < 0 || seconds < 0) return Usage("--device, --preset and --seconds are needed");
  // A recording of no time would register a file without a picture.
  if (seconds <= 0) return Usage("--seconds must be more than 0");

  QApplication app(argc, argv);
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  for (const std::string& m : modules) {
    const HRESULT hr = pel::RegisterModule(m);
    if (FAILED(hr)) {
      std::fprintf(stderr, "recorder: module %s not registered (%#x)\n", m.c_str(), static_cast<unsigned>(hr));
      return 1;
    }
  }
  // The software MPEG presets' encoders are media filters.
  if (FAILED(capdev::RegisterCaptureRuntime()) || FAILED(pel::RegisterMediaFilters())) {
    std::fprintf(stderr, "recorder: the capture runtime could not be registered\n");
    return 1;
  }
  // The device by the model name or the friendly name.
  std::u16string path;
  std::string friendly;
  for (const auto& input : capdev::VideoInputs()) {
    std::string name;
    pel::Utf16ToUtf8(input.name, name);
    const std::string suffix = " Video Capture";
    const std::string model =
        name.size() > suffix.size() && name.ends_with(suffix) ? name.substr(0, name.size() - suffix.size()) : name;
    if (device == name || device == model) {
      path = input.path;
      friendly = name;
      break;
    }
  }
  if (path.empty()) {
    std::fprintf(stderr, "recorder: no capture device \"%s\"\n", device.c_str());
    return 1;
  }

  SetRecordFormatFactory(&LimitedFormat);
  CCallback callback;
  CContentService service;
  // A recording that died with its program gets its files' sizes and length back before
  // its marks are cleared.
  RecoverKilledRecordings();
  service.ResetStaleRecordingFlags();
  CTVGraph recorder(nullptr, &callback, nullptr, &service, friendly, path);
  // The machine stays awake while the recording runs (when logind is there to ask).
  CLogindSleepInhibitor sleepLock;
  recorder.SetSleepInhibitor(&sleepLock);
  recorder.CreateDevice();
  if (recorder.StartPreview(true, nullptr) != 0) {
    std::fprintf(stderr, "recorder: the device \"%s\" shows no picture\n", device.c_str());
    return 1;
  }
  RecordRequest request;
  request.title = title;
  request.quality = static_cast<std::int32_t>(preset);
  request.station.inputKind = Input_Antenna;
  request.station.channel_number = static_cast<DWORD>(channel);
  request.tvLanguage = 2;
  const int started = recorder.StartCapture(request, true, true);
  if (started == kCaptureNoFolder) {
    std::fprintf(stderr, "recorder: no storage folder has room\n");
    return 3;
  }
  if (started != kCaptureStarted) {
    std::fprintf(stderr, "recorder: the recording did not start (preset %d of \"%s\")\n", static_cast<int>(preset),
                 friendly.c_str());
    return 1;
  }
  const DWORD contentId = recorder.Record().request.contentId;
  std::printf("recording %u\n", contentId);
  std::fflush(stdout);

  QTimer end;
  end.setSingleShot(true);
  end.setTimerType(Qt::PreciseTimer);  // a coarse timer may end a 10 s recording half a second early
  QObject::connect(&end, &QTimer::timeout, &app, &QCoreApplication::quit);
  // The seconds count from the moment the recording graph was asked to run (its sources
  // begin then), not from the start's return, which may come later.
  const long long started_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - recorder.RecordingRunsSince())
                                   .count();
  end.start(static_cast<int>(std::max(0LL, static_cast<long long>(seconds * 1000) - started_ms)));
  QTimer watch;  // a recording that ended by itself (storage full) ends the run
  QObject::connect(&watch, &QTimer::timeout, [&] {
    bool recording = false;
    recorder.IsRecording(&recording, nullptr);
    if (!recording) QCoreApplication::quit();
  });
  watch.start(100);
  app.exec();
  bool recording = false;
  recorder.IsRecording(&recording, nullptr);
  if (recording) {
    // The stop returns at once; the loop runs on until the file has closed.
    recorder.StopCapture();
    QTimer drained;
    QObject::connect(&drained, &QTimer::timeout, [&] {
      if (!recorder.IsStopping()) QCoreApplication::quit();
    });
    drained.start(10);
    if (recorder.IsStopping()) app.exec();
    if (recorder.CompleteStop() != 0) std::fprintf(stderr, "recorder: the preview did not come back\n");
  }
  recorder.StopGraph();
  PrintRows(contentId);
  if (callback.storageFull) {
    std::fprintf(stderr, "recorder: the storage folders are full; the recording ended early\n");
    return 3;
  }
  return 0;
}
