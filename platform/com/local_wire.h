// The local servers' own call framing: values as bytes, for the private sockets between
// two processes that already know each other through the bus (local_channel). Pure
// functions, like local_marshal: the same types travel, with the same rules (a value is
// read only as the member's declared type; anything short, long or of another type is
// DISP_E_TYPEMISMATCH or DISP_E_BADVARTYPE, never undefined).
//
// Layout (host byte order: both ends are on one machine):
//   VT_I2 2 bytes, VT_I4/VT_INT/VT_ERROR/VT_UI4/VT_UINT 4, VT_I8/VT_UI8 8, VT_UI1 1,
//   VT_R4/VT_R8/VT_DATE a double (8), VT_BOOL 1 (0 or 1), VT_BSTR a u32 length and the
//   UTF-8 bytes, an array a u32 count and its elements, VT_VARIANT a u16 VARTYPE and the
//   value (nothing for VT_EMPTY and VT_NULL), an interface pointer three texts (the bus
//   name of the object's process, its path, its interface name; a null pointer is
//   "", "/", "").
#pragma once

#include "platform/com/local_marshal.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace pel::comlocal {

class WireWriter {
 public:
  std::string& Bytes() { return bytes_; }
  template <typename T>
  void Put(T v) {
    bytes_.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  void PutText(std::string_view s) {
    Put(static_cast<uint32_t>(s.size()));
    bytes_.append(s.data(), s.size());
  }
  void PutText(const QString& s) {
    const QByteArray u = s.toUtf8();
    PutText(std::string_view(u.constData(), static_cast<size_t>(u.size())));
  }

 private:
  std::string bytes_;
};

class WireReader {
 public:
  WireReader(const char* data, size_t size) : p_(data), end_(data + size) {}
  explicit WireReader(std::string_view s) : WireReader(s.data(), s.size()) {}
  template <typename T>
  bool Get(T& v) {
    if (static_cast<size_t>(end_ - p_) < sizeof v) return false;
    std::memcpy(&v, p_, sizeof v);
    p_ += sizeof v;
    return true;
  }
  bool GetText(std::string_view& s) {
    uint32_t n = 0;
    if (!Get(n) || static_cast<size_t>(end_ - p_) < n) return false;
    s = std::string_view(p_, n);
    p_ += n;
    return true;
  }
  bool GetText(QString& s) {
    std::string_view v;
    if (!GetText(v)) return false;
    s = QString::fromUtf8(v.data(), static_cast<qsizetype>(v.size()));
    return true;
  }
  bool GetBytes(void* dst, size_t n) {
    if (static_cast<size_t>(end_ - p_) < n) return false;
    if (n) std::memcpy(dst, p_, n);
    p_ += n;
    return true;
  }
  bool AtEnd() const { return p_ == end_; }
  size_t Left() const { return static_cast<size_t>(end_ - p_); }

 private:
  const char* p_;
  const char* end_;
};

// v has type vt already (or is VT_EMPTY for a failed call's out value); peer is the
// receiver that an object reference is made for.
HRESULT WireEncode(const VARIANT& v, VARTYPE vt, const QString& peer, WireWriter& out, const ObjectCodec* objects);
// Reads a value of type vt; out is left VT_EMPTY on failure.
HRESULT WireDecode(WireReader& in, VARTYPE vt, VARIANT& out, const ObjectCodec* objects);

}  // namespace pel::comlocal
