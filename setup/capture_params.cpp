#include "setup/capture_params.h"

#include "interface/pelsetup2_lib.h"
#include "platform/com/class_table.h"
#include "platform/win/ascii.h"
#include "platform/win/codepage.h"
#include "platform/win/paths.h"
#include "platform/win/product_registry.h"
#include "platform/win/trace.h"
#include "setup/pelsetup_run.h"

#include <QByteArray>
#include <QXmlStreamReader>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>

PEL_TRACE_CHANNEL(pelsetup);

namespace pelsetup {
namespace {

// A capture-parameter file is a few kilobytes; anything far beyond is not one.
constexpr std::uintmax_t kMaxCapSetFileBytes = 4u << 20;

std::optional<int>& MeasuredClass() {
  static std::optional<int> number;
  return number;
}

// Where the XML declaration's encoding name lies (start and length); false when the text
// has no declaration naming one.
bool FindDeclaredEncoding(const std::string& bytes, size_t& start, size_t& length) {
  if (bytes.compare(0, 5, "<?xml") != 0) return false;
  const size_t end = bytes.find("?>");
  const size_t at = bytes.find("encoding");
  if (end == std::string::npos || at == std::string::npos || at > end) return false;
  const size_t q = bytes.find_first_of("\"'", at);
  if (q == std::string::npos || q > end) return false;
  const size_t close = bytes.find(bytes[q], q + 1);
  if (close == std::string::npos || close > end) return false;
  start = q + 1;
  length = close - q - 1;
  return true;
}

// The file's bytes as UTF-8 for the reader: files written in the Japanese code page are
// converted here, so the parse does not depend on the converters the toolkit carries.
HRESULT ReadXmlBytes(const std::string& file, std::string& bytes) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(pel::ToNativePath(file), ec);
  if (ec) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  if (size > kMaxCapSetFileBytes) return E_FAIL;
  std::ifstream in(pel::ToNativePath(file), std::ios::binary);
  if (!in) return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return S_OK;
}

HRESULT ToUtf8Xml(std::string& bytes) {
  size_t start = 0, length = 0;
  if (!FindDeclaredEncoding(bytes, start, length)) return S_OK;
  const std::string encoding = pel::AsciiLower(bytes.substr(start, length));
  if (encoding != "shift_jis" && encoding != "shift-jis" && encoding != "cp932" && encoding != "windows-31j" &&
      encoding != "x-sjis")
    return S_OK;
  std::string utf8;
  if (!pel::Cp932ToUtf8(bytes, utf8) || !FindDeclaredEncoding(utf8, start, length)) return E_FAIL;
  utf8.replace(start, length, "UTF-8");
  bytes = std::move(utf8);
  return S_OK;
}

std::string Attr(const QXmlStreamAttributes& a, const char* name) {
  return a.value(QLatin1String(name)).toString().toStdString();
}

// Skips the rest of the element the reader stands in.
void SkipElement(QXmlStreamReader& r) { r.skipCurrentElement(); }

// A preset key name from a file becomes one registry key below the base: one plain name.
bool PlainKeyName(const std::string& name) {
  return !name.empty() && name.find('\\') == std::string::npos && name.find('/') == std::string::npos;
}

// The reader stands in a section element; appends its "Pref" groups.
bool ReadGroups(QXmlStreamReader& r, std::vector<CapSetGroup>& groups) {
  while (r.readNextStartElement()) {
    if (r.name() != QLatin1String("Pref")) {  // not a registry value: an XML element
      SkipElement(r);
      continue;
    }
    CapSetGroup group;
    group.keyName = Attr(r.attributes(), "keyname");
    if (!PlainKeyName(group.keyName)) {
      PEL_TRACE(pelsetup, "capture parameters: preset key \"%s\" refused", group.keyName.c_str());
      return false;
    }
    while (r.readNextStartElement()) {
      if (r.name() != QLatin1String("Param")) {
        SkipElement(r);
        continue;
      }
      const QXmlStreamAttributes a = r.attributes();
      if (a.isEmpty()) return false;
      CapSetParam p;
      p.type = Attr(a, "regtype");
      p.name = Attr(a, "name");
      p.value = Attr(a, "value");
      p.defaultCopy = !(a.hasAttribute(QLatin1String("setdef")) && pel::AsciiEqualNoCase(Attr(a, "setdef"), "FALSE"));
      group.params.push_back(std::move(p));
      SkipElement(r);
    }
    groups.push_back(std::move(group));
  }
  return !r.hasError();
}

HRESULT WriteGroups(const std::string& base, const std::vector<CapSetGroup>& groups, bool classRule) {
  for (const CapSetGroup& g : groups) {
    CSetupRegKey key;
    key.Create(HKEY_LOCAL_MACHINE, base + g.keyName + "\\", KEY_ALL_ACCESS);
    for (const CapSetParam& p : g.params) {
      const std::string copy = DefaultCopyName(p.name);
      LSTATUS e;
      if (classRule) {
        key.SetTyped(copy.c_str(), p.value, p.type);
        e = key.SetTyped(p.name.c_str(), p.value, p.type);
      } else {
        if (p.defaultCopy) key.SetTyped(copy.c_str(), p.value, p.type);
        e = key.SetTyped(p.name.c_str(), p.value, p.type);
      }
      if (e != ERROR_SUCCESS) {
        PEL_TRACE(pelsetup, "capture parameters: %s%s\\%s not written (%ld)", base.c_str(), g.keyName.c_str(),
                  p.name.c_str(), static_cast<long>(e));
        return E_FAIL;
      }
    }
  }
  return S_OK;
}

}  // namespace

