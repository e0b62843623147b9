// The File Writer in a graph behind the test push source: the file holds exactly the
// bytes received, is named (and emptied) by SetFileName, rewritten by every new run, and
// a disk that runs full stops the filter with the disk-full message as a graph event. A
// running writer goes on in another file at the start of a group of pictures.
#include "filters/shiftfile/file_writer_filter.h"
#include "filters/testing/frame_source.h"

#include "muxlab/file/shared_file_length.h"
#include "platform/com/class_table.h"
#include "platform/dshow/allocator.h"
#include "platform/dshow/graph.h"
#include "platform/win/codepage.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

namespace fs = std::filesystem;

namespace {

std::u16string U16(const std::string& s) {
  std::u16string w;
  pel::Utf8ToUtf16(s, w);
  return w;
}

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// How many descriptors of this process are open on the file.
int DescriptorsOn(const fs::path& file) {
  int open = 0;
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link;
    if (fs::equivalent(fs::read_symlink(fd.path(), link), file, link) && !link) ++open;
  }
  return open;
}

std::vector<ftest::Frame> RandomFrames(size_t count, size_t largest, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<ftest::Frame> frames(count);
  for (ftest::Frame& f : frames) {
    f.data.resize(1 + rng() % largest);
    for (BYTE& b : f.data) b = static_cast<BYTE>(rng());
  }
  return frames;
}

std::string Joined(const std::vector<ftest::Frame>& frames) {
  std::string s;
  for (const ftest::Frame& f : frames)
    s.append(reinterpret_cast<const char*>(f.data.data()), f.data.size());
  return s;
}

template <class I>
CComPtr<I> Query(IUnknown* u) {
  CComPtr<I> p;
  u->QueryInterface(I::kIid, reinterpret_cast<void**>(&p));
  return p;
}

class FileWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    dir_ = fs::temp_directory_path() / ("shiftfile_writer_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    ASSERT_EQ(CFilterGraph::Create(IGraphBuilder::kIid, reinterpret_cast<void**>(&graph_)), S_OK);
    control_ = Query<IMediaControl>(graph_);
    events_ = Query<IMediaEventEx>(graph_);
    Query<IMediaFilter>(graph_)->SetSyncSource(nullptr);
    HRESULT hr = S_OK;
    CUnknown* made = CFileWriterFilter::CreateInstance(nullptr, &hr);
    ASSERT_EQ(hr, S_OK);
    made->NonDelegatingQueryInterface(IBaseFilter::kIid, reinterpret_cast<void**>(&writer_));
    sink_ = Query<IFileSinkFilter>(writer_);
    ASSERT_TRUE(sink_);
    ASSERT_EQ(graph_->AddFilter(writer_, u"writer"), S_OK);
  }
  void TearDown() override {
    if (control_) control_->Stop();
    sink_.Release();
    control_.Release();
    events_.Release();
    if (writer_) writer_->Release();
    if (graph_) graph_->Release();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // A push source of the frames with media type mt, connected to the writer.
  void Feed(const CMediaType& mt, std::vector<ftest::Frame> frames) {
    ftest::CFrameSource* src = ftest::CFrameSource::Create();
    IPin* out = src->AddStream(u"out", mt, std::move(frames));
    ASSERT_EQ(graph_->AddFilter(src, u"source"), S_OK);
    src->Release();
    CComPtr<IEnumPins> e;
    writer_->EnumPins(&e);
    IPin* in = nullptr;
    ULONG n = 0;
    ASSERT_EQ(e->Next(1, &in, &n), S_OK);
    EXPECT_EQ(graph_->ConnectDirect(out, in, nullptr), S_OK);
    in->Release();
  }
  // The writer's one input pin.
  CComPtr<IPin> InputPin() {
    CComPtr<IEnumPins> e;
    writer_->EnumPins(&e);
    CComPtr<IPin> in;
    EXPECT_EQ(e->Next(1, &in, nullptr), S_OK);
    return in;
  }
  LONG RunToEnd() {
    EXPECT_TRUE(SUCCEEDED(control_->Run()));
    LONG code = 0;
    EXPECT_EQ(events_->WaitForCompletion(20000, &code), S_OK);
    return code;
  }

  fs::path dir_;
  IGraphBuilder* graph_ = nullptr;
  CComPtr<IMediaControl> control_;
  CComPtr<IMediaEventEx> events_;
  IBaseFilter* writer_ = nullptr;
  CComPtr<IFileSinkFilter> sink_;
};

