// The dispatch members of the application engine and the mixer objects, in declaration
// order from 0x60020000 (ISelectedMixerDevice's own from 0x60030000). Records
// (ControlVolume, ControlMute, EnumerateControl) do not travel through a VARIANT here.
#include "tvengine/object_dispatch.h"

#include "tvengine/dispatch_helpers.h"

namespace pelsetup2 {

using namespace disp;

namespace {

using Table = pel::CDispatchTable;

constexpr char kVolumeProperty[] = "Volume";  // not a registry value: an automation property

// Entry for a member without arguments or return value: the HRESULT is the only answer. The call
// is copied into the entry, because the caller's lambda is gone by the time the table is used.
template <typename Call>
void Method(Table& t, const char* name, DISPID id, Call call) {
  t.Add({name, id, DISPATCH_METHOD, [call](const pel::DispArgs&, VARIANT*) { return call(); }});
}

// T is the getter's own out type, named by the caller since it cannot be deduced from a lambda.
// The value starts at zero, so a getter that fails without storing anything still hands on a
// defined number. The cast to LONG keeps the bits: a ULONG of 0xFFFFFFFF becomes -1.
template <typename T, typename Get>
void GetI4(Table& t, const char* name, DISPID id, Get get) {
  t.Add({name, id, DISPATCH_PROPERTYGET, [get](const pel::DispArgs&, VARIANT* r) {
           T v{};
           const HRESULT hr = get(&v);
           return SetI4(hr, static_cast<LONG>(v), r);
         }});
}

// The setter runs only when argument 0 could be read as a number. No range is checked here: the
// cast turns -1 into 0xFFFFFFFF for a ULONG setter, and judging the value is left to the setter.
template <typename T, typename Put>
void PutI4(Table& t, const char* name, DISPID id, Put put) {
  t.Add({name, id, DISPATCH_PROPERTYPUT, [put](const pel::DispArgs& a, VARIANT*) {
           LONG v = 0;
           const HRESULT hr = a.GetI4(0, v);
           return FAILED(hr) ? hr : put(static_cast<T>(v));
         }});
}

// The kind is a parameter because object results come both from plain properties and from methods
// with arguments, such as SelectSpeakerControl; for the latter the argument list is passed on to
// get. The pointer starts null, so a failing getter that stores nothing hands SetDispatch a null
// object.
template <typename I, typename Get>
void GetObject(Table& t, const char* name, DISPID id, WORD kind, Get get) {
  t.Add({name, id, kind, [get](const pel::DispArgs& a, VARIANT* r) {
           I* p = nullptr;
           const HRESULT hr = get(a, &p);
           return SetDispatch(hr, p, r);
         }});
}

}  // namespace

// Each number is kFirst plus the member's place in the interface, so inserting or reordering
// entries would change the numbers that callers use. The lambdas hold e as a raw pointer and no
// reference is taken here: the engine has to outlive the table.
void AddAppEngineDispatch(Table& t, IAppEngine2* e) {
  GetObject<IChannelManager2>(
      t, "ChannelManager", kFirst, DISPATCH_PROPERTYGET,
      [e](const pel::DispArgs&, IChannelManager2** p) { return e->get_ChannelManager(p); });
  GetObject<ITVGraph2>(t, "TVGraph", kFirst + 1, DISPATCH_PROPERTYGET,
                       [e](const pel::DispArgs&, ITVGraph2** p) { return e->get_TVGraph(p); });
  GetObject<IPlayGraph2>(
      t, "PlayGraph", kFirst + 2, DISPATCH_PROPERTYGET,
      [e](const pel::DispArgs&, IPlayGraph2** p) { return e->get_PlayGraph(p); });
  // A readable and writable property has two entries under one name and number; the property-get
  // and property-put kinds tell them apart.
  GetI4<APP_STYLE>(t, "Style", kFirst + 3, [e](APP_STYLE* v) { return e->get_Style(v); });
  PutI4<APP_STYLE>(t, "Style", kFirst + 3, [e](APP_STYLE v) { return e->put_Style(v); });
  GetI4<MUTE_STATE>(t, "MuteState", kFirst + 4, [e](MUTE_STATE* v) { return e->get_MuteState(v); });
  PutI4<MUTE_STATE>(t, "MuteState", kFirst + 4, [e](MUTE_STATE v) { return e->put_MuteState(v); });
  GetI4<ULONG>(t, kVolumeProperty, kFirst + 5, [e](ULONG* v) { return e->get_Volume(v); });
  PutI4<ULONG>(t, kVolumeProperty, kFirst + 5, [e](ULONG v) { return e->put_Volume(v); });
  Method(t, "StillCapture2", kFirst + 6, [e] { return e->StillCapture2(); });
  Method(t, "OpenStillCaptureFolder2", kFirst + 7, [e] { return e->OpenStillCaptureFolder2(); });
  Method(t, "OpenVideoCaptureFolder2", kFirst + 8, [e] { return e->OpenVideoCaptureFolder2(); });
  GetI4<ENABLE_FLAGS>(t, "EnableFlags", kFirst + 9,
                      [e](ENABLE_FLAGS* v) { return e->get_EnableFlags(v); });
  t.Add(
      {"SetVideoOwnerWindow2", kFirst + 10, DISPATCH_METHOD, [e](const pel::DispArgs& a, VARIANT*) {
         // This method takes its window as a LONG, unlike the two dialog methods below, which take
         // a real HWND.
         LONG h = 0;
         const HRESULT hr = a.GetI4(0, h);
         return FAILED(hr) ? hr : e->SetVideoOwnerWindow2(h);
       }});
  GetI4<ASPECT_RATIO>(t, "TVAspectRatio", kFirst + 11,
                      [e](ASPECT_RATIO* v) { return e->get_TVAspectRatio(v); });
  PutI4<ASPECT_RATIO>(t, "TVAspectRatio", kFirst + 11,
                      [e](ASPECT_RATIO v) { return e->put_TVAspectRatio(v); });
  GetI4<DISPLAY_COLOR_MODE>(t, "TVColorMode", kFirst + 12,
                            [e](DISPLAY_COLOR_MODE* v) { return e->get_TVColorMode(v); });
  PutI4<DISPLAY_COLOR_MODE>(t, "TVColorMode", kFirst + 12,
                            [e](DISPLAY_COLOR_MODE v) { return e->put_TVColorMode(v); });
  // Reads a window handle as a 64-bit integer, so that a pointer-sized value is not cut, and
  // converts it through intptr_t. On failure h stays as the caller set it. Both dialog entries
  // capture this lambda by copy, as the local one ends with the function.
  auto window = [](const pel::DispArgs& a, HWND& h) {
    CComVariant v;
    const HRESULT hr = a.Get(0, VT_I8, v);
    if (SUCCEEDED(hr)) h = reinterpret_cast<HWND>(static_cast<std::intptr_t>(v.llVal));
    return hr;
  };
  t.Add({"DoPrefDialog2", kFirst + 13, DISPATCH_METHOD,
         [e, window](const pel::DispArgs& a, VARIANT*) {
           HWND h = nullptr;
           const HRESULT hr = window(a, h);
           return FAILED(hr) ? hr : e->DoPrefDialog2(h);
         }});
  t.Add({"ClosePrefDialog2", kFirst + 14, DISPATCH_METHOD,
         [e, window](const pel::DispArgs& a, VARIANT*) {
           HWND h = nullptr;
           const HRESULT hr = window(a, h);
           return FAILED(hr) ? hr : e->ClosePrefDialog2(h);
         }});
  t.Add({"Initialize2", kFirst + 15, DISPATCH_METHOD, [e](const pel::DispArgs& a, VARIANT*) {
           CComVariant v;
           // The parameter is pointer-sized, so it is read as an unsigned 64-bit value; a 32-bit
           // read would lose the upper half in a 64-bit process.
           const HRESULT hr = a.Get(0, VT_UI8, v);
           return FAILED(hr) ? hr : e->Initialize2(static_cast<ULONG_PTR>(v.ullVal));
         }});
  Method(t, "Finalize2", kFirst + 16, [e] { return e->Finalize2(); });
}

void AddMixerControlDispatch(Table& t, IMixerControl* c) {
  t.Add({"Initialize2", kFirst, DISPATCH_METHOD, [c](const pel::DispArgs& a, VARIANT*) {
           ULONG id = 0;
           const HRESULT hr = a.GetUI4(0, id);
           return FAILED(hr) ? hr : c->Initialize2(id);
         }});
  GetI4<LONG>(t, "Initialized", kFirst + 1, [c](LONG* v) { return c->get_Initialized(v); });
  // Numbers 2 and 3 belong to ControlVolume and ControlMute, which carry records and have no
  // entry. The gap has to stay, or Volume and the members after it would answer to the wrong
  // numbers.
  GetI4<ULONG>(t, kVolumeProperty, kFirst + 4, [c](ULONG* v) { return c->get_Volume(v); });
  PutI4<ULONG>(t, kVolumeProperty, kFirst + 4, [c](ULONG v) { return c->put_Volume(v); });
  GetI4<LONG>(t, "Mute", kFirst + 5, [c](LONG* v) { return c->get_Mute(v); });
  PutI4<LONG>(t, "Mute", kFirst + 5, [c](LONG v) { return c->put_Mute(v); });
  // Index 0 is the first declared parameter. The destination is read only if the name was, so hr
  // holds the first failure. The method's out parameter becomes the return value of the automation
  // call.
  t.Add({"GetLineID", kFirst + 6, DISPATCH_METHOD, [c](const pel::DispArgs& a, VARIANT* r) {
           BstrArg name;
           LONG dest = 0;
           HRESULT hr = name.Read(a, 0);
           if (SUCCEEDED(hr)) hr = a.GetI4(1, dest);
           if (FAILED(hr)) return hr;
           ULONG id = 0;
           hr = c->GetLineID(name, static_cast<MIXER_DEST>(dest), &id);
           return SetUI4(hr, id, r);
         }});
  t.Add({"GetLineID2", kFirst + 7, DISPATCH_METHOD, [c](const pel::DispArgs& a, VARIANT* r) {
           ULONG type = 0;
           HRESULT hr = a.GetUI4(0, type);
           if (FAILED(hr)) return hr;
           ULONG id = 0;
           hr = c->GetLineID2(type, &id);
           return SetUI4(hr, id, r);
         }});
}

void AddMixerDeviceDispatch(Table& t, IMixerDevice* d) {
  t.Add({"Initialize2", kFirst, DISPATCH_METHOD, [d](const pel::DispArgs& a, VARIANT*) {
           BstrArg name;
           LONG useDefault = 0;
           HRESULT hr = name.Read(a, 0);
           if (SUCCEEDED(hr)) hr = a.GetI4(1, useDefault);
           return FAILED(hr) ? hr : d->Initialize2(name, useDefault);
         }});
  Method(t, "Finalize2", kFirst + 1, [d] { return d->Finalize2(); });
  t.Add({"EnumerateControlName", kFirst + 2, DISPATCH_METHOD,
         [d](const pel::DispArgs& a, VARIANT* r) {
           LONG dest = 0;
           HRESULT hr = a.GetI4(0, dest);
           if (FAILED(hr)) return hr;
           // The array starts null and is passed to SetArray together with the result, so a call
           // that produced no array hands over null.
           SAFEARRAY* names = nullptr;
           hr = d->EnumerateControlName(static_cast<MIXER_DEST>(dest), &names);
           return SetArray(hr, VT_BSTR, names, r);
         }});
  // Number 3 is EnumerateControl, left out because it returns records.
  t.Add({"GetRecorderMuxSelectItem", kFirst + 4, DISPATCH_METHOD,
         [d](const pel::DispArgs& a, VARIANT*) {
           BSTR item = nullptr;
           UINT id = 0;
           const HRESULT hr = d->GetRecorderMuxSelectItem(&item, &id);
           // Only these two results skip the out arguments. Any other, including a positive winmm
           // number such as 1 for a missing control, still stores the text and index and is
           // returned at the end. FAILED would not catch such a number, as it tests for negative
           // values.
           if (hr == E_POINTER || hr == E_OUTOFMEMORY) return hr;
           // The variant is built from a view of item, so it has to be made before item is freed.
           CComVariant text(pel::BstrView(item)), index(static_cast<ULONG>(id));
           SysFreeString(item);
           const HRESULT out = a.SetOut(0, text);
           if (FAILED(out)) return out;
           const HRESULT out2 = a.SetOut(1, index);
           // A failure to store an out argument takes precedence over the method's own result.
           return FAILED(out2) ? out2 : hr;
         }});
  t.Add({"SetRecorderMuxSelectItem", kFirst + 5, DISPATCH_METHOD,
         [d](const pel::DispArgs& a, VARIANT*) {
           ULONG id = 0;
           const HRESULT hr = a.GetUI4(0, id);
           return FAILED(hr) ? hr : d->SetRecorderMuxSelectItem(id);
         }});
  t.Add({"SetRecorderMuxSelectItem2", kFirst + 6, DISPATCH_METHOD,
         [d](const pel::DispArgs& a, VARIANT*) {
           BstrArg name;
           HRESULT hr = name.Read(a, 0);
           if (FAILED(hr)) return hr;
           // A caller sees 0xFFFFFFFF as the old index when the method stores none. The out
           // argument is written even if the method fails, but stays untouched if the name could
           // not be read.
           UINT old = 0xFFFFFFFF;
           hr = d->SetRecorderMuxSelectItem2(name, &old);
           const HRESULT out = a.SetOut(1, CComVariant(static_cast<ULONG>(old)));
           return FAILED(out) ? out : hr;
         }});
  GetObject<IMixerControl>(
      t, "MasterVolumeControl", kFirst + 7, DISPATCH_PROPERTYGET,
      [d](const pel::DispArgs&, IMixerControl** p) { return d->get_MasterVolumeControl(p); });
  GetObject<IMixerControl>(
      t, "WaveOutControl", kFirst + 8, DISPATCH_PROPERTYGET,
      [d](const pel::DispArgs&, IMixerControl** p) { return d->get_WaveOutControl(p); });
  // Builds the handler for one side: byName(true) selects a speaker control, byName(false) a
  // record control. The inner lambda copies d and speaker because it lives on in the table after
  // this function returns. The name is read on each call and kept until the selection is done.
  auto byName = [d](bool speaker) {
    return [d, speaker](const pel::DispArgs& a, IMixerControl** p) {
      BstrArg name;
      const HRESULT hr = name.Read(a, 0);
      if (FAILED(hr)) return hr;
      return speaker ? d->SelectSpeakerControl(name, p) : d->SelectRecordControl(name, p);
    };
  };
  // The same scheme with a numeric component type in place of the name.
  auto byType = [d](bool speaker) {
    return [d, speaker](const pel::DispArgs& a, IMixerControl** p) {
      ULONG type = 0;
      const HRESULT hr = a.GetUI4(0, type);
      if (FAILED(hr)) return hr;
      return speaker ? d->SelectSpeakerControl2(type, p) : d->SelectRecordControl2(type, p);
    };
  };
  GetObject<IMixerControl>(t, "SelectSpeakerControl", kFirst + 9, DISPATCH_METHOD, byName(true));
  GetObject<IMixerControl>(t, "SelectSpeakerControl2", kFirst + 10, DISPATCH_METHOD, byType(true));
  GetObject<IMixerControl>(t, "SelectRecordControl", kFirst + 11, DISPATCH_METHOD, byName(false));
  GetObject<IMixerControl>(t, "SelectRecordControl2", kFirst + 12, DISPATCH_METHOD, byType(false));
}

void AddSelectedMixerDeviceDispatch(Table& t, ISelectedMixerDevice* s) {
  // The selected device answers to all the mixer device's numbers as well. Its own members start
  // from a separate base, so the two ranges cannot collide when the first one grows.
  AddMixerDeviceDispatch(t, s);
  constexpr DISPID kOwn = 0x60030000;
  t.Add({"Initialize3", kOwn, DISPATCH_METHOD, [s](const pel::DispArgs& a, VARIANT*) {
           BstrArg device, control;
           ULONG volume = 0;
           HRESULT hr = device.Read(a, 0);
           // Each read runs only after the one before it succeeded, so Initialize3 is reached with
           // all three arguments or not at all, and hr names the first that failed.
           if (SUCCEEDED(hr)) hr = control.Read(a, 1);
           if (SUCCEEDED(hr)) hr = a.GetUI4(2, volume);
           return FAILED(hr) ? hr : s->Initialize3(device, control, volume);
         }});
  t.Add({"GetStatus", kOwn + 1, DISPATCH_METHOD, [s](const pel::DispArgs& a, VARIANT*) {
           LONG device = 0, volume = 0, mute = 0;
           const HRESULT hr = s->GetStatus(&device, &volume, &mute);
           // The flags go out in the order device, volume, mute, whatever GetStatus returned; they
           // are 0 where it stored nothing. The first one that cannot be stored ends the loop, and
           // those already written stay.
           for (UINT i = 0; i < 3; ++i) {
             const HRESULT out = a.SetOut(i, CComVariant(i == 0 ? device : i == 1 ? volume : mute));
             if (FAILED(out)) return out;
           }
           return hr;
         }});
  // The two control properties share their names with IMixerDevice's methods; a lookup
  // by name finds the methods, these answer by DISPID.
  GetObject<IMixerControl>(
      t, "SelectRecordControl", kOwn + 2, DISPATCH_PROPERTYGET,
      [s](const pel::DispArgs&, IMixerControl** p) { return s->get_SelectRecordControl(p); });
  GetObject<IMixerControl>(
      t, "SelectSpeakerControl", kOwn + 3, DISPATCH_PROPERTYGET,
      [s](const pel::DispArgs&, IMixerControl** p) { return s->get_SelectSpeakerControl(p); });
  t.Add({"SelectSpeakerControlName", kOwn + 4, DISPATCH_PROPERTYGET,
         [s](const pel::DispArgs&, VARIANT* r) {
           // Starts null, so a getter that fails without storing a string hands SetBstr a null
           // one; the device name below works the same way.
           BSTR b = nullptr;
           const HRESULT hr = s->get_SelectSpeakerControlName(&b);
           return SetBstr(hr, b, r);
         }});
  t.Add({"SelectSpeakerDeviceName", kOwn + 5, DISPATCH_PROPERTYGET,
         [s](const pel::DispArgs&, VARIANT* r) {
           BSTR b = nullptr;
           const HRESULT hr = s->get_SelectSpeakerDeviceName(&b);
           return SetBstr(hr, b, r);
         }});
}

}  // namespace pelsetup2