DWORD ReadCaptureType() {
  CSetupRegKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, kPelsetupKey, KEY_READ) != ERROR_SUCCESS) return 0;
  return key.QueryDWORDOr(kCaptureTypeValue, 0);
}

std::string CapturePresetBase(std::string_view deviceType) {
  return pel::reg::Subkey(pel::reg::kSettingKey, std::string(deviceType) + "\\Capture\\");
}
std::string LivePresetBase(std::string_view deviceType) { return pel::reg::Subkey(pel::reg::kSettingKey, std::string(deviceType) + "\\Live\\");
}

std::string CapturePresetKey(std::string_view deviceType, int preset) {
  char n[16];
  std::snprintf(n, sizeof n, "%02d\\", preset);
  return CapturePresetBase(deviceType) + n;
}
std::string LivePresetKey(std::string_view deviceType, int preset) {
  char n[16];
  std::snprintf(n, sizeof n, "%02d\\", preset);
  return LivePresetBase(deviceType) + n;
}

std::string DefaultCopyName(std::string_view name) { return "_DEF_" + std::string(name); }

std::string CapSetCommonFile() { return JoinInstallPath(GetInstallPathValue(), "helper\\capset_Common.xml"); }
std::string CapSetDvdFile() { return JoinInstallPath(GetInstallPathValue(), "helper\\capset_DVD.xml"); }

HRESULT LoadCapSetFile(const std::string& file, CapSetDocument& doc) {
  std::string bytes;
  if (const HRESULT hr = ReadXmlBytes(file, bytes); FAILED(hr)) return hr;
  const HRESULT hr = ParseCapSetText(std::move(bytes), doc);
  if (FAILED(hr)) PEL_TRACE(pelsetup, "capture parameters: %s refused", file.c_str());
  return hr;
}

HRESULT ParseCapSetText(std::string bytes, CapSetDocument& doc) {
  if (bytes.size() > kMaxCapSetFileBytes || FAILED(ToUtf8Xml(bytes))) return E_FAIL;
  QXmlStreamReader r(QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())));
  if (!r.readNextStartElement()) return E_FAIL;
  CapSetDocument parsed;
  parsed.deviceName = Attr(r.attributes(), "devicename");
  while (r.readNextStartElement()) {
    const auto name = r.name();
    if (name == QLatin1String("InitialParameters")) {
      if (!ReadGroups(r, parsed.initial)) return E_FAIL;
    } else if (name == QLatin1String("LiveServerParameters")) {
      if (!ReadGroups(r, parsed.live)) return E_FAIL;
    } else if (name == QLatin1String("AdaptedCpuParameters")) {
      CapSetSection section;
      section.classNumber = static_cast<int>(std::strtol(Attr(r.attributes(), "cpu_no").c_str(), nullptr, 10));
      if (!ReadGroups(r, section.groups)) return E_FAIL;
      parsed.sections.push_back(std::move(section));
    } else {
      SkipElement(r);
    }
  }
  // The rest of the document must be well-formed too.
  while (!r.atEnd()) r.readNext();
  if (r.hasError()) {
    PEL_TRACE(pelsetup, "capture parameters: %s (line %lld)", r.errorString().toUtf8().constData(),
              static_cast<long long>(r.lineNumber()));
    return E_FAIL;
  }
  doc = std::move(parsed);
  return S_OK;
}