// Any media type connects; the file holds the samples' bytes and nothing else, exactly as
// long as what was received although it grew in 50 MiB steps; every run rewrites it.
TEST_F(FileWriter, WritesExactlyTheBytesOfEveryRun) {
  const GUID kinds[][2] = {{MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_PROGRAM},
                           {MEDIATYPE_Video, GUID_NULL}};
  for (const auto& kind : kinds) {
    SCOPED_TRACE(pel::GuidToString(kind[0]));
    TearDown();
    SetUp();
    const fs::path file = dir_ / "a.mpg";
    ASSERT_EQ(sink_->SetFileName(U16(file.string()).c_str(), nullptr), S_OK);
    CMediaType mt(kind[0]);
    mt.SetSubtype(&kind[1]);
    const auto frames = RandomFrames(300, 9000, 7);
    Feed(mt, frames);
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE(run);
      EXPECT_EQ(RunToEnd(), EC_COMPLETE);
      ASSERT_EQ(control_->Stop(), S_OK);
      EXPECT_EQ(fs::file_size(file), Joined(frames).size());
      EXPECT_TRUE(ReadAll(file) == Joined(frames));
    }
  }
}

TEST_F(FileWriter, SetFileNameCreatesTheFileEmptyAndBoundsTheName) {
  EXPECT_EQ(sink_->SetFileName(nullptr, nullptr), E_POINTER);
  const fs::path file = dir_ / "old.mpg";
  { std::ofstream(file) << "an earlier recording"; }
  ASSERT_EQ(sink_->SetFileName(U16(file.string()).c_str(), nullptr), S_OK);
  EXPECT_EQ(fs::file_size(file), 0u);
  WCHAR* got = nullptr;
  AM_MEDIA_TYPE mt;
  std::memset(&mt, 0xAB, sizeof mt);
  ASSERT_EQ(sink_->GetCurFile(&got, &mt), S_OK);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::u16string(got), U16(file.string()));
  CoTaskMemFree(got);
  EXPECT_EQ(mt.majortype, GUID_NULL);
  EXPECT_EQ(mt.subtype, GUID_NULL);

  // 260 characters in all are taken, 261 are refused.
  std::string base = dir_.string() + "/";
  const std::string at260 = base + std::string(260 - base.size() - 4, 'n') + ".mpg";
  ASSERT_EQ(at260.size(), 260u);
  // A name longer than the folder system allows is refused at the creation, not at the bound.
  const HRESULT hr260 = sink_->SetFileName(U16(at260).c_str(), nullptr);
  EXPECT_NE(hr260, HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE));
  EXPECT_EQ(sink_->SetFileName(U16(at260 + "x").c_str(), nullptr),
            HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE));
}

