// Small stand-ins for the bars' tests: a player that keeps a position and a duration, a
// channel table with stations of the test's choosing, a recorder start time, and a
// controller that hands them out.
#pragma once

#include "foundation/channel_table.h"
#include "interface/null_app_controller.h"
#include "interface/play_graph.h"
#include "interface/recorder_control.h"

#include <utility>
#include <vector>

namespace tbfake {

// Seeks as the viewer's player does: pos / total of the duration, pos held to total.
class Player : public IPlayGraph {
 public:
  HRESULT OpenContents(const std::vector<DWORD>&, bool) override { return S_OK; }
  void GetDuration(REFERENCE_TIME* d) override { *d = duration; }
  void GetPosition(REFERENCE_TIME* p) override { *p = position; }
  void SetFilePosition(ULONG pos, ULONG total) override {
    seeks.emplace_back(pos, total);
    if (pos > total) pos = total;
    position = total ? static_cast<REFERENCE_TIME>(static_cast<double>(duration) * pos / total) : 0;
  }
  PlayGraphState State() override { return state; }
  std::string GetTitle() override { return title; }

  REFERENCE_TIME position = 0, duration = 0;
  PlayGraphState state = PS_Unknown;
  std::string title;
  std::vector<std::pair<ULONG, ULONG>> seeks;
};

class Channels : public CChannelTable {
 public:
  Channels() : CChannelTable(nullptr, nullptr) {}
  const std::vector<CStationRecord>* GetStations() const override { return &stations; }
  DWORD GetCurrentIndex(int* index) const override {
    *index = current;
    return current >= 0 && current < static_cast<int>(stations.size()) ? 0 : 3;
  }
  std::vector<CStationRecord> stations;
  int current = -1;
};

class Controller : public CNullAppController {
 public:
  CChannelTable* GetChannelTable() override { return channels; }
  IPlayGraph* GetPlayGraph() override { return player; }
  IRecorderControl* GetRecorder() override { return recorder; }
  Player* player = nullptr;
  Channels* channels = nullptr;
  IRecorderControl* recorder = nullptr;  // none: the model then keeps the recording limit
};

}  // namespace tbfake
