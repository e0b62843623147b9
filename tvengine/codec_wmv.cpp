#include "tvengine/codec_wmv.h"

#include "engine/formats/format_helpers.h"
#include "engine/graph/graph_helpers.h"
#include "engine/graph/wm_stream_helpers.h"
#include "platform/win/trace.h"

#include <cstdlib>
#include <cstring>

PEL_TRACE_CHANNEL(codecwmv);

namespace APE {

namespace {

constexpr WmvCodecRow kRows[] = {
    {"Windows Media Video 9", WMMEDIASUBTYPE_WMV3, WMMEDIASUBTYPE_WMAudioV8, WMT_VER_9_0, 3000, 8},
    {"Windows Media Video 8", WMMEDIASUBTYPE_WMV2, WMMEDIASUBTYPE_WMAudioV8, WMT_VER_8_0, 1000, 10},
    {"Windows Media Video 7", WMMEDIASUBTYPE_WMV1, WMMEDIASUBTYPE_WMAudioV8, WMT_VER_7_0, 1000, 10},
};
constexpr DWORD kNone = 0xFFFFFFFF;

struct CMediaType {
  WM_MEDIA_TYPE* p = nullptr;
  ~CMediaType() { std::free(p); }
};

// The media type of a stream configuration, as one malloc block.
HRESULT ReadMediaType(IWMStreamConfig* config, CMediaType& type) {
  auto props = CComPtr<IWMMediaProps>::From(config);
  if (!props) return E_NOINTERFACE;
  DWORD size = 0;
  HRESULT hr = props->GetMediaType(nullptr, &size);
  if (FAILED(hr)) return hr;
  if (size < sizeof(WM_MEDIA_TYPE)) return E_FAIL;
  std::free(type.p);
  type.p = static_cast<WM_MEDIA_TYPE*>(std::malloc(size));
  if (!type.p) return E_OUTOFMEMORY;
  return props->GetMediaType(type.p, &size);
}

// The first video codec whose format 0 has the subtype.
DWORD FindVideoCodec(IWMCodecInfo3* info, const GUID& subtype) {
  DWORD count = 0;
  if (FAILED(info->GetCodecInfoCount(WMMEDIATYPE_Video, &count))) return kNone;
  for (DWORD i = 0; i < count; ++i) {
    CComPtr<IWMStreamConfig> format;
    CMediaType type;
    if (SUCCEEDED(info->GetCodecFormat(WMMEDIATYPE_Video, i, 0, &format)) && format &&
        SUCCEEDED(ReadMediaType(format, type)) && type.p->subtype == subtype)
      return i;
  }
  return kNone;
}

// The first audio (codec, format) of the subtype whose bit rate rounds to the same kbit/s
// and whose PCM side (channels, bits, samples per second) is the capture's.
bool FindAudioFormat(IWMCodecInfo3* info, const GUID& subtype, DWORD bitrate, WORD channels,
                     WORD bits, DWORD rate, DWORD& codec, DWORD& format) {
  DWORD codecs = 0;
  if (FAILED(info->GetCodecInfoCount(WMMEDIATYPE_Audio, &codecs))) return false;
  for (DWORD i = 0; i < codecs; ++i) {
    DWORD formats = 0;
    if (FAILED(info->GetCodecFormatCount(WMMEDIATYPE_Audio, i, &formats))) continue;
    for (DWORD j = 0; j < formats; ++j) {
      CComPtr<IWMStreamConfig> config;
      WCHAR text[256] = {};
      DWORD length = 256;
      if (FAILED(info->GetCodecFormatDesc(WMMEDIATYPE_Audio, i, j, &config, text, &length)) ||
          !config)
        continue;
      CMediaType type;
      if (FAILED(ReadMediaType(config, type))) continue;
      DWORD formatRate = 0;
      config->GetBitrate(&formatRate);
      if (type.p->subtype != subtype || type.p->formattype != WMFORMAT_WaveFormatEx ||
          type.p->cbFormat < sizeof(WAVEFORMATEX) || !type.p->pbFormat ||
          !WmvBitratesMatch(formatRate, bitrate))
        continue;
      WAVEFORMATEX wave;
      std::memcpy(&wave, type.p->pbFormat, sizeof wave);
      if (wave.nChannels == channels && wave.wBitsPerSample == bits &&
          wave.nSamplesPerSec == rate) {
        codec = i, format = j;
        return true;
      }
    }
  }
  return false;
}

}  // namespace

const WmvCodecRow* FindWmvCodecRow(const std::string& codecName) {
  for (const WmvCodecRow& row : kRows)
    if (codecName == row.codecName) return &row;
  return nullptr;
}

HRESULT CreateVideoStreamConfig(IWMProfile* profile, IWMCodecInfo3* info, DWORD codecIndex,
                                DWORD bitrate, DWORD bufferWindowMs, LONG width, LONG height,
                                DWORD fps, DWORD quality, DWORD keyFrameSeconds, DWORD language,
                                IWMStreamConfig** out) {
  if (!out) return E_POINTER;
  if (!profile || fps == 0) return E_INVALIDARG;
  // One frame lasts 10000000 / fps (integer division): 30 gives 333333.
  return CreateVideoStream(out, info, profile, codecIndex, bitrate, bufferWindowMs, width, height,
                           1, fps, quality, keyFrameSeconds, FALSE, VbrOff, 0, 0, 0, language);
}

CCodecWMV::CCodecWMV(const CRecordingPreset& preset, const std::string& pathBase)
    : preset_(preset), output_(pathBase + ".WMV") {}

CCodecWMV::~CCodecWMV() = default;

HRESULT CCodecWMV::MakeProfile(IWMProfile** out, WORD* videoStreamNumber) const {
  if (!out) return E_POINTER;
  *out = nullptr;
  const WmvCodecRow* row = FindWmvCodecRow(preset_.codecName);
  if (!row) return E_FAIL;
  const DWORD videoBitrate = static_cast<DWORD>(preset_.videoBitrate) * 1000;
  const DWORD audioBitrate = static_cast<DWORD>(preset_.audioBitrate) * 1000;
  const DWORD quality = preset_.GetDword(pel::reg::kPresetWmvQuality.prefix);
  const LONG fps = preset_.FramesPerSecond();

  CComPtr<IWMProfileManager> manager;
  HRESULT hr = WMCreateProfileManager(&manager);
  if (FAILED(hr)) return hr;
  CComPtr<IWMProfile> profile;
  hr = manager->CreateEmptyProfile(row->version, &profile);
  if (FAILED(hr)) return hr;
  auto info = CComPtr<IWMCodecInfo3>::From(manager.Get());
  if (!info) return E_NOINTERFACE;

  const DWORD videoCodec = FindVideoCodec(info, row->videoSubtype);
  DWORD audioCodec = kNone, audioFormat = kNone;
  const bool audioFound = FindAudioFormat(info, row->audioSubtype, audioBitrate, preset_.Channels(),
                                          static_cast<WORD>(preset_.bitsPerSample),
                                          preset_.SamplesPerSecond(), audioCodec, audioFormat);
  if (videoCodec == kNone || !audioFound) {
    // Nothing the system has records this preset: no writer, and the recording fails.
    PEL_TRACE(codecwmv, "no codec records \"%s\" with %ld kbit/s, %lu Hz, %ld bit, %u channels",
              row->codecName, static_cast<long>(preset_.audioBitrate),
              static_cast<unsigned long>(preset_.SamplesPerSecond()),
              static_cast<long>(preset_.bitsPerSample), static_cast<unsigned>(preset_.Channels()));
    return E_FAIL;
  }
  if (fps <= 0) {
    PEL_TRACE(codecwmv, "frame rate \"%s\" gives no frames per second", preset_.frameRate.c_str());
    return E_INVALIDARG;
  }

  CComPtr<IWMStreamConfig> video;
  hr = CreateVideoStreamConfig(profile, info, videoCodec, videoBitrate, row->videoBufferWindowMs,
                               preset_.width, preset_.height, static_cast<DWORD>(fps), quality,
                               row->keyFrameSeconds, kWmvLanguage, &video);
  if (FAILED(hr)) return hr;
  hr = profile->AddStream(video);
  if (FAILED(hr)) return hr;
  // The profile numbers the stream it keeps (a copy of the one given).
  WORD number = 0;
  DWORD count = 0;
  CComPtr<IWMStreamConfig> added;
  if (SUCCEEDED(profile->GetStreamCount(&count)) && count &&
      SUCCEEDED(profile->GetStream(count - 1, &added)) && added)
    added->GetStreamNumber(&number);
  if (videoStreamNumber) *videoStreamNumber = number;

  CComPtr<IWMStreamConfig> audio;
  hr = CreateAudioStream(&audio, info, profile, kWmvAudioBufferWindowMs, audioCodec, audioFormat,
                         FALSE, 1, kWmvLanguage);
  if (FAILED(hr)) return hr;
  audio->SetBitrate(audioBitrate);
  {
    CMediaType type;
    if (SUCCEEDED(ReadMediaType(audio, type)))
      CComPtr<IWMMediaProps>::From(audio.Get())->SetMediaType(type.p);
  }
  hr = profile->AddStream(audio);
  if (FAILED(hr)) return hr;
  *out = profile.Detach();
  return S_OK;
}

HRESULT CCodecWMV::Build(ICaptureGraphBuilder2* builder, IBaseFilter* videoSource,
                         IBaseFilter* audioSource) {
  if (!FindWmvCodecRow(preset_.codecName)) return E_FAIL;
  SetAudioCaptureFormat(GetOutPin(audioSource, 0), preset_.Channels(), preset_.SamplesPerSecond(),
                        static_cast<WORD>(preset_.bitsPerSample));
  CComPtr<IGraphBuilder> graph = BuilderGraph(builder);
  if (!graph) return E_POINTER;
  if (IPin* video = CaptureOrFirstOutPin(videoSource))
    SetFrameSizeUpstream(graph, video, preset_.width, preset_.height);

  HRESULT hr = writer_.CoCreateInstance(CLSID_WMAsfWriter, nullptr, CLSCTX_INPROC_SERVER);
  if (FAILED(hr)) {
    PEL_TRACE(codecwmv, "no WM ASF Writer (%#x)", static_cast<unsigned>(hr));
    return hr;
  }
  auto sink = CComPtr<IFileSinkFilter2>::From(writer_.Get());
  if (!sink) return E_NOINTERFACE;
  sink->SetMode(AM_FILE_OVERWRITE);
  hr = sink->SetFileName(WidePath(output_).c_str(), nullptr);
  if (FAILED(hr)) return hr;

  CComPtr<IWMProfile> profile;
  hr = MakeProfile(&profile, nullptr);
  if (FAILED(hr)) return hr;

  hr = graph->AddFilter(writer_, u"Asf File Writer");
  if (FAILED(hr)) return hr;
  auto config = CComPtr<IConfigAsfWriter>::From(writer_.Get());
  if (!config) return E_NOINTERFACE;
  hr = config->ConfigureFilterUsingProfile(profile);
  if (FAILED(hr)) {
    PEL_TRACE(codecwmv, "the writer refused the profile (%#x)", static_cast<unsigned>(hr));
    return hr;
  }
  config->SetIndexMode(TRUE);
  // The writer here offers neither the multipass parameter nor the writer's advanced
  // settings and header attributes (interlacing, aspect ratio, live source): it encodes
  // progressive pictures in one pass as they come, and the file carries no aspect ratio.

  hr = builder->RenderStream(nullptr, nullptr, videoSource, nullptr, writer_);
  if (FAILED(hr)) {
    PEL_TRACE(codecwmv, "video not rendered into the writer (%#x)", static_cast<unsigned>(hr));
    return hr;
  }
  hr = builder->RenderStream(nullptr, nullptr, audioSource, nullptr, writer_);
  if (FAILED(hr))
    PEL_TRACE(codecwmv, "audio not rendered into the writer (%#x)", static_cast<unsigned>(hr));
  return hr;
}

}  // namespace APE