// A file that cannot be created does not let the graph run as if it recorded: SetFileName
// says so, and so does the state change, which leaves the graph stopped.
TEST_F(FileWriter, AFileThatCannotBeCreatedFailsTheStateChange) {
  const std::string file = (dir_ / "missing" / "a.mpg").string();
  EXPECT_EQ(sink_->SetFileName(U16(file).c_str(), nullptr),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  CMediaType mt(MEDIATYPE_Stream);
  Feed(mt, RandomFrames(10, 100, 1));
  EXPECT_TRUE(FAILED(control_->Run()));
  OAFilterState state = State_Running;
  control_->GetState(0, &state);
  EXPECT_EQ(state, State_Stopped);
  EXPECT_FALSE(fs::exists(file));
}

// A writer without a name does not run either.
TEST_F(FileWriter, AWriterWithoutANameFailsTheStateChange) {
  CMediaType mt(MEDIATYPE_Stream);
  Feed(mt, RandomFrames(10, 100, 1));
  EXPECT_EQ(control_->Run(), HRESULT_FROM_WIN32(ERROR_INVALID_NAME));
}

// The writer publishes its written length under the file's name while it runs, so a
// reader of the same path sees it; at Stop the length is the file's.
TEST_F(FileWriter, PublishesTheWrittenLength) {
  const fs::path file = dir_ / "shift.mpg";
  ASSERT_EQ(sink_->SetFileName(U16(file.string()).c_str(), nullptr), S_OK);
  CMediaType mt(MEDIATYPE_Stream);
  const auto frames = RandomFrames(200, 4000, 3);
  Feed(mt, frames);
  ASSERT_EQ(control_->Pause(), S_OK);
  CSharedFileLength reader;
  // Backslashes name the same section.
  std::string slashed = file.string();
  for (char& c : slashed)
    if (c == '/') c = '\\';
  ASSERT_EQ(reader.Open(slashed), S_OK);
  EXPECT_EQ(RunToEnd(), EC_COMPLETE);
  ULONGLONG published = 0;
  ASSERT_EQ(control_->Stop(), S_OK);
  ASSERT_EQ(reader.Read(&published), S_OK);
  EXPECT_EQ(published, Joined(frames).size());
  EXPECT_EQ(fs::file_size(file), published);
  // A new run on the same path starts the count again from 0 (the source is taken away,
  // so that nothing is written yet).
  CComPtr<IEnumPins> e;
  writer_->EnumPins(&e);
  IPin* in = nullptr;
  ULONG n = 0;
  ASSERT_EQ(e->Next(1, &in, &n), S_OK);
  IPin* out = nullptr;
  ASSERT_EQ(in->ConnectedTo(&out), S_OK);
  graph_->Disconnect(out);
  graph_->Disconnect(in);
  out->Release();
  in->Release();
  ASSERT_EQ(control_->Pause(), S_OK);
  ASSERT_EQ(reader.Read(&published), S_OK);
  EXPECT_EQ(published, 0u);
  // Stop then Pause starts a new, empty file under the same name.
  EXPECT_EQ(fs::file_size(file), 0u);
}

// The disk runs full (here /dev/full, where every write fails with no space left): the
// writer stops itself, tells the graph EC_ERRORABORT with the disk-full code, for which the
// user interface has the message text, and the streaming thread goes on without waiting.
TEST_F(FileWriter, ADiskThatRunsFullStopsTheFilterWithTheMessage) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  ASSERT_EQ(sink_->SetFileName(u"/dev/full", nullptr), S_OK);
  CMediaType mt(MEDIATYPE_Stream);
  Feed(mt, RandomFrames(400, 20000, 5));
  // The source streams from Pause on, so the writer meets the full disk while paused.
  ASSERT_TRUE(SUCCEEDED(control_->Pause()));
  LONG ev = 0;
  LONG_PTR p1 = 0, p2 = 0;
  bool seen = false;
  while (!seen && events_->GetEvent(&ev, &p1, &p2, 20000) == S_OK) seen = ev == EC_ERRORABORT;
  ASSERT_TRUE(seen);
  EXPECT_EQ(static_cast<HRESULT>(p1), HRESULT_FROM_WIN32(ERROR_DISK_FULL));
  ASSERT_TRUE(ShiftFileErrorText(static_cast<HRESULT>(p1)));
  EXPECT_STREQ(
      ShiftFileErrorText(static_cast<HRESULT>(p1)),
      "The disk containing dump file has run out of space, so the dump filter has been "
      "stopped.\r\n\r\n"
      "You must set a new dump file name or restart the graph to clear this filter error.");
  EXPECT_STREQ(kDiskFullCaption, "Dump Filter failure");
  FILTER_STATE fs = State_Running;
  writer_->GetState(0, &fs);
  EXPECT_EQ(fs, State_Stopped);
  EXPECT_EQ(control_->Stop(), S_OK);
}

