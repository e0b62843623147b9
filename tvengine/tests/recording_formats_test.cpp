// The recording formats on real parts: a graph with the simulated USB card's capture and
// sound devices, a capture graph builder, the presets in the registry of the instance, the
// recording object that builds the format, a few seconds of running graph, and then
// ffprobe's view of the file and the movie_info reader's view of the information file.
#include "tvengine/tests/card_recording.h"

#include "engine/graph/device_lookup.h"
#include "engine/graph/graph_helpers.h"
#include "platform/com/class_table.h"
#include "platform/dshow/device_enum.h"
#include "platform/dshow/graph.h"
#include "platform/dshow/system_filters.h"
#include "platform/hw/card_models.h"
#include "platform/hw/sim_devices.h"
#include "platform/hw/sim_filters.h"
#include "platform/media/media_filters.h"
#include "platform/media/mux_filter.h"
#include "platform/win/codepage.h"
#include "platform/win/guid.h"
#include "testkit/testkit.h"
#include "tvengine/app_engine.h"
#include "tvengine/codec_avi.h"
#include "tvengine/codec_mpeg.h"
#include "tvengine/codec_wmv.h"
#include "tvengine/device_lookup_fns.h"
#include "tvengine/movie_info.h"
#include "tvengine/reg_key.h"
#include "tvengine/tests/fake_links.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>
#include <tuple>

