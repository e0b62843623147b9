// A second viewer instance for the sound-owner tests: sound_peer <slot> <main window 0/1>
// <volume> takes StateBoard slot <slot>, sets its main-window value, sets the volume of the
// live TV through an audio control and prints what the TV source was sent ("tv <dB>").
#include "coordination/StateBoard/state_board.h"
#include "engine/recorder/audio_control.h"
#include "platform/win/thread_id.h"

#include <cstdio>
#include <cstdlib>

namespace {
class Target final : public IVolumeTarget {
 public:
  void SetVolume(long v) override { last = v; }
  bool IsAnalogAudioOutput() override { return false; }
  void SetAudioParam(CAudioControl*) override {}
  long last = 1;
};
}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  DllSh::CStateBoard board;
  if (FAILED(board.Attend(std::atoi(argv[1]), GetCurrentThreadId(), 0x8020))) return 1;
  board.SetData(DllSh::DI_MainWindow, static_cast<ULONG>(std::atoi(argv[2])), nullptr);
  Target tv;
  {
    CAudioControl audio(&tv, nullptr, false);
    audio.SetVolume(static_cast<DWORD>(std::atoi(argv[3])), kSourceLiveTV);
    std::printf("tv %ld\n", tv.last);
  }
  board.Leave();
  return 0;
}
