// Small engine objects for the wizard's tests: the live TV engine, its graph, channel
// manager, fine tuning and scan, recording every call. The scan steps on a timer of the
// calling thread and reports through its connection point, as the engine does. The
// factory made here hands out the fake engine and passes the station database and the
// mixer objects on to the real engine library's factory.
#pragma once

#include "interface/pelsetup2_lib.h"
#include "platform/com/class_table.h"
#include "platform/com/connection_point.h"

#include <QTimer>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace wiztest {

#define WIZ_FAKE_DISPATCH                                                                          \
  HRESULT GetTypeInfoCount(UINT* c) override {                                                     \
    if (c) *c = 0;                                                                                 \
    return S_OK;                                                                                   \
  }                                                                                                \
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }                      \
  HRESULT GetIDsOfNames(REFIID, LPCSTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }       \
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { \
    return E_NOTIMPL;                                                                              \
  }

// Hands out obj as interface I with a new reference.
template <typename I, typename T>
HRESULT HandOut(T* obj, I** p) {
  if (!p) return E_POINTER;
  *p = obj;
  if (obj) obj->AddRef();
  return S_OK;
}

struct ScanStep {
  long channel, band, found;
};

// What the fakes were asked, and how they answer.
struct EngineState {
  std::vector<std::string> calls;
  HRESULT initResult = S_OK;
  LONG directSound = 0;
  std::map<std::pair<long, long>, long> user;  // (channel, catv) -> user frequency
  std::vector<ScanStep> steps;
  int engines = 0;
  int tickMs = 0;
  bool realEngine = false;  // the engine library's own engine instead of the fake  // the scan's step interval when longer than the one asked for
  std::string captureDevice, captureDeviceId;

  void Log(std::string s) { calls.push_back(std::move(s)); }
  int Count(const std::string& call) const {
    int n = 0;
    for (auto& c : calls) n += c == call;
    return n;
  }
  static long DefaultFrequency(long channel, long catv) { return 90000000 + channel * 6000000 + catv * 1000000; }
};

class CFakeFrequency final : public pel::CComObjectBase<CFakeFrequency, ITVFrequency2> {
 public:
  explicit CFakeFrequency(EngineState* s) : s_(s) {}
  WIZ_FAKE_DISPATCH
  HRESULT GetRange2(LONG* range, LONG* delta) override {
    *range = 2000;
    *delta = 250;
    return S_OK;
  }
  HRESULT GetFMRange2(LONG* lo, LONG* hi, LONG* step) override {
    *lo = 76100000;
    *hi = 89900000;
    *step = 100000;
    return S_OK;
  }
  HRESULT GetFrequency2(LONG*, LONG*, LONG*) override { return E_NOTIMPL; }
  HRESULT SetFrequency2(LONG channel, LONG catv, LONG f) override {
    s_->Log("SetFrequency2 " + std::to_string(channel) + " " + std::to_string(catv) + " " + std::to_string(f));
    s_->user[{channel, catv}] = f;
    return S_OK;
  }
  HRESULT QueryFrequency2(LONG channel, LONG catv, LONG* def, LONG* user) override {
    *def = EngineState::DefaultFrequency(channel, catv);
    auto it = s_->user.find({channel, catv});
    *user = it == s_->user.end() ? 0 : it->second;
    return S_OK;
  }
  HRESULT Apply2(LONG apply) override {
    s_->Log("Apply2 " + std::to_string(apply));
    return S_OK;
  }

 private:
  EngineState* s_;
};

class CFakeAutoTune final : public pel::CComObjectBase<CFakeAutoTune, ITVAutoTune2, IConnectionPointContainer> {
 public:
  explicit CFakeAutoTune(EngineState* s) : s_(s) {
    point_ = pel::MakeObject<pel::CConnectionPoint>(static_cast<IConnectionPointContainer*>(this),
                                                    IAutoTuneEvents::kIid);
  }
  ~CFakeAutoTune() override {
    delete timer_;
    point_->Detach();
    point_->UnadviseAll();
    point_->Release();
  }
  WIZ_FAKE_DISPATCH
  HRESULT Initialize2(LONG* aMin, LONG* aMax, LONG* cMin, LONG* cMax, LONG* total) override {
    *aMin = 1;
    *aMax = 62;
    *cMin = 13;
    *cMax = 63;
    *total = static_cast<LONG>(s_->steps.size());
    return S_OK;
  }
  HRESULT Start2(LONG wait) override {
    s_->Log("AutoTune.Start2");
    next_ = 0;
    if (!timer_) {
      timer_ = new QTimer();
      QObject::connect(timer_, &QTimer::timeout, [this] { Tick(); });
    }
    timer_->start(std::max<int>(wait, s_->tickMs));
    return S_OK;
  }
  HRESULT Stop2() override {
    s_->Log("AutoTune.Stop2");
    if (timer_) timer_->stop();
    Fire(-1, 0, 0);
    return S_OK;
  }
  HRESULT Finalize2() override { return S_OK; }
  HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override {
    if (!point) return E_POINTER;
    *point = nullptr;
    if (iid != IAutoTuneEvents::kIid) return CONNECT_E_NOCONNECTION;
    point_->AddRef();
    *point = point_;
    return S_OK;
  }
  size_t Sinks() const { return point_->Count(); }
  bool Running() const { return timer_ && timer_->isActive(); }

