#include "foundation/channel_table.h"

#include "foundation/log/log_reg_key.h"
#include "foundation/user_settings.h"
#include "platform/win/product_registry.h"
#include "platform/win/registry.h"
#include "platform/win/trace.h"

PEL_TRACE_CHANNEL(registry);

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
  return viewMode == kViewModeMulti ? pel::reg::ValueName(pel::reg::kLastChannelOfDevice, deviceNumber)
                                    : pel::reg::ValueName(pel::reg::kLastChannel);
}

void CChannelTable::LoadLastChannel(DWORD viewMode, DWORD deviceNumber) {
  LoadStations(m_stations);
  m_currentIndex = 0;
  // Through the logged key: a missing key or value leaves index 0 and a "regerr" line.
  Utlo::CLogRegKey key(Utlo::CModuleTraceSink::Instance());
  DWORD saved = 0;
  if (SUCCEEDED(key.Open(HKEY_CURRENT_USER, pel::reg::kProductKey, KEY_READ)) &&
      SUCCEEDED(key.QueryDWORD(IndexValueName(viewMode, deviceNumber).c_str(), &saved)) &&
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
  // Failures are ignored (the logged key reports them): the next start begins at the
  // first station. The key is made when missing, as on the first run.
  Utlo::CLogRegKey key(Utlo::CModuleTraceSink::Instance());
  if (FAILED(key.Create(HKEY_CURRENT_USER, pel::reg::kProductKey, nullptr, 0, KEY_WRITE, nullptr, nullptr))) return;
  const std::string name = IndexValueName(viewMode, deviceNumber);
  const DWORD value = static_cast<DWORD>(m_currentIndex);
  const LSTATUS e =
      RegSetValueExA(key.Key(), name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  if (e != ERROR_SUCCESS) PEL_TRACE(registry, "%s not saved: error %ld", name.c_str(), static_cast<long>(e));
}
