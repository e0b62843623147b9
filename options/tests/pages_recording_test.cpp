// The recording settings page in the browser engine: a preset shown from the capability
// tables under PrefConfig and stored back through the preset object, the bitrate range with
// its decrement flag and messages, VBR, the audio lists and codecs, image correction and file
// split, and the three storage rows under VideoStorage. A picture of the page goes to
// screenshots/options_page_recording.png.
#include "options/tests/pages_fixture.h"

namespace {

using pagetest::CPageUnderTest;

// Two device types; the tuner in use is an "SAA7134". Its formats: hardware MPEG-2 with the
// decrement flag and a 1200 to 15000 range (a small size has its own range), "AVI" with its
// own audio codec table and a video codec, and "その他" with the split sizes 640M and 1G.
// presets is a JS array of value tables (numbers are DWORDs, strings are text).
QString Tables(const QString& presets, const QString& extra = QString()) {
  return QStringLiteral(R"JS(
  var stereo = '48KHz, 16bit ステレオ';
  var mpegAudio = {}; mpegAudio[stereo] = {AudioBitrate: {'384': {}, '128': {}, '224': {}}};
  mpegAudio['48KHz, 16bit dual'] = {AudioBitrate: {'192': {}}};
  __fake.trees.HKLM = {
    tuner: { '//?/pci#ven_1131': { HardwareName: 'SAA7134' } },
    PrefConfig: {
      SAA7134: {
        'HWMPEG2 Video': { vbitrate_min: 1200, vbitrate_max: 15000, VBitrateTransRangeDecrement: 1, NRType: 2,
          Controls: { MPEGStreamType: 1, VBR: 1, mpeg_datail: 1, ClosedGOP: 1, vbitrate_span: 1, abitrate_span: 1 },
          VideoSize: { '720x480': {}, '352x240': { vbitrate_min: 1000, vbitrate_max: 4000 } },
          AudioFormat: mpegAudio },
        'AVI': { AVICodec: 1, NRType: 1000,
          Controls: { swavi_div: 1, divxmux_div: 1 },
          VideoSize: { '320x240': {} },
          AudioCodec: { 'VELMORA MPEG Audio Layer-2 Encoder': { '': 'VELMORA MPEG Audio Layer-2 Encoder' },
                        'PCM': { '': 'PCM' } },
          AudioFormat: mpegAudio },
        'その他': { NRType: 0, Controls: { vbitrate_span: 0 }, VideoSize: { '640x480': {} },
          AudioFormat: mpegAudio }
      },
      OTHER: { WMVIncluded: 0 }
    },
    VideoStorage: { '00Path': 'C:\\Video', '00Enable': 1, '00Capacity': 40,
                    '01Path': 'D:\\Rec', '01Enable': 1, '01Capacity': 10,
                    '02Path': '', '02Enable': 0, '02Capacity': 0 }
  };
  function Preset(type, i, values) { this.where = 'preset ' + type + ' ' + i; this.v = values; }
  Preset.prototype.get = function (m, n) {
    if (m.toLowerCase() === 'strprop') return typeof this.v[n] === 'string' ? this.v[n] : '';
    if (m.toLowerCase() === 'longprop') return typeof this.v[n] === 'number' ? this.v[n] : 0;
    throw new Error('preset has no ' + m);
  };
  Preset.prototype.put = function (m, n, value) {
    if (m.toLowerCase() === 'strprop' && typeof value !== 'string') throw new Error('strProp of ' + value);
    if (m.toLowerCase() === 'longprop' && !Number.isInteger(value)) throw new Error('longProp of ' + value);
    this.v[n] = value; __fake.writes.push([this.where, n, value]);
  };
  Preset.prototype.call = function (m) { __fake.calls.push([this.where, m]); };
  var presets = %1;
  var objects = { SAA7134: presets.map(function (v, i) { return new Preset('SAA7134', i, v); }),
                  OTHER: [new Preset('OTHER', 0, {Title: 'other'})] };
  var last = 0;
  function method(fn) { return { kind: 'method', fn: fn }; }
  function getter(fn) { return { kind: 'get', fn: fn }; }
  var s = __fake.services;
  s.currenttunerid = getter(function () { return '\\\\?\\pci#ven_1131'; });
  s.convtuneridtotunerregkeyformat = method(function (id) { return id.replace(/\\/g, '/'); });
  s.devicetypes = getter(function (i) { return ['OTHER', 'SAA7134'][i] || ''; });
  s.getrecpref2 = method(function (t, i) { return (objects[t] || [])[i] || null; });
  s.lastrecpref = getter(function () { return last; });
  s.wmaformat = getter(function () { return ''; });
  s.audiocodecs = getter(function (i) { return ['PCM Converter', 'VELMORA MPEG Audio Layer-2 Encoder', 'ELSA MP3 Audio Encoder'][i] || ''; });
  s.avicodecs = getter(function (i) { return ['非圧縮', 'Cinepak'][i] || ''; });
  s.getdrives = method(function () { return ['C:\\', 'D:\\', 'E:\\']; });
  s.getdiskspace = method(function (r) { return { 'C:\\': 232, 'D:\\': 100, 'E:\\': 0 }[r]; });
  s.browseforfolder = method(function () { return 'E:\\Movies'; });
  %2
)JS")
      .arg(presets, extra);
}

// The fake answers a put of LastRecPref through its own kind.
const QString kLastPut = QStringLiteral(
    "__fake.settings.put = function (m, v) { __fake.calls.push([m, v]); if (m.toLowerCase() !== 'lastrecpref') throw new Error(m); };");

const QString kMpeg2Preset = QStringLiteral(
    "[{Title: '高画質', FormatType: 'HWMPEG2 Video', MPEGStreamType: 'MPEG2', FrameRate: '25.5', CaptureSize: '720x480',"
    " Bitrate: 14999, VBR: 1, PeakBps: 2000, AudioFormat: '48KHz, 16bit dual', AudioBitrate: '192',"
    " MaxRecFileSize: 4000000, '3DYCSeparation': -2, GhostReduction: 1},"
    " {Title: 'タイムシフト用', FormatType: 'その他', MaxRecFileSize: 2000000, FrameRate: '15'},"
    " {Title: 'AVI', FormatType: 'AVI', AVIAudioCodec: 'PCM', AVICodec: 'Cinepak', '3DYCSeparation': 1, ASNR_Algorithm: 1}]");

// The last call of a member of the settings object.
QJsonArray LastCall(CPageUnderTest& page, const char* member) {
  QJsonArray found;
  for (const QJsonValue& v : page.Calls())
    if (v.toArray().at(0).toString() == QLatin1String(member)) found = v.toArray();
  return found;
}

QVariant Preset(CPageUnderTest& page, int i, const char* name) {
  return page.Written(QStringLiteral("preset SAA7134 %1").arg(i), QString::fromUtf8(name));
}

TEST(RecordingPage, ShowsThePresetAndStoresWhatItShows) {
  CPageUnderTest page(QStringLiteral("pref2-veru.html"), Tables(kMpeg2Preset, kLastPut), QSize(456, 545));
  ASSERT_TRUE(page.Loaded());
  EXPECT_TRUE(page.Errors().isEmpty()) << page.Errors().join('\n').toStdString();
  const QVariantMap shown = page.Js(QStringLiteral(
      "({type: devType.value, presets: Array.from(preset.options).map(function(o){return o.text;}).join(','),"
      " format: format.value, rate: frameRate.value, size: size.value, bitrate: bitrate.value, vbr: vbr.checked,"
      " peak: peak.value, audio: audioFormat.options[audioFormat.selectedIndex].text, abit: audioBitrate.value,"
      " abits: Array.from(audioBitrate.options).map(function(o){return o.text;}).join(','),"
      " nr: nr.options[nr.selectedIndex].text, gr: gr.checked, split: split.checked, splitSize: splitSize.value,"
      " mpeg: mpegBlock.style.display, avi: aviBlock.style.display})")).toMap();
  EXPECT_EQ(shown.value("type").toString(), QStringLiteral("SAA7134"));
  EXPECT_EQ(shown.value("presets").toString(), QString::fromUtf8("高画質,タイムシフト用,AVI"));
  EXPECT_EQ(shown.value("format").toString(), QStringLiteral("HWMPEG2 Video"));
  EXPECT_EQ(shown.value("rate").toString(), QStringLiteral("30"));  // 25.5 is not offered
  EXPECT_EQ(shown.value("size").toString(), QStringLiteral("720x480"));
  EXPECT_EQ(shown.value("bitrate").toString(), QStringLiteral("15000"));  // stored 14999
  EXPECT_TRUE(shown.value("vbr").toBool());
  EXPECT_EQ(shown.value("peak").toString(), QStringLiteral("15000"));  // raised to the bitrate
  EXPECT_EQ(shown.value("audio").toString(), QString::fromUtf8("48KHz, 16bit デュアル"));
  EXPECT_EQ(shown.value("abit").toString(), QStringLiteral("192"));
  EXPECT_EQ(shown.value("nr").toString(), QString::fromUtf8("NR（中）"));
  EXPECT_TRUE(shown.value("gr").toBool());
  EXPECT_TRUE(shown.value("split").toBool());
  EXPECT_EQ(shown.value("splitSize").toString(), QStringLiteral("4G"));
  EXPECT_EQ(shown.value("mpeg").toString(), QString());
  EXPECT_EQ(shown.value("avi").toString(), QStringLiteral("none"));
  // Stored back: the shown entries, the bitrate in its stored form, the dual format's name.
  EXPECT_EQ(Preset(page, 0, "FrameRate").toString(), QStringLiteral("30"));
  EXPECT_EQ(Preset(page, 0, "Bitrate").toInt(), 14999);
  EXPECT_EQ(Preset(page, 0, "FormatType").toString(), QStringLiteral("HWMPEG2 Video"));
  EXPECT_EQ(Preset(page, 0, "MPEGStreamType").toString(), QStringLiteral("MPEG2"));
  EXPECT_EQ(Preset(page, 0, "AudioFormat").toString(), QStringLiteral("48KHz, 16bit dual"));
  EXPECT_EQ(Preset(page, 0, "MaxRecFileSize").toInt(), 4000000);
  EXPECT_EQ(LastCall(page, "LastRecPref"), (QJsonArray{QStringLiteral("LastRecPref"), 0}));
  page.Shoot(QStringLiteral("options_page_recording.png"));

  // The time-shift preset of "その他": 2G is not offered there, so 640M is shown and stored,
  // and the no-picture box is locked.
  page.ClearRecords();
  page.Act(QStringLiteral("preset.selectedIndex = 1; preset.dispatchEvent(new Event('change'))"));
  EXPECT_EQ(page.Js(QStringLiteral("Array.from(splitSize.options).map(function(o){return o.text;}).join(',')")).toString(),
            QStringLiteral("640M,1G"));
  EXPECT_EQ(Preset(page, 1, "MaxRecFileSize").toInt(), 640000);
  EXPECT_EQ(Preset(page, 1, "FrameRate").toString(), QStringLiteral("15"));
  EXPECT_EQ(Preset(page, 1, "Bitrate").toInt(), 0);  // no bitrate box
  EXPECT_TRUE(page.Js(QStringLiteral("noDisplay.disabled")).toBool());
  EXPECT_EQ(LastCall(page, "LastRecPref"), (QJsonArray{QStringLiteral("LastRecPref"), 1}));
}

TEST(RecordingPage, BitrateBoxKeepsTheRange) {
  struct Case {
    const char* typed;
    const char* shown;
    int stored;
    const char* alert;
  };
  const Case cases[] = {
      {"15000", "15000", 14999, nullptr},
      {"16000", "15000", 14999, "ビットレート の範囲は 1200 ～ 15000 までです。"},
      {"1200", "1200", 1201, nullptr},
      {"800", "1200", 1201, "ビットレート の範囲は 1200 ～ 15000 までです。"},
      {"6000", "6000", 6000, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    CPageUnderTest page(QStringLiteral("pref2-veru.html"), Tables(kMpeg2Preset, kLastPut));
    ASSERT_TRUE(page.Loaded());
    page.ClearRecords();
    page.Act(QStringLiteral("vbr.checked = false; bitrate.value = '%1'; bitrate.dispatchEvent(new Event('blur'))")
                 .arg(QLatin1String(c.typed)));
    EXPECT_EQ(page.Js(QStringLiteral("bitrate.value")).toString(), QString::fromUtf8(c.shown));
    EXPECT_EQ(Preset(page, 0, "Bitrate").toInt(), c.stored);
    // VBR off: the peak follows the bitrate as shown.
    EXPECT_EQ(Preset(page, 0, "PeakBps").toString(), QString::fromUtf8(c.shown));
    EXPECT_EQ(Preset(page, 0, "VBR").toInt(), 0);
    EXPECT_EQ(page.Alerts(), c.alert ? QStringList{QString::fromUtf8(c.alert)} : QStringList{});
  }
}

TEST(RecordingPage, PeakBelowTheBitrateIsRaisedAndTheSizeNarrowsTheRange) {
  CPageUnderTest page(QStringLiteral("pref2-veru.html"), Tables(kMpeg2Preset, kLastPut));
  ASSERT_TRUE(page.Loaded());
  page.Act(QStringLiteral("bitrate.value = '8000'; bitrate.dispatchEvent(new Event('blur'));"
                          "peak.value = '3000'; peak.dispatchEvent(new Event('blur'))"));
  EXPECT_EQ(page.Js(QStringLiteral("peak.value")).toString(), QStringLiteral("8000"));
  EXPECT_EQ(Preset(page, 0, "PeakBps").toInt(), 8000);
  EXPECT_EQ(Preset(page, 0, "VBR").toInt(), 1);
  EXPECT_EQ(page.Alerts(), QStringList{QString::fromUtf8("ピークビットレート の範囲は 8000 ～ 15000 までです。")});
  // The small size has its own range: the bitrate is brought into it without a message.
  page.ClearRecords();
  page.Act(QStringLiteral("size.value = '352x240'; size.dispatchEvent(new Event('change'))"));
  EXPECT_EQ(Preset(page, 0, "CaptureSize").toString(), QStringLiteral("352x240"));
  EXPECT_EQ(Preset(page, 0, "Bitrate").toInt(), 4000);
  EXPECT_TRUE(page.Alerts().isEmpty());
}

TEST(RecordingPage, AudioAndVideoCodecs) {
  CPageUnderTest page(QStringLiteral("pref2-veru.html"), Tables(kMpeg2Preset, kLastPut));
  ASSERT_TRUE(page.Loaded());
  page.Act(QStringLiteral("preset.selectedIndex = 2; preset.dispatchEvent(new Event('change'))"));
  // The format's own codec table: the key's default value is what is stored.
  EXPECT_EQ(page.Js(QStringLiteral("audioCodec.value")).toString(), QStringLiteral("PCM"));
  EXPECT_EQ(page.Js(QStringLiteral("videoCodec.value")).toString(), QStringLiteral("Cinepak"));
  EXPECT_EQ(page.Js(QStringLiteral("aviBlock.style.display")).toString(), QString());
  EXPECT_FALSE(page.Js(QStringLiteral("audioSetup.disabled")).toBool());
  page.ClearRecords();
  page.Act(QStringLiteral("audioCodec.selectedIndex = 1; audioCodec.dispatchEvent(new Event('change'))"));
  EXPECT_EQ(Preset(page, 2, "AVIAudioCodec").toString(), QStringLiteral("VELMORA MPEG Audio Layer-2 Encoder"));
  EXPECT_TRUE(page.Js(QStringLiteral("audioSetup.disabled")).toBool());
  page.Act(QStringLiteral("videoSetup.click()"));
  EXPECT_EQ(page.Calls().last().toArray(), (QJsonArray{QStringLiteral("preset SAA7134 2"), QStringLiteral("DoCodecDialog")}));
  // Image correction with software noise reduction: 3DYC with it on shows the combined entry.
  EXPECT_EQ(page.Js(QStringLiteral("nr.options[nr.selectedIndex].text")).toString(), QString::fromUtf8("3DYC + ソフトウェアNR"));
  page.ClearRecords();
  page.Act(QStringLiteral("nr.selectedIndex = 2; nr.dispatchEvent(new Event('change'))"));
  EXPECT_EQ(page.Writes(), QJsonDocument::fromJson(R"([["preset SAA7134 2","3DYCSeparation",0],)"
                                                    R"(["preset SAA7134 2","ASNR_Algorithm",0],)"
                                                    R"(["preset SAA7134 2","ASNR_Level0",0],)"
                                                    R"(["preset SAA7134 2","ASNR_Level1",0]])")
                               .array());
  // DivX: the split box is ticked and locked, the size stored.
  page.ClearRecords();
  page.Act(QStringLiteral("divx.click()"));
  EXPECT_EQ(Preset(page, 2, "DivXMux").toInt(), 1);
  EXPECT_TRUE(page.Js(QStringLiteral("split.checked && split.disabled")).toBool());
  EXPECT_EQ(Preset(page, 2, "MaxRecFileSize").toInt(), 640000);
}

TEST(RecordingPage, ElsaEncoderForcesItsFormat) {
  // Without a codec table of the format, every installed audio compressor is offered.
  const QString presets = QStringLiteral(
      "[{Title: 'x', FormatType: 'HWMPEG2 Video', MPEGStreamType: 'MPEG2', AudioFormat: '48KHz, 16bit dual',"
      " AudioBitrate: '192', AVIAudioCodec: 'PCM Converter'}]");
  CPageUnderTest page(QStringLiteral("pref2-veru.html"), Tables(presets, kLastPut));
  ASSERT_TRUE(page.Loaded());
  EXPECT_EQ(page.Js(QStringLiteral("Array.from(audioCodec.options).map(function(o){return o.text + ':' + o.style.color;}).join(',')"))
                .toString(),
            QStringLiteral("PCM Converter:rgb(160, 160, 160),VELMORA MPEG Audio Layer-2 Encoder:rgb(0, 0, 0),"
                           "ELSA MP3 Audio Encoder:rgb(0, 0, 0)"));
  page.ClearRecords();
  page.Act(QStringLiteral("audioCodec.selectedIndex = 2; audioCodec.dispatchEvent(new Event('change'))"));
  EXPECT_EQ(Preset(page, 0, "AVIAudioCodec").toString(), QStringLiteral("ELSA MP3 Audio Encoder"));
  EXPECT_EQ(Preset(page, 0, "AudioFormat").toString(), QString::fromUtf8("48KHz, 16bit ステレオ"));
  EXPECT_EQ(Preset(page, 0, "AudioBitrate").toString(), QStringLiteral("128"));
  EXPECT_TRUE(page.Js(QStringLiteral("audioFormat.disabled && audioBitrate.disabled")).toBool());
  EXPECT_EQ(page.Js(QStringLiteral("Array.from(audioBitrate.options).map(function(o){return o.text;}).join(',')")).toString(),
            QStringLiteral("128,224,384"));
}

TEST(RecordingPage, MissingAudioFormatsAreReported) {
  const QString drop = QStringLiteral("delete __fake.trees.HKLM.PrefConfig.SAA7134['HWMPEG2 Video'].AudioFormat;");
  CPageUnderTest page(QStringLiteral("pref2-veru.html"), Tables(kMpeg2Preset, kLastPut + drop));
  ASSERT_TRUE(page.Loaded());
  EXPECT_EQ(page.Alerts(), (QStringList{QStringLiteral("build_audio_format_list 1"), QStringLiteral("build_audio_bitrate_list 1")}));
}

TEST(RecordingPage, StorageRows) {
  CPageUnderTest page(QStringLiteral("pref2-veru.html"), Tables(kMpeg2Preset, kLastPut));
  ASSERT_TRUE(page.Loaded());
  auto drives = [&](int i) {
    return page.Js(QStringLiteral("Array.from(drive%1.options).map(function(o){return (o.selected ? '*' : '') + o.text;}).join(',')")
                       .arg(i))
        .toString();
  };
  // A drive shown by one row is offered by no other row.
  EXPECT_EQ(drives(0), QStringLiteral("*C:\\,E:\\"));
  EXPECT_EQ(drives(1), QStringLiteral("*D:\\,E:\\"));
  EXPECT_EQ(drives(2), QStringLiteral("*,E:\\"));
  auto stored = [&](const char* name) { return page.Written(QStringLiteral("HKLM\\VideoStorage"), QString::fromUtf8(name)); };
  EXPECT_EQ(stored("00Enable").toInt(), 1);
  EXPECT_EQ(stored("01Enable").toInt(), 1);
  EXPECT_EQ(stored("02Enable").toInt(), 0);  // no folder
  EXPECT_EQ(stored("01Path").toString(), QStringLiteral("D:\\Rec"));
  EXPECT_EQ(stored("00Capacity").toInt(), 40);

  // Row ３ takes drive E: its folder becomes E:\Video with 1 GB, and E: leaves the others.
  page.Act(QStringLiteral("drive2.selectedIndex = 1; drive2.dispatchEvent(new Event('change'))"));
  EXPECT_EQ(page.Js(QStringLiteral("folder2.textContent")).toString(), QStringLiteral("E:\\Video"));
  EXPECT_EQ(drives(0), QStringLiteral("*C:\\"));
  EXPECT_EQ(stored("02Path").toString(), QStringLiteral("E:\\Video"));
  EXPECT_EQ(stored("02Capacity").toInt(), 1);

  // Unticking row ２ stores 0 as its Enable value and keeps its folder and capacity.
  page.Act(QStringLiteral("use1.click()"));
  EXPECT_EQ(stored("01Enable").toInt(), 0);
  EXPECT_EQ(stored("01Path").toString(), QStringLiteral("D:\\Rec"));
  EXPECT_EQ(stored("01Capacity").toInt(), 10);
  EXPECT_TRUE(page.Js(QStringLiteral("drive1.disabled && browse1.disabled && capacity1.disabled")).toBool());

  // Capacities: more than the drive holds, zero, and text.
  struct Case {
    const char* typed;
    int kept;
    const char* alert;
  };
  const Case cases[] = {
      {"500", 232, "保存場所に設定したドライブには、保存容量分の容量がありません。保存容量には、ディスク容量以内の容量を設定してください。"},
      {"0", 1, "保存容量を0GBに設定することは出来ません。1GB以上の値を設定してください。"},
      {"abc", 1, nullptr},
      {"100", 100, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    page.ClearRecords();
    page.Act(QStringLiteral("capacity0.value = '%1'; capacity0.dispatchEvent(new Event('blur'))").arg(QLatin1String(c.typed)));
    EXPECT_EQ(stored("00Capacity").toInt(), c.kept);
    EXPECT_EQ(page.Alerts(), c.alert ? QStringList{QString::fromUtf8(c.alert)} : QStringList{});
  }
  // 参照... asks with the folder's drive as root and shows the answer.
  page.ClearRecords();
  page.Act(QStringLiteral("browse0.click()"));
  EXPECT_EQ(page.Calls().at(0).toArray(),
            QJsonDocument::fromJson(R"([["BrowseForFolder","動画を保存するディレクトリを選択してください","C:\\","C:\\Video"]])")
                .array()
                .at(0)
                .toArray());
  EXPECT_EQ(stored("00Path").toString(), QStringLiteral("E:\\Movies"));
  EXPECT_TRUE(page.Errors().isEmpty()) << page.Errors().join('\n').toStdString();
}

// A device type with WMV: the quality slider and the audio lists from the WMA table.
TEST(RecordingPage, NoStorageConfiguredWritesNothingOverIt) {
  const QString none = QStringLiteral("__fake.trees.HKLM.VideoStorage = {};");
  CPageUnderTest page(QStringLiteral("pref2-veru.html"), Tables(kMpeg2Preset, kLastPut + none));
  ASSERT_TRUE(page.Loaded());
  auto stored = [&](const char* name) { return page.Written(QStringLiteral("HKLM\\VideoStorage"), QString::fromUtf8(name)); };
  for (const char* name : {"00Enable", "00Path", "00Capacity", "01Enable", "01Path", "02Enable", "02Path"})
    EXPECT_TRUE(stored(name).isNull()) << name << " = " << stored(name).toString().toStdString();
  // A folder chosen for the first row is stored with its row.
  page.Act(QStringLiteral("drive0.selectedIndex = 0; drive0.dispatchEvent(new Event('change'))"));
  EXPECT_EQ(stored("00Path").toString(), QStringLiteral("C:\\Video"));
  EXPECT_EQ(stored("00Enable").toInt(), 1);
  EXPECT_TRUE(stored("01Path").isNull());
}

TEST(RecordingPage, WmvQualityAndTheWmaTable) {
  const QString wmv = QStringLiteral(R"JS(
    __fake.trees.HKLM.PrefConfig.OTHER.WMVIncluded = 1;
    __fake.trees.HKLM.PrefConfig.SAA7134.WMV = { WMAFormat: 1, NRType: 0, Controls: { wmv_div: 1, abitrate_span: 1 },
                                                 VideoSize: { '320x240': {} } };
    s.wmaformat = getter(function () {
      return '|32@32KHz, 16bit ステレオ|48@32KHz, 16bit ステレオ|64@48KHz, 16bit ステレオ|'; });
  )JS");
  for (const char* quality : {"70", "150"}) {
    SCOPED_TRACE(quality);
    const QString presets = QStringLiteral("[{Title: 'wmv', FormatType: 'WMV', AudioFormat: '48KHz, 16bit ステレオ',"
                                           " AudioBitrate: '64', 'WMV Quality': %1}]").arg(QLatin1String(quality));
    CPageUnderTest page(QStringLiteral("pref2-veru.html"), Tables(presets, kLastPut + wmv));
    ASSERT_TRUE(page.Loaded());
    EXPECT_TRUE(page.Errors().isEmpty()) << page.Errors().join('\n').toStdString();
    EXPECT_EQ(page.Js(QStringLiteral("slider.param('Saturation')")).toInt(), QByteArray(quality) == "70" ? 70 : 100);
    EXPECT_TRUE(page.Js(QStringLiteral("slider.simple && wmvBlock.style.display === ''")).toBool());
    EXPECT_EQ(page.Js(QStringLiteral("Array.from(audioFormat.options).map(function(o){return o.text;}).join('|')")).toString(),
              QString::fromUtf8("32KHz, 16bit ステレオ|48KHz, 16bit ステレオ"));
    EXPECT_EQ(page.Js(QStringLiteral("Array.from(audioBitrate.options).map(function(o){return o.text;}).join(',')")).toString(),
              QStringLiteral("64"));
    page.Act(QStringLiteral("audioFormat.selectedIndex = 0; audioFormat.dispatchEvent(new Event('change'))"));
    EXPECT_EQ(Preset(page, 0, "AudioFormat").toString(), QString::fromUtf8("32KHz, 16bit ステレオ"));
    EXPECT_EQ(page.Js(QStringLiteral("Array.from(audioBitrate.options).map(function(o){return o.text;}).join(',')")).toString(),
              QStringLiteral("32,48"));
    EXPECT_EQ(Preset(page, 0, "AudioBitrate").toString(), QStringLiteral("32"));
    page.Act(QStringLiteral("slider.setParam('Saturation', 35); wmvQuality.dispatchEvent(new Event('ValueChanged'))"));
    EXPECT_EQ(Preset(page, 0, "WMV Quality").toInt(), 35);
  }
}

TEST(RecordingPage, NumberBoxesTakeOnlyDigitsAndEditingKeys) {
  CPageUnderTest page(QStringLiteral("pref2-veru.html"), Tables(kMpeg2Preset, kLastPut));
  ASSERT_TRUE(page.Loaded());
  struct Case {
    const char* key;
    bool taken;
  };
  const Case cases[] = {{"7", true},          {"0", true},          {"Backspace", true}, {"Tab", true},
                        {"Delete", true},     {"ArrowLeft", true},  {"ArrowRight", true}, {"a", false},
                        {"-", false},         {"ArrowUp", false},   {".", false},        {"Enter", false}};
  for (const char* box : {"bitrate", "peak", "capacity1"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(box) + " " + c.key);
      const bool prevented = page.Js(QStringLiteral("(function(){ var e = new KeyboardEvent('keydown', {key: '%1',"
                                                    " cancelable: true}); %2.dispatchEvent(e); return e.defaultPrevented; })()")
                                         .arg(QLatin1String(c.key), QLatin1String(box)))
                                 .toBool();
      EXPECT_EQ(!prevented, c.taken);
    }
  }
}

// A format whose Controls say VBR 2 has VBR on without a box: it stays on when stored.
TEST(RecordingPage, ForcedVbrStaysOn) {
  const QString forced = QStringLiteral("__fake.trees.HKLM.PrefConfig.SAA7134['HWMPEG2 Video'].Controls.VBR = 2;");
  const QString presets = QStringLiteral(
      "[{Title: 'x', FormatType: 'HWMPEG2 Video', MPEGStreamType: 'MPEG2', CaptureSize: '720x480', Bitrate: 6000,"
      " VBR: 0, PeakBps: 7000}]");
  CPageUnderTest page(QStringLiteral("pref2-veru.html"), Tables(presets, kLastPut + forced));
  ASSERT_TRUE(page.Loaded());
  EXPECT_EQ(page.Js(QStringLiteral("vbrBox.style.display + '/' + vbrLine.style.display + '/' + peak.disabled")).toString(),
            QStringLiteral("none//false"));
  page.Act(QStringLiteral("bitrate.value = '5000'; bitrate.dispatchEvent(new Event('blur'))"));
  EXPECT_EQ(Preset(page, 0, "VBR").toInt(), 1);
  EXPECT_EQ(Preset(page, 0, "PeakBps").toInt(), 7000);
}

TEST(RecordingPage, DeviceTypeAndReset) {
  CPageUnderTest page(QStringLiteral("pref2-veru.html"), Tables(kMpeg2Preset, kLastPut));
  ASSERT_TRUE(page.Loaded());
  // 標準に戻す: the preset puts its defaults back and the page shows it again.
  page.ClearRecords();
  page.Act(QStringLiteral("reset.click()"));
  EXPECT_EQ(page.Calls().at(0).toArray(), (QJsonArray{QStringLiteral("preset SAA7134 0"), QStringLiteral("Reset")}));
  EXPECT_EQ(Preset(page, 0, "Bitrate").toInt(), 14999);
  EXPECT_EQ(LastCall(page, "LastRecPref"), (QJsonArray{QStringLiteral("LastRecPref"), 0}));
  // Another device type: its preset of the same index, the titles read at load stay.
  page.ClearRecords();
  page.Act(QStringLiteral("devType.selectedIndex = 0; devType.dispatchEvent(new Event('change'))"));
  EXPECT_EQ(LastCall(page, "GetRecPref2"), (QJsonArray{QStringLiteral("GetRecPref2"), QStringLiteral("OTHER"), 0}));
  EXPECT_EQ(page.Js(QStringLiteral("format.options.length")).toInt(), 0);
  EXPECT_EQ(page.Js(QStringLiteral("Array.from(preset.options).map(function(o){return o.text;}).join(',')")).toString(),
            QString::fromUtf8("高画質,タイムシフト用,AVI"));
  EXPECT_TRUE(page.Writes().isEmpty());
  page.Act(QStringLiteral("reset.click()"));
  EXPECT_TRUE(page.Writes().isEmpty());
  EXPECT_TRUE(page.Errors().isEmpty()) << page.Errors().join('\n').toStdString();
}

}  // namespace

PAGES_TEST_MAIN()
