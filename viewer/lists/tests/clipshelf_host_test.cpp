// The video-list host over the real ClipShelf.so: created by CLSID through the control
// host, driven by DISPID, its Notify events handled (plays in selection order, the
// "recordings changed" broadcast through StateBoard), malformed play requests refused,
// and a host without the control left empty.
// The shared-state header names a field "slots", which Qt's headers make a keyword.
#include "coordination/StateBoard/state_board.h"

#include "lists_fixture.h"

#include "clipshelf/ui/clipshelf_ctrl.h"
#include "clipshelf/ui/clipshelf_module.h"
#include "clipshelf/ui/tests/shelf_fixture.h"
#include "foundation/content/content_host.h"
#include "platform/com/automation.h"
#include "platform/com/class_table.h"
#include "platform/win/loop/message_queue.h"
#include "platform/win/thread_id.h"
#include "viewer/lists/clipshelf_host.h"

#include <QMessageBox>

namespace {

using namespace lists_test;

constexpr UINT kNotifyMessage = 0x8020;

// Four recordings with files and pictures, as the control's own tests make them.
void Recordings() { shelf::MakeShelf(4, true); }

// A VT_ARRAY | VT_VARIANT of the values (VT_I4 unless a type is given).
CComVariant Selection(const std::vector<LONG>& ids, VARTYPE vt = VT_I4, LONG lower = 0) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, lower, static_cast<ULONG>(ids.size()));
  for (std::size_t i = 0; i < ids.size(); ++i) {
    LONG at = lower + static_cast<LONG>(i);
    CComVariant v(ids[i]);
    if (vt != VT_I4) VariantChangeType(&v, &v, 0, vt);
    SafeArrayPutElement(array, &at, &v);
  }
  CComVariant out;
  out.vt = VT_ARRAY | VT_VARIANT;
  out.parray = array;
  return out;
}

bool TakeContentChanged() {
  MSG m;
  bool seen = false;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
    if (m.message == kNotifyMessage && m.wParam == DllSh::NC_ContentChanged) seen = true;
  return seen;
}

class ClipShelfHost : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    App();
    ASSERT_EQ(pel::RegisterModule(PEL_CLIPSHELF_MODULE), S_OK);
  }
  void SetUp() override {
    Recordings();
    clipshelf::MessageHook() = [](const std::string&, int) { return int(QMessageBox::Yes); };
  }
  void TearDown() override { clipshelf::MessageHook() = nullptr; }
  CContext context_;
};

TEST_F(ClipShelfHost, HostsTheControlAndPlaysTheSelectionInItsOrder) {
  ASSERT_EQ(GetStateBoard().Attend(6, GetCurrentThreadId(), kNotifyMessage), S_OK);
  TakeContentChanged();
  {
    CClipShelfHost host(&context_);
    host.resize(900, 560);
    ASSERT_NE(host.Control(), nullptr);
    ASSERT_NE(host.ControlWindow(), nullptr);
    EXPECT_EQ(host.ControlWindow()->parentWidget(), &host);
    EXPECT_EQ(context_.events.listeners.size(), 1u);
    host.show();

    // Through the control's own buttons: its Notify reaches the host's sink.
    CComPtr<IUnknown> unknown;
    ASSERT_EQ(host.Control()->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    clipshelf::CClipShelfCtrl* ctrl = clipshelf::ControlOf(unknown.Get());
    ASSERT_NE(ctrl, nullptr);
    ctrl->OnCategorySelected();
    ASSERT_EQ(ctrl->List()->topLevelItemCount(), 4);
    ctrl->List()->SelectIds({1, 3, 2});
    ASSERT_EQ(ctrl->PlaySelected(true), S_OK);
    ctrl->List()->SelectIds({4});
    ASSERT_EQ(ctrl->PlaySelected(false), S_OK);
    // The list is newest first: 1, 2, 3.
    EXPECT_EQ(context_.player.log,
              (std::vector<std::string>{"open head 1 2 3", "start 0", "open resume 4", "start 0"}));

    // A delete in the list tells every viewer.
    ctrl->List()->SelectIds({4});
    ctrl->DeleteSelected(QMessageBox::No);
    EXPECT_TRUE(TakeContentChanged());
    ASSERT_GE(host.metaObject()->indexOfMethod("SetPalette()"), 0);
    EXPECT_TRUE(QMetaObject::invokeMethod(&host, "SetPalette", Qt::DirectConnection));
    EXPECT_TRUE(QMetaObject::invokeMethod(&host, "UpdateContents", Qt::DirectConnection));
    std::printf("picture: %s\n", Shot(host, "clipshelf_host.png").c_str());
  }
  EXPECT_TRUE(context_.events.listeners.empty());
  EXPECT_EQ(clipshelf::LiveClipShelfObjects(), 0);
}

TEST_F(ClipShelfHost, PlayRequestsAreCheckedBeforeAnythingPlays) {
  CClipShelfHost host(&context_);
  ASSERT_NE(host.Control(), nullptr);
  CComVariant yes(true), no(false), empty;
  CComVariant one(LONG(5));
  struct Case {
    const char* name;
    CComVariant selection;
    const CComVariant* flag;
    HRESULT hr;
    std::vector<std::string> log;
  } cases[] = {
      {"three, from the start", Selection({7, 5, 9}), &yes, S_OK, {"open head 7 5 9", "start 0"}},
      {"resume", Selection({2}), &no, S_OK, {"open resume 2", "start 0"}},
      {"bounds from 3", Selection({4, 6}, VT_I4, 3), &empty, S_OK, {"open resume 4 6", "start 0"}},
      {"empty selection", Selection({}), &yes, S_OK, {}},
      {"not an array", one, &yes, E_INVALIDARG, {}},
      {"strings inside", Selection({1, 2}, VT_BSTR), &yes, E_INVALIDARG, {}},
      {"nothing", empty, &yes, E_INVALIDARG, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    context_.player.log.clear();
    EXPECT_EQ(host.OnNotify(NOTIFY_PLAY, &c.selection, c.flag), c.hr);
    EXPECT_EQ(context_.player.log, c.log);
  }
  // Two dimensions.
  SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
  CComVariant square;
  square.vt = VT_ARRAY | VT_VARIANT;
  square.parray = SafeArrayCreate(VT_VARIANT, 2, bounds);
  context_.player.log.clear();
  EXPECT_EQ(host.OnNotify(NOTIFY_PLAY, &square, &yes), E_INVALIDARG);
  EXPECT_TRUE(context_.player.log.empty());
}

TEST_F(ClipShelfHost, WithoutTheControlTheWindowStaysEmpty) {
  ASSERT_EQ(pel::UnregisterModule(PEL_CLIPSHELF_MODULE), S_OK);
  {
    CClipShelfHost host(&context_);
    EXPECT_EQ(host.Control(), nullptr);
    EXPECT_EQ(host.ControlWindow(), nullptr);
    host.SetPalette();
    host.UpdateContents();
    // The host still answers the broadcast request.
    EXPECT_EQ(host.OnNotify(NOTIFY_CONTENTS_CHANGED, nullptr, nullptr), S_OK);
  }
  ASSERT_EQ(pel::RegisterModule(PEL_CLIPSHELF_MODULE), S_OK);
}

}  // namespace
