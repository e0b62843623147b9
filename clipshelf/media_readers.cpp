// The import's media readers: our own MPEG system/video/audio header parse, and the AVI
// and Windows Media values from the media-information reader.
#include "clipshelf/media_readers.h"

#include "platform/media/demuxer.h"
#include "platform/win/ascii.h"
#include "platform/win/trace.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

PEL_TRACE_CHANNEL(clipshelf);

namespace clipshelf {

// ---- CBlockFile ----------------------------------------------------------------------

CBlockFile::~CBlockFile() = default;

bool CBlockFile::Open(const std::string& path) {
  fd_.Reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  inMemory_ = false;
  for (Block& b : blocks_) b.start = -1;
  bytesRead_ = 0;
  if (fd_.Get() < 0) return false;
  const off_t end = ::lseek(fd_.Get(), 0, SEEK_END);
  if (end < 0) return false;
  size_ = end;
  return true;
}

void CBlockFile::OpenMemory(std::vector<uint8_t> bytes) {
  fd_.Reset();
  memory_ = std::move(bytes);
  size_ = static_cast<int64_t>(memory_.size());
  inMemory_ = true;
  for (Block& b : blocks_) b.start = -1;
}

const std::vector<uint8_t>* CBlockFile::Load(int64_t blockStart) {
  if (inMemory_) return nullptr;
  for (int i = 0; i < 2; ++i)
    if (blocks_[i].start == blockStart) {
      recent_ = i;
      return &blocks_[i].bytes;
    }
  Block& block = blocks_[1 - recent_];
  block.start = -1;
  block.bytes.resize(static_cast<size_t>(kBlock));
  size_t got = 0;
  while (got < block.bytes.size()) {
    const ssize_t r = ::pread(fd_.Get(), block.bytes.data() + got, block.bytes.size() - got,
                              blockStart + static_cast<int64_t>(got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return nullptr;
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  block.bytes.resize(got);
  block.start = blockStart;
  recent_ = 1 - recent_;
  bytesRead_ += static_cast<int64_t>(got);
  return &block.bytes;
}

size_t CBlockFile::Read(int64_t pos, uint8_t* out, size_t n) {
  if (pos < 0 || pos >= size_) return 0;
  n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), size_ - pos));
  if (inMemory_) {
    std::memcpy(out, memory_.data() + pos, n);
    return n;
  }
  size_t done = 0;
  while (done < n) {
    const int64_t p = pos + static_cast<int64_t>(done);
    const int64_t start = p - p % kBlock;
    const std::vector<uint8_t>* block = Load(start);
    if (!block) break;
    const size_t off = static_cast<size_t>(p - start);
    if (off >= block->size()) break;
    const size_t take = std::min(n - done, block->size() - off);
    std::memcpy(out + done, block->data() + off, take);
    done += take;
  }
  return done;
}

int CBlockFile::At(int64_t pos) {
  uint8_t b = 0;
  return Read(pos, &b, 1) == 1 ? b : -1;
}

const uint8_t* CBlockFile::Span(int64_t pos, size_t* avail) {
  *avail = 0;
  if (pos < 0 || pos >= size_) return nullptr;
  if (inMemory_) {
    *avail = static_cast<size_t>(size_ - pos);
    return memory_.data() + pos;
  }
  const int64_t start = pos - pos % kBlock;
  const std::vector<uint8_t>* block = Load(start);
  if (!block) return nullptr;
  const size_t off = static_cast<size_t>(pos - start);
  if (off >= block->size()) return nullptr;
  *avail = block->size() - off;
  return block->data() + off;
}

int64_t CBlockFile::NextStartCode(int64_t pos) {
  if (pos < 0) pos = 0;
  const int64_t first = pos;
  // The last two bytes of the span before, for a prefix across the boundary.
  int carry0 = -1, carry1 = -1;
  while (pos + 3 <= size_ || (carry1 >= 0 && pos < size_)) {
    size_t avail = 0;
    const uint8_t* p = Span(pos, &avail);
    if (!p || avail == 0) return -1;
    if (carry0 == 0 && carry1 == 0 && p[0] == 1 && pos - 2 >= first) return pos - 2;
    if (carry1 == 0 && p[0] == 0 && avail >= 2 && p[1] == 1 && pos - 1 >= first) return pos - 1;
    for (size_t i = 0; i + 2 < avail;) {
      const uint8_t c = p[i + 2];
      if (c > 1) {
        i += 3;  // none of the three can begin a prefix
      } else if (c == 1) {
        if (p[i] == 0 && p[i + 1] == 0) return pos + static_cast<int64_t>(i);
        i += 3;
      } else {
        ++i;
      }
    }
    carry0 = avail >= 2 ? p[avail - 2] : carry1;
    carry1 = p[avail - 1];
    pos += static_cast<int64_t>(avail);
  }
  return -1;
}

int64_t CBlockFile::PrevStartCode(int64_t pos) {
  pos = std::min(pos, size_ - 3);
  while (pos >= 0) {
    const int64_t start = inMemory_ ? 0 : pos - pos % kBlock;
    size_t avail = 0;
    const uint8_t* p = Span(start, &avail);
    if (!p) return -1;
    // The last prefix inside the block; one at its last two bytes reaches into the next.
    const int64_t inside = std::min<int64_t>(pos, start + static_cast<int64_t>(avail) - 3);
    for (int64_t q = pos; q > inside; --q) {
      uint8_t b[3];
      if (Read(q, b, 3) == 3 && b[0] == 0 && b[1] == 0 && b[2] == 1) return q;
    }
    p = Span(start, &avail);  // Read may have loaded the next block
    if (!p) return -1;
    for (int64_t i = inside - start; i >= 0; --i) {
      const auto k = static_cast<size_t>(i);
      if (p[k + 2] == 1 && p[k + 1] == 0 && p[k] == 0) return start + i;
    }
    pos = start - 1;
  }
  return -1;
}

// ---- CBits ---------------------------------------------------------------------------

uint32_t CBits::Get(int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) {
    const size_t byte = bit_ / 8;
    uint32_t b = 0;
    if (byte < size_) {
      b = (data_[byte] >> (7 - bit_ % 8)) & 1u;
    } else {
      overrun_ = true;
    }
    v = (v << 1) | b;
    ++bit_;
  }
  return v;
}

