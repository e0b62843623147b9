/*
 * Puts a CColourSlider model behind a COM object and a Qt window. Script calls go through the
 * dispatch table and direct callers through the interface methods, and both end in the same model.
 * The window passes painting and mouse events to the model, which answers through three callbacks:
 * repaint, property changed and value changed. The object owns the model, while the window holds a
 * bare pointer to it, so the window must be told to forget the model before the object goes away.
 * The last function writes a control class's extra registry keys.
 */
#include "options/controls/velcolset.h"

#include "platform/com/class_table.h"
#include "platform/win/ascii.h"
#include "platform/win/registry.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QWidget>
#include "options/com_object.h"

namespace peloptions {

namespace {

enum : DISPID { kDispParam = 1, kDispGreyout, kDispDefParam, kDispShowSimple };

// Maps script names to member numbers. The get_ and put_ spellings share the number of the plain
// name, because the call's flags, not its name, choose between reading and writing.
struct ScriptName {
  const char* name;
  DISPID id;
};
constexpr ScriptName kScriptNames[] = {
    {"param", kDispParam},       {"get_param", kDispParam},       {"put_param", kDispParam},
    {"greyout", kDispGreyout},   {"get_greyout", kDispGreyout},   {"put_greyout", kDispGreyout},
    {"DefParam", kDispDefParam}, {"ShowSimple", kDispShowSimple},
};

// The control's window: draws the model on its whole area and hands it the mouse.
class CSliderWindow final : public QWidget {
 public:
  CSliderWindow(CColourSlider* model, QWidget* parent) : QWidget(parent), model_(model) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
  }
  // Once the pointer is cleared, painting, mouse and cancel handling all skip the model.
  void Forget() { model_ = nullptr; }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!model_) return;
    QPainter painter(this);
    model_->Draw(painter, rect());
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (model_ && e->button() == Qt::LeftButton) model_->ButtonDown(e->position().toPoint());
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (model_) model_->Move(e->position().toPoint());
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (model_ && e->button() == Qt::LeftButton) model_->ButtonUp(e->position().toPoint());
  }
  // Accepting the event keeps the wheel from travelling on to the parent, where it could scroll
  // the page under the slider.
  void wheelEvent(QWheelEvent* e) override { e->accept(); }
  // Losing the window's activation or being hidden mid-drag cancels the drag.
  void changeEvent(QEvent* e) override {
    if (model_ && e->type() == QEvent::ActivationChange && !isActiveWindow()) model_->Cancel();
    QWidget::changeEvent(e);
  }
  void hideEvent(QHideEvent*) override {
    if (model_) model_->Cancel();
  }

 private:
  CColourSlider* model_;
};

