#include "foundation/channel_table.h"

#include "foundation/user_settings.h"

CChannelTable::CChannelTable(IAppCallback* callback, ITunerAccess* tuner) : m_tuner(tuner), m_callback(callback) {}

DWORD CChannelTable::SetChannel(DWORD inputKind, DWORD channel) {
  if (inputKind == static_cast<DWORD>(kInputKindPreset)) {
    for (const auto& s : m_stations) {
      if (static_cast<DWORD>(s.preset_number) == channel) {
        inputKind = static_cast<DWORD>(s.inputKind);
        channel = s.channel_number;
        break;
      }
    }
  }
  if (m_tuner) m_tuner->SetChannel(inputKind, channel);  // its result is not looked at
  for (std::size_t i = 0; i < m_stations.size(); ++i) {
    const auto& s = m_stations[i];
    if (static_cast<DWORD>(s.inputKind) == inputKind && s.channel_number == channel) {
      m_currentIndex = static_cast<int>(i);
      if (inputKind == static_cast<DWORD>(kInputKindFM))
        m_lastRadioIndex = m_currentIndex;
      else
        m_lastTvIndex = m_currentIndex;
      break;
    }
  }
  if (m_callback) m_callback->Notify(kAppEventChannelChanged);
  return 0;
}

DWORD CChannelTable::SelectIndex(int index) {
  if (index < 0 || index >= static_cast<int>(m_stations.size())) return kChannelNoStation;
  const auto& s = m_stations[static_cast<std::size_t>(index)];
  return SetChannel(static_cast<DWORD>(s.inputKind), s.channel_number);
}

DWORD CChannelTable::Step(bool up) {
  if (!HasCurrent()) return kChannelNoStation;
  const int count = static_cast<int>(m_stations.size());
  const bool radio = m_stations[static_cast<std::size_t>(m_currentIndex)].IsRadio();
  int pos = m_currentIndex;
  do {
    pos = up ? (pos + 1) % count : (pos + count - 1) % count;
  } while (m_stations[static_cast<std::size_t>(pos)].IsRadio() != radio && pos != m_currentIndex);
  return SelectIndex(pos);
}

DWORD CChannelTable::ToggleTvRadio() {
  if (!HasCurrent()) return kChannelNoStation;
  const bool radio = m_stations[static_cast<std::size_t>(m_currentIndex)].IsRadio();
  return SelectIndex(radio ? m_lastTvIndex : m_lastRadioIndex);
}

DWORD CChannelTable::GetCurrentIndex(int* index) const {
  if (index) *index = m_currentIndex;
  return 0;
}

std::string CChannelTable::IndexValueName(DWORD viewMode, DWORD deviceNumber) {
  std::string name = "ChannelTableIndex";
  if (viewMode == kViewModeMulti) name += std::to_string(deviceNumber);
  return name;
}

void CChannelTable::LoadLastChannel(DWORD viewMode, DWORD deviceNumber) {
  LoadStations(m_stations);
  m_currentIndex = 0;
  DWORD saved = 0;
  if (pel::ReadUserDword(pel::kViewerUserKey, IndexValueName(viewMode, deviceNumber), saved) &&
      saved < m_stations.size())
    m_currentIndex = static_cast<int>(saved);
  for (std::size_t i = 0; i < m_stations.size(); ++i) {
    if (m_stations[i].IsRadio()) {
      if (m_lastRadioIndex == -1) m_lastRadioIndex = static_cast<int>(i);
    } else if (m_lastTvIndex == -1) {
      m_lastTvIndex = static_cast<int>(i);
    }
  }
}

void CChannelTable::SaveLastChannel(DWORD viewMode, DWORD deviceNumber) const {
  // Failures are ignored: the next start begins at the first station.
  pel::WriteUserDword(pel::kViewerUserKey, IndexValueName(viewMode, deviceNumber),
                      static_cast<DWORD>(m_currentIndex));
}
