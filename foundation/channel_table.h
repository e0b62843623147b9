// The viewer's channel table: the station list in list order, the current station, and
// the last television and radio stations, with the tuning of the recorder behind
// ITunerAccess and the channel-changed event behind IAppCallback.
#pragma once

#include "foundation/station_record.h"
#include "interface/app_callback.h"
#include "platform/win/hresult.h"
#include "platform/win/types.h"

#include <string>
#include <vector>

struct IAMTVTuner;

// The recorder's tuning operations: the device's TV tuner, the channel ranges of its
// tuner table, and the tuning of the capture device to an input kind and channel (muting
// the sound around the change). The first two answer "none" unless the recorder says more.
class ITunerAccess {
 public:
  virtual ~ITunerAccess() = default;
  // The capture device's IAMTVTuner, referenced; null (E_NOINTERFACE) without one.
  virtual HRESULT GetTVTuner(IAMTVTuner** tuner) {
    if (tuner) *tuner = nullptr;
    return E_NOINTERFACE;
  }
  virtual void GetChannelRange(long& antennaMin, long& antennaMax, long& cableMin, long& cableMax) {
    antennaMin = antennaMax = cableMin = cableMax = 0;
  }
  virtual HRESULT SetChannel(DWORD inputKind, DWORD channel) = 0;
};

// Event code raised after every SetChannel.
inline constexpr DWORD kAppEventChannelChanged = 4;
// The controller's multi-view mode, in which every device keeps its own last channel.
inline constexpr DWORD kViewModeMulti = 3;
// Result of SelectIndex (and of Step and ToggleTvRadio) when there is no such station.
inline constexpr DWORD kChannelNoStation = 3;

class CChannelTable {
 public:
  CChannelTable(IAppCallback* callback, ITunerAccess* tuner);
  virtual ~CChannelTable() = default;

  virtual const std::vector<CStationRecord>* GetStations() const { return &m_stations; }
  // The next (up) or previous station of the current station's class (radio or
  // television), wrapping around; 3 with no current station.
  virtual DWORD Step(bool up);
  // To the last radio station from television, to the last television station from
  // radio; 3 when no station of the other class is known.
  virtual DWORD ToggleTvRadio();
  // 0 done, 3 index outside the list.
  virtual DWORD SelectIndex(int index);
  // Tunes (input kind 1: channel is a preset number), moves the current index when the
  // station is in the list, raises event 4; always 0.
  virtual DWORD SetChannel(DWORD inputKind, DWORD channel);
  virtual DWORD GetCurrentIndex(int* index) const;
  virtual const std::vector<CStationRecord>* GetStationList() const { return &m_stations; }

  // Loads the list and the index saved for this view (tunes nothing). viewMode and
  // deviceNumber are the controller's: in view mode 3 each device has its own value.
  void LoadLastChannel(DWORD viewMode, DWORD deviceNumber);
  void SaveLastChannel(DWORD viewMode, DWORD deviceNumber) const;
  // "ChannelTableIndex", or "ChannelTableIndex<device>" in view mode 3.
  static std::string IndexValueName(DWORD viewMode, DWORD deviceNumber);

  int GetLastTvIndex() const { return m_lastTvIndex; }
  int GetLastRadioIndex() const { return m_lastRadioIndex; }

 private:
  bool HasCurrent() const { return m_currentIndex >= 0 && m_currentIndex < static_cast<int>(m_stations.size()); }

  ITunerAccess* m_tuner;
  IAppCallback* m_callback;
  std::vector<CStationRecord> m_stations;
  int m_currentIndex = 0;
  int m_lastTvIndex = -1;
  int m_lastRadioIndex = -1;
};
