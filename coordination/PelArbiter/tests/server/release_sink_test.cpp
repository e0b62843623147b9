// The clients' sink of release requests, called as the arbiter's connection point calls
// it: the handler's answer comes back through the by-reference argument only when the
// handler succeeds; a detached sink refuses.
#include "coordination/PelArbiter/pel_arbiter_sink.h"

#include "platform/com/dispatch.h"

#include <gtest/gtest.h>

#include <vector>

using namespace pel::arbiter;

namespace {

struct Call {
  HRESULT hr;
  VARIANT_BOOL answer;  // what the arbiter reads back (it starts as VARIANT_TRUE here)
};

Call Fire(IDispatch* sink, CComVariant index) {
  VARIANT_BOOL answer = VARIANT_TRUE;
  VARIANT ref = pel::MakeByRef(VT_BOOL, &answer);
  CComVariant ignored;
  const HRESULT hr = pel::InvokeDispatch(sink, DISPID_OnReleaseRequest, DISPATCH_METHOD, {&index, &ref}, &ignored);
  return {hr, answer};
}

TEST(ReleaseRequestSink, PassesTheIndexAndWritesBackOnlyASuccessfulAnswer) {
  std::vector<LONG> asked;
  struct Case {
    LONG index;
    HRESULT handlerHr;
    VARIANT_BOOL handlerAnswer;
    Call expected;
  } cases[] = {
      {0, S_OK, VARIANT_FALSE, {S_OK, VARIANT_FALSE}},
      {3, S_OK, VARIANT_TRUE, {S_OK, VARIANT_TRUE}},
      {-1, E_UNEXPECTED, VARIANT_FALSE, {E_UNEXPECTED, VARIANT_TRUE}},  // the liveness probe
      {1, E_FAIL, VARIANT_TRUE, {E_FAIL, VARIANT_TRUE}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    auto* sink = new CReleaseRequestSink([&](LONG index, VARIANT_BOOL* released) {
      asked.push_back(index);
      *released = c.handlerAnswer;
      return c.handlerHr;
    });
    const Call got = Fire(sink, CComVariant(c.index));
    EXPECT_EQ(got.hr, c.expected.hr);
    EXPECT_EQ(got.answer, c.expected.answer);
    sink->Release();
  }
  EXPECT_EQ(asked, (std::vector<LONG>{0, 3, -1, 1}));
}

TEST(ReleaseRequestSink, RefusesWhatItCannotAnswer) {
  int calls = 0;
  auto* sink = new CReleaseRequestSink([&](LONG, VARIANT_BOOL* released) {
    ++calls;
    *released = VARIANT_TRUE;
    return S_OK;
  });
  // The events interface and IDispatch answer; other interfaces do not.
  IDispatch* events = nullptr;
  ASSERT_EQ(sink->QueryInterface(DIID__IPelArbiterEvents, reinterpret_cast<void**>(&events)), S_OK);
  events->Release();
  IUnknown* other = nullptr;
  EXPECT_EQ(sink->QueryInterface(IID_IPelArbiter, reinterpret_cast<void**>(&other)), E_NOINTERFACE);

  EXPECT_EQ(Fire(sink, CComVariant("not a number")).hr, DISP_E_TYPEMISMATCH);
  CComVariant ignored;
  EXPECT_EQ(pel::InvokeDispatch(sink, DISPID_OnReleaseRequest + 1, DISPATCH_METHOD, {}, &ignored),
            DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(calls, 0);

  sink->Detach();
  const Call detached = Fire(sink, CComVariant(LONG{0}));
  EXPECT_EQ(detached.hr, E_UNEXPECTED);
  EXPECT_EQ(detached.answer, VARIANT_TRUE) << "a detached sink writes no answer";
  EXPECT_EQ(calls, 0);
  sink->Release();
}

}  // namespace
