// FrameTally: an in-place filter that passes every sample on unchanged, of any type, and
// adds each sample's data length to a 64-bit byte total a host reads through IFrameTally.
// The total starts at 0 with the filter and is never reset (not by stop, flush or a new
// connection); a host that wants a fresh count makes a new instance.
#pragma once

#include "platform/dshow/device_interfaces.h"
#include "platform/dshow/factory.h"
#include "platform/dshow/transform.h"

#include <span>

inline constexpr CLSID CLSID_FrameTally = pel::MakeGuid("{01D8CA14-32E8-47D2-B53F-248FC50890C3}");

struct IFrameTally : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{2C9FF76F-DDDF-4597-AF26-76C28ECFE37A}");
  using Base = IUnknown;
  // E_POINTER for null; the total read under the counter lock.
  virtual HRESULT GetByteCount(LONGLONG* total) = 0;
};

class CFrameTallyFilter final : public CTransInPlaceFilter, public IFrameTally, public ISpecifyPropertyPages {
 public:
  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* hr);

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

  HRESULT GetByteCount(LONGLONG* total) override;
  // No pages: S_OK with an empty list.
  HRESULT GetPages(CAUUID* pages) override;

  HRESULT CheckInputType(const CMediaType*) override { return S_OK; }
  HRESULT CheckTransform(const CMediaType*, const CMediaType*) override { return S_OK; }
  HRESULT Transform(IMediaSample* sample) override;

 private:
  explicit CFrameTallyFilter(IUnknown* outer);
  CCritSec counterLock_;
  LONGLONG total_ = 0;
};

namespace frametally {
// The module's factory table: the filter.
std::span<const CFactoryTemplate> Templates();
}  // namespace frametally
