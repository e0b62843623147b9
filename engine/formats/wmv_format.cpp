#include "engine/formats/wmv_format.h"

#include "engine/formats/capture_builder.h"
#include "engine/formats/format_helpers.h"
#include "engine/graph/device_lookup.h"
#include "engine/graph/graph_helpers.h"
#include "engine/graph/wm_stream_helpers.h"
#include "foundation/log/log.h"
#include "platform/win/product_registry.h"
#include "platform/win/trace.h"

#include <cstdlib>
#include <cstring>

PEL_TRACE_CHANNEL(wmvformat);

using Utlo::Log::LogHResult;
using Utlo::Log::LogResult;

namespace {

constexpr WmvCodecRow kCodecs[] = {
    {"Windows Media Video 9", WMMEDIASUBTYPE_WMV3, WMMEDIASUBTYPE_WMAudioV8, WMT_VER_9_0, 3000, 8},
    {"Windows Media Video 8", WMMEDIASUBTYPE_WMV2, WMMEDIASUBTYPE_WMAudioV8, WMT_VER_8_0, 1000, 10},
    {"Windows Media Video 7", WMMEDIASUBTYPE_WMV1, WMMEDIASUBTYPE_WMAudioV8, WMT_VER_7_0, 1000, 10},
};
constexpr LCID kStreamLanguage = 0x0411;
constexpr DWORD kNoIndex = 0xFFFFFFFF;

struct CFreeType {
  WM_MEDIA_TYPE* p = nullptr;
  ~CFreeType() { std::free(p); }
};

// The first video codec whose format 0 has the subtype; unreadable codecs are skipped.
DWORD FindVideoCodec(IWMCodecInfo3* info, const GUID& subtype) {
  DWORD count = 0;
  if (FAILED(info->GetCodecInfoCount(WMMEDIATYPE_Video, &count))) return kNoIndex;
  for (DWORD i = 0; i < count; ++i) {
    CFreeType mt;
    if (SUCCEEDED(GetCodecFormat(&mt.p, info, nullptr, WMMEDIATYPE_Video, i, 0)) && mt.p->subtype == subtype) return i;
  }
  return kNoIndex;
}

// The first audio (codec, format) of the subtype, as WAVEFORMATEX, whose bit rate rounds to
// the same kbit/s and whose channels, bits and sample rate are the wanted ones.
bool FindAudioFormat(IWMCodecInfo3* info, const GUID& subtype, DWORD bitrate, WORD channels, WORD bits, DWORD rate,
                     DWORD& codecIndex, DWORD& formatIndex) {
  DWORD codecs = 0;
  if (FAILED(info->GetCodecInfoCount(WMMEDIATYPE_Audio, &codecs))) return false;
  for (DWORD c = 0; c < codecs; ++c) {
    DWORD formats = 0;
    if (FAILED(info->GetCodecFormatCount(WMMEDIATYPE_Audio, c, &formats))) continue;
    for (DWORD f = 0; f < formats; ++f) {
      CComPtr<IWMStreamConfig> config;
      if (FAILED(info->GetCodecFormatDesc(WMMEDIATYPE_Audio, c, f, &config, nullptr, nullptr)) || !config) continue;
      auto props = CComPtr<IWMMediaProps>::From(config.Get());
      DWORD size = 0;
      if (!props || FAILED(props->GetMediaType(nullptr, &size)) || size < sizeof(WM_MEDIA_TYPE)) continue;
      CFreeType mt;
      mt.p = static_cast<WM_MEDIA_TYPE*>(std::malloc(size));
      if (!mt.p || FAILED(props->GetMediaType(mt.p, &size))) continue;
      DWORD streamRate = 0;
      config->GetBitrate(&streamRate);
      if (mt.p->subtype != subtype || mt.p->formattype != WMFORMAT_WaveFormatEx ||
          mt.p->cbFormat < sizeof(WAVEFORMATEX) || !mt.p->pbFormat || (streamRate + 500) / 1000 != (bitrate + 500) / 1000)
        continue;
      WAVEFORMATEX w;
      std::memcpy(&w, mt.p->pbFormat, sizeof w);
      if (w.nChannels == channels && w.wBitsPerSample == bits && w.nSamplesPerSec == rate) {
        codecIndex = c;
        formatIndex = f;
        return true;
      }
    }
  }
  return false;
}

}  // namespace

