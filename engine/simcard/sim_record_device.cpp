#include "engine/simcard/sim_record_device.h"

#include "engine/simcard/picture_cutter.h"

#include "engine/formats/card_formats.h"
#include "engine/graph/device_lookup.h"
#include "engine/graph/graph_helpers.h"
#include "interface/record_settings.h"
#include "platform/com/class_table.h"
#include "platform/dshow/graph.h"
#include "platform/dshow/media_types.h"
#include "platform/hw/card_models.h"
#include "platform/hw/sim_filters.h"
#include "platform/media/media_filters.h"
#include "platform/win/ascii.h"
#include "platform/win/codepage.h"
#include "platform/win/trace.h"

PEL_TRACE_CHANNEL(recformat);

namespace {

// The helper library of each family, as the device table names it.
const char* HelperLibraryOf(const std::string& model) {
  if (model == "1000TV") return "AverHelper1000.so";
  if (model == "1500TV" || model == "miniHW") return "AverHelper1500.so";
  if (model == "1700TV") return "AverHelper1700.so";
  if (model == "M775") return "AverHelperM775.so";
  if (model == "M111") return "AverHelperM111.so";
  return nullptr;
}

std::string Text(const std::u16string& wide) {
  std::string s;
  pel::Utf16ToUtf8(wide, s);
  return s;
}

// The card's pin of that name, or null.
CComPtr<IPin> PinNamed(IBaseFilter* filter, const char16_t* name) {
  return CComPtr<IPin>(FindPinByName(filter, name));
}

// The card's encoded program stream: "Video/Muxed Out" on the 1000TV, "MPEG Stream" on the
// other encoder models.
CComPtr<IPin> StreamPin(IBaseFilter* filter) {
  CComPtr<IPin> pin = PinNamed(filter, u"MPEG Stream");
  return pin ? pin : PinNamed(filter, u"Video/Muxed Out");
}

}  // namespace

CSimRecordDevice::~CSimRecordDevice() { TearDownGraph(0); }

HRESULT CSimRecordDevice::Open(const std::string& friendlyName) {
  name_ = friendlyName;
  const pel::hw::CardModel* model = nullptr;
  for (const auto& m : pel::hw::CardModels())
    if (pel::AsciiEqualNoCase(Text(pel::hw::CaptureFriendlyName(m)), friendlyName)) model = &m;
  if (!model) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  model_ = model->key;
  hardwareEncoder_ = model->hardwareEncoder;

  CComPtr<ICreateDevEnum> devices;
  HRESULT hr = devices.CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER);
  if (FAILED(hr)) return hr;
  if (!FindDeviceFilterByFriendlyName(devices, CLSID_VideoInputDeviceCategory, &capture_, friendlyName.c_str()))
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  captureField_ = capture_.Get();
  hr = CFilterGraph::Create(IGraphBuilder::kIid, reinterpret_cast<void**>(&graph_));
  if (FAILED(hr)) return hr;
  const std::u16string wide = pel::hw::CaptureFriendlyName(*model);
  hr = graph_->AddFilter(capture_, wide.c_str());
  if (FAILED(hr)) return hr;

  // The card's helper library, for the families whose encoder it programs.
  if (const char* library = HelperLibraryOf(model_)) {
    bool ok = true;
    if (model_ == "1000TV") ok = aver1000_.Load(library);
    else if (model_ == "1700TV") ok = aver1700_.Load(library, &captureField_);
    else if (model_ == "M775") aver775_.SetLibrary(library), ok = aver775_.Init();
    else if (model_ == "M111") ok = aver111_.Load(library);
    else ok = aver1500_.Load(library);
    if (!ok) PEL_TRACE(recformat, "%s: the helper library %s is not usable", name_.c_str(), library);
  }
  return S_OK;
}

HRESULT CSimRecordDevice::SplitStream(CComPtr<IPin>& videoOut) {
  CComPtr<IPin> card = StreamPin(capture_);
  if (!card) return E_NOINTERFACE;
  HRESULT hr = demux_.CoCreateInstance(CLSID_MPEG2Demultiplexer, nullptr, CLSCTX_INPROC_SERVER);
  if (FAILED(hr)) return hr;
  hr = graph_->AddFilter(demux_, u"Card Stream Demultiplexer");
  if (FAILED(hr)) return hr;
  hr = graph_->ConnectDirect(card, GetInPin(demux_, 0), nullptr);
  if (FAILED(hr)) return hr;
  auto demux = CComPtr<IMpeg2Demultiplexer>::From(demux_.Get());
  if (!demux) return E_NOINTERFACE;
  // MPEG-2 video with its picture format (the card's encoder: 720x480, 29.97 a second),
  // which both multiplexers take.
  CMediaType mt(MEDIATYPE_Video);
  mt.SetSubtype(&MEDIASUBTYPE_MPEG2_VIDEO);
  mt.SetFormatType(&FORMAT_MPEG2Video);
  mt.SetTemporalCompression(TRUE);
  mt.SetVariableSize();
  MPEG2VIDEOINFO info{};
  info.hdr.rcSource = info.hdr.rcTarget = RECT{0, 0, 720, 480};
  info.hdr.dwBitRate = 6'000'000;
  info.hdr.AvgTimePerFrame = pel::hw::kNtscFrameTime;
  info.hdr.dwPictAspectRatioX = 4;
  info.hdr.dwPictAspectRatioY = 3;
  info.hdr.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.hdr.bmiHeader.biWidth = 720;
  info.hdr.bmiHeader.biHeight = 480;
  info.dwProfile = 4;  // main
  info.dwLevel = 8;    // main
  if (!mt.SetFormat(reinterpret_cast<const BYTE*>(&info), sizeof info)) return E_OUTOFMEMORY;
  CComPtr<IPin> pin;
  hr = demux->CreateOutputPin(&mt, u"Card Video", &pin);
  if (FAILED(hr)) return hr;
  auto map = CComPtr<IMPEG2StreamIdMap>::From(pin.Get());
  if (!map) return E_NOINTERFACE;
  hr = map->MapStreamId(0xE0, MPEG2_PROGRAM_ELEMENTARY_STREAM, 0, 0);
  if (FAILED(hr)) return hr;
  // One picture a sample with its time, as an encoder's pin gives them.
  cutter_.Attach(CPictureCutterFilter::Create());
  hr = graph_->AddFilter(cutter_, u"Card Picture Cutter");
  if (FAILED(hr)) return hr;
  hr = graph_->ConnectDirect(pin, GetInPin(cutter_, 0), nullptr);
  if (FAILED(hr)) return hr;
  videoOut = GetOutPin(cutter_, 0);
  return videoOut ? S_OK : E_NOINTERFACE;
}