class CVELCOLSETObject final
    : public pel::CDispatchObject<CVELCOLSETObject, IVELCOLSET, IConnectionPointContainer,
                                  IControlWindow> {
 public:
  // The callbacks and the table entries capture this, so they are valid just as long as the
  // object. Before a window exists, or after its parent has destroyed it, a repaint request does
  // nothing.
  CVELCOLSETObject()
      : events_(new pel::CConnectionPoint(this, DIID__IVELCOLSETEvents)),
        notify_(new pel::CConnectionPoint(this, IID_IPropertyNotifySink)) {
    model_.onInvalidate = [this] {
      if (window_) window_->update();
    };
    model_.onPropertyChanged = [this] { NotifyChanged(); };
    model_.onValueChanged = [this] { events_->FireDispatch(1, {}); };
    BuildTable();
  }
  ~CVELCOLSETObject() override {
    // FindConnectionPoint hands out counted references, so a client may keep a point alive longer
    // than this object. Each point is therefore emptied and detached before the object's own
    // reference is dropped.
    for (pel::CConnectionPoint* p : {events_, notify_}) {
      p->UnadviseAll();
      p->Detach();
      p->Release();
    }
    // A window already destroyed by its parent has left the QPointer null, so this deletes just a
    // window that still exists.
    if (window_) {
      static_cast<CSliderWindow*>(window_.data())->Forget();
      delete window_.data();
    }
  }

  HRESULT GetIDsOfNames(REFIID, LPCSTR* names, UINT count, LCID, DISPID* ids) override {
    if (!names || !ids) return E_POINTER;
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; ++i) {
      ids[i] = DISPID_UNKNOWN;
      // Only the first name can match a member, without regard to case. Names after it get
      // DISPID_UNKNOWN and make the whole call return DISP_E_UNKNOWNNAME, though the first id is
      // still filled in.
      if (i == 0 && names[i])
        for (const ScriptName& n : kScriptNames)
          if (pel::AsciiEqualNoCase(names[i], n.name)) ids[i] = n.id;
      if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
  }

  // The model's found-or-not result is dropped, so a name outside the table also returns S_OK;
  // put_param and DefParam behave the same way.
  HRESULT get_param(BSTR name, LONG* value) override {
    if (!value) return E_POINTER;
    model_.GetParam(std::string(pel::BstrView(name)), *value);
    return S_OK;
  }
  HRESULT put_param(BSTR name, LONG value) override {
    model_.PutParam(std::string(pel::BstrView(name)), value);
    return S_OK;
  }
  HRESULT get_greyout(LONG* value) override {
    if (!value) return E_POINTER;
    *value = model_.Greyed() ? 1 : 0;
    return S_OK;
  }
  // Any non-zero value greys the control and reads back as 1: after putting 5, get_greyout gives
  // 1.
  HRESULT put_greyout(LONG value) override {
    model_.SetGreyed(value != 0);
    return S_OK;
  }
  HRESULT DefParam(BSTR name, BSTR label, LONG min, LONG max, LONG def) override {
    model_.DefParam(std::string(pel::BstrView(name)), std::string(pel::BstrView(label)), min, max,
                    def);
    return S_OK;
  }
  HRESULT ShowSimple() override {
    model_.ShowSimple();
    return S_OK;
  }

  HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override {
    if (!point) return E_POINTER;
    *point = nullptr;
    pel::CConnectionPoint* p = iid == DIID__IVELCOLSETEvents    ? events_
                               : iid == IID_IPropertyNotifySink ? notify_
                                                                : nullptr;
    if (!p) return CONNECT_E_NOCONNECTION;
    // The reference added here belongs to the caller, who must release it.
    p->AddRef();
    *point = p;
    return S_OK;
  }

  HRESULT CreateControlWindow(QWidget* parent, QWidget** window) override {
    if (!window) return E_POINTER;
    *window = nullptr;
    if (!parent) return E_INVALIDARG;
    // One window per control: a second call returns the existing one and ignores its parent
    // argument. If the old window was destroyed, a new one is built at the parent's current size.
    if (!window_) {
      window_ = new CSliderWindow(&model_, parent);
      window_->setGeometry(parent->rect());
      window_->show();
    }
    *window = window_.data();
    return S_OK;
  }

  CColourSlider& Model() { return model_; }

 private:
  // Sinks without IPropertyNotifySink are skipped. The number passed is that of param as a whole,
  // so a sink cannot tell which named parameter changed and has to read back those it cares about.
  void NotifyChanged() {
    for (const CComPtr<IUnknown>& sink : notify_->Sinks()) {
      CComPtr<IPropertyNotifySink> s;
      if (SUCCEEDED(sink->QueryInterface(IID_IPropertyNotifySink, reinterpret_cast<void**>(&s))))
        s->OnChanged(1);
    }
  }

  // Property entries appear twice under one number, once for reading and once for writing.
  // Arguments are converted before the model is touched, so a call with a bad argument returns the
  // conversion error and changes nothing.
  void BuildTable() {
    using pel::DispArgs;
    table_ = {
        {"param", kDispParam, DISPATCH_PROPERTYGET,
         [this](const DispArgs& a, VARIANT* r) {
           std::string name;
           if (HRESULT hr = a.GetBstr(0, name); FAILED(hr)) return hr;
           LONG v = 0;
           const bool known = model_.GetParam(name, v);
           // The result is filled in only for a known name and a caller that wants one. For an
           // unknown name the call succeeds and leaves the VARIANT as it was.
           if (r && known) CComVariant(v).Detach(r);
           return S_OK;
         }},
        {"param", kDispParam, DISPATCH_PROPERTYPUT,
         [this](const DispArgs& a, VARIANT*) {
           std::string name;
           LONG v = 0;
           if (HRESULT hr = a.GetBstr(0, name); FAILED(hr)) return hr;
           // The name is argument 0 and the new value argument 1, as in param(name) = value.
           if (HRESULT hr = a.GetI4(1, v); FAILED(hr)) return hr;
           model_.PutParam(name, v);
           return S_OK;
         }},
        {"greyout", kDispGreyout, DISPATCH_PROPERTYGET,
         [this](const DispArgs&, VARIANT* r) {
           if (r) CComVariant(static_cast<LONG>(model_.Greyed() ? 1 : 0)).Detach(r);
           return S_OK;
         }},
        {"greyout", kDispGreyout, DISPATCH_PROPERTYPUT,
         [this](const DispArgs& a, VARIANT*) {
           LONG v = 0;
           if (HRESULT hr = a.GetI4(0, v); FAILED(hr)) return hr;
           return put_greyout(v);
         }},
        {"DefParam", kDispDefParam, DISPATCH_METHOD,
         [this](const DispArgs& a, VARIANT*) {
           std::string name, label;
           LONG min = 0, max = 0, def = 0;
           if (HRESULT hr = a.GetBstr(0, name); FAILED(hr)) return hr;
           if (HRESULT hr = a.GetBstr(1, label); FAILED(hr)) return hr;
           if (HRESULT hr = a.GetI4(2, min); FAILED(hr)) return hr;
           if (HRESULT hr = a.GetI4(3, max); FAILED(hr)) return hr;
           if (HRESULT hr = a.GetI4(4, def); FAILED(hr)) return hr;
           // Reached only after all five arguments have converted, in the order name, label, min,
           // max, default.
           model_.DefParam(name, label, min, max, def);
           return S_OK;
         }},
        {"ShowSimple", kDispShowSimple, DISPATCH_METHOD,
         [this](const DispArgs&, VARIANT*) { return ShowSimple(); }},
    };
  }

  CColourSlider model_;
  pel::CConnectionPoint* events_;
  pel::CConnectionPoint* notify_;
  QPointer<QWidget> window_;
};

}  // namespace