const WmvCodecRow* FindWmvCodec(const std::string& formatType) {
  for (const WmvCodecRow& row : kCodecs)
    if (formatType == row.formatType) return &row;
  return nullptr;
}

const char* CRecordFormatWMV::GetExtension() { return settings && !settings->IsAudioOnly() ? "WMV" : "WMA"; }

HRESULT CRecordFormatWMV::BuildProfile(IWMProfile** out) {
  if (!out) return E_POINTER;
  if (!settings) return E_FAIL;
  const WmvCodecRow* row = FindWmvCodec(settings->formatType);
  LogResult(!row, kLogFailure, 10000601, "%s", settings->formatType.c_str());
  if (!row) return E_FAIL;
  const DWORD videoBitrate = settings->bitrate * 1000;
  unsigned scale = 1000, rate = 0;
  settings->ParseFrameRate(&scale, &rate);
  const DWORD quality = settings->GetDWORD(pel::reg::kPresetWmvQuality.prefix, 50);
  const DWORD audioBitrate = static_cast<DWORD>(settings->audioBitrate) * 1000;
  const WORD channels = settings->audioChannelMode == Mono ? 1 : 2;

  CComPtr<IWMProfileManager> manager;
  HRESULT hr = WMCreateProfileManager(&manager);
  LogHResult(hr, kLogFailure, 10000602, nullptr);
  if (FAILED(hr)) return hr;
  CComPtr<IWMProfile> profile;
  hr = manager->CreateEmptyProfile(row->version, &profile);
  LogHResult(hr, kLogFailure, 10000603, nullptr);
  if (FAILED(hr)) return hr;
  auto info = CComPtr<IWMCodecInfo3>::From(manager.Get());
  LogResult(!info, kLogFailure, 10000604, nullptr);
  // Without codecs there is nothing to record: a writer without streams is no recording.
  if (!info) return E_NOINTERFACE;
  const DWORD videoCodec = FindVideoCodec(info, row->videoSubtype);
  DWORD audioCodec = 0, audioFormat = 0;
  const bool audioFound = FindAudioFormat(info, row->audioSubtype, audioBitrate, channels,
                                          static_cast<WORD>(settings->audioBitsPerSample),
                                          static_cast<DWORD>(settings->audioSampleRate), audioCodec, audioFormat);
  LogResult(videoCodec == kNoIndex, kLogFailure, 10000605, "%s", row->formatType);
  LogResult(!audioFound, kLogFailure, 10000606, "%d kbit/s %d Hz %d bit %u ch", settings->audioBitrate,
            settings->audioSampleRate, settings->audioBitsPerSample, static_cast<unsigned>(channels));
  if (videoCodec == kNoIndex || !audioFound) {
    PEL_TRACE(wmvformat, "no codec of the system records \"%s\" with %d kbit/s, %d Hz, %d bit, %u channels",
              row->formatType, settings->audioBitrate, settings->audioSampleRate, settings->audioBitsPerSample,
              static_cast<unsigned>(channels));
    return E_FAIL;
  }

  if (!settings->IsAudioOnly()) {
    CComPtr<IWMStreamConfig> video;
    hr = CreateVideoStream(&video, info, profile, videoCodec, videoBitrate, row->bufferWindowMs, settings->width,
                           settings->height, scale, rate, quality, row->secondsPerKeyFrame, FALSE, VbrOff, quality,
                           videoBitrate, row->bufferWindowMs, kStreamLanguage);
    LogHResult(hr, kLogFailure, 10000607, "%u,%u,%u,%d,%d,%u,%u,%u,%u", static_cast<unsigned>(videoCodec),
               static_cast<unsigned>(videoBitrate), static_cast<unsigned>(row->bufferWindowMs), settings->width,
               settings->height, scale, rate, static_cast<unsigned>(quality),
               static_cast<unsigned>(row->secondsPerKeyFrame));
    if (FAILED(hr)) return hr;
    hr = profile->AddStream(video);
    LogHResult(hr, kLogFailure, 10000608, nullptr);
    if (FAILED(hr)) return hr;
    WORD number = 0;
    video->GetStreamNumber(&number);
  }
  CComPtr<IWMStreamConfig> audio;
  hr = CreateAudioStream(&audio, info, profile, row->bufferWindowMs, audioCodec, audioFormat, FALSE, 1,
                         kStreamLanguage);
  LogHResult(hr, kLogFailure, 10000609, nullptr);
  if (FAILED(hr)) return hr;
  LogHResult(audio->SetBitrate(audioBitrate), kLogFailure, 10000610, nullptr);
  hr = profile->AddStream(audio);
  LogHResult(hr, kLogFailure, 10000611, nullptr);
  if (FAILED(hr)) return hr;
  *out = profile.Detach();
  return S_OK;
}

