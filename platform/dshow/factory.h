// How a module exports its filters: a table of factory templates, each with the
// class's name, CLSID, a creation function and the registration data a filter mapper
// reads (merit, pins, media types).
#pragma once

#include "platform/dshow/base.h"

#include <functional>
#include <mutex>
#include <span>
#include <vector>

struct AMOVIESETUP_MEDIATYPE {
  const GUID* clsMajorType;
  const GUID* clsMinorType;
};
struct AMOVIESETUP_PIN {
  const WCHAR* strName;
  BOOL bRendered;
  BOOL bOutput;
  BOOL bZero;
  BOOL bMany;
  const CLSID* clsConnectsToFilter;
  const WCHAR* strConnectsToPin;
  UINT nMediaTypes;
  const AMOVIESETUP_MEDIATYPE* lpMediaType;
};
struct AMOVIESETUP_FILTER {
  const CLSID* clsID;
  const WCHAR* strName;
  DWORD dwMerit;
  UINT nPins;
  const AMOVIESETUP_PIN* lpPin;
};

// Merits, highest first.
inline constexpr DWORD MERIT_PREFERRED = 0x800000;
inline constexpr DWORD MERIT_NORMAL = 0x600000;
inline constexpr DWORD MERIT_UNLIKELY = 0x400000;
inline constexpr DWORD MERIT_DO_NOT_USE = 0x200000;
inline constexpr DWORD MERIT_SW_COMPRESSOR = 0x100000;
inline constexpr DWORD MERIT_HW_COMPRESSOR = 0x100050;

// Makes a new object (aggregated when outer is set); *hr gets a failure.
using LPFNNewCOMObject = CUnknown* (*)(IUnknown* outer, HRESULT* hr);
using LPFNInitRoutine = void (*)(BOOL loading, const CLSID* clsid);

class CFactoryTemplate {
 public:
  const WCHAR* m_Name;
  const CLSID* m_ClsID;
  LPFNNewCOMObject m_lpfnNew;
  LPFNInitRoutine m_lpfnInit;
  const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;

  bool IsClassID(REFCLSID clsid) const { return m_ClsID && *m_ClsID == clsid; }
  CUnknown* CreateInstance(IUnknown* outer, HRESULT* hr) const { return m_lpfnNew(outer, hr); }
};

namespace pel {

// Creates the object of the template whose CLSID matches and answers the interface.
// CLASS_E_CLASSNOTAVAILABLE when no template has it; CLASS_E_NOAGGREGATION when outer
// is set and iid is not IUnknown.
HRESULT CreateFromTemplates(std::span<const CFactoryTemplate> templates, REFCLSID clsid, IUnknown* outer, REFIID iid,
                            void** object);

// The class objects registered from one source file, revoked when this object goes. A
// file keeps its own (OwnClassObjects below), a static of the library or program it is
// linked into, so that the objects leave the class table when the code that makes them
// goes: at the end of the process, or when the module holding the file is unloaded.
class CClassObjectCookies {
 public:
  CClassObjectCookies() = default;
  CClassObjectCookies(const CClassObjectCookies&) = delete;
  CClassObjectCookies& operator=(const CClassObjectCookies&) = delete;
  ~CClassObjectCookies();
  void Add(DWORD cookie);

 private:
  std::mutex lock_;
  std::vector<DWORD> cookies_;
};

// Puts a class object for clsid into the process's class table, made from create, and
// hands its cookie to owner.
HRESULT RegisterClassObjectFor(CClassObjectCookies& owner, REFCLSID clsid,
                               std::function<HRESULT(IUnknown* outer, REFIID iid, void** object)> create);
// The same for every template of the table.
HRESULT RegisterTemplatesFor(CClassObjectCookies& owner, std::span<const CFactoryTemplate> templates);

namespace {

// This source file's class objects (each file that includes the header has its own).
inline CClassObjectCookies& OwnClassObjects() {
  static CClassObjectCookies objects;
  return objects;
}

// Puts a class object for clsid into the process's class table, made from create; it is
// taken out again when the library or program this file is part of goes.
inline HRESULT RegisterOwnClassObject(REFCLSID clsid,
                                      std::function<HRESULT(IUnknown* outer, REFIID iid, void** object)> create) {
  CClassObjectCookies& own = OwnClassObjects();  // made before the registration, so it goes after
  return RegisterClassObjectFor(own, clsid, std::move(create));
}

// Registers every template of the table in the process's class table, so that
// CoCreateInstance finds its classes; they go like RegisterOwnClassObject's.
inline HRESULT RegisterTemplates(std::span<const CFactoryTemplate> templates) {
  CClassObjectCookies& own = OwnClassObjects();
  return RegisterTemplatesFor(own, templates);
}

}  // namespace
}  // namespace pel