// ---- MPEG tables ---------------------------------------------------------------------

double MpegFrameRateOfCode(int code) {
  static const double rates[] = {0, 24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60};
  return code >= 0 && code <= 8 ? rates[code] : 0;
}

namespace {

const int kBitrates[2][3][16] = {
    // MPEG-1 layers I, II, III
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
    // MPEG-2 (and 2.5) lower sampling frequencies
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}},
};
const int kSampleRates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};

constexpr int64_t kPtsClock = 90000;

int64_t PtsOf(const uint8_t* b) {
  return (static_cast<int64_t>((b[0] >> 1) & 7) << 30) | (static_cast<int64_t>(b[1]) << 22) |
         (static_cast<int64_t>(b[2] >> 1) << 15) | (static_cast<int64_t>(b[3]) << 7) | (b[4] >> 1);
}

bool NoHeaderFields(int id) {
  return id == 0xBC || id == 0xBF || id == 0xF0 || id == 0xF1 || id == 0xF2 || id == 0xF8 || id == 0xFF;
}

}  // namespace

// ---- MpegFileInfo --------------------------------------------------------------------

void MpegFileInfo::Reset() {
  type_ = MPEG_UNKNOWN;
  version_ = 1;
  hasAudio_ = hasVideo_ = severalStreams_ = hasId3v2_ = false;
  size_ = 0;
  audioOffset_ = -1;
  audio_.reset();
  sequence_.reset();
  program_.reset();
}

bool MpegFileInfo::Open(const std::string& path) {
  Reset();
  if (!file_.Open(path)) {
    PEL_TRACE(clipshelf, "MPEG reader cannot open %s", path.c_str());
    return false;
  }
  return Parse();
}

bool MpegFileInfo::OpenMemory(std::vector<uint8_t> bytes) {
  Reset();
  file_.OpenMemory(std::move(bytes));
  return Parse();
}

bool MpegFileInfo::Parse() {
  size_ = file_.Size();
  if (size_ < 0) return false;
  if (size_ == 0) return true;  // nothing recognised
  int64_t stop = -1;
  if (ParseProgramStream(&stop)) {
    type_ = MPEG_PROGRAM;
    return true;
  }
  program_.reset();
  hasAudio_ = hasVideo_ = false;
  audio_.reset();
  sequence_.reset();
  if (stop < 0) stop = file_.NextStartCode(0);
  if (stop >= 0 && ParseVideoEs(stop)) {
    type_ = MPEG_VIDEO_ES;
    severalStreams_ = false;
    return true;
  }
  sequence_.reset();
  hasVideo_ = false;
  if (ParseAudioFrame(0) || ParseId3v2() || IsRiffAudio()) {
    type_ = MPEG_AUDIO;
    severalStreams_ = false;
    return true;
  }
  PEL_TRACE(clipshelf, "MPEG reader recognises nothing in %lld bytes", static_cast<long long>(size_));
  return false;
}

