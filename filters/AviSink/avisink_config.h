// The AVI writer's identifiers and its private settings interface IAviSinkConfig.
#pragma once

#include "platform/dshow/streaming_interfaces.h"

inline constexpr CLSID CLSID_AviSink = pel::MakeGuid("{2BD66A0A-E824-4CD3-A6A5-46E3CA14A76A}");
inline constexpr CLSID CLSID_AviSinkPropertyPage = pel::MakeGuid("{3506FA27-0C9E-4A3A-91E8-C8D70987C4C7}");
// The subtype of the subtitle streams the writer keeps as extra streams.
inline constexpr GUID MEDIASUBTYPE_AviSinkSubtitle = pel::MakeGuid("{88140416-1024-4B48-AA80-3AD700885635}");
inline constexpr GUID MEDIASUBTYPE_DOLBY_AC3 = pel::MakeGuid("{E06D802C-DB46-11CF-B4D1-00805F6CBBEA}");

struct AVISINK_SETTINGS {
  LONG captureMode;
  DWORD rate;
  DWORD scale;
  LONG firstPass;
  DWORD audioPreload;  // ms
  LONG splitting;
  LONGLONG filePartSize;
  LONG maxParts;
  LONGLONG bufferSize;
};

// Getters answer E_INVALIDARG for a null pointer; setters store without checks.
struct IAviSinkConfig : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{9077ED36-1DD6-441C-81B3-02AEB8711DEF}");
  using Base = IUnknown;
  virtual HRESULT SetCaptureMode(BOOL on) = 0;
  virtual HRESULT SetRate(DWORD rate) = 0;
  virtual HRESULT SetScale(DWORD scale) = 0;
  virtual HRESULT GetCaptureMode(BOOL* on) = 0;
  virtual HRESULT GetRate(DWORD* rate) = 0;
  virtual HRESULT GetScale(DWORD* scale) = 0;
  virtual HRESULT SetFirstPass(BOOL on) = 0;
  virtual HRESULT GetFirstPass(BOOL* on) = 0;
  virtual HRESULT SetAudioPreload(DWORD ms) = 0;
  virtual HRESULT GetAudioPreload(DWORD* ms) = 0;
  virtual HRESULT SetBufferSize(LONGLONG bytes) = 0;
  virtual HRESULT GetBufferSize(LONGLONG* bytes) = 0;
  // FALSE also sets the file part size to 0.
  virtual HRESULT SetSplitting(BOOL on) = 0;
  virtual HRESULT GetSplitting(BOOL* on) = 0;
  virtual HRESULT SetFilePartSize(LONGLONG bytes) = 0;
  virtual HRESULT GetFilePartSize(LONGLONG* bytes) = 0;
  // A stream chunk file of a first pass, added as a stream.
  virtual HRESULT AddStreamFile(const WCHAR* path) = 0;
  virtual HRESULT GetSettings(AVISINK_SETTINGS* settings) = 0;
  virtual HRESULT SetSettings(const AVISINK_SETTINGS* settings) = 0;
  // Parts opened so far.
  virtual HRESULT GetPartCount(LONG* parts) = 0;
  virtual HRESULT SetMaxParts(LONG parts) = 0;
  // Where the first pass writes the audio's stream chunk file.
  virtual HRESULT SetAudioStreamFilePath(const WCHAR* path) = 0;
};
