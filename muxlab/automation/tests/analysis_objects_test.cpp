// The analysis and test automation objects as a client reaches them: created by class
// identifier through the loaded muxlab module and driven by name through IDispatch.
#include "muxlab/automation/analysis_objects.h"
#include "muxlab/muxlab_guids.h"
#include "muxlab/tests/bits_builder.h"
#include "platform/com/class_table.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace {

using muxlab_test::Bits;
using Bytes = std::vector<std::uint8_t>;

// Each test starts COM and registers the muxlab module anew, then reaches the objects by class
// identifier only. The pointers a test holds are locals of its body, so they are released before
// TearDown shuts COM down.
class AnalysisObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    // S_OK and not merely success: CoInitialize answers S_FALSE on a thread where COM is already
    // running, which would mean an earlier test left it open.
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    ASSERT_EQ(pel::RegisterModule(PEL_MUXLAB_MODULE), S_OK);
  }
  void TearDown() override { CoUninitialize(); }

  static CComPtr<IDispatch> Create(const GUID& clsid) {
    CComPtr<IDispatch> d;
    EXPECT_EQ(d.CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    return d;
  }
};

// Invokes a member by name with the in arguments first and then the out arguments as VARIANT
// references. A null out1 or out2 is left out of the list altogether; for a member with a single
// out argument, the value is then looked for in result.
HRESULT Call(IDispatch* d, const char* name, WORD kind, std::vector<CComVariant> in, CComVariant* result = nullptr,
             CComVariant* out1 = nullptr, CComVariant* out2 = nullptr) {
  std::vector<VARIANT> refs;
  // args keeps pointers into refs, so refs must not reallocate while it grows; two is the most it
  // can hold.
  refs.reserve(2);
  std::vector<VARIANT*> args;
  for (auto& v : in) args.push_back(&v);
  for (CComVariant* o : {out1, out2}) {
    if (!o) continue;
    refs.push_back(pel::MakeByRef(VT_VARIANT, o));
    args.push_back(&refs.back());
  }
  CComVariant r;
  const HRESULT hr = pel::InvokeByName(d, name, kind, args, &r);
  // Copied on failure as well, so result never keeps a value from an earlier call.
  if (result) *result = r;
  return hr;
}

CComVariant Bstr(const std::string& s) { return CComVariant(std::string_view(s)); }
CComVariant UI8(ULONGLONG v) {
  CComVariant x;
  x.vt = VT_UI8;
  x.ullVal = v;
  return x;
}

// Copies a one-dimensional array of 4-byte elements whatever its lower bound: bounds 1 and 16 give
// 16 values. The starting bounds 0 and -1 give an empty vector if the bounds cannot be read.
std::vector<DWORD> Dwords(SAFEARRAY* sa) {
  LONG lb = 0, ub = -1;
  SafeArrayGetLBound(sa, 1, &lb);
  SafeArrayGetUBound(sa, 1, &ub);
  std::vector<DWORD> v(static_cast<size_t>(ub - lb + 1));
  void* data = nullptr;
  SafeArrayAccessData(sa, &data);
  std::memcpy(v.data(), data, v.size() * 4);
  SafeArrayUnaccessData(sa);
  return v;
}

