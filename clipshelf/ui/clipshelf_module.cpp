// The COM object behind ClipShelf: _DClipShelf by DISPID, the window for the host and
// the connection point of _DClipShelfEvents.
#include "clipshelf/ui/clipshelf_module.h"

#include "clipshelf/ui/clipshelf_ctrl.h"
#include "clipshelf/ui/prop_page.h"

#include <QPointer>

#include <atomic>

namespace clipshelf {
namespace {

std::atomic<long> g_liveObjects{0};

// The object owns one CClipShelfCtrl window and one connection point. Host calls go through the
// DISPID table to the window, and the window's onNotify goes back out as events. ctrl_ is a
// QPointer because a Qt parent deletes its children: once the host's widget is destroyed, ctrl_
// reads null while the COM object may live on.
class CClipShelfObject final
    : public pel::CDispatchObject<CClipShelfObject, DClipShelf, IControlWindow, IConnectionPointContainer,
                                  ISpecifyPropertyPages> {
 public:
  CClipShelfObject() : ctrl_(new CClipShelfCtrl), events_(new pel::CConnectionPoint(this, DIID__DClipShelfEvents)) {
    ++g_liveObjects;
    // The code is wrapped in a VARIANT on the stack, so its address is valid only for the duration
    // of FireDispatch.
    ctrl_->onNotify = [this](long code, VARIANT* a, VARIANT* b) {
      VARIANT c;
      VariantInit(&c);
      c.vt = VT_I4;
      c.lVal = static_cast<LONG>(code);
      events_->FireDispatch(kDispidClipNotify, {&c, a, b});
    };
    // Each table entry tests ctrl_ before calling fn, so the handlers below can dereference it
    // unchecked.
    auto method = [this](const char* name, DISPID id, auto fn) {
      table_.Add({name, id, DISPATCH_METHOD, [this, fn](const pel::DispArgs& args, VARIANT*) -> HRESULT {
                    if (ctrl_) fn(args);
                    return S_OK;  // the host always hears 0
                  }});
    };
    method("Init", kDispidClipInit, [this](const pel::DispArgs& args) {
      VARIANT* v = args.Raw(0);
      long tuner = 0;
      // A missing argument or any type other than VT_I4 and VT_I2 leaves the tuner number at 0.
      if (v && v->vt == VT_I4) tuner = v->lVal;
      else if (v && v->vt == VT_I2) tuner = v->iVal;
      ctrl_->Init(tuner);
    });
    method("SetPalette", kDispidClipSetPalette, [this](const pel::DispArgs&) { ctrl_->SetPalette(); });
    method("UpdateContents", kDispidClipUpdateContents, [this](const pel::DispArgs&) { ctrl_->UpdateContents(); });
    method("UpdateState", kDispidClipUpdateState, [this](const pel::DispArgs&) { ctrl_->UpdateState(); });
  }

  ~CClipShelfObject() override {
    events_->UnadviseAll();
    events_->Detach();
    // This drops the object's own reference only; a client that got the point from
    // FindConnectionPoint may still hold another.
    events_->Release();
    // If Qt has already destroyed the window, data() is null and the delete does nothing.
    delete ctrl_.data();
    --g_liveObjects;
  }

  HRESULT CreateControlWindow(QWidget* parent, QWidget** window) override {
    if (!window) return E_POINTER;
    *window = nullptr;
    if (!parent) return E_INVALIDARG;
    if (!ctrl_) return E_UNEXPECTED;
    // A repeated call with the same parent returns the window untouched. A new parent takes it
    // over, and show() is needed because setParent hides a widget.
    if (ctrl_->parentWidget() != parent) {
      ctrl_->setParent(parent);
      ctrl_->setGeometry(parent->rect());
      ctrl_->show();
    }
    *window = ctrl_.data();
    return S_OK;
  }

  HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override {
    if (!point) return E_POINTER;
    *point = nullptr;
    if (iid != DIID__DClipShelfEvents) return CONNECT_E_NOCONNECTION;
    *point = events_;
    events_->AddRef();
    return S_OK;
  }

  // The control's only property page.
  HRESULT GetPages(CAUUID* pages) override {
    if (!pages) return E_POINTER;
    pages->cElems = 0;
    // The caller frees this array with CoTaskMemFree. cElems stays 0 until the allocation has
    // succeeded.
    pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    if (!pages->pElems) return E_OUTOFMEMORY;
    pages->cElems = 1;
    pages->pElems[0] = CLSID_ClipShelfPropPage;
    return S_OK;
  }

  CClipShelfCtrl* Control() const { return ctrl_.data(); }

 private:
  QPointer<CClipShelfCtrl> ctrl_;
  pel::CConnectionPoint* events_;
};

}  // namespace

HRESULT CreateClipShelf(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  auto* p = new CClipShelfObject();
  const HRESULT hr = p->QueryInterface(iid, object);
  // Drops the creator's reference, leaving the caller's from QueryInterface; if that failed, the
  // object goes away here.
  p->Release();
  return hr;
}

CClipShelfCtrl* ControlOf(IUnknown* object) {
  if (!object) return nullptr;
  CComPtr<IControlWindow> window;
  if (FAILED(object->QueryInterface(IID_IControlWindow, reinterpret_cast<void**>(&window)))) return nullptr;
  // The cast requires an object made by CreateClipShelf, as it is not checked at run time. The
  // returned pointer is borrowed and is null once the window is gone.
  return static_cast<CClipShelfObject*>(window.Get())->Control();
}

HRESULT RegisterClipShelf(const std::string& modulePath) {
  pel::ClassRegistration reg;
  reg.clsid = CLSID_ClipShelf;
  reg.description = "VELMORA ClipShelf Control";
  reg.progId = "CLIPSHELF.ClipShelfCtrl.1";
  reg.versionIndependentProgId = "CLIPSHELF.ClipShelfCtrl";
  reg.inprocServer = modulePath;
  reg.threadingModel = "Apartment";
  if (FAILED(pel::RegisterClass(reg))) return SELFREG_E_CLASS;
  return FAILED(RegisterClipShelfPropPage(true, modulePath)) ? SELFREG_E_CLASS : S_OK;
}

HRESULT UnregisterClipShelf() {
  // The page's result is kept rather than returned at once, so the control's class is unregistered
  // even when the page fails.
  const HRESULT page = RegisterClipShelfPropPage(false, {});
  if (FAILED(pel::UnregisterClass(CLSID_ClipShelf)) || FAILED(page)) return SELFREG_E_CLASS;
  return S_OK;
}

long LiveClipShelfObjects() { return g_liveObjects.load(); }

}  // namespace clipshelf
