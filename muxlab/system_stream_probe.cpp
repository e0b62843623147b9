#include "muxlab/system_stream_probe.h"

#include "muxlab/mpeg_syntax.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace MPEG {
namespace {

void Note(ProbeStream& st, DWORD kind, const TIME_STAMP& pts, const TIME_STAMP& dts) {
  ++st.packets;
  if (kind != 2 && kind != 3) return;
  const ULONGLONG p = TimeStampValue(pts);
  const ULONGLONG d = kind == 3 ? TimeStampValue(dts) : p;
  if (!st.firstPts) st.firstPts = p;
  st.lastPts = p;
  if (!st.firstDts) st.firstDts = d;
  st.lastDts = d;
}

const char* UnitName(DWORD code) {
  if (code == 0x1BA) return "pack header";
  if (code == 0x1BB) return "system header";
  return "packet";
}

// Reads the unit at the stream's position (a start code). Returns its result; the
// stream stands after the unit on success.
HRESULT ReadUnit(MpegBitStream& s, DWORD code, ProbeResult& r) {
  switch (code) {
    case 0x1BA: {
      // MPEG-2 packs begin with the bits 01 after the start code, MPEG-1 with 0010.
      if (FAILED(s.AvailableBytes(5))) return E_BITSTREAM_BOUNDARY;
      const int version = (s.buffer[s.position + 4] >> 6) == 1 ? 2 : 1;
      HRESULT hr;
      if (version == 2) {
        MPEG2_PACK_HEADER pack;
        hr = ReadMpeg2PackHeader(s, pack);
      } else {
        MPEG1_PACK_HEADER pack;
        hr = ReadMpeg1PackHeader(s, pack);
      }
      if (SUCCEEDED(hr)) {
        r.version = version;
        ++r.packs;
      }
      return hr;
    }
    case 0x1BB: {
      HRESULT hr;
      if (r.version == 2) {
        auto h = MakeRef<Mpeg2SystemHeader>();
        hr = ReadMpeg2SystemHeader(s, *h);
        // Bytes that header_length covers beyond the whole entries are skipped.
        if (SUCCEEDED(hr)) s.Seek(s.position + (h->record.header_length - 6u) % 3u);
      } else {
        auto h = MakeRef<Mpeg1SystemHeader>();
        hr = ReadMpeg1SystemHeader(s, *h);
        if (SUCCEEDED(hr)) s.Seek(s.position + (h->record.header_length - 6u) % 3u);
      }
      if (SUCCEEDED(hr)) ++r.systemHeaders;
      return hr;
    }
    case 0x1B9:
      s.Seek(s.position + 4);
      ++r.endCodes;
      return S_OK;
    default:
      break;
  }
  const DWORD id = code & 0xFF;
  if (r.version == 2) {
    MPEG2_PES p;
    const HRESULT hr = ReadMpeg2Pes(s, p, 0);
    if (SUCCEEDED(hr)) Note(r.streams[id], IsPesWithoutHeader(id) ? 0 : p.PTS_DTS_flags, p.PTS, p.DTS);
    return hr;
  }
  if (id == 0xBE || id == 0xBF) {
    // Padding and private stream 2 carry no packet header of their own in MPEG-1 use:
    // their bytes follow packet_length directly.
    if (FAILED(s.AvailableBytes(6))) return E_BITSTREAM_BOUNDARY;
    s.ReadBitsRaw(32);
    const DWORD length = s.ReadBitsRaw(16);
    if (FAILED(s.AvailableBytes(length))) return E_BITSTREAM_BOUNDARY;
    s.Seek(s.position + length);
    ++r.streams[id].packets;
    return S_OK;
  }
  MPEG1_PACKET p;
  const HRESULT hr = ReadMpeg1Packet(s, p, 0);
  if (SUCCEEDED(hr)) Note(r.streams[id], p.PTS.marker_bsl, p.PTS, p.DTS);
  return hr;
}

// The walk over a window of the stream at a time: units are read whole or, when the window
// ends inside one and more data follows, given again with the next window.
class CProbeWalk {
 public:
  explicit CProbeWalk(ProbeResult& r) : r_(r) { r_ = ProbeResult{}; }

  // Walks data (its first byte at stream offset base); final when no data follows. Returns
  // the bytes walked: the rest begins with a unit the window cuts (or a start code it may
  // cut) and comes again at the front of the next window.
  ULONGLONG Walk(const BYTE* data, ULONGLONG size, ULONGLONG base, bool final) {
    MpegBitStream s(data, size);
    for (;;) {
      const ULONGLONG from = s.position;
      DWORD code = 0;
      HRESULT hr = MPEG::Guarded([&] { return s.NextStartCode(&code, nullptr, true); });
      if (FAILED(hr)) return final || size < 3 ? size : std::max<ULONGLONG>(from, size - 3);
      const ULONGLONG start = s.position;
      if (code < 0x1B9 || (r_.version == 0 && code != 0x1BA)) {
        // Elementary-stream start codes between units, or data before the first pack.
        s.position = start + 1;
        continue;
      }
      hr = MPEG::Guarded([&] { return ReadUnit(s, code, r_); });
      if (SUCCEEDED(hr)) continue;
      if (hr == E_BITSTREAM_BOUNDARY && !final) return start;
      char what[96];
      std::snprintf(what, sizeof what, "%s 0x%03X", UnitName(code), static_cast<unsigned>(code));
      r_.errors.push_back(ProbeError{base + start, hr, what});
      if (hr != E_BITSTREAM_BOUNDARY) hr = E_MPEG_SYNTAX;
      if (overall_ == S_OK || hr == E_MPEG_SYNTAX) overall_ = hr;
      // Go on at the next start code after the failed one.
      s.position = start + 1;
      s.bitOffset = 0;
    }
  }