// count packs of 2048 bytes (version 2: 14-byte header; 1: 12), each with one padding
// packet filling it; the first also carries a system header for video 0xE0.
Bytes Stream(int version, int count) {
  // Packs start at multiples of 2048 and their clocks step by 3600 ticks of 90 kHz, 0.04 seconds.
  // The tests below derive their expected offsets and SCR values from these two steps.
  Bits b;
  for (int i = 0; i < count; ++i) {
    const size_t start = b.size();
    b.bytes({0, 0, 1, 0xBA});
    if (version == 2)
      b.scr(static_cast<std::uint64_t>(i) * 3600, 0).fields({{22, 25200}, {2, 3}, {5, 0x1F}, {3, 0}});
    else
      b.stamp(2, static_cast<std::uint64_t>(i) * 3600).fields({{1, 1}, {22, 25200}, {1, 1}});
    if (i == 0) {
      // The length counts the bytes after the length field itself: 5 for the first group of
      // fields, 1 for the byte that differs by version, and 3 for the stream entry, 9 in all.
      b.bytes({0, 0, 1, 0xBB}).put(16, 9);
      b.fields({{1, 1}, {22, 25200}, {1, 1}, {6, 0}, {1, 0}, {1, 0}, {1, 1}, {1, 1}, {1, 1}, {5, 1}});
      if (version == 2)
        b.fields({{1, 0}, {7, 0x7F}});  // packet_rate_restriction_flag, reserved
      else
        b.put(8, 0xFF);  // reserved_byte
      b.put(8, 0xE0).fields({{2, 3}, {1, 1}, {13, 232}});
    }
    // What remains once the 6 bytes of the packet's own start code and length are taken off. A
    // later version 2 pack leaves 2048 - 14 - 6 = 2028; the first also holds the 15-byte system
    // header and leaves 2013.
    const size_t left = 2048 - (b.size() - start) - 6;
    b.bytes({0, 0, 1, 0xBE}).put(16, left);
    if (version == 1) b.put(8, 0x0F);  // MPEG-1 packets: no time stamps
    // For MPEG-1 the 0x0F byte already counts towards the packet length, so one byte less of
    // filling follows.
    b.repeat(static_cast<int>(version == 1 ? left - 1 : left), 0xFF);
  }
  return b.data();
}

// Writes the bytes under the test root and returns the full path, which is what the objects take
// as file names.
std::string Put(const std::string& name, const Bytes& bytes) {
  const std::string path = pel::testkit::RootPath(name);
  EXPECT_TRUE(pel::testkit::WriteFile(path, std::string(bytes.begin(), bytes.end())));
  return path;
}

// Checks the same sample values by each route the objects offer: a flat array, a single record
// object and a collection.
TEST_F(AnalysisObjects, TestObjectsHandOutTheSampleTable) {
  CComPtr<IDispatch> test = Create(muxlab::CLSID_Test);
  ASSERT_TRUE(test);
  CComVariant r;
  ASSERT_EQ(Call(test, "StructInStruct", DISPATCH_PROPERTYGET, {}, &r), S_OK);
  ASSERT_EQ(r.vt, VT_ARRAY | VT_UI4);
  LONG lb = 0;
  SafeArrayGetLBound(r.parray, 1, &lb);
  EXPECT_EQ(lb, 1);
  EXPECT_EQ(Dwords(r.parray), (std::vector<DWORD>{224, 1, 0, 536, 225, 1, 0, 254, 226, 1, 0, 850, 192, 1, 1, 456}));
  // Time2 writes nothing, so only its status can be checked.
  EXPECT_EQ(Call(test, "Time2", DISPATCH_PROPERTYGET, {}, &r), S_OK);

  CComPtr<IDispatch> speed;
  ASSERT_EQ(test->QueryInterface(muxlab::IID_IStructDataTransferSpeedTest, reinterpret_cast<void**>(&speed)), S_OK);
  ASSERT_EQ(Call(speed, "SafeArray", DISPATCH_METHOD, {}, &r), S_OK);
  const std::vector<DWORD> table = Dwords(r.parray);
  ASSERT_EQ(table.size() * 4, 400u);
  EXPECT_EQ(table.front(), 0xFFFFFFFFu);
  EXPECT_EQ(table[9], 0xFFFFFFF6u);
  // Element 90 is record 9, field 0. With rows and columns swapped it would be record 0, field 9,
  // and read 0xFFFFFFF6 instead.
  EXPECT_EQ(table[90], 0xFFFFFF6Fu);
  EXPECT_EQ(table.back(), 0xFFFFFF66u);

  ASSERT_EQ(Call(speed, "Interface", DISPATCH_METHOD, {}, &r), S_OK);
  ASSERT_EQ(r.vt, VT_DISPATCH);
  CComVariant a;
  EXPECT_EQ(Call(r.pdispVal, "a10", DISPATCH_PROPERTYGET, {}, &a), S_OK);
  EXPECT_EQ(a.uintVal, 0xFFFFFFF6u);

  CComVariant items;
  ASSERT_EQ(Call(speed, "Collection", DISPATCH_METHOD, {}, &items), S_OK);
  ASSERT_EQ(items.vt, VT_DISPATCH);
  EXPECT_EQ(Call(items.pdispVal, "Count", DISPATCH_PROPERTYGET, {}, &r), S_OK);
  EXPECT_EQ(r.lVal, 10);
  // Indices on both sides of the valid range 1 to 10, each with its own error code, and the last
  // valid one.
  struct Case {
    LONG index;
    HRESULT hr;
  } cases[] = {{0, E_INVALIDARG}, {11, E_FAIL}, {10, S_OK}};
  for (const Case& c : cases) {
    CComVariant item;
    EXPECT_EQ(Call(items.pdispVal, "Item", DISPATCH_PROPERTYGET, {CComVariant(c.index)}, &item), c.hr) << c.index;
    if (c.hr != S_OK) continue;
    EXPECT_EQ(Call(item.pdispVal, "a1", DISPATCH_PROPERTYGET, {}, &a), S_OK);
    // Item 10 is record 9, so a1 is 0xFFFFFFFF - 9 * 16.
    EXPECT_EQ(a.uintVal, 0xFFFFFF6Fu);
  }
}