 private:
  void Fire(long channel, long band, long found) {
    CComVariant a(static_cast<LONG>(channel)), b(static_cast<LONG>(band)), c(static_cast<LONG>(found));
    point_->FireDispatch(DISPID_AutoTuneEvents_Result, {&a, &b, &c});
  }
  void Tick() {
    CComPtr<CFakeAutoTune> keep(this);
    if (next_ >= s_->steps.size()) {
      Stop2();
      return;
    }
    const ScanStep step = s_->steps[next_++];
    Fire(step.channel, step.band, step.found);
  }

  EngineState* s_;
  pel::CConnectionPoint* point_;
  QTimer* timer_ = nullptr;
  size_t next_ = 0;
};

class CFakeGraph final : public pel::CComObjectBase<CFakeGraph, ITVGraph2> {
 public:
  explicit CFakeGraph(EngineState* s) : s_(s) {
    frequency_.Attach(pel::MakeObject<CFakeFrequency>(s));
    autoTune_.Attach(pel::MakeObject<CFakeAutoTune>(s));
  }
  WIZ_FAKE_DISPATCH
  HRESULT Start2() override { return Log("Start2"); }
  HRESULT Stop2() override { return Log("Stop2"); }
  HRESULT ReBuildGraph2() override { return Log("ReBuildGraph2"); }
  HRESULT put_TVLang(TVLang_Mode) override { return E_NOTIMPL; }
  HRESULT get_TVLang(TVLang_Mode*) override { return E_NOTIMPL; }
  HRESULT GetCurrentTVLangMode(LONG*) override { return E_NOTIMPL; }
  HRESULT RecLock2() override { return E_NOTIMPL; }
  HRESULT RecUnlock2() override { return E_NOTIMPL; }
  HRESULT get_EnableFlags(ENABLE_FLAGS_TV*) override { return E_NOTIMPL; }
  HRESULT get_TVAutoTune(ITVAutoTune2** p) override { return HandOut<ITVAutoTune2>(autoTune_.Get(), p); }
  HRESULT get_TVFrequency(ITVFrequency2** p) override { return HandOut<ITVFrequency2>(frequency_.Get(), p); }
  HRESULT put_AudioRenderer(BSTR v) override { return Log("AudioRenderer " + std::string(pel::BstrView(v))); }
  HRESULT get_AudioRenderer(BSTR*) override { return E_NOTIMPL; }
  HRESULT put_VideoCaptureDevice(BSTR v) override {
    s_->captureDevice = std::string(pel::BstrView(v));
    return S_OK;
  }
  HRESULT get_VideoCaptureDevice(BSTR*) override { return E_NOTIMPL; }
  HRESULT put_VideoCaptureDeviceID(BSTR v) override {
    s_->captureDeviceId = std::string(pel::BstrView(v));
    return S_OK;
  }
  HRESULT get_VideoCaptureDeviceID(BSTR*) override { return E_NOTIMPL; }
  HRESULT get_DirectSound(LONG* p) override {
    *p = s_->directSound;
    return S_OK;
  }
  CFakeAutoTune* AutoTune() const { return autoTune_.Get(); }

 private:
  HRESULT Log(std::string s) {
    s_->Log(std::move(s));
    return S_OK;
  }
  EngineState* s_;
  CComPtr<CFakeFrequency> frequency_;
  CComPtr<CFakeAutoTune> autoTune_;
};

class CFakeChannels final : public pel::CComObjectBase<CFakeChannels, IChannelManager2> {
 public:
  explicit CFakeChannels(EngineState* s) : s_(s) {}
  WIZ_FAKE_DISPATCH
  HRESULT Next2(LONG) override { return E_NOTIMPL; }
  HRESULT Set2(INPUT_TYPE type, ULONG id) override {
    s_->Log("Set2 " + std::to_string(type) + " " + std::to_string(id));
    return S_OK;
  }
  HRESULT put_PresetIndex(LONG) override { return E_NOTIMPL; }
  HRESULT get_PresetIndex(LONG*) override { return E_NOTIMPL; }

