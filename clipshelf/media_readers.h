// The media-file readers of the import: what a file holds (codecs, rates, picture size,
// duration) for its new file_data row.
//
// - MpegFileInfo parses MPEG-1/2 program streams, MPEG video elementary streams and MPEG
//   audio files (with or without an ID3v2 tag) itself. Every length it meets is checked
//   against the bytes the file has; a zero rate gives a duration of 0 and a negative
//   duration is taken as 0. It reads the file in blocks of 1 MiB and touches only the
//   blocks its header scans need.
// - AviFileInfo and CWmFileInfo take their values from the platform's media-information
//   reader (pel::media::ReadMediaInfo).
#pragma once

#include "platform/win/hresult.h"
#include "platform/win/types.h"
#include "platform/win/unique_fd.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace clipshelf {

// A file read in 1 MiB blocks at any position; reads past the end are short, never past
// the buffer.
class CBlockFile {
 public:
  static constexpr int64_t kBlock = 1 << 20;
  CBlockFile() = default;
  ~CBlockFile();
  CBlockFile(const CBlockFile&) = delete;
  CBlockFile& operator=(const CBlockFile&) = delete;

  bool Open(const std::string& path);
  // For tests and the fuzz target: the bytes stand for the file.
  void OpenMemory(std::vector<uint8_t> bytes);
  int64_t Size() const { return size_; }
  // How many bytes were read from the file so far (blocks loaded).
  int64_t BytesRead() const { return bytesRead_; }
  // Copies up to n bytes at pos; answers how many (short at the end of the file).
  size_t Read(int64_t pos, uint8_t* out, size_t n);
  // The byte at pos, or -1 past the end.
  int At(int64_t pos);
  // The position of the next 00 00 01 prefix at or after pos, or -1.
  int64_t NextStartCode(int64_t pos);
  // The position of the last 00 00 01 prefix that starts at or before pos, or -1.
  // Both searches look into the block in memory; neither copies nor allocates.
  int64_t PrevStartCode(int64_t pos);

 private:
  // The block at blockStart, read when it is not one of the two kept (the one used less
  // recently gives way), or null.
  const std::vector<uint8_t>* Load(int64_t blockStart);
  // The bytes from pos to the end of the block that holds pos (*avail of them), or null.
  const uint8_t* Span(int64_t pos, size_t* avail);
  pel::CUniqueFd fd_;
  int64_t size_ = 0;
  std::vector<uint8_t> memory_;
  bool inMemory_ = false;
  struct Block {
    std::vector<uint8_t> bytes;
    int64_t start = -1;
  };
  // Two blocks, so that a scan at the start and one from the end do not read each other's
  // block again and again.
  Block blocks_[2];
  int recent_ = 0;
  int64_t bytesRead_ = 0;
};

