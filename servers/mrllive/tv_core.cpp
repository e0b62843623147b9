/*
 * Builds and steers a capture graph that carries an analogue TV card's stream to a network writer
 * filter. AddFilters must come first, because the other steps work on the filters it stores;
 * ConnectFilters then links the analogue chain and joins the stream output to the writer, and
 * SetupFilters sets the clock and the tuner's starting state. SetChannel looks its input number up
 * in a route table that drives both the tuner and the crossbar. The client's socket reaches the
 * writer as a file name, and Destroy withdraws it before the filters are released.
 */
#include "servers/mrllive/tv_core.h"

#include "platform/dshow/system_filters.h"
#include "platform/win/trace.h"
#include "servers/mrllive/network_writer.h"

#include <cstdio>

PEL_TRACE_CHANNEL(mrllive);

namespace {

// Indexed by input number, so the order of the rows matters. The columns are tuner mode, tuner
// input type, whether a channel is tuned, and the crossbar's video and audio input pins. A mode of
// 0 leaves the tuner's mode alone, and -1 marks a column that does not apply.
constexpr InputRoute kRoutes[] = {
    {0, -1, false, -1, -1},                            // 0: nothing switched
    {AMTUNER_MODE_TV, TunerInputAntenna, true, 0, 3},  // 1: tuner, antenna
    {0, TunerInputCable, true, 0, 3},                  // 2: tuner, cable
    {0, -1, false, 1, 4},                              // 3: video input 1
    {0, -1, false, 2, 5},                              // 4: video input 2
    {AMTUNER_MODE_FM_RADIO, -1, false, 2, 6},          // 5: FM radio
};

}  // namespace

// Gives null for a number past the table, such as 6, so callers must check before using the route.
const InputRoute* RouteOfInput(DWORD input) {
  return input < std::size(kRoutes) ? &kRoutes[input] : nullptr;
}

// Picks the first mode in this order whose bit is set in the mask, not the lowest bit. With stereo
// and language B available it returns stereo; with none of the five it returns 0.
LONG PreferredTvAudioMode(LONG available) {
  for (LONG mode : {AMTVAUDIO_MODE_LANG_A, AMTVAUDIO_MODE_STEREO, AMTVAUDIO_MODE_MONO,
                    AMTVAUDIO_MODE_LANG_B, AMTVAUDIO_MODE_LANG_C})
    if (available & mode) return mode;
  return 0;
}

bool ConnectedDirectly(IBaseFilter* up, IBaseFilter* down) {
  if (!up || !down) return false;
  // Direction 1 means output pins. The loop ends at the first index without a pin, and unconnected
  // pins are passed over.
  for (int i = 0;; ++i) {
    IPin* out = GetPinByIndex(up, 1, i);
    if (!out) return false;
    CComPtr<IPin> peer;
    if (FAILED(out->ConnectedTo(&peer)) || !peer) continue;
    PIN_INFO info{};
    if (SUCCEEDED(peer->QueryPinInfo(&info)) && info.pFilter) {
      const bool same = info.pFilter == down;
      // QueryPinInfo hands out a counted reference to the filter, so it is released whether or not
      // it matched.
      info.pFilter->Release();
      if (same) return true;
    }
  }
}

CTVCore::~CTVCore() {
  CTVCore::Destroy();
}

// All four devices are looked up by the same device path, each in its own category, so they belong
// to one card. A failure returns at once and leaves the filters already added in their members
// until Destroy.
HRESULT CTVCore::AddFilters(const std::string& devicePath) {
  if (!graph_) return E_UNEXPECTED;
  HRESULT hr = AddCaptureDevice(devicePath, CLSID_VideoInputDeviceCategory, &capture_);
  if (FAILED(hr)) return hr;
  hr = AddCaptureDevice(devicePath, AM_KSCATEGORY_TVAUDIO, &tvAudio_);
  if (FAILED(hr)) return hr;
  hr = AddCaptureDevice(devicePath, AM_KSCATEGORY_CROSSBAR, &crossbar_);
  if (FAILED(hr)) return hr;
  hr = AddCaptureDevice(devicePath, AM_KSCATEGORY_TVTUNER, &tuner_);
  if (FAILED(hr)) return hr;
  hr = AddFilterByClsid(CLSID_NetworkWriter, kNetworkWriterName, &writer_);
  if (FAILED(hr)) return hr;
  return AddFilterByClsid(CLSID_NullRenderer, u"Null Renderer", &nullRenderer_);
}