// A small file system that the second 50 MiB step no longer fits: the file keeps every
// byte before the failing sample; Pause leaves it so, Run starts a new file. Needs the
// right to mount (skipped otherwise; the test above takes the same path through /dev/full).
TEST_F(FileWriter, AFullFileSystemKeepsWhatWasWritten) {
  const fs::path mnt = dir_ / "small";
  fs::create_directories(mnt);
  if (::geteuid() != 0 || ::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=60m") != 0)
    GTEST_SKIP() << "cannot mount a small file system here";
  struct Unmount {
    fs::path p;
    ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
  } unmount{mnt};
  const fs::path file = mnt / "full.mpg";
  ASSERT_EQ(sink_->SetFileName(U16(file.string()).c_str(), nullptr), S_OK);
  std::vector<ftest::Frame> frames(80);
  for (size_t i = 0; i < frames.size(); ++i) frames[i].data.assign(1 << 20, static_cast<BYTE>(i));
  CMediaType mt(MEDIATYPE_Stream);
  Feed(mt, frames);
  EXPECT_EQ(RunToEnd(), EC_ERRORABORT);
  // The second step is taken when the 50th mebibyte is reached: 49 whole samples fit.
  const std::string kept = ReadAll(file);
  ASSERT_EQ(kept.size() % (1 << 20), 0u);
  ASSERT_GE(kept.size(), size_t{40} << 20);
  ASSERT_LT(kept.size(), size_t{51} << 20);
  for (size_t i = 0; i < kept.size(); i += 1 << 20)
    ASSERT_EQ(static_cast<BYTE>(kept[i]), static_cast<BYTE>(i >> 20));
  ASSERT_EQ(control_->Stop(), S_OK);
  const auto changed = [&] {
    struct stat st {};
    ::stat(file.c_str(), &st);
    return std::pair(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
  };
  const auto before = changed();
  ASSERT_TRUE(SUCCEEDED(control_->Pause()));
  EXPECT_EQ(fs::file_size(file), kept.size());
  EXPECT_EQ(changed(), before);
  ASSERT_EQ(control_->Stop(), S_OK);
  // Run clears the error and starts a new file.
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  EXPECT_NE(changed(), before);
  ASSERT_EQ(control_->Stop(), S_OK);
}

}  // namespace

namespace {

// An outer object that aggregates the writer: IFileSinkFilter, IBaseFilter and
// IMediaSeeking are reached through the inner object and count on the outer one; the
// seeking pass-through, made on the first request, asks the pin upstream of the input.
class COuter final : public CUnknown {
 public:
  COuter() : CUnknown("outer", nullptr) {}
  LONG Refs() const { return refs_.load(); }
};

TEST(FileWriterObject, AggregatesAndPassesSeekingUpstream) {
  auto* outer = new COuter;
  outer->NonDelegatingAddRef();
  HRESULT hr = S_OK;
  CUnknown* made = CFileWriterFilter::CreateInstance(outer->NonDelegatingUnknown(), &hr);
  ASSERT_EQ(hr, S_OK);
  made->NonDelegatingAddRef();
  const LONG before = outer->Refs();
  IFileSinkFilter* sink = nullptr;
  ASSERT_EQ(
      made->NonDelegatingQueryInterface(IFileSinkFilter::kIid, reinterpret_cast<void**>(&sink)),
      S_OK);
  EXPECT_EQ(outer->Refs(), before + 1);
  IBaseFilter* filter = nullptr;
  ASSERT_EQ(made->NonDelegatingQueryInterface(IBaseFilter::kIid, reinterpret_cast<void**>(&filter)),
            S_OK);
  CLSID clsid{};
  EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_ShiftFileWriter);
  IMediaSeeking* seeking = nullptr;
  ASSERT_EQ(
      made->NonDelegatingQueryInterface(IMediaSeeking::kIid, reinterpret_cast<void**>(&seeking)),
      S_OK);
  LONGLONG duration = 0;
  EXPECT_EQ(seeking->GetDuration(&duration), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(outer->Refs(), before + 3);
  seeking->Release();
  filter->Release();
  sink->Release();
  EXPECT_EQ(outer->Refs(), before);
  made->NonDelegatingRelease();
  outer->NonDelegatingRelease();
}

}  // namespace

// ---- going on in another file while running ------------------------------------------

namespace {
// The end of the stream closes the file on the thread that delivers it: once the graph
// reports its completion the file is cut to its length and closed, so the stop that follows
// (on the host's user-interface thread) has nothing left to wait for. A Pause or a Run
// before that stop leaves the finished file as it is.
TEST_F(FileWriter, TheEndOfTheStreamClosesTheFileBeforeTheStop) {
  const fs::path file = dir_ / "ended.mpg";
  ASSERT_EQ(sink_->SetFileName(U16(file.string()).c_str(), nullptr), S_OK);
  CMediaType mt(MEDIATYPE_Stream);
  mt.SetSubtype(&MEDIASUBTYPE_MPEG2_PROGRAM);
  const auto frames = RandomFrames(200, 9000, 11);
  Feed(mt, frames);
  EXPECT_EQ(RunToEnd(), EC_COMPLETE);
  EXPECT_EQ(DescriptorsOn(file), 0) << "closed before the stop";
  EXPECT_EQ(fs::file_size(file), Joined(frames).size()) << "cut to its length before the stop";
  for (const char* step : {"pause", "run"}) {
    SCOPED_TRACE(step);
    ASSERT_TRUE(SUCCEEDED(std::string(step) == "pause" ? control_->Pause() : control_->Run()));
    EXPECT_TRUE(ReadAll(file) == Joined(frames));
    EXPECT_EQ(DescriptorsOn(file), 0);
  }
  ASSERT_EQ(control_->Stop(), S_OK);
  EXPECT_TRUE(ReadAll(file) == Joined(frames));
}


// The samples of one test, made by a memory allocator and handed straight to the
// writer's input pin.
class Samples {
 public:
  Samples() {
    allocator_ = CMemAllocator::Create();
    ALLOCATOR_PROPERTIES want{4, 4096, 1, 0}, got{};
    allocator_->SetProperties(&want, &got);
    allocator_->Commit();
  }
  ~Samples() {
    allocator_->Decommit();
    allocator_->Release();
  }
  HRESULT Send(IMemInputPin* pin, const std::string& bytes, bool sync) {
    IMediaSample* s = nullptr;
    if (FAILED(allocator_->GetBuffer(&s, nullptr, nullptr, 0))) return E_FAIL;
    BYTE* p = nullptr;
    s->GetPointer(&p);
    std::memcpy(p, bytes.data(), bytes.size());
    s->SetActualDataLength(static_cast<LONG>(bytes.size()));
    s->SetSyncPoint(sync ? TRUE : FALSE);
    const HRESULT hr = pin->Receive(s);
    s->Release();
    return hr;
  }

 private:
  CMemAllocator* allocator_;
};

std::string Pack(char fill, size_t n) { return std::string("\0\0\1\xBA", 4) + std::string(n, fill); }

}  // namespace

// The writer changes file at the first sample that may begin one: a sync point, and on an
// MPEG program stream one that starts with a pack header. The file it leaves keeps every
// byte before that sample (cut to its length), the next one everything from it on; no byte
// is lost or doubled, and the graph never stops.
TEST_F(FileWriter, GoesOnInTheNextFileAtTheStartOfAGroup) {
  const std::string group1 = Pack('a', 100), tail1(50, 'b'), group2 = Pack('c', 80);
  const std::string noPack = std::string(60, 'd');
  struct Case {
    const char* name;
    GUID major, sub;
    // After the change is asked for: (bytes, sync) in order; the index where the change
    // is due.
    std::vector<std::pair<std::string, bool>> after;
    size_t changeAt;
  } cases[] = {
      {"program stream: a non-sync sample and a sync sample without a pack wait",
       MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_PROGRAM,
       {{tail1, false}, {noPack, true}, {group2, true}, {tail1, false}}, 2},
      {"other media: the first sync point", MEDIATYPE_Video, GUID_NULL,
       {{tail1, false}, {noPack, true}, {group2, true}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const fs::path first = dir_ / "news.mpg", next = dir_ / "news(2).mpg";
    ASSERT_EQ(sink_->SetFileName(U16(first.string()).c_str(), nullptr), S_OK);
    CMediaType mt(c.major);
    mt.SetSubtype(&c.sub);
    Feed(mt, {});
    auto continuation = Query<IFileSinkContinuation>(writer_);
    ASSERT_TRUE(continuation);
    EXPECT_EQ(continuation->ContinueInFile(U16(next.string()).c_str()), VFW_E_WRONG_STATE)
        << "nothing is being written yet";
    ASSERT_EQ(writer_->Run(0), S_OK);
    CComPtr<IPin> in = InputPin();
    ASSERT_TRUE(in);
    auto memIn = Query<IMemInputPin>(in);
    Samples samples;
    ASSERT_EQ(samples.Send(memIn, group1, true), S_OK);
    ULONGLONG left = 0;
    EXPECT_EQ(continuation->GetContinuation(&left), VFW_E_WRONG_STATE);
    ASSERT_EQ(continuation->ContinueInFile(U16(next.string()).c_str()), S_OK);
    EXPECT_TRUE(fs::exists(next)) << "the next file is made at once";
    EXPECT_EQ(continuation->ContinueInFile(U16((dir_ / "other.mpg").string()).c_str()), E_PENDING);
    std::string before = group1, afterBytes;
    for (size_t i = 0; i < c.after.size(); ++i) {
      EXPECT_EQ(continuation->GetContinuation(&left), i <= c.changeAt ? S_FALSE : S_OK) << i;
      ASSERT_EQ(samples.Send(memIn, c.after[i].first, c.after[i].second), S_OK);
      (i < c.changeAt ? before : afterBytes) += c.after[i].first;
    }
    ASSERT_EQ(continuation->GetContinuation(&left), S_OK);
    EXPECT_EQ(left, before.size());
    EXPECT_EQ(continuation->CancelContinuation(), S_FALSE) << "made already";
    EXPECT_TRUE(ReadAll(first) == before) << "the file left is complete and closed";
    ASSERT_EQ(writer_->Stop(), S_OK);
    EXPECT_TRUE(ReadAll(next) == afterBytes);
    WCHAR* name = nullptr;
    ASSERT_EQ(sink_->GetCurFile(&name, nullptr), S_OK);
    EXPECT_EQ(std::u16string(name), U16(next.string())) << "the writer names the file it writes";
    CoTaskMemFree(name);
  }
}

// A change that is withdrawn, or that a stop overtakes, leaves the recording in its file:
// the next file stays empty and nothing of the stream goes into it; a name that cannot be
// created fails at once and the writer goes on in its file.
TEST_F(FileWriter, AWithdrawnOrOvertakenChangeKeepsTheRecordingInItsFile) {
  const fs::path first = dir_ / "a.mpg", next = dir_ / "b.mpg";
  ASSERT_EQ(sink_->SetFileName(U16(first.string()).c_str(), nullptr), S_OK);
  CMediaType mt(MEDIATYPE_Stream);
  mt.SetSubtype(&MEDIASUBTYPE_MPEG2_PROGRAM);
  Feed(mt, {});
  auto continuation = Query<IFileSinkContinuation>(writer_);
  ASSERT_EQ(writer_->Run(0), S_OK);
  CComPtr<IPin> in = InputPin();
  ASSERT_TRUE(in);
  auto memIn = Query<IMemInputPin>(in);
  Samples samples;
  std::string all;
  for (char c : {'a', 'b'}) {
    ASSERT_EQ(samples.Send(memIn, Pack(c, 10), true), S_OK);
    all += Pack(c, 10);
  }
  EXPECT_TRUE(FAILED(continuation->ContinueInFile(U16((dir_ / "missing" / "x.mpg").string()).c_str())));
  EXPECT_EQ(continuation->ContinueInFile(U16(first.string()).c_str()), E_INVALIDARG)
      << "the file being written is not emptied";
  ASSERT_EQ(continuation->ContinueInFile(U16(next.string()).c_str()), S_OK);
  EXPECT_EQ(continuation->CancelContinuation(), S_OK);
  EXPECT_EQ(continuation->GetContinuation(nullptr), VFW_E_WRONG_STATE);
  ASSERT_EQ(samples.Send(memIn, Pack('c', 10), true), S_OK);
  all += Pack('c', 10);
  ASSERT_EQ(continuation->ContinueInFile(U16(next.string()).c_str()), S_OK);
  ASSERT_EQ(writer_->Stop(), S_OK);
  EXPECT_EQ(continuation->GetContinuation(nullptr), VFW_E_WRONG_STATE) << "the stop overtook it";
  EXPECT_TRUE(ReadAll(first) == all);
  EXPECT_EQ(fs::file_size(next), 0u);
}

// Given a size limit, the writer decides at each group's start from the sizes of the
// groups it has written: it changes file before the group that could take the file past
// the limit, so no file passes it however late its host asks again for the next one, and
// every file but the last ends within two of the largest groups of the limit. The groups
// come as a pack-header sample and the rest of the group in samples that begin nothing.
TEST_F(FileWriter, ChangesFileBeforeTheGroupThatWouldPassItsLimit) {
  struct Case {
    const char* name;
    ULONGLONG limit;
    std::vector<size_t> groups;  // the size of each group in bytes
  };
  std::vector<Case> cases = {
      {"even groups", 100000, std::vector<size_t>(120, 6000)},
      {"groups of 2 to 9 KB", 65536, {}},
      {"groups growing from 1 KB to 8 KB", 40000, {}},
      {"a limit just above one group", 13000, std::vector<size_t>(30, 5000)},
  };
  std::mt19937 rng(54);
  for (int i = 0; i < 150; ++i) cases[1].groups.push_back(2000 + rng() % 7001);
  for (size_t g = 1000; g <= 8000; g += 250) cases[2].groups.push_back(g);
  for (int i = 0; i < 30; ++i) cases[2].groups.push_back(8000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const auto fileName = [&](size_t n) { return dir_ / ("part" + std::to_string(n) + ".mpg"); };
    ASSERT_EQ(sink_->SetFileName(U16(fileName(0).string()).c_str(), nullptr), S_OK);
    CMediaType mt(MEDIATYPE_Stream);
    mt.SetSubtype(&MEDIASUBTYPE_MPEG2_PROGRAM);
    Feed(mt, {});
    auto continuation = Query<IFileSinkContinuation>(writer_);
    ASSERT_TRUE(continuation);
    ASSERT_EQ(writer_->Run(0), S_OK);
    CComPtr<IPin> in = InputPin();
    ASSERT_TRUE(in);
    auto memIn = Query<IMemInputPin>(in);
    Samples samples;
    size_t files = 1;
    ASSERT_EQ(continuation->ContinueInFileBefore(U16(fileName(files).string()).c_str(), c.limit), S_OK);
    std::string all;
    for (size_t g = 0; g < c.groups.size(); ++g) {
      // A group: its pack-header sample, then the rest in pieces of at most 4000 bytes.
      std::string group = Pack(static_cast<char>('a' + g % 26), c.groups[g] - 4);
      for (size_t at = 0; at < group.size(); at += 4000)
        ASSERT_EQ(samples.Send(memIn, group.substr(at, 4000), at == 0), S_OK);
      all += group;
      // The host asks for the next file once it learns that the writer went on.
      ULONGLONG left = 0;
      if (continuation->GetContinuation(&left) == S_OK) {
        EXPECT_EQ(left, fs::file_size(fileName(files - 1)));
        ++files;
        ASSERT_EQ(continuation->ContinueInFileBefore(U16(fileName(files).string()).c_str(), c.limit), S_OK);
      }
    }
    ASSERT_EQ(writer_->Stop(), S_OK);
    EXPECT_EQ(fs::file_size(fileName(files)), 0u) << "the change still waiting is not made";
    const size_t largest = *std::max_element(c.groups.begin(), c.groups.end());
    ASSERT_GE(files, 3u);
    std::string joined;
    for (size_t n = 0; n < files; ++n) {
      const std::string bytes = ReadAll(fileName(n));
      const bool last = n + 1 == files;
      EXPECT_LE(bytes.size(), c.limit) << n;
      if (!last) {
        EXPECT_GE(bytes.size() + 2 * largest, c.limit) << n;
      }
      EXPECT_EQ(bytes.substr(0, 4), std::string("\0\0\1\xBA", 4)) << n << ": a file begins with a group";
      joined += bytes;
    }
    EXPECT_TRUE(joined == all) << "no byte is lost or doubled";
  }
}
