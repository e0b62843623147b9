// The control module: the COM object behind GuideGrid (its dispatch interface _DGuideGrid
// and its window for the host), the class factory and the module's exports.
#include "guidegrid/guide_module.h"

#include "guidegrid/guide_windows.h"
#include "platform/com/class_table.h"

#include <QPointer>

namespace guidegrid {
namespace {

std::atomic<long> g_liveObjects{0};

class CGuideGridObject final : public pel::CDispatchObject<CGuideGridObject, DGuideGrid, IControlWindow> {
 public:
  CGuideGridObject() : ctrl_(new CGuideGridCtrl) {
    ++g_liveObjects;
    auto method = [](auto fn) {
      return [fn](const pel::DispArgs& args, VARIANT* result) -> HRESULT { return fn(args, result); };
    };
    table_.Add({"SetAEPGIF", kDispidSetAEPGIF, DISPATCH_METHOD, method([this](const pel::DispArgs& args, VARIANT*) {
                  VARIANT* v = args.Raw(0);
                  IUnknown* host = nullptr;
                  if (v != nullptr) {
                    if (v->vt == VT_UNKNOWN) host = v->punkVal;
                    else if (v->vt == (VT_UNKNOWN | VT_BYREF) && v->ppunkVal) host = *v->ppunkVal;
                    else if (v->vt == VT_DISPATCH) host = v->pdispVal;
                  }
                  if (ctrl_) ctrl_->SetAEPGIF(host);
                  return S_OK;
                })});
    table_.Add({"UnsetAEPGIF", kDispidUnsetAEPGIF, DISPATCH_METHOD, method([this](const pel::DispArgs&, VARIANT*) {
                  if (ctrl_) ctrl_->UnsetAEPGIF();
                  return S_OK;
                })});
    table_.Add({"UpdateDispOption", kDispidUpdateDispOption, DISPATCH_METHOD,
                method([this](const pel::DispArgs&, VARIANT* result) {
                  const long r = ctrl_ ? ctrl_->UpdateDispOption() : 0;
                  if (result) {
                    VariantClear(result);
                    result->vt = VT_I4;
                    result->lVal = static_cast<LONG>(r);
                  }
                  return S_OK;
                })});
    table_.Add({"ChangeResource", kDispidChangeResource, DISPATCH_METHOD,
                method([this](const pel::DispArgs&, VARIANT*) {
                  if (ctrl_) ctrl_->ChangeResource();
                  return S_OK;
                })});
    table_.Add({"UpdateEPGParam", kDispidUpdateEPGParam, DISPATCH_METHOD,
                method([this](const pel::DispArgs&, VARIANT*) {
                  if (ctrl_) ctrl_->UpdateEPGParam();
                  return S_OK;
                })});
  }

  HRESULT CreateControlWindow(QWidget* parent, QWidget** window) override {
    if (!window) return E_POINTER;
    *window = nullptr;
    if (!parent) return E_INVALIDARG;
    if (!ctrl_) return E_UNEXPECTED;  // its window went with an earlier parent
    if (ctrl_->parentWidget() != parent) {
      ctrl_->setParent(parent);
      ctrl_->setGeometry(parent->rect());
      ctrl_->show();
    }
    *window = ctrl_.data();
    return S_OK;
  }

  CGuideGridCtrl* Control() const { return ctrl_.data(); }

  ~CGuideGridObject() override {
    delete ctrl_.data();
    --g_liveObjects;
  }

 private:
  QPointer<CGuideGridCtrl> ctrl_;
};

}  // namespace

HRESULT CreateGuideGrid(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  auto* p = new CGuideGridObject();
  const HRESULT hr = p->QueryInterface(iid, object);
  p->Release();
  return hr;
}

CGuideGridCtrl* ControlOf(IUnknown* object) {
  if (!object) return nullptr;
  CComPtr<IControlWindow> window;
  if (FAILED(object->QueryInterface(IID_IControlWindow, reinterpret_cast<void**>(&window)))) return nullptr;
  return static_cast<CGuideGridObject*>(window.Get())->Control();
}

HRESULT RegisterGuideGrid(const std::string& modulePath) {
  pel::ClassRegistration reg;
  reg.clsid = CLSID_GuideGrid;
  reg.description = "VELMORA GuideGrid Control";
  reg.progId = "GUIDEGRID.GuideGridCtrl.1";
  reg.versionIndependentProgId = "GUIDEGRID.GuideGridCtrl";
  reg.inprocServer = modulePath;
  reg.threadingModel = "Apartment";
  return FAILED(pel::RegisterClass(reg)) ? SELFREG_E_CLASS : S_OK;
}

HRESULT UnregisterGuideGrid() { return FAILED(pel::UnregisterClass(CLSID_GuideGrid)) ? SELFREG_E_CLASS : S_OK; }

long LiveGuideGridObjects() { return g_liveObjects.load(); }

}  // namespace guidegrid
