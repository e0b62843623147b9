#include "guidegrid/scheduler_client.h"

#include "foundation/station_record.h"
#include "guidegrid/grid_layout.h"
#include "platform/com/class_table.h"
#include "platform/com/connection_point.h"
#include "platform/win/trace.h"

#include <cstdio>

PEL_TRACE_CHANNEL(guidegrid);

namespace guidegrid {

using namespace pel::scheduler;

// ---- entries ----

void ReservationEntry::ComputeCheck(const COleDateTime& now) {
  if (title.empty()) check = 5;
  else if (start == stop) check = 7;
  else if (start > stop) check = 3;
  else if (static_cast<DATE>(stop) - static_cast<DATE>(start) > 0.5) check = 6;
  else if (stop < now) check = 4;
  else check = 0;
}

bool ReservationEntry::operator==(const ReservationEntry& o) const {
  return start == o.start && stop == o.stop && channel == o.channel && quality == o.quality && server == o.server &&
         weekFlags == o.weekFlags && state == o.state && title == o.title && genre == o.genre && check == o.check;
}

int RepeatKind(LONG f) {
  switch (f) {
    case 1: case 2: case 4: case 8: case 16: case 32: case 64: return 1;
    case 15: return 2;
    case 31: return 3;
    case 63: return 4;
    case 127: return 5;
    default: return 0;
  }
}

int StateIcon(LONG state) { return state == 3 ? 1 : state == 1 ? 0 : 2; }

const char* QualityName(LONG q) {
  switch (q) {
    case 0: return "高画質";
    case 1: return "通常";
    case 2: return "長時間";
    case 3: return "DVD";
    case 4: return "ユーザー設定１";
    case 5: return "ユーザー設定２";
    case 6: return "ユーザー設定３";
    case -1: return "EPG";
    default: return "";
  }
}

std::string ReservationChannelText(LONG word, const std::vector<CStationRecord>& stations) {
  const int kind = static_cast<int>((static_cast<ULONG>(word) >> 16) & 0xFFFF);
  const unsigned c = static_cast<ULONG>(word) & 0xFFFF;
  char text[32];
  const char* format = kind == 3 ? "C%u" : kind == 4 ? "V%u" : kind == 5 ? "S%u" : nullptr;
  if (format) {
    std::snprintf(text, sizeof text, format, c);
    return text;
  }
  for (const auto& s : stations)
    if (s.channel_number == c) {
      std::snprintf(text, sizeof text, "TV%d", s.preset_number);
      return text;
    }
  return {};
}

std::string ReservationTimeText(const ReservationEntry& e) {
  char text[64];
  std::snprintf(text, sizeof text, "%02d/%02d %02d:%02d-%02d:%02d", e.start.GetMonth(), e.start.GetDay(),
                e.start.GetHour(), e.start.GetMinute(), e.stop.GetHour(), e.stop.GetMinute());
  return text;
}

namespace {
// "%y/%m/%d(%a) %p" in the Japanese form, then "%d:%02d" with a twelve-hour hour.
std::string StampText(const char* lead, const COleDateTime& t) {
  char text[128];
  std::snprintf(text, sizeof text, "%s%02d/%02d/%02d(%s) %s%d:%02d\r\n", lead, t.GetYear() % 100, t.GetMonth(),
                t.GetDay(), WeekdayName(t.GetDayOfWeek()), t.GetHour() >= 12 ? "午後" : "午前",
                t.GetHour() >= 12 ? t.GetHour() - 12 : t.GetHour(), t.GetMinute());
  return text;
}
}  // namespace

std::string DetailTimeText(const ReservationEntry& e, const COleDateTime& editTime) {
  if (static_cast<DATE>(editTime) == 0.0) return StampText("開始：", e.start) + StampText("終了：", e.stop);
  char text[256];
  std::snprintf(text, sizeof text, "編集日時：%d月%d日 %d時%d分\r\nこの番組は予告なしに\r\n変更されることがあります",
                editTime.GetMonth(), editTime.GetDay(), editTime.GetHour(), editTime.GetMinute());
  return text;
}

std::string DetailBodyText(const ReservationEntry& e, const COleDateTime& editTime, const std::string* detail) {
  std::string text = e.title;
  if (detail != nullptr) text += "\r\n\r\n■■詳細情報■■\r\n" + *detail;
  if (static_cast<DATE>(editTime) != 0.0) {
    const LONG minutes = SpanMinutes(static_cast<DATE>(e.stop) - static_cast<DATE>(e.start));
    char line[96];
    std::snprintf(line, sizeof line, "録画時間：%d時間%d分\r\n", (minutes / 60) % 24, minutes % 60);
    text += "\r\n\r\n■■予約情報■■\r\n";
    text += line;
  }
  return text;
}

// ---- ITaskScheduler over IDispatch ----

namespace {

class CTaskSchedulerOverDispatch final : public pel::CComObjectBase<CTaskSchedulerOverDispatch, ITaskScheduler> {
 public:
  explicit CTaskSchedulerOverDispatch(IDispatch* target) : target_(target) {}

