// Samples and allocators: properties, commit and decommit, blocking GetBuffer, samples
// going back on their last release, samples over outside memory.
#include "platform/dshow/allocator.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace {

struct AllocatorPtr {
  CMemAllocator* a = CMemAllocator::Create();
  ~AllocatorPtr() { a->Release(); }
  CMemAllocator* operator->() { return a; }
};

TEST(Allocator, PropertiesAreCheckedAndRounded) {
  struct Case {
    ALLOCATOR_PROPERTIES ask;
    HRESULT hr;
    ALLOCATOR_PROPERTIES got;
  };
  const Case cases[] = {
      {{4, 100, 1, 0}, S_OK, {4, 100, 1, 0}},
      {{4, 100, 16, 0}, S_OK, {4, 112, 16, 0}},
      {{2, 100, 64, 28}, S_OK, {2, 100, 64, 28}},
      {{1, 10, 0, 0}, S_OK, {1, 10, 1, 0}},
      {{1, 10, 3, 0}, VFW_E_BADALIGN, {}},
      {{-1, 10, 1, 0}, E_INVALIDARG, {}},
  };
  for (const Case& c : cases) {
    AllocatorPtr a;
    ALLOCATOR_PROPERTIES ask = c.ask, got{};
    EXPECT_EQ(a->SetProperties(&ask, &got), c.hr);
    if (c.hr == S_OK) {
      EXPECT_EQ(got.cBuffers, c.got.cBuffers);
      EXPECT_EQ(got.cbBuffer, c.got.cbBuffer);
      EXPECT_EQ(got.cbAlign, c.got.cbAlign);
      EXPECT_EQ(got.cbPrefix, c.got.cbPrefix);
    }
  }
}