namespace {

using namespace pelsetup2;
using APE::CCapExec;

using tvtest::PinVideoFormat;
using tvtest::Preset;
using tvtest::Probe;
using tvtest::ProbeFile;

class RecordingFormats : public tvtest::CardRecordingTest {};

// Every format records a few seconds that a peer reads back as the preset asked, and the
// information file describes them.
TEST_F(RecordingFormats, EachFormatRecordsWhatThePresetAsks) {
  struct Case {
    const char* what;
    Preset preset;
    const char* ext;
    const char* videoCodec;  // ffprobe's codec names
    const char* audioCodec;
    int width, height, sampleRate, channels;
    const char* videoText;  // "video codec" of the information file
    const char* audioText;
  } const cases[] = {
      {"MPEG-2",
       {{{"FormatType", "MPEG2 Video"},
         {"FrameRate", "29.97"},
         {"CaptureSize", "352x240"},
         {"AudioFormat", "48KHz, 16bit, ステレオ"}},
        {{"Bitrate", 2000}, {"AudioBitrate", 224}}},
       "MPG",
       "mpeg2video",
       "mp2",
       352,
       240,
       48000,
       2,
       "MPEG2 Video, 2.00MBps, 29.97fps, 352x240",
       "MPEG-1 Audio Layer-2, 224KBps, 48KHz, 16bits, Stereo"},
      {"MPEG-1 at 44.1 kHz",
       {{{"FormatType", "MPEG1 Video"},
         {"FrameRate", "29.97"},
         {"CaptureSize", "352x240"},
         {"AudioBitrate", "192"},
         {"AudioFormat", "44.1KHz, 16bit, ステレオ"}},
        {{"Bitrate", 1150}}},
       "MPG",
       "mpeg1video",
       "mp2",
       352,
       240,
       44100,
       2,
       "MPEG1 Video, 1.15MBps, 29.97fps, 352x240",
       "MPEG-1 Audio Layer-2, 192KBps, 44.1KHz, 16bits, Stereo"},
      {"AVI through no compressor",
       {{{"FormatType", "AVI"},
         {"FrameRate", "29.97"},
         {"CaptureSize", "160x120"},
         {"AVICodec", "No Such Compressor"},
         {"AudioFormat", "32KHz, 16bit, モノラル"}},
        {}},
       "AVI",
       "rawvideo",
       "pcm_s16le",
       160,
       120,
       32000,
       1,
       "AVI, No Such Compressor, 29.97fps, 160x120",
       "32KHz, 16bit, Monoral, PCM"},
      {"AVI through the MPEG-4 compressor",
       {{{"FormatType", "その他"},
         {"FrameRate", "25"},
         {"CaptureSize", "320x240"},
         {"AVICodec", "MPEG-4 Video Compressor"},
         {"AudioFormat", "44.1KHz, 16bit, ステレオ"}},
        {}},
       "AVI",
       "mpeg4",
       "pcm_s16le",
       320,
       240,
       44100,
       2,
       "その他, MPEG-4 Video Compressor, 25fps, 320x240",
       "44.1KHz, 16bit, Stereo, PCM"},
      {"Windows Media Video 8",
       {{{"FormatType", "Windows Media Video 8"},
         {"FrameRate", "29.97"},
         {"CaptureSize", "320x240"},
         {"AudioBitrate", "64"},
         {"AudioFormat", "44.1KHz, 16bit, ステレオ"}},
        {{"Bitrate", 500}, {"WMV Quality", 60}}},
       "WMV",
       "wmv2",
       "wmav2",
       320,
       240,
       44100,
       2,
       "Windows Media Video 8, 0.50MBps, 29.97fps, 320x240",
       "Windows Media Audio 8, 44.1KHz, 16bit, Stereo"},
      // The platform's writer has no version 9 encoder and codes such a stream as version 8.
      {"Windows Media Video 9",
       {{{"FormatType", "Windows Media Video 9"},
         {"FrameRate", "29.97"},
         {"CaptureSize", "320x240"},
         {"AudioBitrate", "64"},
         {"AudioFormat", "44.1KHz, 16bit, ステレオ"}},
        {{"Bitrate", 500}}},
       "WMV",
       "wmv2",
       "wmav2",
       320,
       240,
       44100,
       2,
       "Windows Media Video 9, 0.50MBps, 29.97fps, 320x240",
       "Windows Media Audio 9, 44.1KHz, 16bit, Stereo"},
      {"Windows Media Video 7",
       {{{"FormatType", "Windows Media Video 7"},
         {"FrameRate", "29.97"},
         {"CaptureSize", "320x240"},
         {"AudioBitrate", "64"},
         {"AudioFormat", "44.1KHz, 16bit, ステレオ"}},
        {{"Bitrate", 500}}},
       "WMV",
       "wmv1",
       "wmav2",
       320,
       240,
       44100,
       2,
       "Windows Media Video 7, 0.50MBps, 29.97fps, 320x240",
       "Windows Media Audio 7, 44.1KHz, 16bit, Stereo"},
  };
  int n = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++n;
    WritePreset(n, c.preset);
    MakeGraph();
    auto rec = Recording(n, c.what);
    ASSERT_EQ(rec->Begin(builder_, capture_, sound_), S_OK);
    EXPECT_EQ(play_.lists.back(), rec->PathBase());
    ASSERT_NO_FATAL_FAILURE(
        RunAndEnd(*rec, [] { std::this_thread::sleep_for(std::chrono::milliseconds(2000)); }));

    const std::string file = rec->PathBase() + "." + c.ext;
    ASSERT_TRUE(std::filesystem::exists(file)) << file;
    EXPECT_EQ(rec->GetFileSizeMB(),
              static_cast<LONG>(std::filesystem::file_size(file) / 1000 / 1000));
    const Probe p = ProbeFile(file);
    EXPECT_EQ(Probe::Text(p.video, "codec_name"), c.videoCodec);
    EXPECT_EQ(Probe::Text(p.audio, "codec_name"), c.audioCodec);
    EXPECT_EQ(Probe::Number(p.video, "width"), c.width);
    EXPECT_EQ(Probe::Number(p.video, "height"), c.height);
    EXPECT_EQ(Probe::Number(p.audio, "sample_rate"), c.sampleRate);
    EXPECT_EQ(Probe::Number(p.audio, "channels"), c.channels);
    // A peer decodes the whole file without a complaint.
    const auto decoded = pel::testkit::RunProgram(
        {"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-f", "null", "-"});
    EXPECT_EQ(decoded.exitCode, 0);
    EXPECT_EQ(decoded.out + decoded.err, "");
    const double duration = p.Seconds();
    EXPECT_GT(duration, 1.2);
    EXPECT_LT(duration, 3.5);

    const std::string ini = rec->PathBase() + ".INI";
    EXPECT_EQ(ReadMovieString(ini, "ext", ""), c.ext);
    EXPECT_EQ(ReadMovieString(ini, "video codec", ""), c.videoText);
    EXPECT_EQ(ReadMovieString(ini, "audio codec", ""), c.audioText);
    EXPECT_EQ(ReadMovieInt(ini, "recording", -1), 0);
    const int seconds = ReadMovieInt(ini, "duration", -1);
    EXPECT_GE(seconds, 1);
    EXPECT_LE(seconds, 4);
    // The video file store finds the video of the path base.
    EXPECT_EQ(engine_.VideoFileStore().FindVideoFile(rec->PathBase()), file);
  }
}

