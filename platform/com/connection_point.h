// Connection points: an object's outgoing (event) interfaces. A sink is handed to
// Advise, which answers a cookie; events go to the sinks in the order they connected.
#pragma once

#include "platform/com/dispatch.h"
#include "platform/com/unknown.h"

#include <functional>
#include <vector>

struct IConnectionPointContainer;
struct IEnumConnectionPoints;
struct IEnumConnections;

struct IConnectionPoint : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{B196B286-BAB4-101A-B69C-00AA00341D07}");
  using Base = IUnknown;
  virtual HRESULT GetConnectionInterface(IID* iid) = 0;
  virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) = 0;
  // CONNECT_E_CANNOTCONNECT when the sink lacks the interface; the cookie is never 0.
  virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) = 0;
  // CONNECT_E_NOCONNECTION for a cookie that is not connected.
  virtual HRESULT Unadvise(DWORD cookie) = 0;
  virtual HRESULT EnumConnections(IEnumConnections** connections) = 0;
};

// The connection points of a container, in the container's order.
struct IEnumConnectionPoints : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{B196B285-BAB4-101A-B69C-00AA00341D07}");
  using Base = IUnknown;
  // Up to count points (each AddRef'd); S_FALSE when fewer were left. fetched may be null
  // only when count is 1.
  virtual HRESULT Next(ULONG count, IConnectionPoint** points, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumConnectionPoints** copy) = 0;
};

struct IConnectionPointContainer : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{B196B284-BAB4-101A-B69C-00AA00341D07}");
  using Base = IUnknown;
  virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) = 0;
  // CONNECT_E_NOCONNECTION when the object has no such outgoing interface.
  virtual HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) = 0;
};

// The container's side of a control's property changes (the standard outgoing interface
// every control offers beside its events).
struct IPropertyNotifySink : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{9BFBBC02-EFF1-101A-84ED-00AA00341D07}");
  using Base = IUnknown;
  virtual HRESULT OnChanged(DISPID id) = 0;
  virtual HRESULT OnRequestEdit(DISPID id) = 0;
};

inline constexpr IID IID_IConnectionPoint = IConnectionPoint::kIid;
inline constexpr IID IID_IPropertyNotifySink = IPropertyNotifySink::kIid;
inline constexpr IID IID_IConnectionPointContainer = IConnectionPointContainer::kIid;
inline constexpr IID IID_IEnumConnectionPoints = IEnumConnectionPoints::kIid;

namespace pel {

// One outgoing interface of an object. The container (the owning object) keeps it alive;
// the point holds no reference to the container except while a client holds the point.
class CConnectionPoint final : public CComObjectBase<CConnectionPoint, IConnectionPoint> {
 public:
  CConnectionPoint(IConnectionPointContainer* container, REFIID iid) : container_(container), iid_(iid) {}

  HRESULT GetConnectionInterface(IID* iid) override;
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override;
  HRESULT Advise(IUnknown* sink, DWORD* cookie) override;
  HRESULT Unadvise(DWORD cookie) override;
  HRESULT EnumConnections(IEnumConnections** connections) override { return E_NOTIMPL; }

  // The sinks (as the connection interface) in connection order, each AddRef'd in the
  // copy: a sink that disconnects during an event does not upset the iteration.
  std::vector<CComPtr<IUnknown>> Sinks() const;
  size_t Count() const { return sinks_.size(); }
  // Invokes id on every sink in connection order with arguments in natural order; stops
  // at the first failure and answers it; S_OK when nobody is connected.
  HRESULT FireDispatch(DISPID id, std::vector<VARIANT*> args);
  // Drops every connection (the owner's teardown).
  void UnadviseAll();
  // Forgets the container (when the owner dies before the point).
  void Detach() { container_ = nullptr; }

 private:
  struct Sink {
    DWORD cookie;
    CComPtr<IUnknown> sink;
  };
  IConnectionPointContainer* container_;
  IID iid_;
  std::vector<Sink> sinks_;
  DWORD nextCookie_ = 1;
};

// An enumerator over the given points (it holds a reference on each).
HRESULT MakeConnectionPointEnum(std::vector<CComPtr<IConnectionPoint>> points, IEnumConnectionPoints** out);

// Finds the point of iid in the container and advises sink there.
HRESULT AtlAdvise(IUnknown* container, IUnknown* sink, REFIID iid, DWORD* cookie);
HRESULT AtlUnadvise(IUnknown* container, REFIID iid, DWORD cookie);

}  // namespace pel
