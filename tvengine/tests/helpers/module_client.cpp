// A client of the TV engine library as a program of the suite meets it: it finds
// Pelsetup2Lib only through the instance's registry (CoCreateInstance by class
// identifier) and registers nothing in its own process. It prints one line per step:
//   "class <name> <hr>"           each of the library's classes created
//   "preview <result>"            live TV started in an offscreen owner window
//   "pause <result>"              the live pause (the play graph's Pause2 during live TV)
//   "paused <state> <result>"     the play graph's state once the pause has handed over
//   "play <result>"               playing on (Start2) from the paused picture
//   "state <state> <result>"      the play graph's state then
//   "position <100 ns units>"     the playing position, several times while the file grows
//   "duration <100 ns units>"     the growing file's length, at the same times
//   "stop <result>"               the play graph stopped
// and ends with "end".
#include "interface/pelsetup2_lib.h"
#include "platform/com/class_table.h"

#include <QApplication>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

void Pump(int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  do {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  } while (std::chrono::steady_clock::now() < until);
}

void Say(const char* format, auto... args) {
  std::printf(format, args...);
  std::printf("\n");
  std::fflush(stdout);
}

struct Class {
  const CLSID* clsid;
  const char* name;
};
const Class kClasses[] = {
    {&CLSID_CPelsetup2Factory, "CPelsetup2Factory"}, {&CLSID_CGetCapSetNumberObj, "CGetCapSetNumberObj"},
    {&CLSID_CPELORINRegObj, "CPELORINRegObj"},       {&CLSID_CStation, "CStation"},
    {&CLSID_CStationDB, "CStationDB"},               {&CLSID_CMixerDeviceObj, "CMixerDeviceObj"},
    {&CLSID_CSelectedMixerDeviceObj, "CSelectedMixerDeviceObj"},
    {&CLSID_CMixerControlObj, "CMixerControlObj"},   {&CLSID_CAppEngineObj, "CAppEngineObj"},
    {&CLSID_CTVGraphObj, "CTVGraphObj"},             {&CLSID_CPlayGraphObj, "CPlayGraphObj"},
    {&CLSID_CTVFrequencyObj, "CTVFrequencyObj"},     {&CLSID_CTVAutoTuneObj, "CTVAutoTuneObj"},
    {&CLSID_CChManagerObj, "CChManagerObj"},
};

int Run() {
  for (const Class& c : kClasses) {
    CComPtr<IDispatch> object;
    const HRESULT hr = object.CoCreateInstance(*c.clsid, nullptr, CLSCTX_INPROC_SERVER);
    Say("class %s %08X", c.name, static_cast<unsigned>(hr));
  }

  CComPtr<IPelsetup2Factory> factory;
  CComPtr<IAppEngine2> app;
  if (FAILED(factory.CoCreateInstance(CLSID_CPelsetup2Factory, nullptr, CLSCTX_INPROC_SERVER)) ||
      FAILED(factory->CreateAppEngine(&app))) {
    Say("end");
    return 1;
  }
  QWidget window;
  window.resize(352, 240);
  window.show();
  CComPtr<ITVGraph2> tv;
  CComPtr<IPlayGraph2> play;
  app->get_TVGraph(&tv);
  app->get_PlayGraph(&play);
  app->SetVideoOwnerWindow2(static_cast<LONG>(window.winId()));
  app->Initialize2(0);
  if (!tv || !play) {
    Say("end");
    return 1;
  }
  Say("preview %08X", static_cast<unsigned>(tv->Start2()));
  Pump(1500);
  Say("pause %08X", static_cast<unsigned>(play->Pause2()));
  // The pause hands over to the growing recording two seconds later.
  Pump(3000);
  PlayGraphState state{};
  HRESULT stateHr = play->get_State(&state);
  Say("paused %d %08X", static_cast<int>(state), static_cast<unsigned>(stateHr));
  // Playing on follows the recording behind live TV.
  Say("play %08X", static_cast<unsigned>(play->Start2()));
  stateHr = play->get_State(&state);
  Say("state %d %08X", static_cast<int>(state), static_cast<unsigned>(stateHr));
  for (int i = 0; i < 4; ++i) {
    LONGLONG position = -1, duration = -1;
    play->get_Position(&position);
    play->get_Duration(&duration);
    Say("position %lld", static_cast<long long>(position));
    Say("duration %lld", static_cast<long long>(duration));
    Pump(1500);
  }
  Say("stop %08X", static_cast<unsigned>(play->Stop2()));
  tv->Stop2();
  app->Finalize2();
  Say("end");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication qt(argc, argv);
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const int rc = Run();
  CoUninitialize();
  return rc;
}