// Runs version detection on both kinds of stream, then asks the pack analysis for a byte range,
// before and after it has a file.
TEST_F(AnalysisObjects, DetectionAndPackAnalysis) {
  const std::string v2 = Put("v2.mpg", Stream(2, 40));
  const std::string v1 = Put("v1.mpg", Stream(1, 3));
  CComPtr<IDispatch> detect = Create(muxlab::CLSID_DetectMpegVersion);
  CComVariant version;
  ASSERT_EQ(Call(detect, "DetectFromMpegFile", DISPATCH_METHOD, {Bstr(v2)}, nullptr, &version), S_OK);
  EXPECT_EQ(version.lVal, 2);
  ASSERT_EQ(Call(detect, "DetectFromMpegFile", DISPATCH_METHOD, {Bstr(v1)}, nullptr, &version), S_OK);
  EXPECT_EQ(version.lVal, 1);
  EXPECT_EQ(Call(detect, "DetectFromMpegFile", DISPATCH_METHOD, {Bstr(pel::testkit::RootPath("no.mpg"))}, nullptr,
                 &version),
            E_FAIL);

  CComPtr<IDispatch> bar = Create(muxlab::CLSID_AnalyzePackBar_ByteOrder);
  CComVariant r;
  // With no file set the length is readable and 0, whereas a range query is refused.
  ASSERT_EQ(Call(bar, "FileLength", DISPATCH_PROPERTYGET, {}, &r), S_OK);
  EXPECT_EQ(r.llVal, 0);
  EXPECT_EQ(Call(bar, "GetPacksIncludingTheByteRange", DISPATCH_METHOD, {UI8(0), UI8(1)}, &r), E_INVALIDARG);
  ASSERT_EQ(Call(bar, "SetMpegFile", DISPATCH_METHOD, {Bstr(v2)}), S_OK);
  ASSERT_EQ(Call(bar, "IsMpeg2", DISPATCH_PROPERTYGET, {}, &r), S_OK);
  EXPECT_EQ(r.bVal, 1);
  ASSERT_EQ(Call(bar, "FileLength", DISPATCH_PROPERTYGET, {}, &r), S_OK);
  EXPECT_EQ(r.llVal, 40 * 2048);
  CComVariant packs;
  // The range runs from the eighth byte of pack 31 to the first byte of pack 33. Three packs are
  // expected, so a pack touched only in part counts and the end offset is inclusive.
  ASSERT_EQ(Call(bar, "GetPacksIncludingTheByteRange", DISPATCH_METHOD, {UI8(2048 * 31 + 7), UI8(2048 * 33)}, nullptr,
                 &packs),
            S_OK);
  ASSERT_EQ(packs.vt, VT_ARRAY | VT_DISPATCH);
  LONG ub = -1;
  SafeArrayGetUBound(packs.parray, 1, &ub);
  ASSERT_EQ(ub, 2);
  for (LONG i = 0; i <= ub; ++i) {
    IDispatch* pack = nullptr;
    // SafeArrayGetElement adds a reference to an interface it copies out, which the Release at the
    // end of the loop gives back.
    ASSERT_EQ(SafeArrayGetElement(packs.parray, &i, &pack), S_OK);
    CComVariant offset, scr;
    EXPECT_EQ(Call(pack, "ByteOffsetFromFile", DISPATCH_PROPERTYGET, {}, &offset), S_OK);
    EXPECT_EQ(offset.ullVal, 2048u * static_cast<ULONGLONG>(31 + i));
    EXPECT_EQ(Call(pack, "SCR", DISPATCH_PROPERTYGET, {}, &scr), S_OK);
    // Pack 31 carries 31 * 3600 ticks, which is 1.24 seconds.
    EXPECT_DOUBLE_EQ(scr.dblVal, (31 + i) * 0.04);
    CComPtr<IDispatch> same;
    // An analysed pack lists the analysis interface and the general pack interfaces only, so the
    // MPEG-2 one is refused even though the stream is MPEG-2.
    EXPECT_EQ(pack->QueryInterface(muxlab::IID_IAnalyzePackBar_Pack, reinterpret_cast<void**>(&same)), S_OK);
    EXPECT_EQ(pack->QueryInterface(muxlab::IID_IMpeg2PackHeader, reinterpret_cast<void**>(&same)), E_NOINTERFACE);
    pack->Release();
  }
}

