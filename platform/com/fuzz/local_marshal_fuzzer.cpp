// Fuzzes the local servers' decoding of received D-Bus arguments: the input names a
// declared VARTYPE and builds an arbitrary (well-formed, as the bus library delivers only
// those) D-Bus value, which travels through a private peer-to-peer connection and is
// decoded on the other side as the declared type.
#include "platform/com/local_marshal.h"
#include "platform/com/tests/peer_loopback.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusVariant>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

class CReader {
 public:
  CReader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  uint8_t Byte() { return p_ < end_ ? *p_++ : 0; }
  uint16_t Word() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
  uint64_t Long() {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(Byte()) << (8 * i);
    return v;
  }
  QString Text() {
    const size_t n = Byte() % 24;
    QByteArray b;
    for (size_t i = 0; i < n; ++i) b += static_cast<char>(Byte() | 0x20);
    return QString::fromUtf8(b);
  }
  bool More() const { return p_ < end_; }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

// Writes one value of a type the input picks into a.
void Build(CReader& r, QDBusArgument& a, int depth) {
  const int kind = r.Byte() % (depth > 3 ? 9 : 13);
  switch (kind) {
    case 0: a << static_cast<qint16>(r.Word()); break;
    case 1: a << static_cast<qint32>(r.Long()); break;
    case 2: a << static_cast<quint32>(r.Long()); break;
    case 3: a << static_cast<qint64>(r.Long()); break;
    case 4: a << static_cast<quint64>(r.Long()); break;
    case 5: a << static_cast<uchar>(r.Byte()); break;
    case 6: a << static_cast<double>(static_cast<int64_t>(r.Long())) / 7.0; break;
    case 7: a << ((r.Byte() & 1) != 0); break;
    case 8: a << r.Text(); break;
    case 9: {  // a variant of anything
      QDBusArgument inner;
      inner.beginStructure();
      Build(r, inner, depth + 1);
      inner.endStructure();
      a << QDBusVariant(r.Byte() & 1 ? QVariant::fromValue(inner) : QVariant::fromValue<qint32>(static_cast<qint32>(r.Long())));
      break;
    }
    case 10: {  // a structure of a few values
      a.beginStructure();
      for (int n = 1 + r.Byte() % 3; n > 0; --n) Build(r, a, depth + 1);
      a.endStructure();
      break;
    }
    case 11: {  // an array of int32 or of strings
      const bool texts = r.Byte() & 1;
      a.beginArray(texts ? QMetaType::fromType<QString>() : QMetaType::fromType<qint32>());
      for (int n = r.Byte() % 5; n > 0; --n) {
        if (texts) a << r.Text();
        else a << static_cast<qint32>(r.Long());
      }
      a.endArray();
      break;
    }
    default:  // an object reference, well formed or not
      a.beginStructure();
      a << r.Text() << QDBusObjectPath(r.Byte() & 1 ? QStringLiteral("/obj/1") : QStringLiteral("/")) << r.Text();
      a.endStructure();
      break;
  }
}

comtest::CPeerLoopback* gLoop = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static QCoreApplication* app = new QCoreApplication(*argc, *argv);
  (void)app;
  gLoop = new comtest::CPeerLoopback();
  const bool ok = gLoop->Start([](const QDBusMessage& m) {
    const QList<QVariant> args = m.arguments();
    if (args.size() != 2) return QList<QVariant>{};
    // A codec whose object references are refused, as for a process that is gone.
    static const pel::comlocal::ObjectCodec codec{
        [](IUnknown*, const QString&, pel::comlocal::ObjectRef&) { return E_FAIL; },
        [](const pel::comlocal::ObjectRef&, IUnknown**) { return HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE); }};
    CComVariant out;
    const HRESULT hr = pel::comlocal::Decode(args.at(1), static_cast<VARTYPE>(args.at(0).value<quint16>()), out, &codec);
    return QList<QVariant>{QVariant::fromValue<qint32>(hr)};
  });
  if (!ok) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CReader r(data, size);
  // The declared type: a scalar, an array of one or a variant, as the members declare.
  static const VARTYPE kTypes[] = {VT_I2, VT_I4, VT_UI4, VT_I8, VT_UI8, VT_UI1, VT_R4, VT_R8, VT_DATE, VT_BOOL,
                                   VT_BSTR, VT_ERROR, VT_VARIANT, VT_DISPATCH, VT_UNKNOWN};
  const uint8_t pick = r.Byte();
  VARTYPE vt = kTypes[pick % (sizeof kTypes / sizeof kTypes[0])];
  if (pick & 0x80) vt |= VT_ARRAY;
  QVariant value;
  if (r.Byte() & 1) {
    QDBusArgument a;
    Build(r, a, 0);
    value = QVariant::fromValue(a);
  } else {
    value = QVariant::fromValue<qint32>(static_cast<qint32>(r.Long()));
  }
  gLoop->RoundTrip({QVariant::fromValue<quint16>(vt), value});
  return 0;
}
