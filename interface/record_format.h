// The recording format: for one recording it adds the chain of encoder, multiplexer and
// file writer to the capture device's graph, names the file extension and answers the
// recorder's questions about file size.
//
// The recorder calls, per recording: Build (again for every continuation file), the size
// questions on each 500 ms poll, Teardown once at the end, then deletes the object.
#pragma once

#include "interface/record_settings.h"
#include "platform/win/hresult.h"
#include "platform/win/types.h"

#include <memory>

class ICaptureDevice;

class IRecordFormat {
 public:
  virtual ~IRecordFormat() = default;
  // Adds the chain so that running the graph records into basePath + "." + extension.
  // E_UNEXPECTED for a null device, E_FAIL without settings, before touching the graph.
  virtual HRESULT Build(ICaptureDevice* device, const char* basePath) = 0;
  // Removes what Build added and is still there; never fails.
  virtual void Teardown(ICaptureDevice* device) = 0;
  // "MPG", "WMV", "WMA", "AVI", "MP4" or "" (static text, the same for the object's life).
  virtual const char* GetExtension() = 0;
  // The format's own file-size limit in KiB, 0 for none.
  virtual DWORD GetMaxFileSize() { return 0; }
  virtual bool IsMPEG2ProgramStream() { return false; }
  // True with the bytes written so far when the format can tell; false leaves bytes as it was.
  virtual bool GetWrittenSize(ICaptureDevice* device, ULONGLONG& bytes) { return false; }

  // Going on in the next file while the graph runs, for a format whose writer takes a
  // stream that can be cut at the start of a group of pictures. ContinueInFile asks the
  // writer to write into basePath + "." + extension from the next group on: S_OK asked
  // (the file made, empty), E_NOTIMPL for a format that cannot (the recorder then stops the
  // graph and builds it again for the next file), any other failure as it came (the
  // recording goes on in its file). GetContinuation: S_OK once the writer writes into the
  // new file (leftBytes: the length of the file it left), S_FALSE while it waits.
  // CancelContinuation withdraws a change not made yet (S_OK), else S_FALSE.
  // ContinueInFileBefore asks for the same change under a size limit: the writer, which
  // knows the size of every group it has written, makes it at the start of the group that
  // could take the file past limitBytes (0: the next group), so no file passes its limit
  // whenever the recorder looks; E_NOTIMPL for a writer that cannot (the recorder then asks
  // for the change from its poll of the file's size).
  virtual HRESULT ContinueInFile(ICaptureDevice* device, const char* basePath) {
    return ContinueInFileBefore(device, basePath, 0);
  }
  virtual HRESULT ContinueInFileBefore(ICaptureDevice* device, const char* basePath, ULONGLONG limitBytes) {
    return E_NOTIMPL;
  }
  virtual HRESULT GetContinuation(ICaptureDevice* device, ULONGLONG* leftBytes) { return E_NOTIMPL; }
  virtual HRESULT CancelContinuation(ICaptureDevice* device) { return S_FALSE; }
};

// The base of every format: it owns the settings record it was made with.
class CRecordFormat : public IRecordFormat {
 public:
  explicit CRecordFormat(CRecordSettings* settings) : settings(settings) {}
  ~CRecordFormat() override = default;

  // The audio format of the settings: stereo unless the channel mode is mono.
  void GetAudioFormat(bool& stereo, DWORD& frequency, WORD& bits) const {
    stereo = settings && settings->audioChannelMode != Mono;
    frequency = settings ? static_cast<DWORD>(settings->audioSampleRate) : 0;
    bits = settings ? static_cast<WORD>(settings->audioBitsPerSample) : 0;
  }

  std::unique_ptr<CRecordSettings> settings;  // null: the format counts as not created
};