HRESULT CRecordFormatWMV::Build(ICaptureDevice* device, const char* basePath) {
  if (!device) return E_UNEXPECTED;
  if (!settings) return E_FAIL;
  CComPtr<IWMProfile> profile;
  HRESULT hr = BuildProfile(&profile);
  if (FAILED(hr)) return hr;

  CComPtr<IGraphBuilder> graph = DeviceGraph(device);
  CComPtr<ICaptureGraphBuilder2> builder = CaptureBuilderFor(graph, &hr);
  LogHResult(hr, kLogFailure, 10000612, nullptr);
  if (FAILED(hr)) return hr;
  outputPath = WidePath(std::string(basePath ? basePath : "") + "." + GetExtension());
  CComPtr<IBaseFilter> writer;
  CComPtr<IFileSinkFilter> sink;
  hr = builder->SetOutputFileName(&MEDIASUBTYPE_Asf, outputPath.c_str(), &writer, &sink);
  LogHResult(hr, kLogFailure, 10000613, nullptr);
  if (FAILED(hr)) return hr;
  if (!sink) return E_NOINTERFACE;
  hr = sink->SetFileName(outputPath.c_str(), nullptr);
  LogHResult(hr, kLogFailure, 10000614, nullptr);
  if (FAILED(hr)) return hr;
  if (auto sink2 = CComPtr<IFileSinkFilter2>::From(sink.Get())) {
    hr = sink2->SetMode(AM_FILE_OVERWRITE);
    LogHResult(hr, kLogTrace, 10000615, nullptr);
    if (FAILED(hr)) return hr;
  }
  auto config = CComPtr<IConfigAsfWriter>::From(writer.Get());
  if (!config) config = CComPtr<IConfigAsfWriter>::From(sink.Get());
  LogResult(!config, kLogTrace, 10000616, nullptr);
  if (config) {
    const HRESULT configured = config->ConfigureFilterUsingProfile(profile);
    LogHResult(configured, kLogFailure, 10000617, nullptr);
    if (FAILED(configured))
      PEL_TRACE(wmvformat, "the writer refused the profile (%#x)", static_cast<unsigned>(configured));
  }

  if (!settings->IsAudioOnly()) {
    if (IBaseFilter* source = device->GetVideoFilter())
      hr = builder->RenderStream(nullptr, nullptr, source, nullptr, writer);
    else
      hr = ConnectPins(graph, device->GetVideoOutPin(), FindPinByName(writer, u"Video Input 01"), false);
    LogHResult(hr, kLogFailure, 10000618, nullptr);
    if (FAILED(hr)) return hr;
  }
  IPin* audioOut = device->GetAudioOutPin();
  IPin* audioIn = FindPinByName(writer, u"Audio Input 01");
  LogResult(!audioOut || !audioIn, kLogTrace, 10000619, nullptr);
  if (settings->IsAudioOnly() && (!audioOut || !audioIn)) {
    // A sound recording without sound would be an empty file that nothing plays.
    PEL_TRACE(wmvformat, "no sound to record for a sound-only preset");
    return VFW_E_NOT_CONNECTED;
  }
  if (audioOut && audioIn) {
    hr = audioOut->Connect(audioIn, nullptr);
    LogHResult(hr, kLogFailure, 10000620, nullptr);
  }
  return hr;
}

void CRecordFormatWMV::Teardown(ICaptureDevice* device) {
  if (!device || outputPath.empty()) return;
  CComPtr<IGraphBuilder> graph = DeviceGraph(device);
  if (!graph) return;
  RemoveFilterByName(graph, outputPath.c_str());
  outputPath.clear();
}