bool MpegFileInfo::ParsePackHeader(int64_t* pos) {
  uint8_t b[14] = {};
  const size_t got = file_.Read(*pos + 4, b, sizeof b);
  if (got < 8) return false;
  CBits bits(b, got);
  if ((b[0] & 0xC0) == 0x40) {
    if (got < 10) return false;
    version_ = 2;
    bits.Skip(2);
    int64_t scr = static_cast<int64_t>(bits.Get(3)) << 30;
    bits.Skip(1);
    scr |= static_cast<int64_t>(bits.Get(15)) << 15;
    bits.Skip(1);
    scr |= bits.Get(15);
    bits.Skip(1);
    const uint32_t ext = bits.Get(9);
    bits.Skip(1);
    const uint32_t mux = bits.Get(22);
    bits.Skip(2 + 5);
    const uint32_t stuffing = bits.Get(3);
    program_->lastScr = static_cast<double>(scr * 300 + ext) / 27000000.0;
    program_->muxRate = static_cast<int64_t>(mux) * 50;
    *pos += 4 + 10 + stuffing;
  } else if ((b[0] & 0xF0) == 0x20) {
    version_ = 1;
    bits.Skip(4);
    int64_t scr = static_cast<int64_t>(bits.Get(3)) << 30;
    bits.Skip(1);
    scr |= static_cast<int64_t>(bits.Get(15)) << 15;
    bits.Skip(1);
    scr |= bits.Get(15);
    bits.Skip(2);
    const uint32_t mux = bits.Get(22);
    program_->lastScr = static_cast<double>(scr) / kPtsClock;
    program_->muxRate = static_cast<int64_t>(mux) * 50;
    *pos += 4 + 8;
  } else {
    return false;
  }
  return *pos <= size_;
}

bool MpegFileInfo::ParseSystemHeader(int64_t* pos) {
  uint8_t lb[2];
  if (file_.Read(*pos + 4, lb, 2) != 2) return false;
  const int len = (lb[0] << 8) | lb[1];
  if (len % 3 != 0 || len < 6) return false;
  std::vector<uint8_t> body(static_cast<size_t>(len));
  if (file_.Read(*pos + 6, body.data(), body.size()) != body.size()) return false;
  int audio = 0, video = 0;
  for (size_t i = 6; i + 3 <= body.size(); i += 3) {
    const int id = body[i];
    if ((id & 0xE0) == 0xC0) ++audio;
    if ((id & 0xF0) == 0xE0) ++video;
  }
  if (audio > 0) hasAudio_ = true;
  if (video > 0) hasVideo_ = true;
  if (audio > 1 || video > 1) severalStreams_ = true;
  if (audio) program_->audioStreams = audio;
  if (video) program_->videoStreams = video;
  *pos += 6 + len;
  return true;
}

bool MpegFileInfo::ParsePesHeader(int64_t pos, int64_t* pts, int64_t* payload, int64_t* packetEnd) {
  *pts = -1;
  uint8_t h[6 + 3 + 255] = {};
  const size_t got = file_.Read(pos, h, sizeof h);
  if (got < 6) return false;
  const int id = h[3];
  const int len = (h[4] << 8) | h[5];
  *packetEnd = len == 0 ? size_ : std::min<int64_t>(size_, pos + 6 + len);
  if (NoHeaderFields(id) || id == 0xBE) {
    *payload = pos + 6;
    return true;
  }
  if (got >= 9 && (h[6] & 0xC0) == 0x80) {
    const int flags = h[7];
    const int hdrLen = h[8];
    if (9 + static_cast<size_t>(hdrLen) > got) return false;
    if ((flags & 0x80) && hdrLen >= 5) *pts = PtsOf(h + 9);
    *payload = pos + 9 + hdrLen;
  } else {
    size_t i = 6;
    int stuffing = 0;
    while (i < got && h[i] == 0xFF && stuffing < 16) {
      ++i;
      ++stuffing;
    }
    if (i < got && (h[i] & 0xC0) == 0x40) i += 2;
    if (i >= got) return false;
    if ((h[i] & 0xF0) == 0x20) {
      if (i + 5 > got) return false;
      *pts = PtsOf(h + i);
      i += 5;
    } else if ((h[i] & 0xF0) == 0x30) {
      if (i + 10 > got) return false;
      *pts = PtsOf(h + i);
      i += 10;
    } else if (h[i] == 0x0F) {
      i += 1;
    } else {
      return false;
    }
    *payload = pos + static_cast<int64_t>(i);
  }
  return *payload <= size_;
}

