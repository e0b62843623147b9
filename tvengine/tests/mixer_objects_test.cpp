// The mixer objects as the configuration program reaches them through the factory of the
// loaded module (whose waveform mixer shows the simulated mixer on this machine).
#include "platform/win/product_registry.h"
#include "tvengine/tests/tvengine_client.h"

namespace {

using tvtest::ModuleTest;

constexpr char kSimulated[] = "PELORIN Simulated Mixer";

class MixerObjects : public ModuleTest {
 protected:
  // The speaker-side "Line In" of a fresh device object: volume and mute.
  void LineIn(ULONG& volume, LONG& mute) {
    CComPtr<IMixerDevice> d;
    ASSERT_EQ(Factory()->CreateMixerDevice(&d), S_OK);
    CComBSTR name(kSimulated), line("Line In");
    ASSERT_EQ(d->Initialize2(name, 0), S_OK);
    CComPtr<IMixerControl> c;
    ASSERT_EQ(d->SelectSpeakerControl(line, &c), S_OK);
    ASSERT_TRUE(c);
    ASSERT_EQ(c->get_Volume(&volume), S_OK);
    ASSERT_EQ(c->get_Mute(&mute), S_OK);
  }
};

TEST_F(MixerObjects, DeviceListsAndLines) {
  CComPtr<IMixerDevice> d;
  ASSERT_EQ(Factory()->CreateMixerDevice(&d), S_OK);
  CComPtr<IEnumerateMixerDevice> list = CComPtr<IEnumerateMixerDevice>::From(d.Get());
  tvtest::SafeArray all, speakers;
  ASSERT_EQ(list->EnumerateDevice(&all), S_OK);
  ASSERT_GE(all.Count(), 1u);
  EXPECT_EQ(tvtest::Strings(all.p).back(), kSimulated);
  ASSERT_EQ(list->EnumMixerDevice(&speakers, Dest_Speaker), S_OK);
  EXPECT_EQ(tvtest::Strings(speakers.p).back(), kSimulated);

  CComBSTR missing("No Such Mixer"), name(kSimulated);
  EXPECT_EQ(d->Initialize2(missing, 0), 2);  // no such device
  ASSERT_EQ(d->Initialize2(name, 0), S_OK);
  tvtest::SafeArray names;
  ASSERT_EQ(d->EnumerateControlName(Dest_Recorder, &names), S_OK);
  EXPECT_EQ(tvtest::Strings(names.p),
            (std::vector<std::string>{"Line In", "Microphone", "CD Audio", "Stereo Mix"}));
  BSTR item = nullptr;
  UINT id = 0;
  CComBSTR mic("Microphone");
  UINT old = 99;
  ASSERT_EQ(d->SetRecorderMuxSelectItem2(mic, &old), S_OK);
  ASSERT_EQ(d->GetRecorderMuxSelectItem(&item, &id), S_OK);
  EXPECT_EQ(pel::BstrView(item), "Microphone");
  EXPECT_EQ(id, 1u);
  SysFreeString(item);
  EXPECT_EQ(d->SetRecorderMuxSelectItem(4), 11);
  ASSERT_EQ(d->SetRecorderMuxSelectItem(0), S_OK);
  EXPECT_EQ(d->SetRecorderMuxSelectItem2(mic, nullptr), E_POINTER);
  CComPtr<IMixerControl> master;
  ASSERT_EQ(d->get_MasterVolumeControl(&master), S_OK);
  ASSERT_TRUE(master);
  ULONG line = 0;
  EXPECT_EQ(master->GetLineID2(4, &line), S_OK);  // the speakers destination
  EXPECT_EQ(line, 0u);
  EXPECT_EQ(d->Finalize2(), S_OK);
}

TEST_F(MixerObjects, SelectedDeviceRoutesTheLineAndRestoresItWhenReleased) {
  ULONG volume = 0;
  LONG mute = -1;
  LineIn(volume, mute);
  ASSERT_EQ(mute, 0);
  {
    CComPtr<ISelectedMixerDevice> s;
    ASSERT_EQ(Factory()->CreateSelectedMixerDevice(&s), S_OK);
    CComBSTR device(kSimulated), control("Line In");
    ASSERT_EQ(s->Initialize3(device, control, 2500), S_OK);
    LONG dev = 0, vol = 0, mu = 0;
    ASSERT_EQ(s->GetStatus(&dev, &vol, &mu), S_OK);
    EXPECT_EQ(dev, 1);
    EXPECT_EQ(s->GetStatus(&dev, nullptr, &mu), E_POINTER);
    BSTR text = nullptr;
    ASSERT_EQ(s->get_SelectSpeakerControlName(&text), S_OK);
    EXPECT_EQ(pel::BstrView(text), "Line In");
    SysFreeString(text);
    ASSERT_EQ(s->get_SelectSpeakerDeviceName(&text), S_OK);
    EXPECT_EQ(pel::BstrView(text), kSimulated);
    SysFreeString(text);
    CComPtr<IMixerControl> speaker;
    ASSERT_EQ(s->get_SelectSpeakerControl(&speaker), S_OK);
    ULONG v = 0;
    ASSERT_EQ(speaker->get_Volume(&v), S_OK);
    EXPECT_EQ(v, 2500u);
    ULONG otherVolume = 0;
    LONG otherMute = 0;
    LineIn(otherVolume, otherMute);  // another object sees the routed line
    EXPECT_EQ(otherMute, 1);
    EXPECT_EQ(otherVolume, 2500u);
  }
  ULONG after = 0;
  LONG afterMute = -1;
  LineIn(after, afterMute);
  EXPECT_EQ(after, volume);
  EXPECT_EQ(afterMute, 0);
}

TEST_F(MixerObjects, ApplicationEngineFacade) {
  pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, pel::reg::kSettingKey,
                             "MixerAudioDevice", kSimulated);
  pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, pel::reg::kSettingKey,
                             "MixerAudioSelectControl", "Line In");
  CComPtr<IAppEngine2> app;
  ASSERT_EQ(Factory()->CreateAppEngine(&app), S_OK);
  EXPECT_EQ(app->get_Style(nullptr), E_POINTER);
  EXPECT_EQ(app->get_MuteState(nullptr), E_POINTER);
  EXPECT_EQ(app->get_Volume(nullptr), E_POINTER);
  EXPECT_EQ(app->get_EnableFlags(nullptr), E_POINTER);
  EXPECT_EQ(app->get_TVAspectRatio(nullptr), E_POINTER);
  EXPECT_EQ(app->get_TVColorMode(nullptr), E_POINTER);
  EXPECT_EQ(app->get_TVGraph(nullptr), E_POINTER);
  CComPtr<ITVGraph2> tv;
  EXPECT_EQ(app->get_TVGraph(&tv), S_OK);  // the engine's own TV graph object
  EXPECT_TRUE(tv);
  ASSERT_EQ(app->Initialize2(0), S_OK);
  ENABLE_FLAGS flags{};
  ASSERT_EQ(app->get_EnableFlags(&flags), S_OK);
  EXPECT_EQ(static_cast<DWORD>(flags),
            1u << EF_Mute | 1u << EF_VolumeUp | 1u << EF_VolumeDown | 1u << EF_Style_ClipShelf);
  EXPECT_EQ(app->put_Style(AS_TV), 11);
  APP_STYLE style{};
  ASSERT_EQ(app->get_Style(&style), S_OK);
  EXPECT_EQ(style, AS_TV);
  EXPECT_EQ(app->put_Volume(6000), S_OK);
  ULONG volume = 0;
  ASSERT_EQ(app->get_Volume(&volume), S_OK);
  EXPECT_EQ(volume, 6000u);
  EXPECT_EQ(app->put_MuteState(MS_MuteOn), S_OK);
  MUTE_STATE mute{};
  ASSERT_EQ(app->get_MuteState(&mute), S_OK);
  EXPECT_EQ(mute, MS_MuteOn);
  ASPECT_RATIO ratio = static_cast<ASPECT_RATIO>(9);
  EXPECT_EQ(app->get_TVAspectRatio(&ratio), S_FALSE);  // no settings library here
  EXPECT_EQ(ratio, 9);
  EXPECT_EQ(app->DoPrefDialog2(nullptr), S_OK);
  EXPECT_EQ(app->Finalize2(), S_OK);
  ASSERT_EQ(app->get_Style(&style), S_OK);
  EXPECT_EQ(style, AS_Unknown);
}

