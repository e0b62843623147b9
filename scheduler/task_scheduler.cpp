#include "scheduler/task_scheduler.h"

#include "platform/com/local_server.h"
#include "platform/win/loop/message_queue.h"
#include "platform/win/trace.h"
#include "platform/win/win_time.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <unistd.h>

#include <ctime>

PEL_TRACE_CHANNEL(quillon);

namespace quillon {
namespace {

CSchedulerModule* g_module = nullptr;

// How LONG one Update call to a client's sink may take.
constexpr int kUpdateCallMs = 5000;

// Commands come from the user's own processes only; a call made inside this process has
// no caller to check.
bool CallerAllowed() {
  DWORD uid = 0;
  const HRESULT hr = pel::CoGetCallerUserId(&uid);
  if (hr == RPC_E_CALL_COMPLETE) return true;
  if (SUCCEEDED(hr) && uid == static_cast<DWORD>(::getuid())) return true;
  PEL_TRACE(quillon, "a call from uid %u refused [%08X]", static_cast<unsigned>(uid), static_cast<unsigned>(hr));
  return false;
}

std::string Text(BSTR b) { return std::string(pel::BstrView(b)); }

}  // namespace

bool DateToTime(DATE d, Time& t) {
  SYSTEMTIME st{};
  if (!VariantTimeToSystemTime(d, &st)) return false;
  std::tm tm{};
  tm.tm_year = st.wYear - 1900;
  tm.tm_mon = st.wMonth - 1;
  tm.tm_mday = st.wDay;
  tm.tm_hour = st.wHour;
  tm.tm_min = st.wMinute;
  tm.tm_sec = st.wSecond;
  tm.tm_isdst = -1;
  const std::time_t v = std::mktime(&tm);
  if (v == static_cast<std::time_t>(-1)) return false;
  t = static_cast<Time>(v);
  return true;
}

DATE TimeToDate(Time t) {
  std::tm tm{};
  const std::time_t tt = static_cast<std::time_t>(t);
  localtime_r(&tt, &tm);
  const SYSTEMTIME st =
      pel::MakeSystemTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  DATE d = 0;
  SystemTimeToVariantTime(&st, &d);
  return d;
}

// ---- module --------------------------------------------------------------------------

CSchedulerModule::CSchedulerModule(SchedulerConfig config, std::function<Time()> clock) {
  g_module = this;
  scheduler_ = std::make_unique<CScheduler>(std::move(config), *this, std::move(clock));
}

CSchedulerModule::~CSchedulerModule() {
  scheduler_.reset();
  if (g_module == this) g_module = nullptr;
}

CSchedulerModule* CSchedulerModule::Instance() { return g_module; }

// A finished automatic download: the keyword rules search the new guide, as Reload does.
void CSchedulerModule::OnGuideUpdated() { scheduler_->ReloadKeywordRules(); }

void CSchedulerModule::FireUpdate(UINT code) {
  if (code >= 1 && code <= 4) {
    RefreshTip();
    if (!scheduler_->SaveTables()) PEL_TRACE(quillon, "the tables were not saved");
  }
  if (ui_.updated) ui_.updated(code);
  pending_.push_back(code);
  ScheduleFlush();
}

void CSchedulerModule::ScheduleFlush() {
  if (flushScheduled_ || QCoreApplication::instance() == nullptr) return;
  flushScheduled_ = true;
  QTimer::singleShot(0, &flushContext_, [this] {
    flushScheduled_ = false;
    // Only from the top of the loop: never inside a call that waits for its answer.
    if (QThread::currentThread()->loopLevel() > 1) {
      flushScheduled_ = true;
      QTimer::singleShot(20, &flushContext_, [this] {
        flushScheduled_ = false;
        ScheduleFlush();
      });
      return;
    }
    FlushUpdates();
  });
}

void CSchedulerModule::FlushUpdates() {
  if (flushing_) return;
  flushing_ = true;
  while (!pending_.empty()) {
    const UINT code = pending_.front();
    pending_.pop_front();
    // Each object is held while its sinks are called (a client may let go meanwhile).
    std::vector<CTaskScheduler*> objects(objects_.begin(), objects_.end());
    for (CTaskScheduler* o : objects) o->AddRef();
    pel::CCallTimeout bound(kUpdateCallMs);
    for (auto& o : objects) {
      for (auto& sink : o->Events().Sinks()) {
        if (unanswered_.count(sink.Get())) continue;
        CComPtr<IDispatch> d;
        if (FAILED(sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d)))) continue;
        CComVariant c(static_cast<ULONG>(code));
        const HRESULT hr = pel::InvokeDispatch(d, pel::scheduler::DISPID_Update, DISPATCH_METHOD, {&c}, nullptr);
        if (FAILED(hr)) PEL_TRACE(quillon, "Update %u not delivered [%08X]", code, static_cast<unsigned>(hr));
        // A sink that let its time run out hears nothing more: it would hold every
        // announcement after it.
        if (hr == RPC_E_TIMEOUT) unanswered_.insert(sink.Get());
      }
    }
    for (CTaskScheduler* o : objects) o->Release();
  }
  flushing_ = false;
}