bool MpegFileInfo::ParseSequenceHeader(int64_t pos, MpegSequence* seq) {
  uint8_t h[4 + 8 + 128] = {};
  const size_t got = file_.Read(pos, h, sizeof h);
  if (got < 12 || h[0] != 0 || h[1] != 0 || h[2] != 1 || h[3] != 0xB3) return false;
  CBits bits(h + 4, got - 4);
  seq->width = static_cast<int>(bits.Get(12));
  seq->height = static_cast<int>(bits.Get(12));
  seq->aspect = static_cast<int>(bits.Get(4));
  if (seq->aspect == 0) {
    seq->aspect = 1;
    return false;
  }
  seq->frameRateCode = static_cast<int>(bits.Get(4));
  if (seq->frameRateCode > 8) return false;
  seq->frameRate = MpegFrameRateOfCode(seq->frameRateCode);
  seq->bitRateValue = bits.Get(18);
  bits.Skip(1);
  seq->vbvBufferSize = bits.Get(10);
  seq->constrained = bits.Get(1) != 0;
  if (bits.Get(1)) bits.Skip(64 * 8);
  if (bits.Get(1)) bits.Skip(64 * 8);
  if (bits.Overrun()) return false;
  int64_t next = pos + 4 + static_cast<int64_t>(bits.BytePos());
  // User data and extensions follow until another start code; at most a few of them.
  for (int n = 0; n < 16; ++n) {
    next = file_.NextStartCode(next);
    if (next < 0) break;
    const int code = file_.At(next + 3);
    if (code == 0xB2) {
      next += 4;
      continue;
    }
    if (code != 0xB5) break;
    uint8_t e[10] = {};
    const size_t eg = file_.Read(next + 4, e, sizeof e);
    CBits eb(e, eg);
    const uint32_t extId = eb.Get(4);
    if (extId == 1 && eg >= 6) {
      seq->hasExtension = true;
      seq->profileLevel = static_cast<int>(eb.Get(8));
      seq->progressive = eb.Get(1) != 0;
      seq->chromaFormat = static_cast<int>(eb.Get(2));
      seq->width |= static_cast<int>(eb.Get(2)) << 12;
      seq->height |= static_cast<int>(eb.Get(2)) << 12;
      seq->bitRateValue |= eb.Get(12) << 18;
      eb.Skip(1);
      seq->vbvBufferSize |= eb.Get(8) << 10;
      seq->lowDelay = eb.Get(1) != 0;
      seq->frameRateN = static_cast<int>(eb.Get(2));
      seq->frameRateD = static_cast<int>(eb.Get(5));
      seq->frameRate = seq->frameRate * (seq->frameRateN + 1) / (seq->frameRateD + 1);
    }
    next += 4;
  }
  seq->mbWidth = (seq->width + 15) / 16 * 16;
  const int rowUnit = seq->hasExtension && !seq->progressive ? 32 : 16;
  seq->mbHeight = (seq->height + rowUnit - 1) / rowUnit * rowUnit;
  return true;
}

bool MpegFileInfo::ParseProgramStream(int64_t* stopAt) {
  program_ = std::make_unique<MpegProgramStream>();
  int64_t pos = file_.NextStartCode(0);
  *stopAt = pos;
  if (pos < 0 || file_.At(pos + 3) != 0xBA) return false;
  // Header scan up to the first audio or video packet.
  while (pos >= 0) {
    const int code = file_.At(pos + 3);
    if (code < 0) return false;
    if ((code >= 0xC0 && code <= 0xEF)) break;
    if (code == 0xBE) {
      uint8_t lb[2];
      if (file_.Read(pos + 4, lb, 2) != 2) return false;
      pos += 6 + ((lb[0] << 8) | lb[1]);
    } else if (code == 0xBA) {
      if (!ParsePackHeader(&pos)) return false;
    } else if (code == 0xBB) {
      if (!ParseSystemHeader(&pos)) return false;
    } else {
      pos += 4;
    }
    pos = file_.NextStartCode(pos);
  }
  if (program_->audioStreams == 0 && program_->videoStreams == 0 && !hasAudio_ && !hasVideo_) return false;
  if (pos < 0) return false;
  *stopAt = pos;
  // Stream scan until both an audio header and a video sequence are known, or the one the
  // system header announces. It steps from packet to packet (the payloads hold start codes
  // of their own) and gives up on a missing stream some way after the first one found.
  constexpr int64_t kScanAfterFirst = int64_t{64} << 20;
  bool foundAudio = false, foundVideo = false;
  int videoId = 0xE0;
  int64_t firstFound = -1;
  const auto known = [&] {
    return (foundAudio || program_->audioStreams == 0) && (foundVideo || program_->videoStreams == 0);
  };
  while (pos >= 0 && !known()) {
    if (firstFound >= 0 && pos - firstFound > kScanAfterFirst) break;
    const int code = file_.At(pos + 3);
    if (code < 0) break;
    int64_t next = pos + 4;
    if (code >= 0xE0 && code <= 0xEF) {
      int64_t pts = -1, payload = 0, end = 0;
      if (ParsePesHeader(pos, &pts, &payload, &end)) {
        if (end < size_) next = std::max(next, end);
        if (!foundVideo) {
          auto seq = std::make_unique<MpegSequence>();
          if (ParseSequenceHeader(payload, seq.get())) {
            sequence_ = std::move(seq);
            foundVideo = hasVideo_ = true;
            program_->startTime = pts >= 0 ? static_cast<double>(pts) / kPtsClock : 0;
            videoId = code;
            if (firstFound < 0) firstFound = pos;
          }
        }
      }
    } else if (code >= 0xC0 && code <= 0xDF) {
      int64_t pts = -1, payload = 0, end = 0;
      if (ParsePesHeader(pos, &pts, &payload, &end)) {
        if (end < size_) next = std::max(next, end);
        if (!foundAudio && ParseAudioFrame(payload)) {
          foundAudio = true;
          if (firstFound < 0) firstFound = pos;
        }
      }
    } else if (code == 0xBB) {
      int64_t p = pos;
      if (ParseSystemHeader(&p)) next = p;
    } else if (code >= 0xBC) {
      // Other packets (padding, private streams) by their length.
      uint8_t lb[2];
      if (file_.Read(pos + 4, lb, 2) == 2) next = std::max(next, pos + 6 + ((lb[0] << 8) | lb[1]));
    }
    pos = file_.NextStartCode(next);
  }
  if (!foundVideo) program_->startTime = 0;
  // End time: the largest of the last six video timestamps, walking back from the end.
  int64_t largest = -1;
  int counted = 0;
  int64_t back = file_.PrevStartCode(size_ - 1);
  while (back >= 0 && counted < 6 && foundVideo) {
    if (file_.At(back + 3) == videoId) {
      int64_t pts = -1, payload = 0, end = 0;
      if (ParsePesHeader(back, &pts, &payload, &end) && pts >= 0) {
        largest = std::max(largest, pts);
        ++counted;
      }
    }
    back = back > 0 ? file_.PrevStartCode(back - 1) : -1;
  }
  const double endTime = largest >= 0 ? static_cast<double>(largest) / kPtsClock : 0;
  program_->duration = std::max(0.0, endTime - program_->startTime);
  // The audio reader's duration from the file size means nothing inside a program stream.
  if (audio_) audio_->duration = 0;
  hasAudio_ = foundAudio;
  return true;
}

