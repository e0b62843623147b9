#include "muxlab/system_stream_probe.h"

#include "muxlab/mpeg_syntax.h"

#include <cstdio>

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

}  // namespace

HRESULT ProbeSystemStream(const BYTE* data, ULONGLONG size, ProbeResult& r) noexcept {
  r = ProbeResult{};
  MpegBitStream s(data, size);
  HRESULT overall = S_OK;
  for (;;) {
    DWORD code = 0;
    HRESULT hr = MPEG::Guarded([&] { return s.NextStartCode(&code, nullptr, true); });
    if (FAILED(hr)) break;
    const ULONGLONG start = s.position;
    if (code < 0x1B9 || (r.version == 0 && code != 0x1BA)) {
      // Elementary-stream start codes between units, or data before the first pack.
      s.position = start + 1;
      continue;
    }
    hr = MPEG::Guarded([&] { return ReadUnit(s, code, r); });
    if (SUCCEEDED(hr)) continue;
    char what[96];
    std::snprintf(what, sizeof what, "%s 0x%03X", UnitName(code), static_cast<unsigned>(code));
    r.errors.push_back(ProbeError{start, hr, what});
    if (hr != E_BITSTREAM_BOUNDARY) hr = E_MPEG_SYNTAX;
    if (overall == S_OK || hr == E_MPEG_SYNTAX) overall = hr;
    // Go on at the next start code after the failed one.
    s.position = start + 1;
    s.bitOffset = 0;
  }
  if (r.packs == 0 && overall == S_OK) overall = E_MPEG_NOT_FOUND;
  return overall;
}

HRESULT ProbeSystemStreamFile(const std::string& path, ProbeResult& result) noexcept {
  return Guarded([&]() -> HRESULT {
    CWin32File file;
    HRESULT hr = file.OpenRead(path);
    if (FAILED(hr)) return hr;
    ULONGLONG size = 0;
    hr = file.GetSize(&size);
    if (FAILED(hr)) return hr;
    std::vector<BYTE> data;
    data.reserve(static_cast<size_t>(size));
    BYTE block[65536];
    for (;;) {
      hr = file.Read(block, sizeof block);
      if (hr == E_FILEREAD_END) break;
      if (FAILED(hr)) return hr;
      data.insert(data.end(), block, block + file.GetTransferred());
    }
    return ProbeSystemStream(data.data(), data.size(), result);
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
    default: return DescribeHResult(hr);
  }
}

}  // namespace MPEG