// A bit reader over bytes already in memory; a read past the end sets overrun and gives
// zero bits.
class CBits {
 public:
  CBits(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint32_t Get(int n);
  void Skip(int n) { (void)Get(n); }
  size_t BytePos() const { return (bit_ + 7) / 8; }
  bool Overrun() const { return overrun_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t bit_ = 0;
  bool overrun_ = false;
};

struct MpegAudioHeader {
  int version = 1;  // 1 MPEG-1, 2 MPEG-2, 3 MPEG-2.5
  int layer = 0;
  bool protection = false;
  int bitrate = 0;  // kbit/s
  int sampleRate = 0;
  bool padding = false;
  int mode = 0;
  int modeExtension = -1;
  bool copyright = false, original = false;
  int emphasis = 0;
  double duration = 0;
};

struct MpegSequence {
  int width = 0, height = 0;
  int mbWidth = 0, mbHeight = 0;
  int aspect = 0;
  int frameRateCode = 0;
  double frameRate = 0;
  uint32_t bitRateValue = 0;  // units of 400 bit/s; kVariableBitRate marks a variable rate
  uint32_t vbvBufferSize = 0;
  bool constrained = false;
  bool hasExtension = false;
  int profileLevel = 0;
  bool progressive = true;
  int chromaFormat = 1;
  bool lowDelay = false;
  int frameRateN = 0, frameRateD = 0;
  double duration = 0;
};

// The bit rate value of a sequence header that gives no rate (variable bit rate).
inline constexpr uint32_t kVariableBitRate = 0x3FFFF;

struct MpegProgramStream {
  int audioStreams = 0, videoStreams = 0;
  double lastScr = 0;
  int64_t muxRate = 0;  // bytes per second
  double startTime = 0, duration = 0;
};

enum MpegType { MPEG_AUDIO = 1, MPEG_VIDEO_ES = 2, MPEG_PROGRAM = 3, MPEG_UNKNOWN = 4 };

// 1 24000/1001 ... 8 60; 0 for 0 and codes above 8.
double MpegFrameRateOfCode(int code);

class MpegFileInfo {
 public:
  virtual ~MpegFileInfo() = default;
  bool Open(const std::string& path);
  bool OpenMemory(std::vector<uint8_t> bytes);  // the same on bytes in memory

  bool GetAudioInfo(std::string* name, std::string* shortName, int* kbps, double* khz, int* channels) const;
  bool GetVideoInfo(std::string* name, std::string* format, int* kbps, double* fps, int* width, int* height,
                    int* aspect) const;
  // Whole seconds.
  double GetDuration() const;
  // The duration before rounding.
  double ExactDuration() const;

  MpegType Type() const { return type_; }
  int Version() const { return version_; }
  bool HasId3v2() const { return hasId3v2_; }
  int64_t AudioOffset() const { return audioOffset_; }
  int64_t FileSize() const { return size_; }
  // The bytes the parse read from the file.
  int64_t BytesRead() const { return file_.BytesRead(); }

 private:
  bool Parse();
  void Reset();
  bool ParseProgramStream(int64_t* stopAt);
  bool ParseVideoEs(int64_t pos);
  // The length of a video elementary stream from its pictures: the group-of-pictures time
  // codes (the first and the last) and the pictures after the last, else all pictures
  // counted; 0 when the stream holds no picture.
  double EsDurationFromPictures(int64_t from, const MpegSequence& seq);
  bool ParseAudioFrame(int64_t offset);
  bool ParseId3v2();
  bool IsRiffAudio();
  // At the start code at *pos; *pos moves past what was read.
  bool ParsePackHeader(int64_t* pos);
  bool ParseSystemHeader(int64_t* pos);
  bool ParseSequenceHeader(int64_t pos, MpegSequence* seq);
  // The PES header at pos: pts (-1 when absent) and where its payload starts.
  bool ParsePesHeader(int64_t pos, int64_t* pts, int64_t* payload, int64_t* packetEnd);

  CBlockFile file_;
  MpegType type_ = MPEG_UNKNOWN;
  int version_ = 1;
  bool hasAudio_ = false, hasVideo_ = false, severalStreams_ = false, hasId3v2_ = false;
  int64_t size_ = 0;
  int64_t audioOffset_ = -1;
  std::unique_ptr<MpegAudioHeader> audio_;
  std::unique_ptr<MpegSequence> sequence_;
  std::unique_ptr<MpegProgramStream> program_;
};

// The values AviFileInfo and CWmFileInfo keep.
struct StreamValues {
  bool hasAudio = false, hasVideo = false;
  std::string audioName, audioShort, videoName, videoShort;
  uint32_t audioBitrate = 0;  // bit/s
  uint32_t videoBitrate = 0;
  int channels = 0;
  uint32_t samplesPerSecond = 0;
  int bitsPerSample = 0;
  int width = 0, height = 0;
  double frameRate = 0;
  std::int32_t duration = 0;  // whole seconds
};

class AviFileInfo {
 public:
  // E_FAIL for a file with neither audio nor video; the reader's failure as it comes.
  HRESULT Open(const std::string& path);
  bool GetAudioInfo(std::string* name, int* kbps, double* khz, int* bitsPerSample, int* channels) const;
  bool GetVideoInfo(std::string* name, int* kbps, double* fps, int* width, int* height) const;
  std::int32_t Duration() const { return v_.duration; }

 private:
  StreamValues v_;
};

class CWmFileInfo {
 public:
  HRESULT Open(const std::string& path);
  bool GetAudioInfo(std::string* name, std::string* shortName, int* kbps, double* khz, int* bitsPerSample,
                    int* channels) const;
  bool GetVideoInfo(std::string* name, std::string* shortName, uint32_t* bps, float* fps, int* width,
                    int* height) const;
  std::int32_t Duration() const { return v_.duration; }

 private:
  StreamValues v_;
};

// The Windows Media names of a codec (FFmpeg's codec name): long and short; "不明" both
// for a codec the table lacks.
std::pair<std::string, std::string> WmCodecNames(const std::string& codec);

}  // namespace clipshelf
