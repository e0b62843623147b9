#include "rsvlink/reservation_link.h"

#include "platform/com/connection_point.h"
#include "platform/com/local_server.h"
#include "platform/db/database.h"
#include "platform/win/codepage.h"
#include "platform/win/ini_profile.h"
#include "platform/win/paths.h"
#include "platform/win/product_registry.h"
#include "platform/win/registry.h"
#include "platform/win/trace.h"
#include "platform/win/win_time.h"
#include "scheduler/task_scheduler_client.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

PEL_TRACE_CHANNEL(rsvlink);

namespace rsvlink {
namespace {

constexpr DWORD kSectionBuffer = 30000;
constexpr size_t kLineLimit = 1023;
// The record's quality is the manager's preset number plus one.
constexpr LONG kLowestQuality = 1;
constexpr LONG kHighestQuality = 7;
constexpr CLSCTX kSchedulerContext = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER;

// UTF-8 to CP932 in at most maxBytes bytes, cut at a character boundary; characters
// CP932 cannot hold become '?'.
std::string ToCp932Cut(std::string_view utf8, size_t maxBytes) {
  const std::string_view cut = pel::CutToCp932Bytes(utf8, maxBytes);
  std::string out;
  if (pel::Utf8ToCp932(cut, out)) return out;
  out.clear();
  for (size_t i = 0; i < cut.size();) {
    size_t n = 1;
    const unsigned char b = static_cast<unsigned char>(cut[i]);
    if (b >= 0xF0) n = 4; else if (b >= 0xE0) n = 3; else if (b >= 0xC0) n = 2;
    std::string one;
    out += pel::Utf8ToCp932(cut.substr(i, n), one) ? one : std::string("?");
    i += n;
  }
  return out.substr(0, maxBytes);
}

void CopyText(char* dst, size_t size, std::string_view utf8) {
  const std::string cp = ToCp932Cut(utf8, size - 1);
  std::memcpy(dst, cp.data(), cp.size());
  dst[cp.size()] = 0;
}

std::string FromCp932(const char* text, size_t size, bool* ok) {
  std::string out;
  *ok = pel::Cp932ToUtf8(std::string_view(text, strnlen(text, size)), out);
  return out;
}

DATE ToDate(const SYSTEMTIME& st) {
  DATE d = 0;
  if (!SystemTimeToVariantTime(&st, &d)) d = 0;
  return d;
}

// The stations with a preset in preset order: (RUVUR code, channel number).
bool LoadPresetStations(std::vector<std::pair<DWORD, DWORD>>& out) {
  out.clear();
  pel::db::CConnection db;
  if (FAILED(pel::db::OpenDatabase(db))) return false;
  pel::db::CStatement st;
  if (FAILED(db.Prepare("SELECT ruvur_channel_code, channel_number FROM station_data WHERE preset_number <> 0 "
                        "ORDER BY preset_number ASC",
                        st)))
    return false;
  HRESULT hr;
  while ((hr = st.Step()) == S_OK) out.emplace_back(st.GetUInt32(0), st.GetUInt32(1));
  if (FAILED(hr)) {
    out.clear();
    return false;
  }
  return true;
}

HRESULT CreateScheduler(CComPtr<ITaskScheduler>& ts) {
  return CoCreateInstance(pel::scheduler::CLSID_TaskScheduler, nullptr, kSchedulerContext, ITaskScheduler::kIid,
                          reinterpret_cast<void**>(&ts));
}

// COM for the calling thread, with what this platform's local servers need: the Qt
// application object (made here for a program that has none) and the bus.
struct CComScope {
  CComScope() {
    hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    static int argc = 1;
    static char name[] = "rsvlink";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    static const bool registered = [] {
      quillon::RegisterTaskSchedulerClass("");
      return true;
    }();
    (void)registered;
    if (FAILED(pel::InitializeLocalServers())) PEL_TRACE(rsvlink, "no session bus");
  }
  ~CComScope() {
    if (SUCCEEDED(hr)) CoUninitialize();
  }
  HRESULT hr;
};

}  // namespace

std::string IdFilePath() { return pel::InstallFile("work\\remotemap.tbl").string(); }

std::string StationMapPath() { return pel::InstallFile("reserMailDB.ini").string(); }

std::vector<std::uint32_t> ReadIdFile(const std::string& path) {
  std::vector<std::uint32_t> ids;
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return ids;
  char line[kLineLimit + 1];
  while (std::fgets(line, sizeof line, f)) {
    std::uint64_t v = 0;
    for (const char* p = line; *p >= '0' && *p <= '9'; ++p) v = (v * 10 + static_cast<unsigned>(*p - '0')) & 0xFFFFFFFFu;
    if (v != 0) ids.push_back(static_cast<std::uint32_t>(v));
  }
  std::fclose(f);
  return ids;
}

bool WriteIdFile(const std::string& path, const std::vector<std::uint32_t>& ids) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  const std::string temp = path + ".new";
  std::FILE* f = std::fopen(temp.c_str(), "w");
  if (!f) {
    PEL_TRACE(rsvlink, "cannot write %s", temp.c_str());
    return false;
  }
  bool ok = true;
  for (std::uint32_t id : ids) ok = std::fprintf(f, "%u\n", id) > 0 && ok;
  ok = std::fclose(f) == 0 && ok;
  if (ok) ok = std::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) std::remove(temp.c_str());
  return ok;
}

