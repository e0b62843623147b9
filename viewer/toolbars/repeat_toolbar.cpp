#include "viewer/toolbars/repeat_toolbar.h"

#include <QObject>
#include <QTimer>

#include <algorithm>
#include <map>

class RepeatToolbar::QtTimers : public IRepeatTimers {
 public:
  explicit QtTimers(RepeatToolbar* owner) : m_owner(owner) {}
  ~QtTimers() override {
    for (auto& [id, timer] : m_timers) delete timer;
  }
  void SetTimer(int id, int periodMs) override {
    QTimer*& timer = m_timers[id];
    if (!timer) {
      timer = new QTimer;
      QObject::connect(timer, &QTimer::timeout, [this, id] { m_owner->OnTimer(id); });
    }
    timer->start(periodMs);
  }
  void KillTimer(int id) override {
    auto it = m_timers.find(id);
    if (it != m_timers.end()) it->second->stop();
  }
  void PostTimer(int id) override {
    // The posted timer message: run from the event loop, unless the timers are gone by then.
    QTimer::singleShot(0, &m_guard, [this, id] { m_owner->OnTimer(id); });
  }

 private:
  RepeatToolbar* m_owner;
  std::map<int, QTimer*> m_timers;
  QObject m_guard;
};

RepeatToolbar::RepeatToolbar(IToolbarHost* host, IRepeatTimers* timers) : m_host(host), m_timers(timers) {
  if (!m_timers) {
    m_ownTimers = std::make_unique<QtTimers>(this);
    m_timers = m_ownTimers.get();
  }
}

RepeatToolbar::~RepeatToolbar() {
  if (m_toolbar) m_toolbar->SetPressListener(nullptr);
}

void RepeatToolbar::Attach(CSkinToolBar* toolbar) {
  if (m_toolbar) m_toolbar->SetPressListener(nullptr);
  m_toolbar = toolbar;
  if (m_toolbar) m_toolbar->SetPressListener(this);
}

void RepeatToolbar::AddRepeatCommand(int id) {
  if (!Repeats(id)) m_repeat.push_back(id);
}

bool RepeatToolbar::Repeats(int id) const { return std::find(m_repeat.begin(), m_repeat.end(), id) != m_repeat.end(); }

bool RepeatToolbar::OnBeginDrag(int id, bool leftButtonDown) {
  m_pressed = id;
  m_hot = true;
  if (!Repeats(id) || !leftButtonDown) return false;
  m_held = true;
  if (m_host) m_host->SendCommand(id);
  m_timers->PostTimer(0);
  return true;
}

void RepeatToolbar::OnHotItemChange(int id) { m_hot = m_pressed != 0 && id == m_pressed; }

void RepeatToolbar::OnEndDrag(int) {
  m_held = false;
  m_timers->KillTimer(1);
  m_timers->KillTimer(2);
}

void RepeatToolbar::OnTimer(int id) {
  switch (id) {
    case 0:
      // A release that came before the posted start leaves nothing running.
      if (m_held) m_timers->SetTimer(1, kRepeatFirstDelayMs);
      break;
    case 1:
      m_timers->KillTimer(1);
      if (m_hot && m_host) m_host->SendCommand(m_pressed);
      m_timers->SetTimer(2, kRepeatPeriodMs);
      break;
    case 2:
      if (m_hot && m_host) m_host->SendCommand(m_pressed);
      break;
    default:
      break;
  }
}
