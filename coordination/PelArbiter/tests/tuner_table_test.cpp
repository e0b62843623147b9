// The tuner table: loading it from the machine hive, allocation by priority, release
// requests, dead owners, reloads, and calls that come back in during a release request.
#include "coordination/PelArbiter/tuner_table.h"

#include "platform/win/product_registry.h"
#include "platform/win/registry.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace pel::arbiter;

namespace {

void SetText(HKEY key, const char* name, const std::string& text, DWORD type = REG_SZ) {
  ASSERT_EQ(RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>(text.size() + 1)),
            ERROR_SUCCESS);
}

HKEY CreateKey(const std::string& path) {
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  return key;
}

// DeviceOrder with these paths and num (the count of paths unless given).
void WriteDeviceOrder(const std::vector<std::string>& paths, long num = -1) {
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, pel::reg::kProductKey);
  HKEY order = CreateKey(kDeviceOrderKey);
  const DWORD n = num < 0 ? static_cast<DWORD>(paths.size()) : static_cast<DWORD>(num);
  ASSERT_EQ(RegSetValueExA(order, "num", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), sizeof n), ERROR_SUCCESS);
  for (size_t i = 0; i < paths.size(); ++i) {
    if (!paths[i].empty()) SetText(order, std::to_string(i).c_str(), paths[i]);
  }
  RegCloseKey(order);
}

void WriteHardwareName(const std::string& path, const std::string& name) {
  HKEY tuner = CreateKey(pel::reg::Subkey(pel::reg::kTunerKey, TunerKeyName(path)));
  SetText(tuner, "HardwareName", name);
  RegCloseKey(tuner);
}

// A client whose sink answers as told; it can call back into the table while it answers.
class CFakeClient : public IArbiterClient {
 public:
  void AddRef() override { ++refs; }
  void Release() override { --refs; }
  bool HasEventSink() override { return sink; }
  HRESULT FireReleaseRequest(ULONG index, bool* released) override {
    if (refs <= 0) ADD_FAILURE() << "a release request went to a client after its last release";
    requests.push_back(index);
    if (gone) return HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
    if (!sink) return S_OK;
    if (onRequest && index != kLivenessProbe) onRequest(index);
    if (index != kLivenessProbe) *released = answer;
    return S_OK;
  }
  // The release requests seen, probes left out.
  std::vector<ULONG> Requests() const {
    std::vector<ULONG> r;
    for (ULONG i : requests)
      if (i != kLivenessProbe) r.push_back(i);
    return r;
  }

  int refs = 1;
  bool sink = true;
  bool answer = true;
  bool gone = false;
  std::function<void(ULONG)> onRequest;
  std::vector<ULONG> requests;
};

class TunerTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteDeviceOrder({"\\\\?\\pci#ven_1&dev_2#tuner0", "\\\\?\\pci#ven_1&dev_2#tuner1", "usb-tuner"});
    WriteHardwareName("\\\\?\\pci#ven_1&dev_2#tuner0", "PX-Alpha");
    WriteHardwareName("\\\\?\\pci#ven_1&dev_2#tuner1", "PX-Beta");
    table.Load();
    ASSERT_EQ(table.GetCount(), 3u);
  }

  CTunerTable table;
  CFakeClient a, b;
};