HRESULT ApplyCapSetFile(const std::string& file, std::string_view deviceType, int capSetNumber,
                        bool initialAndLive) {
  CapSetDocument doc;
  if (const HRESULT hr = LoadCapSetFile(file, doc); FAILED(hr)) return hr;
  const std::string capture = CapturePresetBase(deviceType), live = LivePresetBase(deviceType);
  if (initialAndLive) {
    if (FAILED(WriteGroups(capture, doc.initial, false))) return E_FAIL;
    if (FAILED(WriteGroups(live, doc.live, false))) return E_FAIL;
  }
  for (const CapSetSection& s : doc.sections) {
    if (s.classNumber != capSetNumber) continue;
    return WriteGroups(capture, s.groups, true);
  }
  return S_OK;
}

bool PresetDefaultsIncomplete(std::string_view deviceType) {
  for (int i = 0; i < 8; ++i) {
    CSetupRegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, CapturePresetKey(deviceType, i), KEY_READ) != ERROR_SUCCESS) return true;
    if (!key.ValueExists("_DEF_Title")) return true;
  }
  return false;
}

int GetCapSetNumberOnce() {
  auto& measured = MeasuredClass();
  if (measured) return *measured;
  int number = 1;
  CComPtr<IPelsetup2Factory> factory;
  CComPtr<IGetCapSetNumber> getter;
  if (SUCCEEDED(CoCreateInstance(CLSID_CPelsetup2Factory, nullptr, CLSCTX_ALL, IPelsetup2Factory::kIid,
                                 reinterpret_cast<void**>(&factory))) &&
      factory && SUCCEEDED(factory->CreateGetCapSetNumber(&getter)) && getter) {
    INT value = 0;
    // A measuring object that fails leaves the class at 1.
    if (SUCCEEDED(getter->GetCapSetNumber(&value))) {
      number = value;
      WriteSetupLog("CPU計測の結果、CAPSET番号は %d になりました。", number);
    } else {
      PEL_TRACE(pelsetup, "processor class not measured; class 1");
    }
  } else {
    PEL_TRACE(pelsetup, "no TV engine factory or measuring object; processor class 1");
  }
  measured = number;
  return number;
}

void ForgetCapSetNumber() { MeasuredClass().reset(); }

HRESULT MeasureCPUAndSetCapSetParams(int captureType, const std::string& dvdFile,
                                     const std::vector<CapSetTarget>& tuners) {
  DWORD effective = 0;
  if (captureType != 0) {
    CSetupRegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, kPelsetupKey, KEY_WRITE) == ERROR_SUCCESS)
      key.SetDWORD(kCaptureTypeValue, static_cast<DWORD>(captureType));
    effective = static_cast<DWORD>(captureType);
  } else {
    effective = ReadCaptureType();
  }
  if (effective == 0) effective = kCaptureTypeByCpu;

  ApplyCapSetFile(CapSetCommonFile(), "Common", 0, true);

  std::set<std::string> handled;
  for (const CapSetTarget& t : tuners) {
    if (!handled.insert(t.deviceType).second) {
      WriteSetupLog("MeasureCPUAndSetCapSetParams: 重複しているので除外 %s", t.deviceType.c_str());
      continue;
    }
    if (captureType == 0 && !PresetDefaultsIncomplete(t.deviceType)) continue;
    const int number = GetCapSetNumberOnce();
    WriteSetupLog("キャプチャパラメータをセット! CapSetXML:%s, sDeviceName:%s, capset_num=%d", t.capSetFile.c_str(),
                  t.deviceType.c_str(), number);
    const HRESULT hr = ApplyCapSetFile(t.capSetFile, t.deviceType, number, true);
    if (FAILED(hr)) return hr;
    if (effective == kCaptureTypeDvd) ApplyCapSetFile(dvdFile, t.deviceType, 0, false);
  }
  return S_OK;
}

}  // namespace pelsetup
