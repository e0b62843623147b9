// Fuzzes the local servers' decoding of values received on a private socket: the first
// byte picks a declared VARTYPE, the rest is read as a value of it. A value that is read
// must write again and read back the same way.
#include "platform/com/local_wire.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

constexpr VARTYPE kTypes[] = {VT_I2,  VT_I4,   VT_UI4,  VT_I8,    VT_UI8,           VT_UI1,           VT_R4,
                              VT_R8,  VT_DATE, VT_BOOL, VT_BSTR,  VT_ERROR,         VT_VARIANT,       VT_UNKNOWN,
                              VT_DISPATCH, VT_ARRAY | VT_I4, VT_ARRAY | VT_UI1, VT_ARRAY | VT_BSTR, VT_ARRAY | VT_BOOL,
                              VT_ARRAY | VT_R4, VT_RECORD};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pel::comlocal;
  if (size < 1) return 0;
  const VARTYPE vt = kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])];
  WireReader in(reinterpret_cast<const char*>(data + 1), size - 1);
  CComVariant value;
  if (FAILED(WireDecode(in, vt, value, nullptr))) return 0;
  WireWriter out;
  if (FAILED(WireEncode(value, vt, QString(), out, nullptr))) std::abort();
  WireReader again(out.Bytes());
  CComVariant back;
  if (FAILED(WireDecode(again, vt, back, nullptr)) || !again.AtEnd() || back.vt != value.vt) std::abort();
  return 0;
}