// Uses one index object for two files in turn, to show that counts and answered interfaces follow
// the latest scan.
TEST_F(AnalysisObjects, IndexAnswersItsMpeg2InterfaceOnlyForMpeg2) {
  CComPtr<IDispatch> index = Create(muxlab::CLSID_MpegIndexFile);
  const std::string v2 = Put("rec.mpg", Stream(2, 10));
  ASSERT_EQ(Call(index, "CreateIndexFile", DISPATCH_METHOD, {Bstr(v2), CComVariant(static_cast<BYTE>(1))}), S_OK);
  CComVariant r;
  ASSERT_EQ(Call(index, "PackCount", DISPATCH_PROPERTYGET, {}, &r), S_OK);
  EXPECT_EQ(r.ulVal, 10u);
  // Ten packs at eight bytes each.
  EXPECT_EQ(std::filesystem::file_size(pel::testkit::RootPath("rec.pack")), 80u);
  CComPtr<IDispatch> v2face;
  EXPECT_EQ(index->QueryInterface(muxlab::IID_IMpeg2IndexFile, reinterpret_cast<void**>(&v2face)), S_OK);
  CComVariant offset, number;
  // Byte 8292 lies 100 bytes into pack 4, which starts at 8192. Pack numbers count from 0.
  EXPECT_EQ(Call(index, "GetPackIncludingTheByte", DISPATCH_METHOD, {UI8(2048 * 4 + 100)}, nullptr, &offset, &number),
            S_OK);
  EXPECT_EQ(offset.ullVal, 2048u * 4);
  EXPECT_EQ(number.ulVal, 4u);
  CComVariant pack;
  ASSERT_EQ(Call(index, "GetPack2", DISPATCH_METHOD, {CComVariant(static_cast<LONG>(3))}, nullptr, &pack), S_OK);
  ASSERT_EQ(pack.vt, VT_DISPATCH);
  ASSERT_EQ(Call(pack.pdispVal, "SCR", DISPATCH_PROPERTYGET, {}, &r), S_OK);
  // Pack 3 is the fourth pack, with 3 * 3600 ticks.
  EXPECT_DOUBLE_EQ(r.dblVal, 0.12);
  // The ten packets are numbered 0 to 9, so 10 is the first number out of range.
  EXPECT_EQ(Call(index, "GetPacket", DISPATCH_METHOD, {CComVariant(static_cast<LONG>(10))}, nullptr, &pack),
            E_INVALIDARG);

  const std::string v1 = Put("one.mpg", Stream(1, 3));
  ASSERT_EQ(Call(index, "CreateIndexFile", DISPATCH_METHOD, {Bstr(v1), CComVariant(static_cast<BYTE>(0))}), S_OK);
  ASSERT_EQ(Call(index, "IsMpeg2", DISPATCH_PROPERTYGET, {}, &r), S_OK);
  EXPECT_EQ(r.bVal, 0);
  ASSERT_EQ(Call(index, "PackCount", DISPATCH_PROPERTYGET, {}, &r), S_OK);
  EXPECT_EQ(r.ulVal, 3u);  // the earlier scan's offsets are gone
  // Gives up the interface from the first scan before the variable serves as an out parameter
  // again.
  v2face = nullptr;
  EXPECT_EQ(index->QueryInterface(muxlab::IID_IMpeg2IndexFile, reinterpret_cast<void**>(&v2face)), E_NOINTERFACE);
}