// ---- object --------------------------------------------------------------------------

CTaskScheduler::CTaskScheduler() : events_(new pel::CConnectionPoint(this, pel::scheduler::DIID_ITaskSchedulerEvents)) {
  using namespace pel::scheduler;
  using pel::DispArgs;
  auto date = [](const DispArgs& a, UINT i, DATE& d) {
    CComVariant v;
    const HRESULT hr = a.Get(i, VT_DATE, v);
    if (SUCCEEDED(hr)) d = v.date;
    return hr;
  };
  auto i4 = [](const DispArgs& a, UINT i, LONG& out) {
    LONG v = 0;
    const HRESULT hr = a.GetI4(i, v);
    out = v;
    return hr;
  };
  auto bstr = [](const DispArgs& a, UINT i, CComBSTR& out) {
    std::string s;
    const HRESULT hr = a.GetBstr(i, s);
    out = CComBSTR(std::string_view(s));
    return hr;
  };
  table_ = {
      {"Add", DISPID_Add, DISPATCH_METHOD,
       [=, this](const DispArgs& a, VARIANT*) {
         CComBSTR t, g;
         DATE s = 0, e = 0;
         LONG v[6] = {};
         HRESULT hr = bstr(a, 0, t);
         if (SUCCEEDED(hr)) hr = bstr(a, 1, g);
         if (SUCCEEDED(hr)) hr = date(a, 2, s);
         if (SUCCEEDED(hr)) hr = date(a, 3, e);
         for (UINT i = 0; i < 6 && SUCCEEDED(hr); ++i) hr = i4(a, 4 + i, v[i]);
         if (FAILED(hr)) return hr;
         LONG id = 0;
         hr = Add(t, g, s, e, v[0], v[1], v[2], v[3], v[4], v[5], &id);
         if (SUCCEEDED(hr) && a.Raw(10)) a.SetOut(10, CComVariant(static_cast<LONG>(id)));
         return hr;
       }},
      {"Remove", DISPID_Remove, DISPATCH_METHOD,
       [=, this](const DispArgs& a, VARIANT*) {
         LONG n = 0;
         if (HRESULT hr = i4(a, 0, n); FAILED(hr)) return hr;
         return Remove(n);
       }},
      {"GetNumOfTask", DISPID_GetNumOfTask, DISPATCH_METHOD,
       [this](const DispArgs& a, VARIANT*) {
         LONG n = 0;
         const HRESULT hr = GetNumOfTask(&n);
         if (SUCCEEDED(hr) && a.Raw(0)) a.SetOut(0, CComVariant(static_cast<LONG>(n)));
         return hr;
       }},
      {"GetTask", DISPID_GetTask, DISPATCH_METHOD,
       [=, this](const DispArgs& a, VARIANT*) {
         LONG n = 0;
         if (HRESULT hr = i4(a, 0, n); FAILED(hr)) return hr;
         BSTR t = nullptr, g = nullptr;
         DATE s = 0, e = 0;
         LONG v[9] = {};
         const HRESULT hr = GetTask(n, &t, &g, &s, &e, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]);
         if (hr == S_OK) {
           a.SetOut(1, CComVariant(pel::BstrView(t)));
           a.SetOut(2, CComVariant(pel::BstrView(g)));
           CComVariant ds(s), de(e);
           ds.vt = VT_DATE;
           de.vt = VT_DATE;
           a.SetOut(3, ds);
           a.SetOut(4, de);
           for (UINT i = 0; i < 8; ++i) a.SetOut(5 + i, CComVariant(static_cast<LONG>(v[i])));
         } else if (a.Raw(11)) {
           a.SetOut(11, CComVariant(static_cast<LONG>(v[6])));
         }
         SysFreeString(t);
         SysFreeString(g);
         return hr;
       }},
      {"Replace", DISPID_Replace, DISPATCH_METHOD,
       [=, this](const DispArgs& a, VARIANT*) {
         LONG n = 0;
         CComBSTR t, g;
         DATE s = 0, e = 0;
         LONG v[6] = {};
         HRESULT hr = i4(a, 0, n);
         if (SUCCEEDED(hr)) hr = bstr(a, 1, t);
         if (SUCCEEDED(hr)) hr = bstr(a, 2, g);
         if (SUCCEEDED(hr)) hr = date(a, 3, s);
         if (SUCCEEDED(hr)) hr = date(a, 4, e);
         for (UINT i = 0; i < 6 && SUCCEEDED(hr); ++i) hr = i4(a, 5 + i, v[i]);
         if (FAILED(hr)) return hr;
         return Replace(n, t, g, s, e, v[0], v[1], v[2], v[3], v[4], v[5]);
       }},
      {"Reserve", DISPID_Reserve, DISPATCH_METHOD,
       [=, this](const DispArgs& a, VARIANT*) {
         CComBSTR t, g;
         DATE s = 0, e = 0;
         LONG sv = 0, ch = 0;
         HRESULT hr = bstr(a, 0, t);
         if (SUCCEEDED(hr)) hr = bstr(a, 1, g);
         if (SUCCEEDED(hr)) hr = date(a, 2, s);
         if (SUCCEEDED(hr)) hr = date(a, 3, e);
         if (SUCCEEDED(hr)) hr = i4(a, 4, sv);
         if (SUCCEEDED(hr)) hr = i4(a, 5, ch);
         if (FAILED(hr)) return hr;
         return Reserve(t, g, s, e, sv, ch);
       }},
      {"Select", DISPID_Select, DISPATCH_METHOD,
       [=, this](const DispArgs& a, VARIANT*) {
         LONG n = 0;
         if (HRESULT hr = i4(a, 0, n); FAILED(hr)) return hr;
         return Select(n);
       }},
      {"Search", DISPID_Search, DISPATCH_METHOD, [this](const DispArgs&, VARIANT*) { return Search(); }},
      {"Reload", DISPID_Reload, DISPATCH_METHOD, [this](const DispArgs&, VARIANT*) { return Reload(); }},
      {"GetProcessID", DISPID_GetProcessID, DISPATCH_METHOD,
       [this](const DispArgs& a, VARIANT*) {
         ULONG pid = 0;
         const HRESULT hr = GetProcessID(&pid);
         if (SUCCEEDED(hr) && a.Raw(0)) a.SetOut(0, CComVariant(pid));
         return hr;
       }},
      {"RunTV", DISPID_RunTV, DISPATCH_METHOD,
       [=, this](const DispArgs& a, VARIANT*) {
         LONG n = 0;
         if (HRESULT hr = i4(a, 0, n); FAILED(hr)) return hr;
         return RunTV(n);
       }},
  };
  if (auto* m = CSchedulerModule::Instance()) m->AddObject(this);
}