  HRESULT QueryExtra(REFIID iid, void** object) {
    if (iid == IID_IConnectionPointContainer) return target_->QueryInterface(iid, object);
    return E_NOINTERFACE;
  }

  HRESULT GetTypeInfoCount(UINT* n) override { return target_->GetTypeInfoCount(n); }
  HRESULT GetTypeInfo(UINT i, LCID l, ITypeInfo** t) override { return target_->GetTypeInfo(i, l, t); }
  HRESULT GetIDsOfNames(REFIID iid, LPCSTR* names, UINT count, LCID lcid, DISPID* ids) override {
    return target_->GetIDsOfNames(iid, names, count, lcid, ids);
  }
  HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* e,
                 UINT* a) override {
    return target_->Invoke(id, iid, lcid, flags, params, result, e, a);
  }

  HRESULT Add(BSTR title, BSTR genre, DATE start, DATE stop, LONG week, LONG quality, LONG server, LONG channel,
              LONG sound, LONG ext, LONG* id) override {
    CComVariant a[] = {CComVariant(title ? title : ""), CComVariant(genre ? genre : ""), Date(start), Date(stop),
                       I4(week), I4(quality), I4(server), I4(channel), I4(sound), I4(ext)};
    LONG out = 0;
    VARIANT byref = pel::MakeByRef(VT_I4, &out);
    std::vector<VARIANT*> args;
    for (auto& v : a) args.push_back(&v);
    args.push_back(&byref);
    const HRESULT hr = Call(DISPID_Add, args);
    if (id) *id = out;
    return hr;
  }
  HRESULT Remove(LONG index) override {
    CComVariant i = I4(index);
    return Call(DISPID_Remove, {&i});
  }
  HRESULT GetNumOfTask(LONG* n) override {
    LONG out = 0;
    VARIANT v = pel::MakeByRef(VT_I4, &out);
    const HRESULT hr = Call(DISPID_GetNumOfTask, {&v});
    if (n) *n = out;
    return hr;
  }
  HRESULT GetTask(LONG index, BSTR* title, BSTR* genre, DATE* start, DATE* stop, LONG* week, LONG* quality,
                  LONG* server, LONG* channel, LONG* sound, LONG* ext, LONG* state, LONG* id) override {
    CComVariant i = I4(index);
    BSTR t = nullptr, g = nullptr;
    DATE s = 0, e = 0;
    LONG n[8] = {};
    VARIANT v[12] = {pel::MakeByRef(VT_BSTR, &t), pel::MakeByRef(VT_BSTR, &g), pel::MakeByRef(VT_DATE, &s),
                     pel::MakeByRef(VT_DATE, &e)};
    for (int k = 0; k < 8; ++k) v[4 + k] = pel::MakeByRef(VT_I4, &n[k]);
    std::vector<VARIANT*> args{&i};
    for (auto& x : v) args.push_back(&x);
    const HRESULT hr = Call(DISPID_GetTask, args);
    if (title) *title = t; else SysFreeString(t);
    if (genre) *genre = g; else SysFreeString(g);
    if (start) *start = s;
    if (stop) *stop = e;
    LONG* outs[8] = {week, quality, server, channel, sound, ext, state, id};
    for (int k = 0; k < 8; ++k)
      if (outs[k]) *outs[k] = n[k];
    return hr;
  }
  HRESULT Replace(LONG index, BSTR title, BSTR genre, DATE start, DATE stop, LONG week, LONG quality, LONG server,
                  LONG channel, LONG sound, LONG ext) override {
    CComVariant a[] = {I4(index), CComVariant(title ? title : ""), CComVariant(genre ? genre : ""), Date(start),
                       Date(stop), I4(week), I4(quality), I4(server), I4(channel), I4(sound), I4(ext)};
    std::vector<VARIANT*> args;
    for (auto& v : a) args.push_back(&v);
    return Call(DISPID_Replace, args);
  }
  HRESULT Reserve(BSTR title, BSTR genre, DATE start, DATE stop, LONG server, LONG channel) override {
    CComVariant t = title ? CComVariant(title) : Null(), g = genre ? CComVariant(genre) : Null();
    CComVariant a[] = {Date(start), Date(stop), I4(server), I4(channel)};
    return Call(DISPID_Reserve, {&t, &g, &a[0], &a[1], &a[2], &a[3]});
  }
  HRESULT Select(LONG index) override {
    CComVariant i = I4(index);
    return Call(DISPID_Select, {&i});
  }
  HRESULT Search() override { return Call(DISPID_Search, {}); }
  HRESULT Reload() override { return Call(DISPID_Reload, {}); }
  HRESULT GetProcessID(ULONG* pid) override {
    ULONG out = 0;
    VARIANT v = pel::MakeByRef(VT_UI4, &out);
    const HRESULT hr = Call(DISPID_GetProcessID, {&v});
    if (pid) *pid = out;
    return hr;
  }
  HRESULT RunTV(LONG show) override {
    CComVariant s = I4(show);
    return Call(DISPID_RunTV, {&s});
  }