// Sets the dump up through its properties, runs it, and reads the log, which takes the input's
// name with the extension .log.
TEST_F(AnalysisObjects, DumpWritesItsLogBesideTheInput) {
  const std::string input = Put("rec.mpg", Stream(2, 2));
  CComPtr<IDispatch> dump = Create(muxlab::CLSID_Mpeg2SystemDump);
  ASSERT_EQ(Call(dump, "InputFile", DISPATCH_PROPERTYPUT, {Bstr(input)}), S_OK);
  ASSERT_EQ(Call(dump, "LogLevel", DISPATCH_PROPERTYPUT, {CComVariant(static_cast<LONG>(0))}), S_OK);
  ASSERT_EQ(Call(dump, "OutputES", DISPATCH_PROPERTYPUT, {CComVariant(static_cast<BYTE>(255))}), S_OK);
  ASSERT_EQ(Call(dump, "Dump", DISPATCH_METHOD, {}), S_OK);
  const std::string log = pel::testkit::ReadFile(pel::testkit::RootPath("rec.log"));
  // Searching backwards from position 0 can only match at the very start, so this tests how the
  // log begins.
  EXPECT_EQ(log.rfind(std::string(78, '=') + "\r\n m2pdump - Dumps", 0), 0u) << log.substr(0, 200);
  // Each pack has one padding packet; the system header in the first is not counted as a packet.
  EXPECT_NE(log.find("Packs=2 Packets=2\r\n"), std::string::npos);
  // 442 is the pack start code 0x1BA in decimal.
  EXPECT_NE(log.find("\t\tpack_start_code:442\r\n"), std::string::npos);  // level 0 stood for 19
  EXPECT_FALSE(std::filesystem::exists(pel::testkit::RootPath("rec_224.mp2v")));  // 255 is not 1

  CComPtr<IDispatch> missing = Create(muxlab::CLSID_Mpeg2SystemDump);
  ASSERT_EQ(Call(missing, "InputFile", DISPATCH_PROPERTYPUT, {Bstr(pel::testkit::RootPath("none.mpg"))}), S_OK);
  // Naming a file that does not exist is accepted, and the dump then answers S_FALSE. That is a
  // success code, so a FAILED test would not notice it.
  EXPECT_EQ(Call(missing, "Dump", DISPATCH_METHOD, {}), S_FALSE);
}

}  // namespace
