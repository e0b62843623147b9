// Fakes of the main window, the controller and the recorder for the input filter's tests,
// over a real channel table on stations of the instance's database.
#pragma once

#include "foundation/channel_table.h"
#include "foundation/tests/station_test_util.h"
#include "interface/null_app_controller.h"
#include "interface/null_recorder_control.h"
#include "viewer/input/input_host.h"

#include <QApplication>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

// One QApplication for the test program, on the offscreen platform. It lives until the
// process ends: destroyed among the other statics it would outlive the loop it serves.
inline QApplication& TestApp() {
  static int argc = 1;
  static char name[] = "input_test";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

class CFakeRecorder final : public CNullRecorderControl {
 public:
  DWORD flags = EftBit(EFT_Channel);
  DWORD* EnableFlags() override { return &flags; }
};

// Every effect the filter has, as one line each, in order.
using Effects = std::vector<std::string>;

class CRecordingTuner final : public ITunerAccess {
 public:
  explicit CRecordingTuner(Effects& effects) : effects_(effects) {}
  HRESULT SetChannel(DWORD kind, DWORD channel) override {
    effects_.push_back("tune " + std::to_string(kind) + "/" + std::to_string(channel));
    return S_OK;
  }

 private:
  Effects& effects_;
};

class CFakeController final : public CNullAppController {
 public:
  explicit CFakeController(Effects& effects) : effects_(effects) {}
  int displayMode = DM_TV;
  CChannelTable* channels = nullptr;
  CFakeRecorder recorder;
  CChannelTable* GetChannelTable() override { return channels; }
  IRecorderControl* GetRecorder() override { return &recorder; }
  int GetDisplayMode() override { return displayMode; }
  DWORD appFlags = 0x7FC;  // every display mode allowed, mute and volume
  DWORD* GetEnableFlags() override { return &appFlags; }
  void SetDisplayMode(int mode, bool* changed) override {
    displayMode = mode;
    if (changed) *changed = true;
  }
  void SelectDisplaySetting(int index) override { effects_.push_back("picture " + std::to_string(index)); }
  void UpdateSoundOwner(bool active, bool apply) override {
    effects_.push_back(std::string("sound owner ") + (active ? "1" : "0") + (apply ? "1" : "0"));
  }

 private:
  Effects& effects_;
};

class CFakeHost final : public IInputHost {
 public:
  explicit CFakeHost(Effects& effects, IAppController* controller) : effects_(effects), controller_(controller) {}
  bool maximized = false, fullScreen = false, edition = false;
  int aspect = 0, pageMode = 0, inactivityRestarts = 0;
  QWidget* main = nullptr;
  QWidget* view = nullptr;

  void PostCommand(int id) override { effects_.push_back("post " + std::to_string(id)); }
  IAppController* Controller() override { return controller_; }
  void SendSysCommand(unsigned command) override { effects_.push_back("syscommand " + std::to_string(command)); }
  void RestartInactivityTimer() override { ++inactivityRestarts; }
  void ReturnToDisplayMode() override { effects_.push_back("return"); }
  bool IsFrameMaximized() override { return maximized; }
  bool IsFrameFullScreen() override { return fullScreen; }
  bool IsEdition() override { return edition; }
  int AspectRatioIndex() override { return aspect; }
  QWidget* MainWidget() override { return main; }
  QWidget* TVViewWidget() override { return view; }
  void UpdateContents() override { effects_.push_back("contents"); }
  int OSDPageMode() override { return pageMode; }
  void OSDSendArrowKey(unsigned code) override { effects_.push_back("osd arrow " + std::to_string(code)); }
  void OSDShowProgramMenu() override { effects_.push_back("osd program menu"); }
  void OSDShowRecordingList(bool all) override { effects_.push_back(std::string("osd recordings ") + (all ? "1" : "0")); }
  void OSDShowStatus() override { effects_.push_back("osd status"); }
  void OSDShowOptionMenu() override { effects_.push_back("osd option menu"); }
  void ShowContextMenu(QPoint) override { effects_.push_back("context menu"); }
  void FullScreenPointerMoved(bool overPicture) override {
    effects_.push_back(std::string("pointer moved ") + (overPicture ? "1" : "0"));
  }
  void HidePointer() override { effects_.push_back("hide pointer"); }
  QRect bottomBar;
  QSize grip;
  QRect BottomBarRect() override { return bottomBar; }
  QSize ResizeGripSize() override { return grip; }
  void StartGripResize() override { effects_.push_back("grip resize"); }
  void SetGripCursor(bool over) override { effects_.push_back(std::string("grip cursor ") + (over ? "1" : "0")); }

 private:
  Effects& effects_;
  IAppController* controller_;
};

// Stations: TV presets 1 (ch 1), 2 (ch 3), 4 (ch 8), 12 (ch 40); FM preset 20.
inline void AddTestStations() {
  RemoveDatabase();
  AddStations({{1, 1, 1, "総合"}, {2, 1, 3, "教育"}, {4, 1, 8, "民放"}, {12, 1, 40, "地方"}, {20, 9, 801, "ラジオ"}});
}