  HRESULT Result() const { return r_.packs == 0 && overall_ == S_OK ? E_MPEG_NOT_FOUND : overall_; }

 private:
  ProbeResult& r_;
  HRESULT overall_ = S_OK;
};

// The window: any unit (at most 6 + 65535 bytes) fits in it whole.
constexpr size_t kProbeWindow = 1 << 20;

}  // namespace

HRESULT ProbeSystemStream(const BYTE* data, ULONGLONG size, ProbeResult& r) noexcept {
  CProbeWalk walk(r);
  walk.Walk(data, size, 0, true);
  return walk.Result();
}

HRESULT ProbeSystemStreamFile(const std::string& path, ProbeResult& result) noexcept {
  return Guarded([&]() -> HRESULT {
    CWin32File file;
    HRESULT hr = file.OpenRead(path);
    if (FAILED(hr)) return hr;
    CProbeWalk walk(result);
    std::vector<BYTE> window(kProbeWindow);
    size_t filled = 0;
    ULONGLONG base = 0;
    bool end = false;
    while (!end) {
      while (filled < window.size()) {
        hr = file.Read(window.data() + filled, static_cast<DWORD>(std::min<size_t>(window.size() - filled, 65536)));
        if (hr == E_FILEREAD_END) {
          end = true;
          break;
        }
        if (FAILED(hr)) return hr;
        filled += file.GetTransferred();
      }
      ULONGLONG walked = walk.Walk(window.data(), filled, base, end);
      // A window that is full and walks nothing cannot hold its first unit: walk it as the end.
      if (!end && walked == 0 && filled == window.size()) walked = walk.Walk(window.data(), filled, base, true);
      std::memmove(window.data(), window.data() + walked, filled - static_cast<size_t>(walked));
      filled -= static_cast<size_t>(walked);
      base += walked;
    }
    return walk.Result();
  });
}

std::string ProbeReport(const ProbeResult& r) {
  std::string out;
  char line[256];
  auto ts = [](const std::optional<ULONGLONG>& v) { return v ? std::to_string(*v) : std::string("-"); };
  std::snprintf(line, sizeof line, "format=%s\npacks=%u\nsystem_headers=%u\n",
                r.version == 2 ? "mpeg2-ps" : r.version == 1 ? "mpeg1-system" : "unknown", unsigned(r.packs),
                unsigned(r.systemHeaders));
  out += line;
  for (const auto& [id, st] : r.streams) {
    std::snprintf(line, sizeof line, "stream=0x%02X packets=%u first_pts=%s last_pts=%s first_dts=%s last_dts=%s\n",
                  unsigned(id), unsigned(st.packets), ts(st.firstPts).c_str(), ts(st.lastPts).c_str(),
                  ts(st.firstDts).c_str(), ts(st.lastDts).c_str());
    out += line;
  }
  for (const ProbeError& e : r.errors) {
    std::snprintf(line, sizeof line, "error offset=%llu hr=0x%08X %s: %s\n", static_cast<unsigned long long>(e.offset),
                  static_cast<unsigned>(e.hr), e.what.c_str(), DescribeProbeResult(e.hr).c_str());
    out += line;
  }
  return out;
}

std::string DescribeProbeResult(HRESULT hr) {
  switch (hr) {
    case S_OK: return "ok";
    case E_MPEG_SYNTAX: return "syntax error";
    case E_BITSTREAM_BOUNDARY: return "data ends inside the unit";
    case E_MPEG_NOT_FOUND: return "no pack header found";
    case E_OUTOFMEMORY: return "out of memory";
    default: break;
  }
  // What the file layer reports, in words.
  if (HRESULT_FACILITY(hr) == FACILITY_WIN32) {
    switch (HRESULT_CODE(hr)) {
      case ERROR_FILE_NOT_FOUND: return "no such file";
      case ERROR_PATH_NOT_FOUND: return "no such folder";
      case ERROR_ACCESS_DENIED: return "permission denied";
      case ERROR_INVALID_FUNCTION: return "not a regular file that can be read";
      case ERROR_READ_FAULT: return "read error";
      default: break;
    }
  }
  switch (hr) {
    default: return DescribeHResult(hr);
  }
}

}  // namespace MPEG