// A link that already exists counts as success, so the chain can be connected again without harm.
// The builder is used unchecked here; PreConnectFilters tests it first.
HRESULT CTVCore::RenderLink(IBaseFilter* up, IBaseFilter* down) {
  if (ConnectedDirectly(up, down)) return S_OK;
  return builder_->RenderStream(nullptr, nullptr, up, nullptr, down);
}

HRESULT CTVCore::PreConnectFilters() {
  if (!graph_ || !builder_) return E_UNEXPECTED;
  HRESULT hr = RenderLink(crossbar_, capture_);
  if (SUCCEEDED(hr)) hr = RenderLink(tuner_, crossbar_);
  if (SUCCEEDED(hr)) hr = RenderLink(tvAudio_, crossbar_);
  if (SUCCEEDED(hr)) hr = RenderLink(tuner_, tvAudio_);
  if (FAILED(hr))
    PEL_TRACE(mrllive, "analogue chain not connected [%08X]", static_cast<unsigned>(hr));
  return hr;
}

HRESULT CTVCore::ConnectFilters() {
  HRESULT hr = PreConnectFilters();
  if (FAILED(hr)) return hr;
  if (!graph_) return E_UNEXPECTED;
  IPin* stream = GetStreamOutPin();
  IPin* writerIn = GetPinByIndex(writer_, 0, 0);
  if (!stream || !writerIn) return E_FAIL;
  // ConnectDirect inserts no filters in between, so the two pins must agree on a format
  // themselves.
  hr = graph_->ConnectDirect(stream, writerIn, nullptr);
  if (FAILED(hr)) {
    PEL_TRACE(mrllive, "stream not connected to the network writer [%08X]",
              static_cast<unsigned>(hr));
    return hr;
  }
  IPin* discard = GetDiscardPin();
  IPin* nullIn = GetPinByIndex(nullRenderer_, 0, 0);
  if (discard && nullIn) {
    // The spare output is optional: its failure is kept in a separate result and only traced, so
    // the stream link alone decides what is returned.
    const HRESULT d = graph_->ConnectDirect(discard, nullIn, nullptr);
    if (FAILED(d))
      PEL_TRACE(mrllive, "spare output not connected to the Null Renderer [%08X]",
                static_cast<unsigned>(d));
  }
  return hr;
}

HRESULT CTVCore::SetupFilters(const CLivePreset&) {
  const HRESULT hr = SetClock(GetClockMode());
  if (FAILED(hr)) return hr;
  return SetupTVTuner();
}

HRESULT CTVCore::SetupTVTuner() {
  CComPtr<IAMTVTuner> tuner = CComPtr<IAMTVTuner>::From(tuner_.Get());
  if (!tuner) return E_NOINTERFACE;
  // The country selects the frequency table that channel numbers refer to, so it is set before the
  // channel.
  HRESULT hr = tuner->put_CountryCode(kLiveCountryCode);
  if (FAILED(hr)) return hr;
  hr = tuner->put_Channel(1, AMTUNER_SUBCHAN_DEFAULT, AMTUNER_SUBCHAN_DEFAULT);
  if (FAILED(hr)) return hr;
  CComPtr<IAMAnalogVideoDecoder> decoder = CComPtr<IAMAnalogVideoDecoder>::From(capture_.Get());
  // Without a decoder interface the setup ends here with success, and the audio mode is not set.
  if (!decoder) return hr;
  hr = decoder->put_TVFormat(AnalogVideo_NTSC_M_J);
  CComPtr<IAMTVAudio> audio = CComPtr<IAMTVAudio>::From(tvAudio_.Get());
  if (!audio) return E_NOINTERFACE;
  // A refused audio mode does not fail the setup; the result returned is that of the TV format.
  audio->put_TVAudioMode(AMTVAUDIO_MODE_STEREO);
  return hr;
}

