// Interfaces of source and sink filters, device enumeration and the devices: defined
// once here for every filter and device that implements them.
#pragma once

#include "platform/dshow/interfaces.h"

struct IFileSourceFilter : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{56A868A6-0AD4-11CE-B03A-0020AF0BA770}");
  using Base = IUnknown;
  // mt: the type found for the file (may be null or partial).
  virtual HRESULT Load(const WCHAR* file, const AM_MEDIA_TYPE* mt) = 0;
  // *file in task memory; mt (may be null) gets the type.
  virtual HRESULT GetCurFile(WCHAR** file, AM_MEDIA_TYPE* mt) = 0;
};

struct IFileSinkFilter : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{A2104830-7C70-11CF-8BCE-00AA00A3F1A6}");
  using Base = IUnknown;
  virtual HRESULT SetFileName(const WCHAR* file, const AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT GetCurFile(WCHAR** file, AM_MEDIA_TYPE* mt) = 0;
};

inline constexpr DWORD AM_FILE_OVERWRITE = 0x1;

struct IFileSinkFilter2 : IFileSinkFilter {
  static constexpr IID kIid = pel::MakeGuid("{00855B90-CE1B-11D0-BD4F-00A0C911CE86}");
  using Base = IFileSinkFilter;
  virtual HRESULT SetMode(DWORD flags) = 0;
  virtual HRESULT GetMode(DWORD* flags) = 0;
};
