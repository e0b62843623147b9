// The viewer's start-up with small engines: the automation object over the bus drives a
// recorder that records by its state, and a main window that closes itself on command
// 436 (SwitchOSDOption 5). Standard output gets one line per recorder call.
#include "../fake_engines.h"
#include "platform/win/program_path.h"
#include "viewer/app/startup.h"

#include "platform/com/class_table.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {

class CLoggedEngines final : public IEngineFactory {
 public:
  std::unique_ptr<IVideoDisplayEngine> MakeDisplay(IAppController* c) override { return inner_.MakeDisplay(c); }
  std::unique_ptr<IRecorderEngine> MakeRecorder(IAppController* c, IViewerCallback* cb, IVideoDisplayEngine* d,
                                                const std::u16string& p, const std::u16string& n) override {
    return inner_.MakeRecorder(c, cb, d, p, n);
  }
  std::unique_ptr<IPlayerEngine> MakePlayer(IAppController* c, IViewerCallback* cb, IVideoDisplayEngine* d) override {
    return inner_.MakePlayer(c, cb, d);
  }
  std::unique_ptr<IAudioEngine> MakeAudio(IRecorderEngine* r, IPlayerEngine* p, bool a) override {
    return inner_.MakeAudio(r, p, a);
  }

 private:
  CFakeEngines inner_;
};

class CClosingWindow final : public IMainWindow {
 public:
  explicit CClosingWindow(std::function<void()> onDestroyed) : onDestroyed_(std::move(onDestroyed)) {}
  bool Create() override { return exists_ = true; }
  bool Exists() override { return exists_; }
  bool Shown() override { return exists_ && shown_; }
  void Show(DWORD command) override { shown_ = command != 0; }  // SW_HIDE: made, not shown
  void RestoreAndRaise() override { shown_ = true; }
  void SetRecordingQualityChoice(int) override {}
  void SetProgramSpanChoice(int) override {}
  void SendCommand(int id) override {
    if (id != 436) return;
    // Destroyed once the call has been answered, as a window closed by the user.
    QTimer::singleShot(0, [this] {
      exists_ = false;
      if (onDestroyed_) onDestroyed_();
    });
  }
  void TileWindow(int) override {}
  void HideOSD() override {}
  HWND Handle() override { return nullptr; }

 private:
  std::function<void()> onDestroyed_;
  bool exists_ = false;
  bool shown_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  CLoggedEngines engines;
  ViewerHost host;
  host.engines = &engines;
  host.mainWindow = [](std::function<void()> onDestroyed) -> std::unique_ptr<IMainWindow> {
    return std::make_unique<CClosingWindow>(std::move(onDestroyed));
  };
  host.programPath = pel::ProgramPath().string();
  const int rc = RunViewer(pel::CommandLineOf(argc, argv), 1, host);
  std::printf("exit %d\n", rc);
  return rc;
}
