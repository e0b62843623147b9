// The simulated line input: buffers come back through the callback filled with the
// tone at the level the simulated mixer sets, silent when another recording source is
// selected; bad formats and handles are refused.
#include "platform/hw/wave_in.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using namespace pel::hw;

// Records from the simulated line input through a callback and checks how many buffers arrive and
// how loud they are. The test thread queues headers and starts the device, the callback counts
// messages and stores a peak in a Meter, and WaitData polls that count. The recording source is
// switched through a separate mixer handle while the input stays open. The Meter's fields are
// atomic because the callback may run on another thread than the one polling.
struct Meter {
  std::atomic<int> data{0}, opened{0}, closed{0};
  std::atomic<int> peak{0};
};

// The instance value is the Meter address given to waveInOpen, so the Meter must outlive the open
// handle.
void CALLBACK_Proc(HWAVEIN, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR) {
  auto* m = reinterpret_cast<Meter*>(instance);
  if (message == WIM_OPEN) ++m->opened;
  if (message == WIM_CLOSE) ++m->closed;
  if (message != WIM_DATA) return;
  auto* h = reinterpret_cast<WAVEHDR*>(param1);
  int peak = 0;
  const auto* s = reinterpret_cast<const std::int16_t*>(h->lpData);
  for (DWORD i = 0; i < h->dwBytesRecorded / 2; ++i) peak = std::max(peak, std::abs(static_cast<int>(s[i])));
  // The peak is stored before the count goes up, so a waiter that sees the new count also sees
  // this buffer's peak or a later one. It replaces the old peak, which lets silence bring it back
  // to 0.
  m->peak = peak;
  ++m->data;
}

WAVEFORMATEX Mono16() {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = 1;
  f.nSamplesPerSec = 44100;
  f.wBitsPerSample = 16;
  // One channel of 16 bits is 2 bytes a block, and 44100 blocks of 2 bytes make the 88200 bytes a
  // second below.
  f.nBlockAlign = 2;
  f.nAvgBytesPerSec = 88200;
  return f;
}

// Selects the recording source of the simulated mixer by item index.
void SelectSource(DWORD index) {
  HMIXER mixer = nullptr;
  ASSERT_EQ(mixerOpen(&mixer, 0, 0, 0, 0), MMSYSERR_NOERROR);
  auto obj = reinterpret_cast<HMIXEROBJ>(mixer);
  MIXERCONTROLA mux{};
  MIXERLINECONTROLSA lc{};
  lc.cbStruct = sizeof lc;
  lc.dwLineID = 1;  // the recording destination
  lc.dwControlType = MIXERCONTROL_CONTROLTYPE_MUX;
  lc.cControls = 1;
  lc.cbmxctrl = sizeof mux;
  lc.pamxctrl = &mux;
  ASSERT_EQ(mixerGetLineControlsA(obj, &lc, MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ONEBYTYPE), MMSYSERR_NOERROR);
  // A MUX takes one value per item with the chosen one set: index 1 of four items gives 0, 1, 0,
  // 0. The index must be below the item count.
  std::vector<DWORD> v(mux.cMultipleItems, 0);
  v[index] = 1;
  MIXERCONTROLDETAILS d{};
  d.cbStruct = sizeof d;
  d.dwControlID = mux.dwControlID;
  d.cChannels = 1;
  d.cMultipleItems = mux.cMultipleItems;
  d.cbDetails = sizeof(DWORD);
  d.paDetails = v.data();
  ASSERT_EQ(mixerSetControlDetails(obj, &d, MIXER_OBJECTF_HMIXER), MMSYSERR_NOERROR);
  ASSERT_EQ(mixerClose(mixer), MMSYSERR_NOERROR);
}