HRESULT CreateColourSlider(REFIID iid, void** out) {
  return NewComObject<CVELCOLSETObject>(iid, out);
}

// The control must come from CreateColourSlider, since the cast assumes that class behind the
// interface. The local reference is released on return, so the model pointer lasts only as long as
// the caller keeps the control alive.
CColourSlider* SliderOf(IUnknown* control) {
  if (!control) return nullptr;
  CComPtr<IVELCOLSET> v;
  if (FAILED(control->QueryInterface(IID_IVELCOLSET, reinterpret_cast<void**>(&v)))) return nullptr;
  return &static_cast<CVELCOLSETObject*>(v.Get())->Model();
}

// Writes under HKEY_LOCAL_MACHINE, so the process needs the rights to change it. A null value name
// sets a key's default value.
HRESULT RegisterControlKeys(REFCLSID clsid, const std::string& modulePath,
                            const char* miscStatusAspect1) {
  const std::string key = "SOFTWARE\\Classes\\CLSID\\" + pel::GuidToString(clsid);
  auto set = [](const std::string& path, const char* name, const std::string& value) {
    HKEY k = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_WRITE, nullptr, &k, nullptr) != ERROR_SUCCESS)
      return false;
    // The size counts the closing zero, as REG_SZ data requires: a value of "0" is written as 2
    // bytes.
    const bool ok = RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                   static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS;
    RegCloseKey(k);
    return ok;
  };
  // The chain stops at the first failure and returns SELFREG_E_CLASS; keys written before it stay
  // in place. For a module path of C:\a.dll the bitmap value becomes "C:\a.dll, 1".
  const bool ok = set(key + "\\Control", nullptr, "") &&
                  set(key + "\\ToolboxBitmap32", nullptr, modulePath + ", 1") &&
                  set(key + "\\MiscStatus", nullptr, "0") &&
                  set(key + "\\MiscStatus\\1", nullptr, miscStatusAspect1);
  return ok ? S_OK : SELFREG_E_CLASS;
}

}  // namespace peloptions
