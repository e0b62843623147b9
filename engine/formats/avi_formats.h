// The AVI recording formats:
//   CRecordFormatAVI   ("AVI", "HWMPEG4 Video", "その他") the compressors the preset names,
//                      two FrameTally counters in front of the system AVI multiplexer and
//                      its file writer;
//   CRecordFormatDivX  ("HWDivX") the same, or with the preset's DivXMux set, the suite's
//                      AVI writer (AviSink) as multiplexer and writer in one.
// Both write "<base path>.AVI" and report the bytes that passed the counters.
#pragma once

#include "interface/record_format.h"

#include "platform/com/unknown.h"
#include "platform/dshow/device_interfaces.h"
#include "platform/dshow/streaming_interfaces.h"

#include <string>
#include <unordered_map>

// The four references one build holds while it builds (the graph keeps the filters).
struct AviChainFilters {
  CComPtr<IBaseFilter> videoCompressor;
  CComPtr<IBaseFilter> audioCompressor;
  CComPtr<IBaseFilter> multiplexer;
  CComPtr<IFileSinkFilter> fileSink;
};

// Graph names of the counters and of the multiplexer (or the AVI writer).
inline constexpr const WCHAR* kTallyVideoName = u"VELMORA FrameTally Video";
inline constexpr const WCHAR* kTallyAudioName = u"VELMORA FrameTally Audio";
inline constexpr const WCHAR* kAviMuxName = u"Mux";
// The value of aviCodec / aviAudioCodec that asks for no compressor.
inline constexpr const char* kUncompressed = "非圧縮";
// Where the DivX codec keeps its settings, below HKEY_CURRENT_USER.
inline constexpr const char* kDivxCodecKey = "Software\\DivXNetworks\\DivX4Windows";
// The Layer-3 encoder the audio compressor name may ask for, made by its own library.
inline constexpr const char* kLayer3EncoderName = "VELMORA MPEG Audio Layer-3 Encoder";

class CRecordFormatAVI : public CRecordFormat {
 public:
  explicit CRecordFormatAVI(CRecordSettings* settings) : CRecordFormat(settings) {}
  ~CRecordFormatAVI() override;

  HRESULT Build(ICaptureDevice* device, const char* basePath) override;
  // Removes the file writer named after the output path, "Mux" and the two compressors,
  // and unloads the Layer-3 library; the counters leave with the device's own teardown.
  void Teardown(ICaptureDevice* device) override;
  const char* GetExtension() override { return "AVI"; }
  // The payload bytes that passed the two counters (the container's own bytes not counted).
  bool GetWrittenSize(ICaptureDevice* device, ULONGLONG& bytes) override;

  // The multiplexer first, then the compressors the preset names (added, not connected).
  HRESULT AddWriterAndCompressors(IGraphBuilder* graph, ICaptureGraphBuilder2* builder, AviChainFilters* filters,
                                  const std::string& path);
  // The compressors by friendly name (the Layer-3 encoder through its library).
  HRESULT AddVideoCompressor(IGraphBuilder* graph, ICreateDevEnum* devices, AviChainFilters* filters,
                             const std::string& name);
  HRESULT AddAudioCompressor(IGraphBuilder* graph, ICreateDevEnum* devices, AviChainFilters* filters,
                             const std::string& name);

  const std::u16string& AudioCompressorName() const { return audioCompressorName; }
  const std::u16string& VideoCompressorName() const { return videoCompressorName; }
  const std::u16string& OutputPath() const { return outputPath; }
  bool EncoderLibraryLoaded() const { return encoderLibrary != nullptr; }

 protected:
  // The standard path: the capture graph builder's AVI multiplexer ("Mux") and a file
  // writer named after the path; the old-style index on, the audio as master stream.
  virtual HRESULT AddMultiplexer(IGraphBuilder* graph, ICaptureGraphBuilder2* builder, AviChainFilters* filters,
                                 const std::string& path);
  HRESULT AddSystemMultiplexer(ICaptureGraphBuilder2* builder, AviChainFilters* filters, const std::string& path);

 private:
  HRESULT BuildChain(ICaptureDevice* device, const std::string& path);

  std::u16string audioCompressorName;
  std::u16string videoCompressorName;
  std::u16string outputPath;
  DWORD audioEncoderVbr = 0;
  void* encoderLibrary = nullptr;
};

class CRecordFormatDivX : public CRecordFormatAVI {
 public:
  explicit CRecordFormatDivX(CRecordSettings* settings) : CRecordFormatAVI(settings) {}

 protected:
  // divxMux off: the standard path. On: the AVI writer under "Mux", in capture mode with the
  // preset's frame rate, 2 s of audio preload and a 2 MiB buffer.
  HRESULT AddMultiplexer(IGraphBuilder* graph, ICaptureGraphBuilder2* builder, AviChainFilters* filters,
                         const std::string& path) override;
};

// Writes the DivX values of a preset into the codec's own key below root. Nothing is
// opened or created when both maps are empty (S_FALSE); otherwise the key is opened for
// reading and writing, created when missing (E_FAIL when neither works), the texts written
// as REG_SZ and the numbers as REG_DWORD, and S_OK returned.
HRESULT WriteCodecRegistryValues(const std::unordered_map<std::u16string, std::u16string>& strings,
                                 const std::unordered_map<std::u16string, DWORD>& dwords, const char* subKey,
                                 HKEY root);

// The installation folder (pel::InstallFolder), ending in a separator.
std::string GetInstallPath();