TEST(Allocator, BuffersAreAlignedAndCarryTheirProperties) {
  AllocatorPtr a;
  ALLOCATOR_PROPERTIES ask{3, 1000, 64, 16}, got{};
  ASSERT_EQ(a->SetProperties(&ask, &got), S_OK);
  IMediaSample* s = nullptr;
  EXPECT_EQ(a->GetBuffer(&s, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  ASSERT_EQ(a->Commit(), S_OK);
  ASSERT_EQ(a->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
  BYTE* p = nullptr;
  s->GetPointer(&p);
  EXPECT_EQ((reinterpret_cast<uintptr_t>(p) - 16) % 64, 0u) << "the prefix sits before the aligned unit";
  EXPECT_EQ(s->GetSize(), got.cbBuffer);
  EXPECT_EQ(s->SetActualDataLength(got.cbBuffer + 1), VFW_E_BUFFER_OVERFLOW);
  REFERENCE_TIME t0 = 5, t1 = 9, r0 = 0, r1 = 0;
  EXPECT_EQ(s->GetTime(&r0, &r1), VFW_E_SAMPLE_TIME_NOT_SET);
  s->SetTime(&t0, &t1);
  EXPECT_EQ(s->GetTime(&r0, &r1), S_OK);
  EXPECT_EQ(r1, 9);
  s->SetTime(&t0, nullptr);
  EXPECT_EQ(s->GetTime(&r0, &r1), VFW_S_NO_STOP_TIME);
  EXPECT_EQ(r1, 6);
  s->SetSyncPoint(TRUE);
  s->SetDiscontinuity(TRUE);
  s->SetPreroll(TRUE);
  CMediaType mt(MEDIATYPE_Audio);
  s->SetMediaType(&mt);
  s->Release();
  // The next user of the same buffer starts clean.
  ASSERT_EQ(a->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
  AM_MEDIA_TYPE* none = nullptr;
  EXPECT_EQ(s->GetMediaType(&none), S_FALSE);
  EXPECT_EQ(s->IsSyncPoint(), S_FALSE);
  EXPECT_EQ(s->IsDiscontinuity(), S_FALSE);
  EXPECT_EQ(s->IsPreroll(), S_FALSE);
  EXPECT_EQ(s->GetTime(&r0, &r1), VFW_E_SAMPLE_TIME_NOT_SET);
  s->Release();
  a->Decommit();
}

TEST(Allocator, GetBufferWaitsAndDecommitWakesIt) {
  AllocatorPtr a;
  ALLOCATOR_PROPERTIES ask{1, 16, 1, 0}, got{};
  ASSERT_EQ(a->SetProperties(&ask, &got), S_OK);
  ASSERT_EQ(a->Commit(), S_OK);
  IMediaSample* held = nullptr;
  ASSERT_EQ(a->GetBuffer(&held, nullptr, nullptr, 0), S_OK);
  IMediaSample* none = nullptr;
  EXPECT_EQ(a->GetBuffer(&none, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
  // A waiter gets the buffer once it is released...
  auto waiter = std::async(std::launch::async, [&] {
    IMediaSample* s = nullptr;
    HRESULT hr = a->GetBuffer(&s, nullptr, nullptr, 0);
    if (s) s->Release();
    return hr;
  });
  held->Release();
  EXPECT_EQ(waiter.get(), S_OK);
  // ...and gives up when the allocator is decommitted.
  ASSERT_EQ(a->GetBuffer(&held, nullptr, nullptr, 0), S_OK);
  auto waiter2 = std::async(std::launch::async, [&] {
    IMediaSample* s = nullptr;
    return a->GetBuffer(&s, nullptr, nullptr, 0);
  });
  while (waiter2.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) a->Decommit();
  EXPECT_EQ(waiter2.get(), VFW_E_NOT_COMMITTED);
  // Properties cannot change while a buffer is out; after it returns they can.
  EXPECT_EQ(a->Outstanding(), 1);
  EXPECT_EQ(a->SetProperties(&ask, &got), VFW_E_BUFFERS_OUTSTANDING);
  held->Release();
  EXPECT_EQ(a->Outstanding(), 0);
  EXPECT_EQ(a->SetProperties(&ask, &got), S_OK);
  EXPECT_EQ(a->Commit(), S_OK);
  EXPECT_EQ(a->SetProperties(&ask, &got), VFW_E_ALREADY_COMMITTED);
  a->Decommit();
}

TEST(Allocator, SampleKeepsItsAllocatorAlive) {
  CMemAllocator* a = CMemAllocator::Create();
  ALLOCATOR_PROPERTIES ask{2, 8, 1, 0}, got{};
  ASSERT_EQ(a->SetProperties(&ask, &got), S_OK);
  ASSERT_EQ(a->Commit(), S_OK);
  IMediaSample* s = nullptr;
  ASSERT_EQ(a->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
  a->Decommit();
  const LONG before = pel::ObjectCount();
  a->Release();  // the sample still holds it
  EXPECT_EQ(pel::ObjectCount(), before);
  s->Release();  // the last reference: allocator and memory go
  EXPECT_EQ(pel::ObjectCount(), before - 1);
}

// An allocator whose samples point into memory it does not own, as a parser hands
// out payloads inside its read buffer; it learns when each comes back.
class COutsideAllocator : public CBaseAllocator {
 public:
  explicit COutsideAllocator(HRESULT* hr) : CBaseAllocator("outside", nullptr, hr) {}
  HRESULT Wrap(BYTE* data, LONG n, IMediaSample** out) {
    HRESULT hr = S_OK;
    auto* s = new CMediaSample("payload", this, &hr, data, n);
    s->AddRef();
    AddRef();
    *out = s;
    return hr;
  }
  HRESULT ReleaseBuffer(IMediaSample* s) override {
    ++returned;
    delete static_cast<CMediaSample*>(s);
    Release();
    return S_OK;
  }
  void Free() override {}
  int returned = 0;
};

TEST(Allocator, SamplesOverOutsideMemory) {
  HRESULT hr = S_OK;
  auto* a = new COutsideAllocator(&hr);
  a->NonDelegatingAddRef();
  BYTE ring[64] = {1, 2, 3};
  IMediaSample* s = nullptr;
  ASSERT_EQ(a->Wrap(ring + 1, 10, &s), S_OK);
  BYTE* p = nullptr;
  s->GetPointer(&p);
  EXPECT_EQ(p, ring + 1);
  EXPECT_EQ(s->GetActualDataLength(), 10);
  s->AddRef();
  s->Release();
  EXPECT_EQ(a->returned, 0);
  s->Release();
  EXPECT_EQ(a->returned, 1);
  a->Release();
}

}  // namespace
