// The File Source on its own: the stream kind told from the first bytes, IAsyncReader's
// reads (queued and synchronous, cut at the total), flushing, the length taken from the
// writer's published count while a recording of the same path is written, and the
// refusal of a peer that does not pull.
#include "filters/shiftfile/file_source_filter.h"
#include "filters/shiftfile/file_writer_filter.h"

#include "muxlab/file/overlapped_file_writer.h"
#include "platform/com/class_table.h"
#include "platform/dshow/graph.h"
#include "platform/dshow/pull.h"
#include "platform/win/codepage.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;

namespace {

std::u16string U16(const std::string& s) {
  std::u16string w;
  pel::Utf8ToUtf16(s, w);
  return w;
}

template <class I>
CComPtr<I> Query(IUnknown* u) {
  CComPtr<I> p;
  u->QueryInterface(I::kIid, reinterpret_cast<void**>(&p));
  return p;
}

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

const BYTE* Bytes(const std::string& s) {
  return reinterpret_cast<const BYTE*>(s.data());
}

class FileSource : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    dir_ = fs::temp_directory_path() / ("shiftfile_source_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    HRESULT hr = S_OK;
    CUnknown* made = CFileSourceFilter::CreateInstance(nullptr, &hr);
    ASSERT_EQ(hr, S_OK);
    filter_ = static_cast<CFileSourceFilter*>(made);
    filter_->NonDelegatingAddRef();
  }
  void TearDown() override {
    if (filter_) filter_->NonDelegatingRelease();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path Write(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
    return p;
  }
  IAsyncReader* Reader() {
    reader_ = Query<IAsyncReader>(static_cast<IPin*>(filter_->GetPin(0)));
    return reader_.Get();
  }
  // A committed allocator of buffers of `size` bytes, from the reader.
  CComPtr<IMemAllocator> Allocator(LONG size) {
    ALLOCATOR_PROPERTIES want{4, size, 0, 0};
    CComPtr<IMemAllocator> a;
    EXPECT_EQ(Reader()->RequestAllocator(nullptr, &want, &a), S_OK);
    EXPECT_EQ(a->Commit(), S_OK);
    return a;
  }
  CComPtr<IMediaSample> Sample(IMemAllocator* a, LONGLONG from, LONGLONG to) {
    CComPtr<IMediaSample> s;
    EXPECT_EQ(a->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
    REFERENCE_TIME t0 = from * UNITS, t1 = to * UNITS;
    s->SetTime(&t0, &t1);
    return s;
  }

  fs::path dir_;
  CFileSourceFilter* filter_ = nullptr;
  CComPtr<IAsyncReader> reader_;
};

TEST_F(FileSource, TellsTheStreamKindFromTheFirstBytes) {
  struct Case {
    const char* name;
    std::string head;
    const GUID* given;  // the subtype the caller passes, or none
    GUID want;
  } cases[] = {
      {"mpeg2", std::string("\0\0\1\xBA\x44", 5), nullptr, MEDIASUBTYPE_MPEG2_PROGRAM},
      {"mpeg1", std::string("\0\0\1\xBA\x21", 5), nullptr, MEDIASUBTYPE_MPEG1System},
      {"other", std::string("RIFF\0", 5), nullptr, GUID_NULL},
      {"other, caller's type", std::string("RIFF\0", 5), &MEDIASUBTYPE_MPEG1System,
       MEDIASUBTYPE_MPEG1System},
      {"detected over caller's", std::string("\0\0\1\xBA\x44", 5), &MEDIASUBTYPE_MPEG1System,
       MEDIASUBTYPE_MPEG2_PROGRAM},
      {"too short", std::string("\0\0\1", 3), nullptr, GUID_NULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const fs::path p = Write("f.bin", c.head + Pattern(100));
    CMediaType given(MEDIATYPE_Stream);
    if (c.given) given.SetSubtype(c.given);
    ASSERT_EQ(filter_->Load(U16(p.string()).c_str(), c.given ? &given : nullptr), S_OK);
    EXPECT_EQ(filter_->LoadedType().majortype, MEDIATYPE_Stream);
    EXPECT_EQ(filter_->LoadedType().subtype, c.want);
    WCHAR* name = nullptr;
    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(filter_->GetCurFile(&name, &mt), S_OK);
    EXPECT_EQ(std::u16string(name), U16(p.string()));
    EXPECT_EQ(mt.subtype, c.want);
    CoTaskMemFree(name);
    FreeMediaType(mt);
  }
}

TEST_F(FileSource, LoadAndThePinBeforeAndAfter) {
  EXPECT_EQ(filter_->GetPinCount(), 1);
  ASSERT_TRUE(filter_->GetPin(0));
  CMediaType mt;
  EXPECT_EQ(filter_->GetPin(0)->GetMediaType(-1, &mt), E_INVALIDARG);
  EXPECT_EQ(filter_->GetPin(0)->GetMediaType(1, &mt), VFW_S_NO_MORE_ITEMS);
  EXPECT_EQ(filter_->Load(nullptr, nullptr), E_POINTER);
  EXPECT_EQ(filter_->Load(U16((dir_ / "none.mpg").string()).c_str(), nullptr), E_FAIL);
  WCHAR* name = reinterpret_cast<WCHAR*>(1);
  EXPECT_EQ(filter_->GetCurFile(&name, nullptr), S_OK);
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(filter_->GetCurFile(nullptr, nullptr), E_POINTER);
}

// Queued and synchronous reads; a request past the total is cut to end there (its stop
// time follows); a read that starts at the total is the end of the data, one that ends
// short of a total that was not reached is an error; positions below 0 are refused.
TEST_F(FileSource, ReadsAndCutsAtTheTotal) {
  const std::string data = Pattern(10000);
  ASSERT_EQ(filter_->Load(U16(Write("r.bin", data).string()).c_str(), nullptr), S_OK);
  LONGLONG total = 0, available = 0;
  EXPECT_EQ(Reader()->Length(&total, &available), VFW_S_ESTIMATED);
  EXPECT_EQ(total, 10000);
  EXPECT_EQ(available, 10000);
  EXPECT_EQ(Reader()->Length(nullptr, nullptr), E_POINTER);
  CComPtr<IMemAllocator> a = Allocator(4096);

  // Queued: 0..4096, then 8192..12288, cut to 8192..10000.
  auto s1 = Sample(a, 0, 4096);
  auto s2 = Sample(a, 8192, 12288);
  ASSERT_EQ(Reader()->Request(s1, 1), S_OK);
  ASSERT_EQ(Reader()->Request(s2, 2), S_OK);
  REFERENCE_TIME t0 = 0, t1 = 0;
  s2->GetTime(&t0, &t1);
  EXPECT_EQ(t1, 10000 * UNITS);
  for (int i = 0; i < 2; ++i) {
    IMediaSample* done = nullptr;
    DWORD_PTR user = 0;
    ASSERT_EQ(Reader()->WaitForNext(5000, &done, &user), S_OK);
    BYTE* p = nullptr;
    done->GetPointer(&p);
    const size_t from = user == 1 ? 0 : 8192;
    ASSERT_EQ(done->GetActualDataLength(), user == 1 ? 4096 : 10000 - 8192);
    EXPECT_TRUE(std::equal(p, p + done->GetActualDataLength(), Bytes(data) + from));
  }
  IMediaSample* none = nullptr;
  DWORD_PTR user = 0;
  EXPECT_EQ(Reader()->WaitForNext(10, &none, &user), VFW_E_TIMEOUT);

  // Synchronous, aligned and not.
  auto s3 = Sample(a, 9000, 13096);
  EXPECT_EQ(Reader()->SyncReadAligned(s3), S_OK);
  EXPECT_EQ(s3->GetActualDataLength(), 1000);
  BYTE buf[64];
  EXPECT_EQ(Reader()->SyncRead(100, 64, buf), S_OK);
  EXPECT_TRUE(std::equal(buf, buf + 64, Bytes(data) + 100));
  EXPECT_EQ(Reader()->SyncRead(9990, 64, buf), S_FALSE);
  EXPECT_EQ(Reader()->SyncRead(20000, 64, buf), S_FALSE);

  // Below zero.
  EXPECT_EQ(Reader()->SyncRead(-1, 64, buf), E_INVALIDARG);
  EXPECT_EQ(Reader()->SyncRead(0, -1, buf), E_INVALIDARG);
  auto neg = Sample(a, -4, 100);
  EXPECT_EQ(Reader()->Request(neg, 3), E_INVALIDARG);
  EXPECT_EQ(Reader()->SyncReadAligned(neg), E_INVALIDARG);
  EXPECT_EQ(Reader()->WaitForNext(10, &none, &user), VFW_E_TIMEOUT);
}

// BeginFlush hands queued reads back unread and refuses new ones; waiting then finds
// nothing; EndFlush lets reads in again.
TEST_F(FileSource, FlushingHandsBackAndRefuses) {
  ASSERT_EQ(filter_->Load(U16(Write("f.bin", Pattern(100000)).string()).c_str(), nullptr), S_OK);
  CComPtr<IMemAllocator> a = Allocator(4096);
  auto s = Sample(a, 0, 4096);
  ASSERT_EQ(Reader()->BeginFlush(), S_OK);
  EXPECT_EQ(Reader()->Request(s, 1), VFW_E_WRONG_STATE);
  IMediaSample* got = nullptr;
  DWORD_PTR user = 0;
  EXPECT_EQ(Reader()->WaitForNext(1000, &got, &user), VFW_E_WRONG_STATE);
  ASSERT_EQ(Reader()->EndFlush(), S_OK);
  ASSERT_EQ(Reader()->Request(s, 7), S_OK);
  ASSERT_EQ(Reader()->WaitForNext(5000, &got, &user), S_OK);
  EXPECT_EQ(user, 7u);
  EXPECT_EQ(got, s.Get());
}

// While the writer of the same path writes, the total and the available count are its
// published count and grow; afterwards they are the final length. A path in another case
// names no section, and the file's size serves.
TEST_F(FileSource, FollowsThePublishedLength) {
  const fs::path p = dir_ / "rec.mpg";
  const std::string chunk = Pattern(65536);
  COverlappedFileWriter plain;
  ASSERT_EQ(plain.OpenWrite(p.string()), S_OK);
  ASSERT_EQ(plain.WriteOverlapped(chunk.data(), 65536), S_OK);
  ASSERT_EQ(plain.WaitForWrites(), S_OK);
  ASSERT_EQ(filter_->Load(U16(p.string()).c_str(), nullptr), S_OK);
  EXPECT_TRUE(filter_->Stream().HasSharedLength());
  LONGLONG total = 0, available = 0;
  Reader()->Length(&total, &available);
  EXPECT_EQ(total, 65536);
  EXPECT_EQ(available, 65536);
  ASSERT_EQ(plain.WriteOverlapped(chunk.data(), 65536), S_OK);
  ASSERT_EQ(plain.WaitForWrites(), S_OK);
  Reader()->Length(&total, &available);
  EXPECT_EQ(total, 131072);
  EXPECT_EQ(available, 131072);
  // The file is longer than the published count: only the count is served.
  plain.SetWrittenLength(1000);
  Reader()->Length(&total, &available);
  EXPECT_EQ(total, 1000);
  CComPtr<IMemAllocator> a = Allocator(4096);
  auto s = Sample(a, 0, 4096);
  EXPECT_EQ(Reader()->SyncReadAligned(s), S_OK);
  EXPECT_EQ(s->GetActualDataLength(), 1000);
  ASSERT_EQ(plain.WriteOverlapped(chunk.data(), 100), S_OK);
  plain.Close();
  Reader()->Length(&total, &available);
  EXPECT_EQ(total, 1100);
  EXPECT_EQ(static_cast<LONGLONG>(fs::file_size(p)), 1100);

  // Another case: no section, the size.
  std::string upper = p.string();
  upper.replace(upper.size() - 7, 3, "REC");
  fs::copy_file(p, upper);
  HRESULT hr = S_OK;
  CUnknown* other = CFileSourceFilter::CreateInstance(nullptr, &hr);
  auto* second = static_cast<CFileSourceFilter*>(other);
  second->NonDelegatingAddRef();
  ASSERT_EQ(second->Load(U16(upper).c_str(), nullptr), S_OK);
  EXPECT_FALSE(second->Stream().HasSharedLength());
  EXPECT_EQ(second->Stream().GetLength(nullptr), 1100);
  second->NonDelegatingRelease();
}

// A peer that takes samples pushed to it (here the File Writer's input) cannot connect:
// nothing would ever be pushed.
TEST_F(FileSource, APushInputCannotConnect) {
  ASSERT_EQ(filter_->Load(U16(Write("p.bin", Pattern(1000)).string()).c_str(), nullptr), S_OK);
  IGraphBuilder* graph = nullptr;
  ASSERT_EQ(CFilterGraph::Create(IGraphBuilder::kIid, reinterpret_cast<void**>(&graph)), S_OK);
  HRESULT hr = S_OK;
  CUnknown* w = CFileWriterFilter::CreateInstance(nullptr, &hr);
  CComPtr<IBaseFilter> writer;
  w->NonDelegatingQueryInterface(IBaseFilter::kIid, reinterpret_cast<void**>(&writer));
  ASSERT_EQ(graph->AddFilter(static_cast<IBaseFilter*>(filter_), u"source"), S_OK);
  ASSERT_EQ(graph->AddFilter(writer, u"writer"), S_OK);
  CComPtr<IEnumPins> e;
  writer->EnumPins(&e);
  IPin* in = nullptr;
  ULONG n = 0;
  ASSERT_EQ(e->Next(1, &in, &n), S_OK);
  EXPECT_EQ(graph->ConnectDirect(static_cast<IPin*>(filter_->GetPin(0)), in, nullptr),
            VFW_E_NO_TRANSPORT);
  in->Release();
  writer.Release();
  graph->Release();
}

}  // namespace

namespace {

// A finished recording that nobody holds the section of: no shared length, the size.
TEST_F(FileSource, AFinishedRecordingIsServedByItsSize) {
  const fs::path p = dir_ / "done.mpg";
  {
    COverlappedFileWriter w;
    ASSERT_EQ(w.OpenWrite(p.string()), S_OK);
    const std::string chunk = Pattern(5000);
    ASSERT_EQ(w.WriteOverlapped(chunk.data(), 5000), S_OK);
    w.Close();
  }
  ASSERT_EQ(filter_->Load(U16(p.string()).c_str(), nullptr), S_OK);
  EXPECT_FALSE(filter_->Stream().HasSharedLength());
  LONGLONG total = 0, available = 0;
  EXPECT_EQ(Reader()->Length(&total, &available), VFW_S_ESTIMATED);
  EXPECT_EQ(total, 5000);
  EXPECT_EQ(available, 5000);
}

}  // namespace

namespace {

// A pull reader over the queued path (Request, then WaitForNext), as a parser that reads
// ahead would use it: it reads the whole file in 4 KiB buffers, the last one short.
class CCollectingPull final : public CPullPin {
 public:
  HRESULT Receive(IMediaSample* s) override {
    BYTE* p = nullptr;
    s->GetPointer(&p);
    std::lock_guard l(m_);
    bytes.append(reinterpret_cast<const char*>(p), static_cast<size_t>(s->GetActualDataLength()));
    return S_OK;
  }
  HRESULT EndOfStream() override {
    ended.Set();
    return S_OK;
  }
  void OnError(HRESULT hr) override {
    error = hr;
    ended.Set();
  }
  HRESULT BeginFlush() override { return S_OK; }
  HRESULT EndFlush() override { return S_OK; }
  HRESULT DecideAllocator(IMemAllocator* a, ALLOCATOR_PROPERTIES*) override {
    ALLOCATOR_PROPERTIES want{3, 4096, 1, 0};
    return CPullPin::DecideAllocator(a, &want);
  }
  std::string Bytes() {
    std::lock_guard l(m_);
    return bytes;
  }
  CAMEvent ended{true};
  HRESULT error = S_OK;

 private:
  std::mutex m_;
  std::string bytes;
};

TEST_F(FileSource, AQueuedReaderGetsTheWholeFile) {
  const std::string data = Pattern(4096 * 25 + 123);
  ASSERT_EQ(filter_->Load(U16(Write("q.bin", data).string()).c_str(), nullptr), S_OK);
  CCollectingPull pull;
  ASSERT_EQ(pull.Connect(Reader(), nullptr, FALSE), S_OK);
  ASSERT_EQ(pull.Active(), S_OK);
  ASSERT_TRUE(pull.ended.Wait(10000));
  EXPECT_EQ(pull.error, S_OK);
  EXPECT_TRUE(filter_->Queue().WorkerRunning());
  pull.Inactive();
  pull.Disconnect();
  EXPECT_TRUE(pull.Bytes() == data);
}

// Requests still queued when the filter goes: the worker is stopped and joined, the
// requests are dropped, nothing waits.
TEST_F(FileSource, GoingAwayWithQueuedReadsJoinsTheWorker) {
  ASSERT_EQ(filter_->Load(U16(Write("g.bin", Pattern(1 << 20)).string()).c_str(), nullptr), S_OK);
  CComPtr<IMemAllocator> a = Allocator(4096);
  std::vector<CComPtr<IMediaSample>> samples;
  for (int i = 0; i < 4; ++i) {
    samples.push_back(Sample(a, i * 4096, (i + 1) * 4096));
    ASSERT_EQ(Reader()->Request(samples.back(), i), S_OK);
  }
  EXPECT_TRUE(filter_->Queue().WorkerRunning());
  reader_.Release();
  filter_->NonDelegatingRelease();
  filter_ = nullptr;
}

}  // namespace

namespace {

// The published count's mutex held elsewhere past the wait: that one query answers the
// file's size, the next one the count again.
TEST_F(FileSource, ABusySectionAnswersOneQueryFromTheSize) {
  const fs::path p = dir_ / "busy.mpg";
  const std::string chunk = Pattern(8192);
  COverlappedFileWriter w;
  ASSERT_EQ(w.OpenWrite(p.string()), S_OK);
  ASSERT_EQ(w.WriteOverlapped(chunk.data(), 8192), S_OK);
  ASSERT_EQ(w.SetWrittenLength(1000), S_OK);
  ASSERT_EQ(filter_->Load(U16(p.string()).c_str(), nullptr), S_OK);
  EXPECT_EQ(filter_->Stream().GetLength(nullptr), 1000);
  HANDLE m = CreateMutexA(nullptr, FALSE, CSharedFileLength::MutexName(p.string()).c_str());
  ASSERT_TRUE(m);
  ASSERT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  LONGLONG busy = 0;
  std::thread([&] { busy = filter_->Stream().GetLength(nullptr); }).join();
  EXPECT_EQ(busy, 8192);
  ReleaseMutex(m);
  CloseHandle(m);
  EXPECT_EQ(filter_->Stream().GetLength(nullptr), 1000);
}

// With a rate set, reads are paced: the bytes up to a position are not handed out before
// position / rate milliseconds after Load, and the available count follows the same
// estimate when the file has no published count.
TEST_F(FileSource, APacedStreamHoldsReadsToItsRate) {
  ASSERT_EQ(filter_->Load(U16(Write("paced.bin", Pattern(100000)).string()).c_str(), nullptr),
            S_OK);
  const auto start = std::chrono::steady_clock::now();
  filter_->Stream().SetRate(1);  // one byte per millisecond
  LONGLONG available = -1;
  EXPECT_EQ(filter_->Stream().GetLength(&available), 100000);
  EXPECT_LT(available, 100000);
  BYTE buf[80];
  EXPECT_EQ(Reader()->SyncRead(0, 80, buf), S_OK);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(70));
}

}  // namespace
