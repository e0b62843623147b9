// The guide host: the one interface through which the programme guide control reaches
// the EPG store and the viewer (IGuideHost), the object that implements it (CGuideHost),
// and the host window that creates the control and connects it to that object.
#pragma once

#include "platform/com/dispatch.h"
#include "platform/com/unknown.h"
#include "platform/win/types.h"

#include <QWidget>

#include <string>

class CChannelTable;

// In-process, user-interface thread only; pointers handed out point into the viewer's
// memory and stay valid as long as the store says (programme files and the date list
// until the next ReloadEPG, everything else for the run).
struct IGuideHost : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{A8365B88-242B-423E-BC4A-5FC925C03232}");
  using Base = IUnknown;
  virtual HRESULT BeginAccess() = 0;
  virtual HRESULT EndAccess() = 0;
  virtual HRESULT GetMTTData(const BYTE** data, int* size) = 0;
  virtual HRESULT GetTCTData(const BYTE** data, int* size) = 0;
  virtual HRESULT GetKCTData(const BYTE** data, int* size) = 0;
  virtual HRESULT GetStationCodes(const USHORT** codes, int* count) = 0;
  virtual HRESULT GetStationName(USHORT code, char* buffer, int bufferSize) = 0;
  virtual HRESULT GetDates(const USHORT** dates, int* count) = 0;
  virtual HRESULT GetProgramFile0(USHORT code, int date, const BYTE** data, int* size, DWORD info[6]) = 0;
  virtual HRESULT GetProgramFile7(USHORT code, int date, const BYTE** data, int* size, DWORD info[6]) = 0;
  virtual HRESULT GetProgramFile8(USHORT code, int date, const BYTE** data, int* size, DWORD info[6]) = 0;
  virtual HRESULT GetCacheFolder(const char** path) = 0;
  virtual HRESULT GetRegistryKey(const char** path) = 0;
  virtual HRESULT ReloadEPG() = 0;
  virtual HRESULT Reserved1(DWORD value) = 0;
  virtual HRESULT Reserved2() = 0;
  virtual HRESULT MoveVideoWindow(long left, long top, long right, long bottom) = 0;
  virtual HRESULT GetStationCount(ULONG* count) = 0;
  virtual HRESULT GetStationAt(ULONG index, ULONG info[4]) = 0;
  virtual HRESULT SetChannel(ULONG input, ULONG channel) = 0;
};
inline constexpr IID IID_IGuideHost = IGuideHost::kIid;

// The guide control's class and its dispatch interface.
inline constexpr CLSID CLSID_GuideGrid = pel::MakeGuid("{65194C32-EF39-4B9F-AD74-EC74F277EEDE}");
struct DGuideGrid : IDispatch {
  static constexpr IID kIid = pel::MakeGuid("{E64DBE28-8FCE-49A8-9C63-1D3A33A43897}");
  using Base = IDispatch;
};
inline constexpr IID IID__DGuideGrid = DGuideGrid::kIid;

// The control's methods, by DISPID; none has a result.
inline constexpr DISPID kDispidSetAEPGIF = 1;  // one VT_UNKNOWN argument: the host object
inline constexpr DISPID kDispidUnsetAEPGIF = 2;
inline constexpr DISPID kDispidChangeResource = 4;
inline constexpr DISPID kDispidUpdateEPGParam = 5;

// What the host object asks of the viewer's application controller.
class IGuideHostController {
 public:
  virtual ~IGuideHostController() = default;
  // The channel table, or null while there is none.
  virtual CChannelTable* GetChannelTable() = 0;
  // The recorder's answer to "is a recording running" (no details asked for).
  virtual bool IsRecording() = 0;
  // The TV view's MoveGuideWindow: the live video at that screen rectangle;
  // (-1, -1, -1, -1) hides it, (0, 0, 0, 0) shows it at the last rectangle.
  virtual void MoveGuideWindow(long left, long top, long right, long bottom) = 0;
};

// The controller the host objects use (the viewer sets it once at start); null leaves
// the station list empty and SetChannel and MoveVideoWindow without effect.
void SetGuideHostController(IGuideHostController* controller);
IGuideHostController* GetGuideHostController();

// The host object. It has no state of its own: everything comes from the EPG store and
// the controller at the time of the call. Single-threaded; while it exists it holds a
// lock on the process's COM objects.
class CGuideHost final : public IGuideHost {
 public:
  // A new object with reference count 0 (the caller takes the first reference);
  // E_POINTER for a null out, E_OUTOFMEMORY with *out null when it cannot be allocated.
  static HRESULT CreateInstance(CGuideHost** out);

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT BeginAccess() override;
  HRESULT EndAccess() override;
  HRESULT GetMTTData(const BYTE** data, int* size) override;
  HRESULT GetTCTData(const BYTE** data, int* size) override;
  HRESULT GetKCTData(const BYTE** data, int* size) override;
  HRESULT GetStationCodes(const USHORT** codes, int* count) override;
  HRESULT GetStationName(USHORT code, char* buffer, int bufferSize) override;
  HRESULT GetDates(const USHORT** dates, int* count) override;
  HRESULT GetProgramFile0(USHORT code, int date, const BYTE** data, int* size, DWORD info[6]) override;
  HRESULT GetProgramFile7(USHORT code, int date, const BYTE** data, int* size, DWORD info[6]) override;
  HRESULT GetProgramFile8(USHORT code, int date, const BYTE** data, int* size, DWORD info[6]) override;
  HRESULT GetCacheFolder(const char** path) override;
  HRESULT GetRegistryKey(const char** path) override;
  HRESULT ReloadEPG() override;
  HRESULT Reserved1(DWORD value) override;
  HRESULT Reserved2() override;
  HRESULT MoveVideoWindow(long left, long top, long right, long bottom) override;
  HRESULT GetStationCount(ULONG* count) override;
  HRESULT GetStationAt(ULONG index, ULONG info[4]) override;
  HRESULT SetChannel(ULONG input, ULONG channel) override;

  // The number of host objects alive in the process.
  static LONG LiveCount();

 private:
  CGuideHost();
  ~CGuideHost();
  HRESULT GetProgramFile(BYTE kind, USHORT code, int date, const BYTE** data, int* size, DWORD info[6]);

  ULONG refs_ = 0;
};

// The braced text form of guid; empty when it cannot be written.
void GuidToStringW(std::u16string& text, const GUID& guid);

// The guide window: creates the guide control by its CLSID when it is created, hands
// it the host object, and disconnects it when it is destroyed. A control that cannot be
// created or lacks the dispatch interface leaves the window empty.
class CGuideHostWindow : public QWidget {
 public:
  explicit CGuideHostWindow(QWidget* parent = nullptr);
  ~CGuideHostWindow() override;

  // Window creation and destruction: both run once per window (the constructor and the
  // destructor call them); calling them again is harmless.
  void CreateGuideControl();
  void DestroyGuideControl();

  // Forwarded to the control when it exists.
  void UpdateEPGParam();
  void ChangeResource();

  // What the window holds (for its owner and the tests).
  IDispatch* Control() const { return dispatch_.Get(); }
  CGuideHost* Host() const { return host_; }

 private:
  void Call(DISPID id, VARIANT* argument = nullptr);

  CComPtr<IUnknown> control_;
  CComPtr<IDispatch> dispatch_;
  CGuideHost* host_ = nullptr;  // one reference of ours while set
};
