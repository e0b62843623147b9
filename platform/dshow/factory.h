// How a module exports its filters: a table of factory templates, each with the
// class's name, CLSID, a creation function and the registration data a filter mapper
// reads (merit, pins, media types).
#pragma once

#include "platform/dshow/base.h"

#include <functional>
#include <span>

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

// Registers every template of the table in the process's class table, so that
// CoCreateInstance finds its classes.
HRESULT RegisterTemplates(std::span<const CFactoryTemplate> templates);

// Puts a class object for clsid into the process's class table, made from create. It is
// taken out again when this copy of the filter-graph library goes: a module that carries
// its own copy registers objects whose code lives in the module, and those must not
// outlive the module once it is unloaded.
HRESULT RegisterOwnClassObject(REFCLSID clsid, std::function<HRESULT(IUnknown* outer, REFIID iid, void** object)> create);

}  // namespace pel