CTaskScheduler::~CTaskScheduler() {
  if (auto* m = CSchedulerModule::Instance()) m->RemoveObject(this);
  events_->UnadviseAll();
  events_->Detach();
  events_->Release();
}

HRESULT CTaskScheduler::FindConnectionPoint(REFIID iid, IConnectionPoint** point) {
  if (!point) return E_POINTER;
  *point = nullptr;
  if (iid != pel::scheduler::DIID_ITaskSchedulerEvents) return CONNECT_E_NOCONNECTION;
  *point = events_;
  events_->AddRef();
  return S_OK;
}

HRESULT CTaskScheduler::Add(BSTR bstrTitle, BSTR bstrGenre, DATE dStart, DATE dStop, LONG nWeekFlag, LONG nQuality,
                            LONG nServer, LONG nChannel, LONG nSound, LONG nExtendInfo, LONG* pnID) {
  if (!CallerAllowed()) return E_ACCESSDENIED;
  auto* m = CSchedulerModule::Instance();
  if (!m) return E_UNEXPECTED;
  Time start = 0, stop = 0;
  if (!DateToTime(dStart, start) || !DateToTime(dStop, stop)) return E_INVALIDARG;
  CScheduler& s = m->Scheduler();
  std::lock_guard lock(s.Lock());
  auto r = std::make_shared<CReservation>(Text(bstrTitle), Text(bstrGenre), start, stop,
                                          static_cast<std::uint32_t>(nWeekFlag), static_cast<std::int32_t>(nQuality),
                                          static_cast<std::uint32_t>(nChannel), static_cast<std::uint32_t>(nServer),
                                          static_cast<std::int32_t>(nSound), 0, static_cast<std::int32_t>(nExtendInfo),
                                          RK_Manual, 0, s.Now());
  r->tuner = s.AssignTuner(*r);
  if (pnID) *pnID = static_cast<LONG>(r->id);
  // S_FALSE tells the client that the reservation was dropped (over, or a duplicate).
  if (!s.InsertReservation(r)) return S_FALSE;
  m->RefreshTip();
  return S_OK;
}