bool WaitData(Meter& m, int count) {
  // Gives up after 400 waits of 10 ms, about four seconds, so a stalled device fails the test
  // instead of hanging it.
  for (int i = 0; i < 400 && m.data < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return m.data >= count;
}

TEST(WaveIn, RecordsTheLineAtTheMixersLevel) {
  WAVEINCAPSA caps{};
  ASSERT_EQ(waveInGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NOERROR);
  EXPECT_STREQ(caps.szPname, "PELORIN Simulated Line In");
  Meter meter;
  HWAVEIN in = nullptr;
  const WAVEFORMATEX f = Mono16();
  ASSERT_EQ(waveInOpen(&in, 0, &f, reinterpret_cast<DWORD_PTR>(&CALLBACK_Proc), reinterpret_cast<DWORD_PTR>(&meter),
                       CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  EXPECT_EQ(meter.opened, 1);
  // Each buffer holds 512 samples, about 11.6 ms. The headers keep raw pointers into these
  // vectors, which must not be resized while in use.
  std::vector<std::vector<char>> buffers(8, std::vector<char>(1024));
  std::vector<WAVEHDR> headers(8);
  for (size_t i = 0; i < headers.size(); ++i) {
    headers[i].lpData = buffers[i].data();
    headers[i].dwBufferLength = 1024;
    EXPECT_EQ(waveInAddBuffer(in, &headers[i], sizeof(WAVEHDR)), WAVERR_UNPREPARED);
    ASSERT_EQ(waveInPrepareHeader(in, &headers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInAddBuffer(in, &headers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  ASSERT_EQ(waveInStart(in), MMSYSERR_NOERROR);
  // Waiting for four of the eight leaves others queued for the close check below.
  ASSERT_TRUE(WaitData(meter, 4));
  // Line In records at (0xC000 / 0xFFFF)^2 of half scale.
  EXPECT_NEAR(meter.peak.load(), 0.5 * 0.5625 * 32767, 200);
  EXPECT_EQ(waveInClose(in), WAVERR_STILLPLAYING);  // buffers still queued

  // Microphone selected: what the line records from then on is silence.
  ASSERT_EQ(waveInReset(in), MMSYSERR_NOERROR);
  SelectSource(1);
  // Taken after the reset, so that buffers counted up to here do not pass for silent ones.
  const int before = meter.data;
  // The headers are still prepared from the first round and can be queued again as they are.
  for (WAVEHDR& h : headers) ASSERT_EQ(waveInAddBuffer(in, &h, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  ASSERT_EQ(waveInStart(in), MMSYSERR_NOERROR);
  ASSERT_TRUE(WaitData(meter, before + 4));
  EXPECT_EQ(meter.peak.load(), 0);
  // Puts Line In back, so that the Microphone choice does not outlast this test.
  SelectSource(0);

  ASSERT_EQ(waveInReset(in), MMSYSERR_NOERROR);
  for (WAVEHDR& h : headers) {
    // A header can be unprepared only once the device has given it back, which the reset does for
    // those still queued.
    EXPECT_TRUE(h.dwFlags & WHDR_DONE);
    EXPECT_EQ(waveInUnprepareHeader(in, &h, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  ASSERT_EQ(waveInClose(in), MMSYSERR_NOERROR);
  EXPECT_EQ(meter.closed, 1);
  EXPECT_EQ(waveInStart(in), MMSYSERR_INVALHANDLE);
}

TEST(WaveIn, BadFormatsAreRefused) {
  HWAVEIN in = nullptr;
  WAVEFORMATEX f = Mono16();
  f.wBitsPerSample = 24;
  f.nBlockAlign = 3;
  EXPECT_EQ(waveInOpen(&in, 0, &f, 0, 0, CALLBACK_NULL), WAVERR_BADFORMAT);
  f = Mono16();
  f.nBlockAlign = 4;  // does not fit channels and bits
  EXPECT_EQ(waveInOpen(&in, 0, &f, 0, 0, CALLBACK_NULL), WAVERR_BADFORMAT);
  f = Mono16();
  EXPECT_EQ(waveInOpen(&in, 3, &f, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
  // A query only asks whether the format would be accepted, so it needs no place for a handle.
  EXPECT_EQ(waveInOpen(nullptr, 0, &f, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR);
  // The format and device are good here; what is refused is a function callback with a null
  // address.
  EXPECT_EQ(waveInOpen(&in, 0, &f, 0, 0, CALLBACK_FUNCTION), MMSYSERR_INVALPARAM);
}

}  // namespace