TEST_F(MixerObjects, ScriptsReachTheEngineAndTheMixerByName) {
  CComPtr<IAppEngine2> app;
  ASSERT_EQ(Factory()->CreateAppEngine(&app), S_OK);
  CComPtr<IDispatch> engine = CComPtr<IDispatch>::From(app.Get());
  CComVariant tv(LONG{AS_TV}), style;
  EXPECT_EQ(pel::InvokeByName(engine, "Style", DISPATCH_PROPERTYPUT, {&tv}, nullptr), 11);
  ASSERT_EQ(pel::InvokeByName(engine, "style", DISPATCH_PROPERTYGET, {}, &style), S_OK);
  EXPECT_EQ(style.vt, VT_I4);
  EXPECT_EQ(style.lVal, AS_TV);

  CComPtr<IMixerDevice> d;
  ASSERT_EQ(Factory()->CreateMixerDevice(&d), S_OK);
  CComPtr<IDispatch> device = CComPtr<IDispatch>::From(d.Get());
  CComVariant name(kSimulated), no(LONG{0}), line("CD Audio"), control, volume(ULONG{3000}), back;
  ASSERT_EQ(pel::InvokeByName(device, "Initialize2", DISPATCH_METHOD, {&name, &no}, nullptr), S_OK);
  ASSERT_EQ(pel::InvokeByName(device, "SelectSpeakerControl", DISPATCH_METHOD, {&line}, &control),
            S_OK);
  ASSERT_EQ(control.vt, VT_DISPATCH);
  ASSERT_NE(control.pdispVal, nullptr);
  ASSERT_EQ(pel::InvokeByName(control.pdispVal, "Volume", DISPATCH_PROPERTYPUT, {&volume}, nullptr),
            S_OK);
  ASSERT_EQ(pel::InvokeByName(control.pdispVal, "Volume", DISPATCH_PROPERTYGET, {}, &back), S_OK);
  EXPECT_EQ(back.lVal, 3000);
  BSTR item = nullptr;
  ULONG id = 77;
  VARIANT outs[2] = {pel::MakeByRef(VT_BSTR, &item), pel::MakeByRef(VT_UI4, &id)};
  ASSERT_EQ(pel::InvokeByName(device, "GetRecorderMuxSelectItem", DISPATCH_METHOD,
                              {&outs[0], &outs[1]}, nullptr),
            S_OK);
  EXPECT_EQ(pel::BstrView(item), "Line In");
  EXPECT_EQ(id, 0u);
  SysFreeString(item);
}

}  // namespace
