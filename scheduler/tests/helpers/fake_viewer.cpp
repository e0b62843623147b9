// A stand-in for the viewer program as a local server of its automation class: every
// object is a process of its own (single-use class), as the viewer's are. It appends a
// line per call to the file FAKE_VIEWER_LOG ("<pid> <call> <arguments>"), writes the
// content row a recording has (status_flag 2 and the tuner while it runs) and fires
// OnStopCapture from inside StopCapture, so the caller must serve an incoming call while
// it waits for its answer. With FAKE_VIEWER_REFUSE_CAPTURE set, StartCapture is refused
// (E_FAIL), as by a card that cannot record.
#include "interface/velmora_tv_ids.h"
#include "platform/com/connection_point.h"
#include "platform/com/local_server.h"
#include "platform/db/database.h"
#include "platform/win/win_time.h"

#include <QCoreApplication>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace pel::viewer;

void Log(const std::string& line) {
  const char* file = std::getenv("FAKE_VIEWER_LOG");
  if (!file) return;
  if (FILE* f = std::fopen(file, "a")) {
    std::fprintf(f, "%d %s\n", static_cast<int>(::getpid()), line.c_str());
    std::fclose(f);
  }
}

std::string DateText(DATE d) {
  SYSTEMTIME st{};
  if (!VariantTimeToSystemTime(d, &st)) return "?";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
                st.wSecond);
  return buf;
}

class CFakeViewer final : public pel::CDispatchObject<CFakeViewer, IDispatch, IConnectionPointContainer> {
 public:
  CFakeViewer() : events_(new pel::CConnectionPoint(this, DIID__IVELMORATVEvents)) {
    using pel::DispArgs;
    table_ = {
        {"Initialize", DISPID_Initialize, DISPATCH_METHOD,
         [this](const DispArgs& a, VARIANT*) {
           ULONG d = 0;
           a.GetUI4(0, d);
           device_ = static_cast<int>(d);
           Log("Initialize " + std::to_string(d));
           return S_OK;
         }},
        {"Show", DISPID_Show, DISPATCH_PROPERTYPUT,
         [](const DispArgs& a, VARIANT*) {
           ULONG c = 0;
           a.GetUI4(0, c);
           Log("Show " + std::to_string(c));
           return S_OK;
         }},
        {"StartCapture", DISPID_StartCapture, DISPATCH_PROPERTYPUT,
         [this](const DispArgs& a, VARIANT*) {
           std::string title, genre, leave;
           ULONG format = 0, language = 0;
           CComVariant start, stop;
           a.GetBstr(0, title);
           a.GetBstr(1, genre);
           a.GetUI4(2, format);
           a.GetUI4(3, language);
           a.Get(4, VT_DATE, start);
           a.Get(5, VT_DATE, stop);
           a.GetBstr(6, leave);
           Log("StartCapture " + title + "|" + genre + "|" + std::to_string(format) + "|" + std::to_string(language) +
               "|" + DateText(start.date) + "|" + DateText(stop.date) + "|" + leave);
           if (std::getenv("FAKE_VIEWER_REFUSE_CAPTURE")) return E_FAIL;
           pel::db::CConnection db;
           pel::db::CStatement st;
           if (SUCCEEDED(pel::db::OpenDatabase(db)) &&
               SUCCEEDED(db.Prepare("INSERT INTO content_data (content_title, status_flag, tuner, import_form) "
                                    "VALUES (?, 2, ?, 3)",
                                    st)) &&
               SUCCEEDED(st.BindText(1, title)) && SUCCEEDED(st.BindInt32(2, device_)) && st.Step() == S_FALSE) {
             content_ = db.LastInsertKey();
           }
           // The recording keeps the title it was given and says so.
           a.SetOut(0, CComVariant("[rec] " + title));
           return S_OK;
         }},
        {"StopCapture", DISPID_StopCapture, DISPATCH_METHOD,
         [this](const DispArgs&, VARIANT*) {
           Log("StopCapture");
           if (content_ > 0) {
             pel::db::CConnection db;
             if (SUCCEEDED(pel::db::OpenDatabase(db))) {
               db.Execute("UPDATE content_data SET status_flag = 0, tuner = -1 WHERE content_id = " +
                          std::to_string(content_));
             }
             content_ = 0;
           }
           events_->FireDispatch(DISPID_OnStopCapture, {});
           return S_OK;
         }},
        {"LockCapture", DISPID_LockCapture, DISPATCH_METHOD,
         [](const DispArgs&, VARIANT*) {
           Log("LockCapture");
           return S_OK;
         }},
        {"UnlockCapture", DISPID_UnlockCapture, DISPATCH_METHOD,
         [](const DispArgs&, VARIANT*) {
           Log("UnlockCapture");
           return S_OK;
         }},
        {"TileWindow", DISPID_TileWindow, DISPATCH_METHOD, [](const DispArgs&, VARIANT*) { return S_OK; }},
        {"SetChannel", DISPID_SetChannel, DISPATCH_METHOD,
         [](const DispArgs& a, VARIANT*) {
           ULONG i = 0, c = 0;
           a.GetUI4(0, i);
           a.GetUI4(1, c);
           Log("SetChannel " + std::to_string(i) + " " + std::to_string(c));
           return S_OK;
         }},
        {"PlayVideo", DISPID_PlayVideo, DISPATCH_METHOD, [](const DispArgs&, VARIANT*) { return S_OK; }},
        {"SwitchOSDOption", DISPID_SwitchOSDOption, DISPATCH_PROPERTYPUTREF,
         [](const DispArgs&, VARIANT*) { return S_OK; }},
    };
  }
  ~CFakeViewer() override {
    events_->UnadviseAll();
    events_->Detach();
    events_->Release();
  }
  HRESULT QueryExtra(REFIID iid, void** object) {
    if (iid != IID_IVELMORATV) return E_NOINTERFACE;
    AddRef();
    *object = static_cast<IDispatch*>(this);
    return S_OK;
  }
  HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override {
    if (!point) return E_POINTER;
    *point = nullptr;
    if (iid != DIID__IVELMORATVEvents) return CONNECT_E_NOCONNECTION;
    *point = events_;
    events_->AddRef();
    return S_OK;
  }

 private:
  pel::CConnectionPoint* events_;
  int device_ = -1;
  long long content_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  pel::RegisterInterfaceInfo(&VelmoraTvInfo());
  pel::RegisterInterfaceInfo(&VelmoraTvEventsInfo());
  if (FAILED(pel::InitializeLocalServers())) return 2;
  auto* factory = new pel::CClassFactory(pel::CreatorOf<CFakeViewer>());
  DWORD cookie = 0;
  const HRESULT hr = CoRegisterClassObject(CLSID_VELMORATV, factory, CLSCTX_LOCAL_SERVER, REGCLS_SINGLEUSE, &cookie);
  factory->Release();
  if (FAILED(hr)) return 3;
  Log("started");
  const int rc = app.exec();
  CoRevokeClassObject(cookie);
  Log("exit");
  return rc;
}