 private:
  EngineState* s_;
};

class CFakeEngine final : public pel::CComObjectBase<CFakeEngine, IAppEngine2> {
 public:
  explicit CFakeEngine(EngineState* s) : s_(s) {
    graph_.Attach(pel::MakeObject<CFakeGraph>(s));
    channels_.Attach(pel::MakeObject<CFakeChannels>(s));
  }
  WIZ_FAKE_DISPATCH
  HRESULT get_ChannelManager(IChannelManager2** p) override { return HandOut<IChannelManager2>(channels_.Get(), p); }
  HRESULT get_TVGraph(ITVGraph2** p) override { return HandOut<ITVGraph2>(graph_.Get(), p); }
  HRESULT get_PlayGraph(IPlayGraph2**) override { return E_NOTIMPL; }
  HRESULT get_Style(APP_STYLE*) override { return E_NOTIMPL; }
  HRESULT put_Style(APP_STYLE) override { return E_NOTIMPL; }
  HRESULT get_MuteState(MUTE_STATE*) override { return E_NOTIMPL; }
  HRESULT put_MuteState(MUTE_STATE v) override {
    s_->Log("MuteState " + std::to_string(v));
    return S_OK;
  }
  HRESULT get_Volume(ULONG*) override { return E_NOTIMPL; }
  HRESULT put_Volume(ULONG) override { return E_NOTIMPL; }
  HRESULT StillCapture2() override { return E_NOTIMPL; }
  HRESULT OpenStillCaptureFolder2() override { return E_NOTIMPL; }
  HRESULT OpenVideoCaptureFolder2() override { return E_NOTIMPL; }
  HRESULT get_EnableFlags(ENABLE_FLAGS*) override { return E_NOTIMPL; }
  HRESULT SetVideoOwnerWindow2(LONG) override {
    s_->Log("SetVideoOwnerWindow2");
    return S_OK;
  }
  HRESULT get_TVAspectRatio(ASPECT_RATIO*) override { return E_NOTIMPL; }
  HRESULT put_TVAspectRatio(ASPECT_RATIO) override { return E_NOTIMPL; }
  HRESULT get_TVColorMode(DISPLAY_COLOR_MODE*) override { return E_NOTIMPL; }
  HRESULT put_TVColorMode(DISPLAY_COLOR_MODE) override { return E_NOTIMPL; }
  HRESULT DoPrefDialog2(HWND) override { return E_NOTIMPL; }
  HRESULT ClosePrefDialog2(HWND) override { return E_NOTIMPL; }
  HRESULT Initialize2(ULONG_PTR module) override {
    s_->Log("Initialize2 " + std::to_string(module));
    return s_->initResult;
  }
  HRESULT Finalize2() override {
    s_->Log("Finalize2");
    return S_OK;
  }
  CFakeGraph* Graph() const { return graph_.Get(); }

 private:
  EngineState* s_;
  CComPtr<CFakeGraph> graph_;
  CComPtr<CFakeChannels> channels_;
};

class CFakeFactory final : public pel::CComObjectBase<CFakeFactory, IPelsetup2Factory> {
 public:
  CFakeFactory(EngineState* s, IPelsetup2Factory* real) : s_(s), real_(real) {}
  WIZ_FAKE_DISPATCH
  HRESULT CreateMixerDevice(IMixerDevice** p) override { return real_->CreateMixerDevice(p); }
  HRESULT CreateSelectedMixerDevice(ISelectedMixerDevice** p) override { return real_->CreateSelectedMixerDevice(p); }
  HRESULT CreateAppEngine(IAppEngine2** p) override {
    ++s_->engines;
    if (s_->realEngine) return real_->CreateAppEngine(p);
    *p = pel::MakeObject<CFakeEngine>(s_);
    return S_OK;
  }
  HRESULT CreateStationDB(IStationDB** p) override { return real_->CreateStationDB(p); }
  HRESULT CreateGetCapSetNumber(IGetCapSetNumber** p) override { return real_->CreateGetCapSetNumber(p); }

 private:
  EngineState* s_;
  CComPtr<IPelsetup2Factory> real_;
};

class CFakeClassFactory final : public pel::CComObjectBase<CFakeClassFactory, IClassFactory> {
 public:
  CFakeClassFactory(EngineState* s, IPelsetup2Factory* real) : s_(s), real_(real) {}
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    CComPtr<CFakeFactory> f;
    f.Attach(pel::MakeObject<CFakeFactory>(s_, real_));
    return f->QueryInterface(iid, object);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  EngineState* s_;
  CComPtr<IPelsetup2Factory> real_;
};

}  // namespace wiztest