// Reads each tuner setting first and writes it only if it differs or cannot be read. With input 1
// and channel 3 on a tuner already in TV mode, on antenna and at channel 1, only put_Channel is
// called.
HRESULT CTVCore::SetChannel(DWORD input, DWORD channel) {
  CComPtr<IAMTVTuner> tuner = CComPtr<IAMTVTuner>::From(tuner_.Get());
  if (!tuner) return E_NOINTERFACE;
  const InputRoute* route = RouteOfInput(input);
  HRESULT hr = S_OK;
  if (route && route->tunerMode != 0) {
    AMTunerModeType mode = AMTUNER_MODE_DEFAULT;
    hr = tuner->get_Mode(&mode);
    if (FAILED(hr) || mode != route->tunerMode) {
      hr = tuner->put_Mode(static_cast<AMTunerModeType>(route->tunerMode));
      if (FAILED(hr)) return hr;
    }
  }
  if (route && route->tuned) {
    TunerInputType type = TunerInputCable;
    hr = tuner->get_InputType(0, &type);
    if (FAILED(hr) || type != route->inputType)
      hr = tuner->put_InputType(0, static_cast<TunerInputType>(route->inputType));
    if (FAILED(hr)) return hr;
    LONG now = -1, video = 0, audio = 0;
    hr = tuner->get_Channel(&now, &video, &audio);
    if (FAILED(hr) || now != static_cast<LONG>(channel))
      hr = tuner->put_Channel(static_cast<LONG>(channel), AMTUNER_SUBCHAN_DEFAULT,
                              AMTUNER_SUBCHAN_DEFAULT);
    if (FAILED(hr)) return hr;
  }
  if (input != kInputNone) SetupCrossbar(input);
  return hr;
}

HRESULT CTVCore::SetupCrossbar(DWORD input) {
  CComPtr<IAMCrossbar> crossbar = CComPtr<IAMCrossbar>::From(crossbar_.Get());
  if (!crossbar) return E_NOINTERFACE;
  const InputRoute* route = RouteOfInput(input);
  if (!route || input == kInputNone) return E_INVALIDARG;
  // Crossbar output 0 carries video and output 1 audio. Input 4, for example, routes pin 2 to
  // output 0 and pin 5 to output 1.
  HRESULT hr = crossbar->Route(0, route->videoPin);
  if (FAILED(hr)) return hr;
  return crossbar->Route(1, route->audioPin);
}

HRESULT CTVCore::SetAudioMode(bool force) {
  CComPtr<IAMTVAudio> audio = CComPtr<IAMTVAudio>::From(tvAudio_.Get());
  if (!audio) return E_NOINTERFACE;
  LONG available = 0;
  // All bits set makes the pick below language A, the first preference.
  if (FAILED(audio->GetAvailableTVAudioModes(&available))) available = -1;  // every mode
  const LONG pick = PreferredTvAudioMode(available);
  if (pick == 0) return S_OK;
  if (!force) {
    LONG now = 0;
    // A mode that cannot be read becomes 0, which never equals the pick, so the mode is written.
    if (FAILED(audio->get_TVAudioMode(&now))) now = 0;
    if (now == pick) return S_OK;
  }
  return audio->put_TVAudioMode(pick);
}

// Passes the socket number as eight hex digits in the sink's file name: 26 becomes "0000001A". The
// fixed width is what lets the copy below take exactly eight characters.
HRESULT CTVCore::SetSocket(unsigned socket) {
  char name[16];
  std::snprintf(name, sizeof name, "%08X", socket);
  const std::u16string wide(name, name + 8);
  CComPtr<IFileSinkFilter> sink = CComPtr<IFileSinkFilter>::From(writer_.Get());
  if (!sink) return E_UNEXPECTED;
  return sink->SetFileName(wide.c_str(), nullptr);
}

HRESULT CTVCore::CloseSocket() {
  return SetSocket(kNoSocket);
}

HRESULT CTVCore::Destroy() {
  // The socket is withdrawn while writer_ is still held, since SetSocket reaches the sink through
  // it. The result is ignored so that teardown goes on, and a second call skips this step because
  // writer_ is then empty.
  if (writer_) CloseSocket();
  tuner_.Release();
  tvAudio_.Release();
  crossbar_.Release();
  capture_.Release();
  writer_.Release();
  nullRenderer_.Release();
  return CFilterGraphBase::Destroy();
}