StationMap ReadStationMap(const std::string& path) {
  StationMap map;
  std::vector<char> buffer(kSectionBuffer, 0);
  const DWORD n = pel::GetPrivateProfileSectionA(pel::IniEncoding::Cp932, "ReserMail", buffer.data(), kSectionBuffer,
                                                 path.c_str());
  for (size_t at = 0; at < n && buffer[at] != 0;) {
    const size_t len = strnlen(&buffer[at], n - at);
    std::string line(&buffer[at], std::min(len, kLineLimit));
    at += len + 1;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const int code = static_cast<int>(pel::ParseProfileInt(line.substr(0, eq)));
    const std::string name = line.substr(eq + 1);
    if (code == 0 || name.empty()) continue;
    map.emplace_back(name, code);
  }
  return map;
}

bool ChannelForStation(const StationMap& map, const std::string& name, LONG* channelWord) {
  std::vector<int> codes;
  for (const auto& [n, code] : map)
    if (n == name) codes.push_back(code);
  if (codes.empty()) return false;
  std::vector<std::pair<DWORD, DWORD>> stations;
  if (!LoadPresetStations(stations)) return false;
  for (int code : codes) {
    const auto it = std::find_if(stations.begin(), stations.end(),
                                 [code](const auto& s) { return s.first == static_cast<DWORD>(code); });
    if (it != stations.end() && it->second > 0) {
      *channelWord = static_cast<LONG>(0x20000u + (it->second % 65536u));
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------------------
// The link's state

class CLink::CSink final : public pel::CComObjectBase<CLink::CSink, IDispatch> {
 public:
  explicit CSink(CLink* link) : link_(link) {}
  void Detach() { link_ = nullptr; }
  HRESULT QueryExtra(REFIID iid, void** object) {
    if (iid != pel::scheduler::DIID_ITaskSchedulerEvents) return E_NOINTERFACE;
    AddRef();
    *object = static_cast<IDispatch*>(this);
    return S_OK;
  }
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPCSTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
    ULONG code = 0;
    if (id != pel::scheduler::DISPID_Update || FAILED(pel::DispArgs(p).GetUI4(0, code))) return DISP_E_MEMBERNOTFOUND;
    if (link_) link_->OnUpdate(code);
    return S_OK;
  }

 private:
  CLink* link_;
};

struct CLink::Held {
  std::unique_ptr<CComScope> com;
  CComPtr<ITaskScheduler> scheduler;
  CComPtr<CSink> sink;
  DWORD cookie = 0;
};

CLink& CLink::Instance() {
  static CLink link;
  return link;
}

LONG CLink::Init(RM_CALLBACK callback) {
  const auto read = ReadIdFile(IdFilePath());
  ids_.insert(ids_.end(), read.begin(), read.end());
  callback_ = callback;
  if (!held_) held_ = new Held();
  if (!held_->com) held_->com = std::make_unique<CComScope>();
  // A second RM_Init without RM_End takes a fresh object (the earlier one's manager may be gone).
  if (held_->scheduler) {
    if (connected_ && held_->cookie)
      pel::AtlUnadvise(held_->scheduler, pel::scheduler::DIID_ITaskSchedulerEvents, held_->cookie);
    if (held_->sink) held_->sink->Detach();
    held_->sink.Release();
    held_->scheduler.Release();
    held_->cookie = 0;
    connected_ = false;
  }
  if (SUCCEEDED(CreateScheduler(held_->scheduler)) && held_->scheduler) {
    held_->sink.Attach(new CSink(this));
    const HRESULT hr =
        pel::AtlAdvise(held_->scheduler, held_->sink->GetUnknown(), pel::scheduler::DIID_ITaskSchedulerEvents,
                       &held_->cookie);
    connected_ = true;
    if (FAILED(hr)) PEL_TRACE(rsvlink, "events not connected: %08x", static_cast<unsigned>(hr));
  }
  stations_ = ReadStationMap(StationMapPath());
  return kOk;
}

LONG CLink::End() {
  if (held_) {
    if (connected_ && held_->cookie)
      pel::AtlUnadvise(held_->scheduler, pel::scheduler::DIID_ITaskSchedulerEvents, held_->cookie);
    connected_ = false;
    if (held_->sink) held_->sink->Detach();
    held_->sink.Release();
    held_->scheduler.Release();
    held_->cookie = 0;
    held_->com.reset();
    delete held_;
    held_ = nullptr;
  }
  WriteIdFile(IdFilePath(), ids_);
  ids_.clear();
  stations_.clear();
  callback_ = nullptr;
  return kOk;
}

LONG CLink::SetReservation(LONG* id, RM_RESERVATION* res) {
  if (!id || !res) return kRefused;
  CComScope com;
  bool ok = false;
  const std::string station = FromCp932(res->szStation, sizeof res->szStation, &ok);
  LONG channel = 0;
  if (!ok || !ChannelForStation(stations_, station, &channel)) return kNoChannel;
  CComPtr<ITaskScheduler> ts;
  if (FAILED(CreateScheduler(ts)) || !ts) return kNoManager;
  res->start.wSecond = res->start.wMilliseconds = 0;
  res->end.wSecond = res->end.wMilliseconds = 0;
  // The manager's recording presets are 0 (high) to 6 (the third user setting); anything
  // else would book a reservation that records nothing or with a preset nobody chose.
  if (res->quality < kLowestQuality || res->quality > kHighestQuality) {
    PEL_TRACE(rsvlink, "quality %ld names no preset", static_cast<long>(res->quality));
    return kRefused;
  }
  const DATE start = ToDate(res->start), stop = ToDate(res->end);
  if (start == 0 || stop == 0 || stop <= start) {
    PEL_TRACE(rsvlink, "the reservation ends before it starts");
    return kRefused;
  }
  const std::string title = FromCp932(res->szTitle, sizeof res->szTitle, &ok);
  if (!ok) {
    PEL_TRACE(rsvlink, "title is not CP932 text");
    return kRefused;
  }
  CComBSTR bTitle(title), bGenre(kRemoteGenre);
  LONG newId = 0;
  const HRESULT hr =
      ts->Add(bTitle, bGenre, start, stop, 0, res->quality - 1, 0, channel, 2, 0, &newId);
  if (hr != S_OK) {
    PEL_TRACE(rsvlink, "Add answered %08x", static_cast<unsigned>(hr));
    return kRefused;
  }
  *id = newId;
  ids_.push_back(static_cast<std::uint32_t>(newId));
  return kOk;
}

LONG CLink::GetReservation(LONG id, RM_RESERVATION* res) {
  CComScope com;
  CComPtr<ITaskScheduler> ts;
  if (FAILED(CreateScheduler(ts)) || !ts) return kNoManager;
  if (!res) return kNotFound;
  LONG count = 0;
  if (FAILED(ts->GetNumOfTask(&count)) || count <= 0) return kNotFound;
  for (LONG i = 0; i < count; ++i) {
    BSTR title = nullptr, genre = nullptr;
    DATE start = 0, stop = 0;
    LONG week = 0, quality = 0, server = 0, channel = 0, sound = 0, extend = 0, state = 0, taskId = 0;
    const HRESULT hr =
        ts->GetTask(i, &title, &genre, &start, &stop, &week, &quality, &server, &channel, &sound, &extend, &state, &taskId);
    CComBSTR t, g;
    t.Attach(title);
    g.Attach(genre);
    if (hr != S_OK) return kNotFound;
    if (taskId != id) continue;
    if (quality < 0 || quality > 2) return kNotFound;
    res->quality = quality + 1;
    CopyText(res->szTitle, sizeof res->szTitle, pel::BstrView(t));
    CopyText(res->szGenre, sizeof res->szGenre, pel::BstrView(g));
    SYSTEMTIME s{}, e{};
    VariantTimeToSystemTime(start, &s);
    VariantTimeToSystemTime(stop, &e);
    res->start = s;
    res->end = e;
    return kOk;
  }
  return kNotFound;
}

void CLink::OnUpdate(ULONG code) {
  if (!connected_ || !held_ || !held_->scheduler) return;
  LONG canceled;
  if (code == pel::scheduler::kTaskRemoved) canceled = 1;
  else if (code == pel::scheduler::kTaskRecorded) canceled = 0;
  else return;
  std::vector<std::uint32_t> gone = ids_;
  LONG count = 0;
  if (FAILED(held_->scheduler->GetNumOfTask(&count))) return;
  for (LONG i = 0; i < count; ++i) {
    BSTR title = nullptr, genre = nullptr;
    LONG taskId = 0;
    const HRESULT hr = held_->scheduler->GetTask(i, &title, &genre, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr, nullptr, &taskId);
    SysFreeString(title);
    SysFreeString(genre);
    if (hr != S_OK) return;
    gone.erase(std::remove(gone.begin(), gone.end(), static_cast<std::uint32_t>(taskId)), gone.end());
  }
  for (std::uint32_t id : gone) {
    const auto it = std::find(ids_.begin(), ids_.end(), id);
    if (it == ids_.end()) continue;  // a callback already took it
    ids_.erase(it);
    if (callback_) callback_(static_cast<LONG>(id), canceled);
  }
}

}  // namespace rsvlink