TEST(TunerTableLoad, RegistryShapes) {
  struct Case {
    const char* what;
    std::function<void()> write;
    std::vector<std::string> paths;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"no key", [] { RegDeleteTreeA(HKEY_LOCAL_MACHINE, pel::reg::kProductKey); }, {}, {}},
      {"num 3 with value 1 missing", [] { WriteDeviceOrder({"a", "", "c"}, 3); }, {"a"}, {""}},
      {"num 1 of 2 values", [] { WriteDeviceOrder({"a", "b"}, 1); }, {"a"}, {""}},
      {"backslashes become slashes in the tuner key",
       [] {
         WriteDeviceOrder({"\\\\?\\root#media#0000"});
         WriteHardwareName("\\\\?\\root#media#0000", "Board One");
       },
       {"\\\\?\\root#media#0000"},
       {"Board One"}},
      {"a tuner key without HardwareName cuts the table",
       [] {
         WriteDeviceOrder({"a", "b", "c"});
         WriteHardwareName("a", "A");
         RegCloseKey(CreateKey(pel::reg::Subkey(pel::reg::kTunerKey, "b")));
       },
       {"a"},
       {"A"}},
      {"a value of another type cuts the table",
       [] {
         WriteDeviceOrder({"a", "b"});
         HKEY order = CreateKey(kDeviceOrderKey);
         const DWORD n = 7;
         RegSetValueExA(order, "1", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), sizeof n);
         RegCloseKey(order);
       },
       {"a"},
       {""}},
      {"a path of 261 bytes with its terminator is too long",
       [] { WriteDeviceOrder({"x", std::string(260, 'p'), "z"}); },
       {"x"},
       {""}},
      {"a path of 260 bytes with its terminator is kept",
       [] { WriteDeviceOrder({std::string(259, 'p')}); },
       {std::string(259, 'p')},
       {""}},
      {"REG_EXPAND_SZ is a path too",
       [] {
         WriteDeviceOrder({});
         HKEY order = CreateKey(kDeviceOrderKey);
         const DWORD n = 1;
         RegSetValueExA(order, "num", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), sizeof n);
         SetText(order, "0", "expand", REG_EXPAND_SZ);
         RegCloseKey(order);
       },
       {"expand"},
       {""}},
  };
  for (const Case& c : cases) {
    c.write();
    const std::vector<TunerEntry> t = LoadDeviceTable();
    std::vector<std::string> paths, names;
    for (const TunerEntry& e : t) {
      paths.push_back(e.devicePath);
      names.push_back(e.hardwareName);
      EXPECT_EQ(e.owner, nullptr);
    }
    EXPECT_EQ(paths, c.paths) << c.what;
    EXPECT_EQ(names, c.names) << c.what;
  }
}

TEST_F(TunerTableTest, IndexedCallsCheckTheIndex) {
  std::string text;
  bool available = true;
  EXPECT_EQ(table.GetDevicePath(3, &text), E_INVALIDARG);
  EXPECT_EQ(table.GetDeviceName(3, &text), E_INVALIDARG);
  EXPECT_EQ(table.GetDevicePath(0, nullptr), E_POINTER);
  EXPECT_EQ(table.IsAvailable(0, 0, nullptr), E_POINTER);
  EXPECT_EQ(table.IsAvailable(3, 0, &available), E_INVALIDARG);
  EXPECT_FALSE(available) << "IsAvailable out of range answers false";
  EXPECT_EQ(table.AllocateDevice(&a, 3, 0), E_INVALIDARG);
  EXPECT_EQ(table.ReleaseDevice(&a, 3), E_INVALIDARG);
  ASSERT_EQ(table.GetDeviceName(1, &text), S_OK);
  EXPECT_EQ(text, "PX-Beta");
  ASSERT_EQ(table.GetDeviceName(2, &text), S_OK);
  EXPECT_EQ(text, "");
}

TEST_F(TunerTableTest, PriorityDecidesWhoMayAskTheOwner) {
  struct Case {
    ULONG ownerPriority;
    ULONG askPriority;
    bool sink;
    bool answer;
    HRESULT want;
    bool bOwns;
  };
  const Case cases[] = {
      {1, 0, true, true, E_ACCESSDENIED, false},
      {1, 1, true, true, E_ACCESSDENIED, false},
      {0, 1, true, true, S_OK, true},
      {0, 1, true, false, E_UNEXPECTED, false},
      {0, 1, false, true, E_UNEXPECTED, false},
      {0x7FFFFFFF, 0x80000000u, true, true, S_OK, true},  // compared unsigned
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ownerPriority << " vs " << c.askPriority << " sink " << c.sink << " answer "
                                    << c.answer);
    CTunerTable t;
    t.Load();
    CFakeClient owner, asker;
    owner.sink = c.sink;
    owner.answer = c.answer;
    ASSERT_EQ(t.AllocateDevice(&owner, 0, c.ownerPriority), S_OK);
    bool available = false;
    ASSERT_EQ(t.IsAvailable(0, c.askPriority, &available), S_OK);
    EXPECT_EQ(available, c.ownerPriority < c.askPriority);
    EXPECT_EQ(t.AllocateDevice(&asker, 0, c.askPriority), c.want);
    EXPECT_EQ(t.Entries()[0].owner, c.bOwns ? static_cast<IArbiterClient*>(&asker) : &owner);
    EXPECT_EQ(t.Entries()[0].ownerPriority, c.bOwns ? c.askPriority : c.ownerPriority);
    const bool asked = c.sink && c.ownerPriority < c.askPriority;
    EXPECT_EQ(owner.Requests(), asked ? std::vector<ULONG>{0} : std::vector<ULONG>{});
    EXPECT_EQ(owner.refs, 1) << "every hold is given back";
  }
}