// The MPEG format's encoders get the preset's rates and the stream type of the codec name;
// the capture runs at NTSC's frame time whatever the preset's frame rate says.
TEST_F(RecordingFormats, MpegEncodersGetRatesAndStreamType) {
  struct Case {
    const char* what;
    Preset preset;
    DWORD videoKbps, audioKbps, streamType;
  } const cases[] = {
      {"MPEG-2, audio rate as text",
       {{{"FormatType", "MPEG2 Video"},
         {"FrameRate", "15"},
         {"CaptureSize", "352x240"},
         {"AudioBitrate", "192"}},
        {{"Bitrate", 4000}}},
       4000,
       192,
       2},
      {"MPEG-1, audio rate as number",
       {{{"FormatType", "MPEG1 Video"}, {"FrameRate", "29.97"}, {"CaptureSize", "320x240"}},
        {{"Bitrate", 1150}, {"AudioBitrate", 128}}},
       1150,
       128,
       1},
  };
  int n = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WritePreset(++n, c.preset);
    MakeGraph();
    // The capture at 10 frames a second first: the format puts it back to NTSC's rate.
    SetFrameRateUpstream(graph_, GetOutPin(capture_, 0), 1'000'000);
    ASSERT_EQ(PinVideoFormat(GetOutPin(capture_, 0)).AvgTimePerFrame, 1'000'000);
    auto rec = Recording(n, c.what);
    ASSERT_EQ(rec->Begin(builder_, capture_, sound_), S_OK);
    const std::pair<const WCHAR*, DWORD> encoders[] = {{APE::kMpegVideoEncoderName, c.videoKbps},
                                                       {APE::kMpegAudioEncoderName, c.audioKbps}};
    for (const auto& [name, kbps] : encoders) {
      auto config = CComPtr<IMpegEncoderConfig>::From(FindFilterByName(Graph(), name));
      ASSERT_TRUE(config);
      DWORD v[4] = {};
      ASSERT_EQ(config->GetSettings(v), S_OK);
      EXPECT_EQ(v[0], kbps);
      EXPECT_EQ(v[1], c.streamType);
      EXPECT_EQ(v[2], 0u);
      EXPECT_EQ(v[3], 0u);
    }
    for (const WCHAR* name : {APE::kMpegMuxName, APE::kMpegWriterName})
      EXPECT_TRUE(FindFilterByName(Graph(), name));
    // 333666 is NTSC's frame time; the card keeps such a time as its own 333667.
    const VIDEOINFOHEADER v = PinVideoFormat(APE::CaptureOrFirstOutPin(capture_));
    EXPECT_EQ(v.AvgTimePerFrame, pel::hw::kNtscFrameTime);
    const APE::CRecordingPreset preset = APE::LoadRecordingPreset(n);
    EXPECT_EQ(v.bmiHeader.biWidth, preset.width);
    EXPECT_EQ(v.bmiHeader.biHeight, preset.height);
    const std::string audio = ReadMovieString(rec->PathBase() + ".INI", "audio codec", "");
    EXPECT_NE(audio.find(std::to_string(c.audioKbps) + "KBps"), std::string::npos) << audio;
  }
}

