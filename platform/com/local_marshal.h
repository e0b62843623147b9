// Marshalling of the local servers: automation values to and from D-Bus arguments, by
// the member's declared types (see local_server.h for the mapping). Pure functions: an
// interface pointer travels through an ObjectCodec that the bus layer gives (without one,
// only null pointers travel).
#pragma once

#include "platform/com/automation.h"
#include "platform/com/dispatch.h"

#include <QString>
#include <QVariant>

#include <functional>

namespace pel::comlocal {

// A reference to an object of some process: where it lives and what it speaks.
struct ObjectRef {
  QString bus;
  QString path;
  QString interfaceName;
};

// How interface pointers become references (for a receiving peer) and back.
struct ObjectCodec {
  std::function<HRESULT(IUnknown* object, const QString& peer, ObjectRef& ref)> exportObject;
  std::function<HRESULT(const ObjectRef& ref, IUnknown** object)> proxyFor;
};

// The D-Bus signature of a value of type vt; empty for a type that does not travel.
QString SignatureOf(VARTYPE vt);
bool TravelsIn(const ParamInfo& p);
bool TravelsOut(const ParamInfo& p);
// The member's in arguments; its answer (the HRESULT "i" first, then the out values).
QString InSignature(const MemberInfo& m);
QString OutSignature(const MemberInfo& m);
// "Name" for a method or a property's get, "put_Name" for a put.
QString BusMethodName(const MemberInfo& m);

QVariant RefToVariant(const ObjectRef& r);
bool RefFromVariant(const QVariant& v, ObjectRef& r);
// The object a received reference names, into out as vt (VT_UNKNOWN or VT_DISPATCH): null
// for the null reference, else the codec's proxy (asked for IDispatch for VT_DISPATCH).
HRESULT ObjectFromRef(const ObjectRef& r, VARTYPE vt, VARIANT& out, const ObjectCodec* objects);

// v has type vt already (or is VT_EMPTY for a failed call's out value); peer is the
// receiver that an object reference is made for.
HRESULT Encode(const VARIANT& v, VARTYPE vt, const QString& peer, QVariant& out, const ObjectCodec* objects);
// in is untrusted: anything that is not a value of vt's D-Bus type is DISP_E_TYPEMISMATCH
// or DISP_E_BADVARTYPE, never undefined.
HRESULT Decode(const QVariant& in, VARTYPE vt, VARIANT& out, const ObjectCodec* objects);

}  // namespace pel::comlocal