TEST_F(TunerTableTest, AnOwnerAskingAboutItsOwnTunerIsNotSpecial) {
  ASSERT_EQ(table.AllocateDevice(&a, 1, 2), S_OK);
  bool available = true;
  ASSERT_EQ(table.IsAvailable(1, 2, &available), S_OK);
  EXPECT_FALSE(available);
  // Allocating again only changes the priority, without asking anyone.
  ASSERT_EQ(table.AllocateDevice(&a, 1, 0), S_OK);
  EXPECT_EQ(table.Entries()[1].ownerPriority, 0u);
  EXPECT_TRUE(a.Requests().empty());
}

TEST_F(TunerTableTest, ADeadOwnerLosesAllItsTunersAtTheNextProbe) {
  ASSERT_EQ(table.AllocateDevice(&a, 0, 5), S_OK);
  ASSERT_EQ(table.AllocateDevice(&a, 2, 5), S_OK);
  ASSERT_EQ(table.AllocateDevice(&b, 1, 5), S_OK);
  a.gone = true;
  bool available = false;
  ASSERT_EQ(table.IsAvailable(2, 0, &available), S_OK);
  EXPECT_TRUE(available);
  EXPECT_EQ(table.Entries()[0].owner, nullptr);
  EXPECT_EQ(table.Entries()[2].owner, nullptr);
  EXPECT_EQ(table.Entries()[1].owner, &b);
  // A live owner that fails the probe in another way keeps its tuner.
  ASSERT_EQ(table.IsAvailable(1, 0, &available), S_OK);
  EXPECT_FALSE(available);
  // AllocateDevice probes too.
  b.gone = true;
  EXPECT_EQ(table.AllocateDevice(&a, 1, 0), S_OK);
  EXPECT_EQ(table.Entries()[1].owner, &a);
  EXPECT_EQ(a.refs, 1);
  EXPECT_EQ(b.refs, 1);
}

TEST_F(TunerTableTest, TheTableIsReloadedWhenTheLastTunerIsFreed) {
  ASSERT_EQ(table.AllocateDevice(&a, 0, 0), S_OK);
  ASSERT_EQ(table.AllocateDevice(&b, 1, 0), S_OK);
  WriteDeviceOrder({"one", "two", "three", "four"});
  EXPECT_EQ(table.ReleaseDevice(&a, 1), E_ACCESSDENIED);
  ASSERT_EQ(table.ReleaseDevice(&a, 0), S_OK);
  EXPECT_EQ(table.GetCount(), 3u) << "b still owns a tuner";
  ASSERT_EQ(table.ReleaseDevice(&b, 1), S_OK);
  EXPECT_EQ(table.GetCount(), 4u);
  // Releasing a free tuner is fine and reloads too.
  WriteDeviceOrder({"one"});
  ASSERT_EQ(table.ReleaseDevice(&b, 3), S_OK);
  EXPECT_EQ(table.GetCount(), 1u);
}

TEST_F(TunerTableTest, UpdateEndsEveryOwnershipWithoutEvents) {
  ASSERT_EQ(table.AllocateDevice(&a, 0, 0), S_OK);
  WriteDeviceOrder({"only"});
  ASSERT_EQ(table.Update(), S_OK);
  EXPECT_EQ(table.GetCount(), 1u);
  EXPECT_EQ(table.Entries()[0].owner, nullptr);
  EXPECT_TRUE(a.requests.empty());
}

TEST_F(TunerTableTest, ReleasingAClientsTunersTellsIt) {
  ASSERT_EQ(table.AllocateDevice(&a, 0, 0), S_OK);
  ASSERT_EQ(table.AllocateDevice(&a, 2, 0), S_OK);
  ASSERT_EQ(table.AllocateDevice(&b, 1, 0), S_OK);
  table.ReleaseDevicesOf(&a);
  EXPECT_EQ(a.Requests(), (std::vector<ULONG>{0, 2}));
  EXPECT_EQ(table.Entries()[1].owner, &b);
  table.ReleaseDevicesOf(nullptr);
  EXPECT_EQ(b.Requests(), (std::vector<ULONG>{1}));
  for (const TunerEntry& e : table.Entries()) EXPECT_EQ(e.owner, nullptr);
}