// The AVI format: the compressor by name (the category's first for an empty name, none
// for an unknown one), the preset's compressor state, the frame time and the audio format.
TEST_F(RecordingFormats, AviCompressorFrameTimeAndAudioFormat) {
  // A state the MPEG-4 compressor makes, with a bit rate of its own.
  CComPtr<IBaseFilter> probe;
  ASSERT_EQ(probe.CoCreateInstance(CLSID_Mpeg4Compressor), S_OK);
  auto dialogs = CComPtr<IAMVfwCompressDialogs>::From(probe.Get());
  ASSERT_TRUE(dialogs);
  DWORD state[4] = {};
  int size = sizeof state;
  ASSERT_EQ(dialogs->GetState(state, &size), S_OK);
  state[2] = 1234;
  ASSERT_EQ(dialogs->SetState(state, sizeof state), S_OK);
  std::vector<BYTE> config(256, 0xEE);
  config.insert(config.end(), reinterpret_cast<BYTE*>(state), reinterpret_cast<BYTE*>(state) + 16);

  // The category's first compressor.
  std::string first;
  {
    CComPtr<ICreateDevEnum> devices;
    ASSERT_EQ(devices.CoCreateInstance(CLSID_SystemDeviceEnum), S_OK);
    CComPtr<IBaseFilter> any;
    ASSERT_TRUE(
        pelsetup2::FindFilterByFriendlyName(devices, CLSID_VideoCompressorCategory, &any, ""));
    CLSID clsid{};
    any->GetClassID(&clsid);
    first = pel::GuidToString(clsid);
  }

  struct Case {
    const char* what;
    const char* codec;
    const char* frameRate;
    const char* audioFormat;
    bool withState;
    const char* compressorClass;  // "" none, "first" the category's first
    REFERENCE_TIME frameTime;     // 0: left as it was
    DWORD samples;
    WORD channels;
  } const cases[] = {
      {"named compressor with its state", "MPEG-4 Video Compressor", "29.97", "22.05KHz, 16bit",
       true, "mpeg4", pel::hw::kNtscFrameTime, 22050, 2},
      {"first compressor", "", "25", "32KHz, 16bit, モノラル", false, "first", 400400, 32000, 1},
      {"no such compressor", "Cinepak Codec by Radius", "fast", "11.025KHz, 8bit", false, "", 0,
       11025, 2},
  };
  int n = 50;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++n;
    WritePreset(n, {{{"FormatType", "AVI"},
                     {"AVICodec", c.codec},
                     {"FrameRate", c.frameRate},
                     {"CaptureSize", "320x240"},
                     {"AudioFormat", c.audioFormat}},
                    {}});
    if (c.withState) {
      char sub[8];
      std::snprintf(sub, sizeof sub, "\\%02d", n);
      HKEY key = nullptr;
      ASSERT_EQ(
          RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string(APE::kCapturePresetKey) + sub).c_str(), 0,
                        KEY_ALL_ACCESS, &key),
          ERROR_SUCCESS);
      RegSetValueExA(key, "AVICodecConfig", 0, REG_BINARY, config.data(),
                     static_cast<DWORD>(config.size()));
      RegCloseKey(key);
    }
    MakeGraph();
    SetFrameRateUpstream(graph_, GetOutPin(capture_, 0), 1'000'000);
    auto rec = Recording(n, c.what);
    ASSERT_EQ(rec->Begin(builder_, capture_, sound_), S_OK);
    auto* avi = dynamic_cast<APE::CCodecAVI*>(rec->Format().get());
    ASSERT_TRUE(avi);
    IBaseFilter* codec = FindFilterByName(Graph(), u"CODEC");
    EXPECT_EQ(codec, avi->Compressor());
    if (!*c.compressorClass) {
      EXPECT_FALSE(codec);
    } else {
      ASSERT_TRUE(codec);
      CLSID clsid{};
      codec->GetClassID(&clsid);
      EXPECT_EQ(pel::GuidToString(clsid), std::string(c.compressorClass) == "first"
                                              ? first
                                              : pel::GuidToString(CLSID_Mpeg4Compressor));
    }
    if (c.withState) {
      DWORD now[4] = {};
      int length = sizeof now;
      ASSERT_EQ(CComPtr<IAMVfwCompressDialogs>::From(codec)->GetState(now, &length), S_OK);
      EXPECT_EQ(now[2], 1234u) << "the preset's state reached the compressor";
    }
    const VIDEOINFOHEADER v = PinVideoFormat(GetOutPin(capture_, 0));
    EXPECT_EQ(v.AvgTimePerFrame, c.frameTime ? c.frameTime : 1'000'000);
    EXPECT_EQ(v.bmiHeader.biWidth, 320);
    auto audio = CComPtr<IAMStreamConfig>::From(GetOutPin(sound_, 0));
    ASSERT_TRUE(audio);
    AM_MEDIA_TYPE* mt = nullptr;
    ASSERT_EQ(audio->GetFormat(&mt), S_OK);
    WAVEFORMATEX w{};
    std::memcpy(&w, mt->pbFormat, sizeof w);
    DeleteMediaType(mt);
    EXPECT_EQ(w.nSamplesPerSec, c.samples);
    EXPECT_EQ(w.nChannels, c.channels);
    // The multiplexer writes the compatible index.
    auto mux = CComPtr<IConfigAviMux>::From(FindFilterByName(Graph(), u"Mux"));
    ASSERT_TRUE(mux);
    BOOL old = FALSE;
    mux->GetOutputCompatibilityIndex(&old);
    EXPECT_TRUE(old);
  }
}