HRESULT CTaskScheduler::Remove(LONG nIndex) {
  if (!CallerAllowed()) return E_ACCESSDENIED;
  auto* m = CSchedulerModule::Instance();
  if (!m) return E_UNEXPECTED;
  std::lock_guard lock(m->Scheduler().Lock());
  if (!m->Scheduler().RemoveAt(static_cast<int>(nIndex), true)) return S_FALSE;
  m->RefreshTip();
  return S_OK;
}

HRESULT CTaskScheduler::GetNumOfTask(LONG* nTasks) {
  if (!CallerAllowed()) return E_ACCESSDENIED;
  auto* m = CSchedulerModule::Instance();
  if (!m) return E_UNEXPECTED;
  if (!nTasks) return E_POINTER;
  std::lock_guard lock(m->Scheduler().Lock());
  *nTasks = m->Scheduler().CountManual();
  return S_OK;
}

HRESULT CTaskScheduler::GetTask(LONG nIndex, BSTR* pbstrTitle, BSTR* pbstrGenre, DATE* pdStart, DATE* pdStop,
                                LONG* pnWeekFlag, LONG* pnQuality, LONG* pnServer, LONG* pnChannel, LONG* pnSound,
                                LONG* pnExtendInfo, LONG* pnState, LONG* pnID) {
  if (!CallerAllowed()) return E_ACCESSDENIED;
  auto* m = CSchedulerModule::Instance();
  if (!m) return E_UNEXPECTED;
  std::lock_guard lock(m->Scheduler().Lock());
  ReservationPtr r = m->Scheduler().GetManualAt(static_cast<int>(nIndex));
  if (!r) return S_FALSE;
  if (pnState) *pnState = -1;
  if (r->start == 0 || r->stop == 0) return S_FALSE;
  if (pbstrTitle) *pbstrTitle = pel::SysAllocString(std::string_view(r->title));
  if (pbstrGenre) *pbstrGenre = pel::SysAllocString(std::string_view(r->GetGenre()));
  if (pdStart) *pdStart = TimeToDate(r->start);
  if (pdStop) *pdStop = TimeToDate(r->stop);
  if (pnWeekFlag) *pnWeekFlag = static_cast<LONG>(r->daysMask);
  if (pnQuality) *pnQuality = r->GetQuality();
  if (pnServer) *pnServer = static_cast<LONG>(r->GetChannelKey() >> 32);
  if (pnChannel) *pnChannel = static_cast<LONG>(static_cast<std::int32_t>(r->GetChannelKey() & 0xFFFFFFFFu));
  if (pnSound) *pnSound = r->GetSound();
  if (pnExtendInfo) *pnExtendInfo = r->extend;
  if (pnState) *pnState = r->state;
  if (pnID) *pnID = static_cast<LONG>(static_cast<std::int32_t>(r->id));
  return S_OK;
}