 private:
  static CComVariant I4(LONG v) { return CComVariant(static_cast<LONG>(v)); }
  static CComVariant Date(DATE d) {
    CComVariant v(d);
    v.vt = VT_DATE;
    return v;
  }
  static CComVariant Null() {
    CComVariant v;
    v.vt = VT_BSTR;
    v.bstrVal = nullptr;
    return v;
  }
  HRESULT Call(DISPID id, std::vector<VARIANT*> args) {
    CComVariant result;
    HRESULT hr = pel::InvokeDispatch(target_.Get(), id, DISPATCH_METHOD, std::move(args), &result);
    if (FAILED(hr)) return hr;
    // A method's own HRESULT (S_FALSE among them) comes back as its result when the
    // object reports it there.
    if (result.vt == VT_ERROR) return result.scode;
    return hr;
  }

  CComPtr<IDispatch> target_;
};

// The sink: Update (DISPID 1) is handed to the control's callback.
struct ITaskSchedulerEventsDisp : IDispatch {
  static constexpr IID kIid = DIID_ITaskSchedulerEvents;
  using Base = IDispatch;
};

class CMySink final : public pel::CDispatchObject<CMySink, ITaskSchedulerEventsDisp> {
 public:
  explicit CMySink(std::function<void(UINT)> onUpdate) : onUpdate_(std::move(onUpdate)) {
    table_.Add({"Update", DISPID_Update, DISPATCH_METHOD, [this](const pel::DispArgs& args, VARIANT*) {
                  ULONG code = 0;
                  if (FAILED(args.GetUI4(0, code))) return DISP_E_TYPEMISMATCH;
                  if (onUpdate_) onUpdate_(code);
                  return S_OK;
                }});
  }

 private:
  std::function<void(UINT)> onUpdate_;
};

bool Succeeded(HRESULT hr) { return hr >= 0 && hr != S_FALSE; }

}  // namespace

HRESULT WrapTaskScheduler(IDispatch* dispatch, ITaskScheduler** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!dispatch) return E_INVALIDARG;
  *out = new CTaskSchedulerOverDispatch(dispatch);
  return S_OK;
}

// ---- the client ----

GuideSchedulerClient::GuideSchedulerClient(std::function<void(UINT)> onUpdate) {
  static const bool registered = [] {
    if (!pel::FindInterfaceInfo(IID_ITaskScheduler)) pel::RegisterInterfaceInfo(&TaskSchedulerInfo());
    if (!pel::FindInterfaceInfo(DIID_ITaskSchedulerEvents)) pel::RegisterInterfaceInfo(&TaskSchedulerEventsInfo());
    return true;
  }();
  (void)registered;
  CComPtr<IUnknown> unknown;
  constexpr DWORD kContext = 0x17;  // in-process server and handler, local server, remote server
  HRESULT hr = ::CoCreateInstance(CLSID_TaskScheduler, nullptr, kContext, IID_IUnknown,
                                  reinterpret_cast<void**>(&unknown));
  if (FAILED(hr) || !unknown) {
    PEL_TRACE(guidegrid, "no reservation manager: 0x%08X", static_cast<unsigned>(hr));
    return;
  }
  OleRun(unknown.Get());
  if (FAILED(unknown->QueryInterface(IID_ITaskScheduler, reinterpret_cast<void**>(&scheduler_))) || !scheduler_) {
    scheduler_.Release();
    CComPtr<IDispatch> dispatch;
    if (SUCCEEDED(unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch))) && dispatch)
      WrapTaskScheduler(dispatch.Get(), &scheduler_);
  }
  if (!scheduler_) return;
  auto* sink = new CMySink(std::move(onUpdate));
  sink_.Attach(sink->GetUnknown());
  hr = pel::AtlAdvise(scheduler_.Get(), sink_.Get(), DIID_ITaskSchedulerEvents, &cookie_);
  advised_ = SUCCEEDED(hr);
  if (!advised_) PEL_TRACE(guidegrid, "the update events cannot be connected: 0x%08X", static_cast<unsigned>(hr));
}