TEST_F(TunerTableTest, AnOwnerThatReleasesDuringTheRequestHandsTheTunerOver) {
  // A releases its only tuner while it answers: the table is reloaded meanwhile (with a
  // new tuner list), and B's allocation still lands on the entry at the index.
  ASSERT_EQ(table.AllocateDevice(&a, 1, 0), S_OK);
  a.onRequest = [&](ULONG index) {
    WriteDeviceOrder({"n0", "n1", "n2", "n3"});
    EXPECT_EQ(table.ReleaseDevice(&a, index), S_OK);
  };
  EXPECT_EQ(table.AllocateDevice(&b, 1, 1), S_OK);
  ASSERT_EQ(table.GetCount(), 4u);
  EXPECT_EQ(table.Entries()[1].devicePath, "n1");
  EXPECT_EQ(table.Entries()[1].owner, &b);
  EXPECT_EQ(table.Entries()[1].ownerPriority, 1u);
}

TEST_F(TunerTableTest, ATableThatShrinksDuringTheRequestRefusesTheIndex) {
  ASSERT_EQ(table.AllocateDevice(&a, 2, 0), S_OK);
  a.onRequest = [&](ULONG index) {
    WriteDeviceOrder({"n0"});
    EXPECT_EQ(table.ReleaseDevice(&a, index), S_OK);
  };
  EXPECT_EQ(table.AllocateDevice(&b, 2, 1), E_INVALIDARG);
  EXPECT_EQ(table.GetCount(), 1u);
  EXPECT_EQ(table.Entries()[0].owner, nullptr);
}

TEST_F(TunerTableTest, ATunerTakenByAThirdClientDuringTheRequestIsAskedForAgain) {
  // A (priority 0) lets tuner 0 go while it answers B's request at priority 1, and C
  // allocates the freed tuner before the answer reaches B. B must then deal with C as the
  // owner: refused when C holds it at B's priority or above, else C is asked too.
  struct Case {
    ULONG cPriority;
    bool cAnswer;
    HRESULT want;
    bool bOwns;
  };
  const Case cases[] = {
      {5, true, E_ACCESSDENIED, false},
      {1, true, E_ACCESSDENIED, false},
      {0, true, S_OK, true},
      {0, false, E_UNEXPECTED, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "C at priority " << c.cPriority << " answers " << c.cAnswer);
    CTunerTable t;
    t.Load();
    CFakeClient owner, asker, third;
    third.answer = c.cAnswer;
    ASSERT_EQ(t.AllocateDevice(&owner, 0, 0), S_OK);
    owner.onRequest = [&](ULONG index) {
      EXPECT_EQ(t.ReleaseDevice(&owner, index), S_OK);
      EXPECT_EQ(t.AllocateDevice(&third, index, c.cPriority), S_OK);
    };
    EXPECT_EQ(t.AllocateDevice(&asker, 0, 1), c.want);
    EXPECT_EQ(t.Entries()[0].owner, c.bOwns ? static_cast<IArbiterClient*>(&asker) : &third);
    EXPECT_EQ(t.Entries()[0].ownerPriority, c.bOwns ? 1u : c.cPriority);
    EXPECT_EQ(third.Requests(), c.cPriority < 1 ? std::vector<ULONG>{0} : std::vector<ULONG>{});
    EXPECT_EQ(owner.refs, 1);
    EXPECT_EQ(third.refs, 1);
  }
}

TEST_F(TunerTableTest, FormerOwnersAreHeldWhileTheirReleaseRequestsAreOut) {
  // The server's end tells every owner; an owner may drop another client's last
  // reference while it answers, and that client must still be there for its request.
  ASSERT_EQ(table.AllocateDevice(&a, 0, 0), S_OK);
  ASSERT_EQ(table.AllocateDevice(&b, 1, 0), S_OK);
  int bRefsDuringRequest = -1;
  a.onRequest = [&](ULONG) { b.Release(); };
  b.onRequest = [&](ULONG) { bRefsDuringRequest = b.refs; };
  table.ReleaseDevicesOf(nullptr);
  EXPECT_EQ(a.Requests(), std::vector<ULONG>{0});
  EXPECT_EQ(b.Requests(), std::vector<ULONG>{1});
  EXPECT_EQ(bRefsDuringRequest, 1) << "the table's hold kept b";
  EXPECT_EQ(a.refs, 1);
  EXPECT_EQ(b.refs, 0) << "the hold is given back afterwards";
}

}  // namespace