bool MpegFileInfo::ParseVideoEs(int64_t pos) {
  if (file_.At(pos + 3) != 0xB3) return false;
  auto seq = std::make_unique<MpegSequence>();
  if (!ParseSequenceHeader(pos, seq.get())) return false;
  // The pictures give the length; a stream without any (a header alone) falls back on
  // its bit rate, when it states one.
  seq->duration = EsDurationFromPictures(pos, *seq);
  const double rate = seq->bitRateValue == kVariableBitRate ? 0 : static_cast<double>(seq->bitRateValue) * 400.0;
  if (!(seq->duration > 0)) seq->duration = rate > 0 ? static_cast<double>(size_) * 8.0 / rate : 0;
  // No pack header tells the version: the sequence extension marks MPEG-2 video.
  version_ = seq->hasExtension ? 2 : 1;
  sequence_ = std::move(seq);
  hasVideo_ = true;
  return true;
}

namespace {

// The picture number a group-of-pictures time code stands for (25 bits after the start
// code: drop-frame flag, hours, minutes, marker, seconds, pictures).
int64_t TimeCodePictures(const uint8_t* b, int nominalRate) {
  const uint32_t v = (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
                     (static_cast<uint32_t>(b[2]) << 8) | b[3];
  const bool drop = (v >> 31) & 1;
  const int64_t hours = (v >> 26) & 0x1F, minutes = (v >> 20) & 0x3F, seconds = (v >> 13) & 0x3F,
                pictures = (v >> 7) & 0x3F;
  const int64_t totalMinutes = hours * 60 + minutes;
  int64_t n = (totalMinutes * 60 + seconds) * nominalRate + pictures;
  // Drop-frame time codes skip two numbers (four at 60) each minute but every tenth.
  if (drop && nominalRate % 30 == 0) n -= (nominalRate / 15) * (totalMinutes - totalMinutes / 10);
  return n;
}

}  // namespace

double MpegFileInfo::EsDurationFromPictures(int64_t from, const MpegSequence& seq) {
  if (!(seq.frameRate > 0)) return 0;
  const int nominal = static_cast<int>(std::lround(seq.frameRate));
  // The first group of pictures (before the first picture).
  int64_t firstGop = -1;
  for (int64_t p = file_.NextStartCode(from + 4); p >= 0; p = file_.NextStartCode(p + 4)) {
    const int code = file_.At(p + 3);
    if (code == 0xB8) firstGop = p;
    if (code == 0xB8 || code == 0x00) break;
  }
  // The last group of pictures, walking back from the end, and the pictures after it.
  int64_t picturesAfter = 0, lastGop = -1;
  if (firstGop >= 0) {
    for (int64_t p = file_.PrevStartCode(size_ - 1); p >= firstGop; p = p > 0 ? file_.PrevStartCode(p - 1) : -1) {
      const int code = file_.At(p + 3);
      if (code == 0x00) ++picturesAfter;
      if (code == 0xB8) {
        lastGop = p;
        break;
      }
    }
  }
  uint8_t a[4], b[4];
  if (lastGop >= 0 && file_.Read(firstGop + 4, a, 4) == 4 && file_.Read(lastGop + 4, b, 4) == 4) {
    const int64_t first = TimeCodePictures(a, nominal), last = TimeCodePictures(b, nominal);
    // Time codes that do not advance (some encoders write zeros throughout) tell nothing.
    if (lastGop == firstGop || last > first) {
      const int64_t pictures = last - first + picturesAfter;
      if (pictures > 0) return static_cast<double>(pictures) / seq.frameRate;
    }
  }
  // No usable time codes: every picture counted.
  int64_t pictures = 0;
  for (int64_t p = file_.NextStartCode(from + 4); p >= 0; p = file_.NextStartCode(p + 4))
    if (file_.At(p + 3) == 0x00) ++pictures;
  return static_cast<double>(pictures) / seq.frameRate;
}

bool MpegFileInfo::ParseAudioFrame(int64_t offset) {
  uint8_t h[4];
  if (file_.Read(offset, h, 4) != 4) return false;
  CBits bits(h, 4);
  const uint32_t sync = bits.Get(11);
  if (sync != 0x7FF) return false;
  const uint32_t versionId = bits.Get(2);
  // The twelfth sync bit is the version's high bit: 0xFFE for MPEG-2.5, 0xFFF otherwise.
  int version = 0;
  if (versionId == 0) version = 3;
  else if (versionId == 2) version = 2;
  else if (versionId == 3) version = 1;
  const uint32_t layerId = bits.Get(2);
  const int layer = layerId == 1 ? 3 : layerId == 2 ? 2 : layerId == 3 ? 1 : 0;
  if (version == 0 || layer == 0) return false;
  auto a = std::make_unique<MpegAudioHeader>();
  a->version = version;
  a->layer = layer;
  a->protection = bits.Get(1) == 0;
  const uint32_t rateIndex = bits.Get(4);
  const uint32_t freqIndex = bits.Get(2);
  if (rateIndex == 15 || freqIndex == 3) return false;
  a->padding = bits.Get(1) != 0;
  bits.Skip(1);
  a->mode = static_cast<int>(bits.Get(2));
  const int modeExt = static_cast<int>(bits.Get(2));
  a->modeExtension = a->mode == 1 ? modeExt : -1;
  a->copyright = bits.Get(1) != 0;
  a->original = bits.Get(1) != 0;
  a->emphasis = static_cast<int>(bits.Get(2));
  if (version == 3) return false;
  a->bitrate = kBitrates[version == 1 ? 0 : 1][layer - 1][rateIndex];
  a->sampleRate = kSampleRates[version - 1][freqIndex];
  const double bytes = static_cast<double>(size_ - offset - 128);
  a->duration = a->bitrate > 0 ? std::max(0.0, bytes * 0.008 / a->bitrate) : 0;
  audio_ = std::move(a);
  hasAudio_ = true;
  audioOffset_ = offset;
  return true;
}

bool MpegFileInfo::ParseId3v2() {
  uint8_t h[10];
  if (file_.Read(0, h, 10) != 10 || h[0] != 'I' || h[1] != 'D' || h[2] != '3') return false;
  hasId3v2_ = true;
  if ((h[6] | h[7] | h[8] | h[9]) & 0x80) return false;  // not a synchsafe size
  const int64_t tag = (static_cast<int64_t>(h[6]) << 21) | (h[7] << 14) | (h[8] << 7) | h[9];
  return ParseAudioFrame(tag + 10);
}

bool MpegFileInfo::IsRiffAudio() {
  uint8_t h[12];
  if (file_.Read(0, h, 12) != 12) return false;
  return std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WAVE", 4) != 0;
}

bool MpegFileInfo::GetAudioInfo(std::string* name, std::string* shortName, int* kbps, double* khz,
                                int* channels) const {
  if (!audio_) return false;
  const auto& a = *audio_;
  if (name) {
    *name = "MPEG-" + (a.version == 3 ? std::string("2.5") : std::to_string(a.version)) + " Audio Layer-" +
            std::to_string(a.layer);
  }
  if (shortName) *shortName = "MP" + std::to_string(a.layer);
  if (kbps) *kbps = a.bitrate;
  if (khz) *khz = a.sampleRate * 0.001;
  if (channels) *channels = a.mode == 3 ? 1 : 2;
  return true;
}

bool MpegFileInfo::GetVideoInfo(std::string* name, std::string* format, int* kbps, double* fps, int* width,
                                int* height, int* aspect) const {
  if (!sequence_ || !hasVideo_) return false;
  const auto& s = *sequence_;
  if (name) *name = "MPEG" + std::to_string(version_) + " Video";
  if (format) *format = "MPEG" + std::to_string(version_);
  if (kbps) {
    if (s.bitRateValue == kVariableBitRate) {
      // A variable rate: the file's average over its length, less the audio.
      const double seconds = ExactDuration();
      double rate = seconds > 0 ? static_cast<double>(size_) * 8.0 / 1000.0 / seconds : 0;
      if (type_ == MPEG_PROGRAM && audio_) rate -= audio_->bitrate;
      *kbps = rate > 0 ? static_cast<int>(rate) : 0;
    } else {
      *kbps = static_cast<int>(static_cast<int64_t>(s.bitRateValue) * 400 / 1000);
    }
  }
  if (fps) *fps = s.frameRate;
  if (width) *width = s.width;
  if (height) *height = s.height;
  if (aspect) *aspect = s.aspect == 1 ? 2 : s.aspect == 2 ? 0 : s.aspect == 3 ? 1 : 3;
  return true;
}

double MpegFileInfo::ExactDuration() const {
  switch (type_) {
    case MPEG_AUDIO: return audio_ ? audio_->duration : 0;
    case MPEG_VIDEO_ES: return sequence_ ? sequence_->duration : 0;
    case MPEG_PROGRAM: return program_ ? program_->duration : 0;
    default: return 0;
  }
}

double MpegFileInfo::GetDuration() const {
  const double d = ExactDuration();
  if (!(d > 0) || !std::isfinite(d)) return 0;
  return std::trunc(d + 0.5);
}

// ---- AVI and Windows Media through the media-information reader ------------------------

namespace {

bool StartsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

// The format names the audio compression manager would give.
std::string AviAudioName(const std::string& codec) {
  if (StartsWith(codec, "pcm_")) return "PCM";
  static const std::pair<const char*, const char*> names[] = {
      {"mp3", "MPEG Layer-3"}, {"mp2", "MPEG Layer-2"}, {"mp1", "MPEG Layer-1"}, {"ac3", "Dolby AC3"},
      {"adpcm_ms", "Microsoft ADPCM"}, {"adpcm_ima_wav", "IMA ADPCM"}, {"pcm_mulaw", "CCITT u-Law"},
      {"wmav1", "Windows Media Audio"}, {"wmav2", "Windows Media Audio V2"}};
  for (const auto& [c, n] : names) {
    if (codec == c) return n;
  }
  return "圧縮あり";
}

// The descriptions the installed video compressors would give.
std::string AviVideoName(const std::string& codec) {
  if (codec == "rawvideo") return "非圧縮";
  static const std::pair<const char*, const char*> names[] = {
      {"mpeg4", "MPEG-4 Video"}, {"msmpeg4v3", "Microsoft MPEG-4 Video Codec V3"}, {"mjpeg", "Motion JPEG"},
      {"h264", "H.264 Video"}, {"mpeg1video", "MPEG-1 Video"}, {"mpeg2video", "MPEG-2 Video"},
      {"huffyuv", "Huffyuv"}, {"cinepak", "Cinepak Codec"}, {"msvideo1", "Microsoft Video 1"}};
  for (const auto& [c, n] : names) {
    if (codec == c) return n;
  }
  return "圧縮あり";
}

int BitsOfPcm(const std::string& codec) {
  if (codec.find("s16") != std::string::npos || codec.find("u16") != std::string::npos) return 16;
  if (codec.find("24") != std::string::npos) return 24;
  if (codec.find("32") != std::string::npos) return 32;
  if (codec.find("8") != std::string::npos) return 8;
  return 0;
}

uint32_t ClampRate(int64_t v) { return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, 0xFFFFFFFFll)); }