HRESULT CTaskScheduler::Replace(LONG nIndex, BSTR bstrTitle, BSTR bstrGenre, DATE dStart, DATE dStop, LONG nWeekFlag,
                                LONG nQuarity, LONG nServer, LONG nChannel, LONG nSound, LONG nExtendInfo) {
  if (!CallerAllowed()) return E_ACCESSDENIED;
  auto* m = CSchedulerModule::Instance();
  if (!m) return E_UNEXPECTED;
  CScheduler& s = m->Scheduler();
  std::lock_guard lock(s.Lock());
  ReservationPtr old = s.GetManualAt(static_cast<int>(nIndex));
  if (!old) return S_FALSE;
  Time start = 0, stop = 0;
  if (!DateToTime(dStart, start) || !DateToTime(dStop, stop)) return E_INVALIDARG;
  auto n = std::make_shared<CReservation>(Text(bstrTitle), Text(bstrGenre), start, stop,
                                          static_cast<std::uint32_t>(nWeekFlag), static_cast<std::int32_t>(nQuarity),
                                          static_cast<std::uint32_t>(nChannel), static_cast<std::uint32_t>(nServer),
                                          static_cast<std::int32_t>(nSound), old->tuner,
                                          static_cast<std::int32_t>(nExtendInfo), old->kind, old->id, s.Now());
  if (!s.ReplaceAt(static_cast<int>(nIndex), n)) return S_FALSE;
  m->RefreshTip();
  return S_OK;
}

namespace {

// The settings sheet's command to the hidden window: sent, then posted once more.
void OpenSheet(WPARAM command) {
  HWND w = FindWindowA(nullptr, kWindowName);
  if (!w) return;
  SendMessageA(w, WM_COMMAND, command, 0);
  PostMessageA(w, WM_COMMAND, command, 0);
}

}  // namespace

HRESULT CTaskScheduler::Reserve(BSTR bstrTitle, BSTR bstrGenre, DATE dStart, DATE dStop, LONG, LONG nChannel) {
  if (!CallerAllowed()) return E_ACCESSDENIED;
  auto* m = CSchedulerModule::Instance();
  if (!m) return E_UNEXPECTED;
  ReservePrefill& p = m->Prefill();
  p.title = Text(bstrTitle);
  p.genre = Text(bstrGenre);
  p.channel = nChannel;
  if (dStart == 0 && dStop == 0) {
    GetLocalTime(&p.start);
    p.start.wSecond = 0;
    p.start.wMilliseconds = 0;
    DATE d = 0;
    SystemTimeToVariantTime(&p.start, &d);
    VariantTimeToSystemTime(d + 1.0 / 1440, &p.stop);
  } else {
    VariantTimeToSystemTime(dStart, &p.start);
    VariantTimeToSystemTime(dStop, &p.stop);
  }
  p.set = true;
  OpenSheet(ID_OPEN_SHEET);
  return S_OK;
}

HRESULT CTaskScheduler::Select(LONG nIndex) {
  if (!CallerAllowed()) return E_ACCESSDENIED;
  if (auto* m = CSchedulerModule::Instance()) m->SelectRequest() = nIndex;
  OpenSheet(ID_OPEN_SHEET);
  return S_OK;
}

HRESULT CTaskScheduler::Search() {
  if (!CallerAllowed()) return E_ACCESSDENIED;
  OpenSheet(0x1012D);
  return S_OK;
}

// The keyword search over the programme guide fills the rules' results; with the lock
// taken, as every change of the lists is.
HRESULT CTaskScheduler::Reload() {
  if (!CallerAllowed()) return E_ACCESSDENIED;
  auto* m = CSchedulerModule::Instance();
  if (!m) return E_UNEXPECTED;
  std::lock_guard lock(m->Scheduler().Lock());
  m->Scheduler().ReloadKeywordRules();
  return S_OK;
}

HRESULT CTaskScheduler::GetProcessID(ULONG* pnProcID) {
  if (!CallerAllowed()) return E_ACCESSDENIED;
  if (!pnProcID) return E_POINTER;
  *pnProcID = static_cast<ULONG>(::getpid());
  return S_OK;
}

HRESULT CTaskScheduler::RunTV(LONG nCmdShow) {
  if (!CallerAllowed()) return E_ACCESSDENIED;
  auto* m = CSchedulerModule::Instance();
  if (!m) return E_UNEXPECTED;
  return m->Scheduler().ShowViewer(static_cast<DWORD>(nCmdShow), -1);
}

}  // namespace quillon
