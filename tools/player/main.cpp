// player FILE|--content ID [--seek S] [--rate R] [--png OUT]
//
// Plays a file (or every file of a content of the instance's database) through the viewer's
// player into an offscreen display window, moves to S seconds, plays at rate R (fast play)
// for a moment, pauses and writes the window's picture to OUT. The playback filters come
// from the modules registered in the instance (tools/regsvr).
#include "engine/player/player.h"
#include "engine/player/video_display.h"
#include "interface/app_callback.h"
#include "interface/null_app_controller.h"
#include "interface/settings.h"
#include "platform/com/class_table.h"
#include "platform/dshow/system_filters.h"
#include "platform/media/media_filters.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

class Controller final : public CNullAppController {
 public:
  IPlayGraph* GetPlayGraph() override { return player; }
  IPlayGraph* player = nullptr;
};

class Callback final : public IPlaybackCallback {
 public:
  void Notify(DWORD) override {}
  void OnPlaybackStarted(bool, bool) override {}
  void OnPlaybackEnded(bool) override { ended = true; }
  void OnVideoAreaChanged() override {}
  HRESULT RecordCurrentStation() override { return E_NOTIMPL; }
  bool ended = false;
};

void Pump(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

int Usage() {
  std::fprintf(stderr, "usage: player FILE|--content ID [--seek S] [--rate R] [--png OUT]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string file, png;
  DWORD content = 0;
  double seek = -1, rate = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--content" && more) content = static_cast<DWORD>(std::strtoul(argv[++i], nullptr, 10));
    else if (a == "--seek" && more) seek = std::atof(argv[++i]);
    else if (a == "--rate" && more) rate = std::atof(argv[++i]);
    else if (a == "--png" && more) png = argv[++i];
    else if (!a.empty() && a[0] != '-' && file.empty()) file = a;
    else return Usage();
  }
  if (file.empty() == (content == 0)) return Usage();
  QApplication app(argc, argv);
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(pel::RegisterSystemFilters()) || FAILED(pel::RegisterMediaFileTypes())) {
    std::fprintf(stderr, "player: the system filters cannot be registered\n");
    return 1;
  }
  Controller controller;
  Callback callback;
  CSettings settings = GetSettings();
  CVideoDisplay display(&controller);
  QWidget window;
  window.resize(640, 480);
  window.show();
  display.SetOwnerWindow(reinterpret_cast<HWND>(&window));
  CPlayGraph player(&controller, &callback, &display, nullptr, settings, SystemPlayClock());
  controller.player = &player;
  player.Initialize();
  if (content) {
    if (FAILED(player.OpenContent(content, seek < 0)) || !player.List().HasEntries()) {
      std::fprintf(stderr, "player: content %u has no files\n", content);
      return 1;
    }
  } else {
    player.OpenFiles({file});
  }
  player.Start(0);
  if (!player.HasGraph()) {
    std::fprintf(stderr, "player: %s cannot be played\n", player.GetFilePath().c_str());
    return 1;
  }
  REFERENCE_TIME duration = 0;
  player.GetDuration(&duration);
  std::printf("playing %s (%.3f s)\n", player.GetFilePath().c_str(), duration / 1e7);
  if (seek >= 0) {
    const REFERENCE_TIME at = static_cast<REFERENCE_TIME>(seek * 1e7);
    player.SetPosition(&at);
  }
  if (rate > 0 && rate != 1.0) {
    player.FastPlay();
    PlaybackGraph::SetRate(player.Graph().graph, rate);
  }
  Pump(1000);
  player.Pause(false);
  Pump(300);
  REFERENCE_TIME position = 0;
  player.GetPosition(&position);
  std::printf("paused at %.3f s\n", position / 1e7);
  int rc = 0;
  if (!png.empty()) {
    const QImage picture = window.grab().toImage();
    if (!picture.save(QString::fromStdString(png))) {
      std::fprintf(stderr, "player: %s cannot be written\n", png.c_str());
      rc = 1;
    } else {
      std::printf("picture %s\n", png.c_str());
    }
  }
  player.Stop(true);
  controller.player = nullptr;
  return rc;
}