HRESULT ReadValues(const std::string& path, StreamValues* v, bool windowsMedia) {
  *v = StreamValues{};
  pel::media::MediaInfo info;
  const HRESULT hr = pel::media::ReadMediaInfo(path, &info);
  if (FAILED(hr)) {
    PEL_TRACE(clipshelf, "media information of %s: %08x", path.c_str(), static_cast<unsigned>(hr));
    return hr;
  }
  using K = pel::media::MediaStreamInfo;
  for (const auto& s : info.streams) {
    if (s.kind == K::kAudio) {
      v->hasAudio = true;
      v->channels = s.channels;
      v->samplesPerSecond = static_cast<uint32_t>(std::max(0, s.sampleRate));
      v->bitsPerSample = StartsWith(s.codec, "pcm_") ? BitsOfPcm(s.codec) : 0;
      v->audioBitrate = v->bitsPerSample ? ClampRate(int64_t{v->channels} * v->bitsPerSample * v->samplesPerSecond)
                                         : ClampRate(s.bitRate);
      if (windowsMedia) {
        std::tie(v->audioName, v->audioShort) = WmCodecNames(s.codec);
      } else {
        v->audioName = AviAudioName(s.codec);
      }
    } else if (s.kind == K::kVideo) {
      v->hasVideo = true;
      v->width = std::max(0, s.width);
      v->height = std::max(0, s.height);
      v->frameRate = s.frameRate > 0 && std::isfinite(s.frameRate) ? s.frameRate : 0;
      v->videoBitrate = ClampRate(s.bitRate);
      if (windowsMedia) {
        std::tie(v->videoName, v->videoShort) = WmCodecNames(s.codec);
      } else {
        v->videoName = AviVideoName(s.codec);
      }
    }
  }
  const double seconds = static_cast<double>(info.duration) * 1e-7;
  v->duration = seconds > 0 ? static_cast<std::int32_t>(std::min(seconds, 2147483647.0)) : 0;
  return S_OK;
}