// The Windows Media profile of each codec name, and the presets nothing here records.
TEST_F(RecordingFormats, WindowsMediaProfilesAndRefusals) {
  struct Case {
    const char* codec;
    GUID videoSubtype;
    DWORD videoWindow;
    LONGLONG keySpacing;
  } const cases[] = {
      {"Windows Media Video 9", WMMEDIASUBTYPE_WMV3, 3000, 80000000},
      {"Windows Media Video 8", WMMEDIASUBTYPE_WMV2, 1000, 100000000},
      {"Windows Media Video 7", WMMEDIASUBTYPE_WMV1, 1000, 100000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codec);
    APE::CRecordingPreset p;
    p.strings = {{"FormatType", c.codec},
                 {"FrameRate", "29.97"},
                 {"CaptureSize", "320x240"},
                 {"AudioBitrate", "64"},
                 {"AudioFormat", "44.1KHz, 16bit"}};
    p.dwords = {{"Bitrate", 700}, {"WMV Quality", 80}};
    p.Derive();
    APE::CCodecWMV f(p, pel::testkit::RootPath("profile"));
    CComPtr<IWMProfile> profile;
    WORD videoNumber = 0;
    ASSERT_EQ(f.MakeProfile(&profile, &videoNumber), S_OK);
    std::vector<pel::media::WmStreamSettings> streams;
    ASSERT_EQ(pel::media::ReadProfileStreams(profile, &streams), S_OK);
    ASSERT_EQ(streams.size(), 2u);
    const auto& v = streams[0].video ? streams[0] : streams[1];
    const auto& a = streams[0].video ? streams[1] : streams[0];
    EXPECT_EQ(v.number, videoNumber);
    EXPECT_EQ(v.subtype, c.videoSubtype);
    EXPECT_EQ(v.bitrate, 700000u);
    EXPECT_EQ(v.frameTime, 333333) << "30 frames a second";
    EXPECT_EQ(v.quality, 80u);
    EXPECT_EQ(v.keySpacing, c.keySpacing);
    EXPECT_EQ(a.bitrate, 64000u);
    EXPECT_EQ(a.rate, 44100);
    EXPECT_EQ(a.channels, 2);
    for (DWORD i = 0; i < 2; ++i) {
      CComPtr<IWMStreamConfig> stream;
      ASSERT_EQ(profile->GetStream(i, &stream), S_OK);
      DWORD window = 0;
      stream->GetBufferWindow(&window);
      WORD number = 0;
      stream->GetStreamNumber(&number);
      EXPECT_EQ(window, number == videoNumber ? c.videoWindow : APE::kWmvAudioBufferWindowMs);
      WCHAR language[16] = {};
      WORD length = 16;
      ASSERT_EQ(CComPtr<IWMStreamConfig3>::From(stream.Get())->GetLanguage(language, &length),
                S_OK);
      EXPECT_EQ(std::u16string(language), u"ja-JP");
    }
  }

  // Presets the system's codecs do not record: Build fails and the writer stays out.
  const std::pair<const char*, std::vector<std::pair<const char*, std::string>>> refused[] = {
      {"an audio rate no format has", {{"AudioBitrate", "1000"}}},
      {"a sample rate no format has", {{"AudioFormat", "96KHz, 16bit"}}},
      {"no frame rate", {{"FrameRate", ""}}},
  };
  int n = 60;
  for (const auto& [what, texts] : refused) {
    SCOPED_TRACE(what);
    Preset preset{{{"FormatType", "Windows Media Video 8"},
                   {"FrameRate", "29.97"},
                   {"CaptureSize", "320x240"},
                   {"AudioBitrate", "64"},
                   {"AudioFormat", "44.1KHz, 16bit"}},
                  {{"Bitrate", 500}}};
    for (const auto& t : texts)
      for (auto& [name, value] : preset.texts)
        if (std::string(name) == t.first) value = t.second;
    WritePreset(++n, preset);
    MakeGraph();
    auto rec = Recording(n, what);
    EXPECT_TRUE(FAILED(rec->Begin(builder_, capture_, sound_)));
    EXPECT_FALSE(FindFilterByName(Graph(), u"Asf File Writer"));
    EXPECT_FALSE(std::filesystem::exists(rec->PathBase() + ".INI"));
  }

  const std::tuple<DWORD, DWORD, bool> rates[] = {
      {63500, 64000, true}, {63499, 64000, false}, {64499, 64000, true}, {64500, 64000, false}};
  for (const auto& [format, preset, match] : rates)
    EXPECT_EQ(APE::WmvBitratesMatch(format, preset), match) << format;
}

}  // namespace
