// The COM face of the play graph and its dispatch members (declaration order from
// 0x60020000; a property's get and put share one).
#include "tvengine/play_graph_obj.h"

#include "tvengine/dispatch_helpers.h"

namespace pelsetup2 {

using namespace disp;

namespace {

using Table = pel::CDispatchTable;

HRESULT SetI8(HRESULT hr, LONGLONG v, VARIANT* r) {
  if (SUCCEEDED(hr) && r) {
    VariantClear(r);
    r->vt = VT_I8;
    r->llVal = v;
  }
  return hr;
}

void AddPlayGraphDispatch(Table& t, IPlayGraph2* p) {
  using Op = HRESULT (IPlayGraph2::*)();
  static constexpr std::pair<const char*, Op> kMethods[] = {
      {"Start2", &IPlayGraph2::Start2}, {"Stop2", &IPlayGraph2::Stop2},
      {"Pause2", &IPlayGraph2::Pause2}, {"Step2", &IPlayGraph2::Step2},
      {"FF2", &IPlayGraph2::FF2},       {"REW2", &IPlayGraph2::REW2},
      {"FastPlay2", &IPlayGraph2::FastPlay2}, {"Skip2", &IPlayGraph2::Skip2},
      {"SkipBack2", &IPlayGraph2::SkipBack2}, {"Top2", &IPlayGraph2::Top2},
      {"Tail2", &IPlayGraph2::Tail2}};
  DISPID id = kFirst;
  for (const auto& [name, op] : kMethods)
    t.Add({name, id++, DISPATCH_METHOD, [p, op](const pel::DispArgs&, VARIANT*) { return (p->*op)(); }});
  t.Add({"Duration", id++, DISPATCH_PROPERTYGET, [p](const pel::DispArgs&, VARIANT* r) {
           LONGLONG v = 0;
           const HRESULT hr = p->get_Duration(&v);
           return SetI8(hr, v, r);
         }});
  const DISPID position = id++;
  t.Add({"Position", position, DISPATCH_PROPERTYPUT, [p](const pel::DispArgs& a, VARIANT*) {
           CComVariant v;
           const HRESULT hr = a.Get(0, VT_I8, v);
           return FAILED(hr) ? hr : p->put_Position(v.llVal);
         }});
  t.Add({"RestoreLastPosition2", id++, DISPATCH_METHOD,
         [p](const pel::DispArgs&, VARIANT*) { return p->RestoreLastPosition2(); }});
  t.Add({"Position", position, DISPATCH_PROPERTYGET, [p](const pel::DispArgs&, VARIANT* r) {
           LONGLONG v = 0;
           const HRESULT hr = p->get_Position(&v);
           return SetI8(hr, v, r);
         }});
  t.Add({"EnableFlags", id++, DISPATCH_PROPERTYGET, [p](const pel::DispArgs&, VARIANT* r) {
           ENABLE_FLAGS_PLAY v{};
           const HRESULT hr = p->get_EnableFlags(&v);
           return SetI4(hr, v, r);
         }});
  t.Add({"SetFilePosition", id++, DISPATCH_METHOD, [p](const pel::DispArgs& a, VARIANT*) {
           ULONG pos = 0, total = 0;
           HRESULT hr = a.GetUI4(0, pos);
           if (SUCCEEDED(hr)) hr = a.GetUI4(1, total);
           return FAILED(hr) ? hr : p->SetFilePosition(pos, total);
         }});
  // Automation callers give the scale and read the position as the result.
  t.Add({"GetFilePosition", id++, DISPATCH_METHOD, [p](const pel::DispArgs& a, VARIANT* r) {
           ULONG pos = 0, total = 0;
           HRESULT hr = a.GetUI4(0, total);
           if (SUCCEEDED(hr)) hr = p->GetFilePosition(&pos, &total);
           return SetUI4(hr, pos, r);
         }});
  t.Add({"State", id++, DISPATCH_PROPERTYGET, [p](const pel::DispArgs&, VARIANT* r) {
           PlayGraphState v{};
           const HRESULT hr = p->get_State(&v);
           return SetI4(hr, v, r);
         }});
}

}  // namespace

CPlayGraphObj::CPlayGraphObj(CAppEngine& engine, IPlayClock* clock)
    : clock_(clock), play_(std::make_unique<CPlayGraph>(engine, clock)) {
  AddPlayGraphDispatch(table_, this);
}

CPlayGraphObj::CPlayGraphObj()
    : clock_(nullptr), own_(std::make_unique<CAppEngine>()),
      play_(std::make_unique<CPlayGraph>(*own_, nullptr)) {
  AddPlayGraphDispatch(table_, this);
}

CPlayGraphObj::~CPlayGraphObj() { play_.reset(); }

void CPlayGraphObj::Orphan() {
  play_.reset();
  own_ = std::make_unique<CAppEngine>();
  play_ = std::make_unique<CPlayGraph>(*own_, clock_);
}

HRESULT CPlayGraphObj::Start2() { return play_->Start(); }
HRESULT CPlayGraphObj::Stop2() { return play_->Stop(); }
HRESULT CPlayGraphObj::Pause2() { return play_->Pause(); }
HRESULT CPlayGraphObj::Step2() { return play_->Step(); }
HRESULT CPlayGraphObj::FF2() { return play_->FF(); }
HRESULT CPlayGraphObj::REW2() { return play_->REW(); }
HRESULT CPlayGraphObj::FastPlay2() { return play_->FastPlay(); }
HRESULT CPlayGraphObj::Skip2() { return play_->Skip(); }
HRESULT CPlayGraphObj::SkipBack2() { return play_->SkipBack(); }
HRESULT CPlayGraphObj::Top2() { return play_->Top(); }
HRESULT CPlayGraphObj::Tail2() { return play_->Tail(); }

HRESULT CPlayGraphObj::get_Duration(LONGLONG* ptDur) {
  if (!ptDur) return E_POINTER;
  return play_->GetDuration(ptDur);
}
HRESULT CPlayGraphObj::put_Position(LONGLONG newVal) { return play_->SetPosition(newVal); }
HRESULT CPlayGraphObj::RestoreLastPosition2() { return play_->RestoreLastPosition(); }
HRESULT CPlayGraphObj::get_Position(LONGLONG* ptPos) {
  if (!ptPos) return E_POINTER;
  return play_->GetPosition(ptPos);
}
HRESULT CPlayGraphObj::get_EnableFlags(ENABLE_FLAGS_PLAY* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = static_cast<ENABLE_FLAGS_PLAY>(play_->EnableFlags());
  return S_OK;
}
HRESULT CPlayGraphObj::SetFilePosition(ULONG dwPos, ULONG dwTotal) {
  return play_->SetFilePosition(dwPos, dwTotal);
}
HRESULT CPlayGraphObj::GetFilePosition(ULONG* pdwPos, ULONG* pdwTotal) {
  if (!pdwPos || !pdwTotal) return E_POINTER;
  return play_->GetFilePosition(pdwPos, *pdwTotal);
}
HRESULT CPlayGraphObj::get_State(PlayGraphState* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = play_->State();
  return S_OK;
}

}  // namespace pelsetup2