int Kbps(uint32_t bitsPerSecond) { return static_cast<int>(bitsPerSecond * 0.001 + 0.5); }

}  // namespace

std::pair<std::string, std::string> WmCodecNames(const std::string& codec) {
  struct Name {
    const char* codec;
    const char* longName;
    const char* shortName;
  };
  static const Name names[] = {
      {"pcm_s16le", "PCM Aduio", "PCM"},
      {"wmav2", "Windows Media Audio V7", "WMA7"},
      {"wmapro", "Windows Media Audio 9", "WMA9"},
      {"wmavoice", "Windows Media Audio 9 Voice", "WMA9 Voice"},
      {"acelp.kelvin", "ACELP", "ACELP"},
      {"wmalossless", "Windows Media Audio 9 Lossless", "WMA9 Lossless"},
      {"mp3", "MP3 Audio", "MP3"},
      {"wmv1", "Windows Media Video 7", "WMV7"},
      {"wmv2", "Windows Media Video 8", "WMV8"},
      {"wmv3", "Windows Media Video 9", "WMV9"},
      {"mss1", "Windows Media Screen V1", "WMS1"},
      {"mss2", "Windows Media Video 9 Screen", "WMV9 Screen"},
      {"wmv3image", "Windows Media Video 9 Image", "WMV9 Image"},
      {"mpeg4", "ISO MPEG4 Video V1", "MPEG4-1"},
      {"msmpeg4v3", "Microsoft MPEG4 Video Codec V3", "MS MPEG4-3"},
  };
  for (const auto& n : names) {
    if (codec == n.codec) return {n.longName, n.shortName};
  }
  return {"不明", "不明"};
}