HRESULT CSimRecordDevice::BuildRecordGraph(int, const std::string& codecName) {
  if (!graph_) return E_UNEXPECTED;
  const bool raw1000 = model_ == "1000TV";
  video_ = PinNamed(capture_, raw1000 ? u"Video IYUV" : u"Video Capture");
  audio_ = PinNamed(capture_, raw1000 ? u"Audio PCM" : u"Audio Capture");
  stream_.Release();
  if (!hardwareEncoder_) return S_OK;
  const bool cardFormat = model_ == "1000TV" || model_ == "1500TV" || model_ == "miniHW" || model_ == "M775";
  const bool hardwareCodec = codecName == "HWMPEG2 Video" || codecName == "HWMPEG1 Video";
  if (model_ == "1700TV" && hardwareCodec) return SplitStream(video_);  // its encoded video on the video pin
  if (hardwareCodec && !(cardFormat && codecName == "HWMPEG2 Video")) return SplitStream(stream_);
  stream_ = StreamPin(capture_);
  return S_OK;
}

HRESULT CSimRecordDevice::SetRecordFormat(const CRecordSettings& settings) {
  // The picture pin takes the preset's size and frame rate (the software encoders follow it).
  if (video_ && !demux_ && settings.width > 0 && settings.height > 0) {
    HRESULT hr = SetVideoCaptureFormat(video_, settings.width, settings.height, 16, &MEDIASUBTYPE_YUY2);
    if (FAILED(hr)) PEL_TRACE(recformat, "%s: the picture size was refused (%#x)", name_.c_str(), static_cast<unsigned>(hr));
    unsigned scale = 1000, rate = 0;
    settings.ParseFrameRate(&scale, &rate);
    if (rate) SetFrameRateUpstream(graph_, video_, static_cast<REFERENCE_TIME>(10'000'000LL * scale / rate));
  }
  if (audio_) {
    const WORD channels = settings.audioChannelMode == Mono ? 1 : 2;
    const DWORD rate = settings.audioSampleRate > 0 ? static_cast<DWORD>(settings.audioSampleRate) : 48000;
    const WORD bits = settings.audioBitsPerSample > 0 ? static_cast<WORD>(settings.audioBitsPerSample) : 16;
    const HRESULT hr = SetAudioCaptureFormat(audio_, channels, rate, bits);
    if (FAILED(hr)) PEL_TRACE(recformat, "%s: the sound format was refused (%#x)", name_.c_str(), static_cast<unsigned>(hr));
  }
  if (model_ == "1700TV") {
    aver1700_.SetVideoResolution(640, 480);
    aver1700_.SetVideoResolution(settings.width, settings.height);
    aver1700_.SetVideoBitRate(static_cast<int>(settings.bitrate));
  }
  // The M775 takes the preset's record in the 1500TV driver's layout; the M111 has its
  // current record changed in size, bit rates and stream type (3 MPEG-1, 4 MPEG-2).
  if (model_ == "M775") aver775_.SetMPEGParam(capture_.Get(), MpegParams1500TV(settings));
  if (model_ == "M111") {
    MpegEncoderParams p{};
    if (aver111_.GetMPEGParam(capture_.Get(), &p) == 0) {
      p.value[4] = static_cast<std::int32_t>(settings.bitrate);
      p.value[5] = static_cast<std::int32_t>(settings.peakBps);
      p.value[6] = settings.vbr ? 1 : 0;
      p.value[9] = settings.width;
      p.value[10] = settings.height;
      p.value[11] = settings.mpegStreamType == MPEG1 || settings.mpegStreamType == VCD ? 3 : 4;
      aver111_.SetMPEGParam(capture_.Get(), p);
    }
  }
  return S_OK;
}

bool CSimRecordDevice::SetMpegParams(const MpegEncoderParams& params) {
  if (model_ == "1000TV") return SetMpegParams1000TV(aver1000_, params);
  if (model_ == "1500TV" || model_ == "miniHW") return SetMpegParams1500TV(aver1500_, capture_.Get(), params);
  return false;
}

void CSimRecordDevice::TearDownGraph(int) {
  video_.Release();
  audio_.Release();
  stream_.Release();
  if (graph_) {
    if (auto control = CComPtr<IMediaControl>::From(graph_.Get())) control->Stop();
    // Every filter but the capture filter and what it brought along leaves the graph.
    if (capture_) RemoveDownstream(capture_, graph_);
    if (demux_) graph_->RemoveFilter(demux_);
    if (cutter_) graph_->RemoveFilter(cutter_);
  }
  demux_.Release();
  cutter_.Release();
}