GuideSchedulerClient::~GuideSchedulerClient() {
  listed_.clear();
  locks_.clear();
  if (scheduler_ && advised_) pel::AtlUnadvise(scheduler_.Get(), DIID_ITaskSchedulerEvents, cookie_);
  sink_.Release();
  scheduler_.Release();
}

void GuideSchedulerClient::LoadReservations() {
  listed_.clear();
  locks_.clear();
  if (!scheduler_) return;
  LONG n = 0;
  if (!Succeeded(scheduler_->GetNumOfTask(&n))) n = 0;
  const COleDateTime now = COleDateTime::GetCurrentTime();
  for (LONG i = 0; i < n; ++i) {
    BSTR title = nullptr, genre = nullptr;
    DATE start = 0, stop = 0;
    LONG week = 0, quality = 0, server = 0, channel = 0, sound = 0, ext = 0, state = 0, id = 0;
    const HRESULT hr = scheduler_->GetTask(i, &title, &genre, &start, &stop, &week, &quality, &server, &channel,
                                           &sound, &ext, &state, &id);
    if (Succeeded(hr)) {
      ReservationEntry e;
      e.title = title ? title : "";
      e.genre = genre ? genre : "";
      e.start = COleDateTime(start);
      e.stop = COleDateTime(stop);
      e.weekFlags = static_cast<LONG>(week);
      e.quality = static_cast<LONG>(quality);
      e.server = static_cast<LONG>(server);
      e.channel = static_cast<LONG>(channel);
      e.state = static_cast<LONG>(state);
      e.index = static_cast<LONG>(i);
      e.ComputeCheck(now);
      (e.quality == -1 ? locks_ : listed_).push_back(std::move(e));
    }
    SysFreeString(title);
    SysFreeString(genre);
  }
}

const std::vector<ReservationEntry>& GuideSchedulerClient::ListedReservations() {
  LoadReservations();
  return listed_;
}

bool GuideSchedulerClient::RemoveReservation(const ReservationEntry& entry) {
  LoadReservations();
  const ReservationEntry* found = nullptr;
  for (const auto& e : listed_)
    if (e == entry) found = &e;  // the last equal one
  if (found == nullptr || !scheduler_) return false;
  return Succeeded(scheduler_->Remove(found->index));
}

bool GuideSchedulerClient::AllowForeground() {
  // The manager's process id is asked as the manager expects; bringing its page to the
  // front is the window manager's business here.
  ULONG pid = 0;
  return scheduler_ && Succeeded(scheduler_->GetProcessID(&pid));
}

bool GuideSchedulerClient::ReserveProgramme(const ReservationEntry& entry) {
  if (!scheduler_) return false;
  AllowForeground();
  CComBSTR title(entry.title), genre(entry.genre);
  return Succeeded(scheduler_->Reserve(entry.title.empty() ? nullptr : static_cast<BSTR>(title),
                                       entry.genre.empty() ? nullptr : static_cast<BSTR>(genre),
                                       static_cast<DATE>(entry.start), static_cast<DATE>(entry.stop), 0,
                                       entry.channel));
}

bool GuideSchedulerClient::OpenKeywordSettings() {
  if (!scheduler_) return false;
  AllowForeground();
  return Succeeded(scheduler_->Search());
}

bool GuideSchedulerClient::ShowInManager(LONG index) {
  if (!scheduler_) return false;
  AllowForeground();
  return Succeeded(scheduler_->Select(index));
}

HRESULT GuideSchedulerClient::ReloadKeywords() {
  if (!scheduler_) return E_FAIL;
  return scheduler_->Reload();
}

}  // namespace guidegrid