HRESULT AviFileInfo::Open(const std::string& path) {
  const HRESULT hr = ReadValues(path, &v_, false);
  if (FAILED(hr)) return hr;
  return v_.hasAudio || v_.hasVideo ? S_OK : E_FAIL;
}

bool AviFileInfo::GetAudioInfo(std::string* name, int* kbps, double* khz, int* bitsPerSample, int* channels) const {
  if (!v_.hasAudio) return false;
  if (name) *name = v_.audioName;
  if (kbps) *kbps = Kbps(v_.audioBitrate);
  if (khz) *khz = v_.samplesPerSecond * 0.001;
  if (bitsPerSample) *bitsPerSample = v_.bitsPerSample;
  if (channels) *channels = v_.channels;
  return true;
}

bool AviFileInfo::GetVideoInfo(std::string* name, int* kbps, double* fps, int* width, int* height) const {
  if (!v_.hasVideo) return false;
  if (name) *name = v_.videoName;
  if (kbps) *kbps = Kbps(v_.videoBitrate);
  if (fps) *fps = v_.frameRate;
  if (width) *width = v_.width;
  if (height) *height = v_.height;
  return true;
}

HRESULT CWmFileInfo::Open(const std::string& path) { return ReadValues(path, &v_, true); }

bool CWmFileInfo::GetAudioInfo(std::string* name, std::string* shortName, int* kbps, double* khz, int* bitsPerSample,
                               int* channels) const {
  if (!v_.hasAudio) return false;
  if (name) *name = v_.audioName;
  if (shortName) *shortName = v_.audioShort;
  if (kbps) *kbps = Kbps(v_.audioBitrate);
  if (khz) *khz = v_.samplesPerSecond / 1000.0;
  if (bitsPerSample) *bitsPerSample = v_.bitsPerSample;
  if (channels) *channels = v_.channels;
  return true;
}

bool CWmFileInfo::GetVideoInfo(std::string* name, std::string* shortName, uint32_t* bps, float* fps, int* width,
                               int* height) const {
  if (!v_.hasVideo) return false;
  if (name) *name = v_.videoName;
  if (shortName) *shortName = v_.videoShort;
  if (bps) *bps = v_.videoBitrate;
  if (fps) *fps = static_cast<float>(v_.frameRate);
  if (width) *width = v_.width;
  if (height) *height = v_.height;
  return true;
}

}  // namespace clipshelf
