/*
 * Checks the header objects directly in C++, without the automation layer, and then the table of
 * the module's classes. Tests fill an object's record or call its setters, and compare what is
 * derived from it: byte counts, seconds, flags and text. Containers hold counted references to
 * their parts, so sizes and texts of a pack include its system header, whose entries count in
 * turn. The tests share no objects and can run in any order. The class table is constant data,
 * checked partly at compile time.
 */
#include "muxlab/class_table.h"
#include "muxlab/mpeg_headers.h"

#include <gtest/gtest.h>

namespace {

using namespace MPEG;
using namespace muxlab;

TEST(HeaderObjects, NewPStdBufferSizeText) {
  auto b = MakeRef<PStdBufferSize>();
  EXPECT_EQ(b->ToString(), "Bytes:2 bytes\nPSTD_buffer_bound_scale:0\nPSTD_buffer_size_bound:0");
  // The marker bits of a new record are already set, although the text does not show them.
  EXPECT_EQ(b->record.marker_bsl, 3u);
}

TEST(HeaderObjects, InterfacesAnsweredPerClass) {
  struct Case {
    Ref<CMpegObject> object;
    GUID iid;
    bool answered;
  } cases[] = {
      {MakeRef<Mpeg1PacketHeader>(), IID_IMpegObject, false},
      {MakeRef<Mpeg1PacketHeader>(), IID_IMpegHeader, true},
      {MakeRef<Mpeg1PacketHeader>(), IID_IMpegPacketHeader, true},
      {MakeRef<Mpeg1PacketHeader>(), IID_IMpeg2PES, false},
      {MakeRef<Mpeg2PES>(), IID_IMpegHeader, false},
      {MakeRef<Mpeg2PES>(), IID_IMpeg2PES, true},
      {MakeRef<Mpeg2PackHeader>(), IID_IMpegPackHeader, true},
      {MakeRef<Mpeg2PackHeader>(), IID_IMpegHeader, false},
      {MakeRef<Mpeg1PackHeader>(), IID_IMpeg2PackHeader, false},
      {MakeRef<Mpeg2SystemHeader>(), IID_IMpegSystemHeader, true},
      {MakeRef<Mpeg1SystemHeader>(), IID_IMpeg2SystemHeader, false},
      {MakeRef<PStdBufferInfo>(), IID_IMpegObject, true},
      {MakeRef<PStdBufferSize>(), IID_IDispatch, true},
      {MakeRef<PStdBufferSize>(), IID_IMpegHeader, false},
  };
  for (auto& c : cases) {
    // Not null at the start, so a refusal has to clear it.
    void* out = reinterpret_cast<void*>(1);
    const HRESULT hr = c.object->QueryInterface(c.iid, &out);
    EXPECT_EQ(hr, c.answered ? S_OK : E_NOINTERFACE) << pel::GuidToString(c.iid);
    // The answer is the object's own address for each interface, with no separate pointer per
    // interface.
    EXPECT_EQ(out, c.answered ? static_cast<void*>(c.object.get()) : nullptr);
    // Gives back the reference that the successful query added; the case's own Ref still holds the
    // object.
    if (c.answered) c.object->Release();
  }
  void* out = nullptr;
  EXPECT_EQ(MakeRef<Mpeg2PES>()->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  auto keep = MakeRef<Mpeg2PES>();
  EXPECT_EQ(keep->QueryInterface(IID_IUnknown, &out), S_OK);
  // Release returns the references left: the query raised the count to 2, and keep holds the last
  // one. After this, out must not be released again.
  EXPECT_EQ(keep->Release(), 1u);
}

TEST(HeaderObjects, ByteCountsOfPacks) {
  auto pack = MakeRef<Mpeg1PackHeader>();
  pack->record.system_header = MakeRef<Mpeg1SystemHeader>();
  pack->record.system_header->record.entries.push_back(MakeRef<PStdBufferInfo>());
  pack->record.system_header->record.entries.push_back(MakeRef<PStdBufferInfo>());
  EXPECT_EQ(pack->HeaderBytes(), 12);
  // 12 for the pack plus a system header of 12 + 2 * 3 = 18.
  EXPECT_EQ(pack->Bytes(), 30);
  EXPECT_TRUE(pack->packets.empty());
  auto packet = MakeRef<Mpeg1PacketHeader>();
  packet->SetPTS(900000);
  BYTE data[100] = {};
  packet->record.payload.Set(data, 100, 0);
  pack->packets.push_back(packet);
  // 6 bytes up to and including the length field, 5 for one time stamp and 100 of payload.
  EXPECT_EQ(packet->Bytes(), 6 + 5 + 100);
  EXPECT_EQ(pack->Bytes(), 30 + 111);
  EXPECT_DOUBLE_EQ(packet->PTSSeconds(), 10.0);
  EXPECT_EQ(packet->PTS_DTS_flags(), TIMESTAMP_PTS);

  auto pack2 = MakeRef<Mpeg2PackHeader>();
  pack2->record.pack_stuffing_length = 3;
  pack2->record.system_header = MakeRef<Mpeg2SystemHeader>();
  // HeaderBytes includes the system header here: 14 fixed, 3 of stuffing, 12 of system header.
  // Bytes must therefore add just the packets, 29 + 19, and not count the system header twice.
  EXPECT_EQ(pack2->HeaderBytes(), 14 + 3 + 12);
  auto pes = MakeRef<Mpeg2PES>();
  pes->record.stream_id = 0xE0;
  pes->SetPTSDTS(48600, 45000);
  pack2->packets.push_back(pes);
  // 9 fixed bytes and two time stamps of 5 bytes each, with no payload.
  EXPECT_EQ(pes->Bytes(), 19);
  EXPECT_EQ(pack2->Bytes(), 29 + 19);
  EXPECT_EQ(pes->PTS_DTS_flags(), TIMESTAMP_PTSWITHDTS);
  EXPECT_FALSE(pes->STDBUFFER_SIZE());
  pes->ClearTimeStamps();
  EXPECT_EQ(pes->PTS_DTS_flags(), TIMESTAMP_NONE);
}

TEST(HeaderObjects, SecondsPrintAsRealNumbers) {
  auto pack = MakeRef<Mpeg1PackHeader>();
  // Start codes print in decimal: the 442 below is 0x1BA, and the 443 further down is 0x1BB.
  pack->SetSCR(45000);  // half a second
  EXPECT_EQ(pack->ToString(),
            "Bytes:12 bytes\nHeaderBytes:12 bytes\npack_start_code:442\nSCR:0.5\nprogram_mux_rate:0");
  auto pack2 = MakeRef<Mpeg2PackHeader>();
  pack2->SetSCR(27000000ull * 3 / 2);
  pack2->record.program_mux_rate = 25200;
  pack2->record.system_header = MakeRef<Mpeg2SystemHeader>();
  pack2->record.system_header->record.entries.push_back(MakeRef<PStdBufferInfo>(0xE0, 3, 1, 232 * 1024));
  const std::string text = pack2->ToString();
  // The system header's text follows directly after the pack's own fields; its 15 bytes are 12 and
  // one entry of 3.
  EXPECT_NE(text.find("\nSCR:1.5\nprogram_mux_rate:25200\npack_stuffing_length:0\nBytes:15 bytes"), std::string::npos)
      << text;
  EXPECT_NE(text.find("system_header_start_code:443\n"), std::string::npos);
  // A list prints its name, then each entry under its index. The id 224 is 0xE0, and 232 * 1024 at
  // scale 1 prints as 232.
  EXPECT_NE(text.find("packet_rate_restriction_flag:0\nPStdBufferInfo\nPStdBufferInfo(0)\nBytes:3 bytes\nstream_id:224\n"
                      "PSTD_buffer_bound_scale:1\nPSTD_buffer_size_bound:232"),
            std::string::npos)
      << text;

  auto pes = MakeRef<Mpeg2PES>();
  pes->record.stream_id = 0xC0;
  pes->SetPTS(900000);
  const std::string pesText = pes->ToString();
  EXPECT_NE(pesText.find("\nPTS:10\nDTS:0\nESCR:0\n"), std::string::npos) << pesText;
  // The text of a PES ends with a newline, while that of a PStdBufferSize does not.
  EXPECT_EQ(pesText.back(), '\n');

  auto p1 = MakeRef<Mpeg1PacketHeader>();
  // 3003 / 90000 is 0.03336666..., printed with six significant digits.
  p1->SetPTSDTS(3003, 0);
  EXPECT_NE(p1->ToString().find("\nPTS:0.0333667\nDTS:0\n"), std::string::npos) << p1->ToString();
}

TEST(HeaderObjects, PacketDataCopiesOnlyWhenItFits) {
  auto p = MakeRef<Mpeg2PES>();
  const BYTE data[4] = {9, 8, 7, 6};
  p->record.payload.Set(data, 4, 1);
  BYTE out[4] = {};
  EXPECT_EQ(p->GetPacketData(3, out), E_INVALIDARG);
  // The first payload byte is 9, so a 0 here proves that the refused call copied nothing, not even
  // the 3 bytes that would fit.
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(p->GetPacketData(4, out), S_OK);
  EXPECT_EQ(out[3], 6);
  EXPECT_EQ(p->PacketData(), std::vector<BYTE>(data, data + 4));
  EXPECT_EQ(p->PacketDataByte(), 4u);
}

TEST(HeaderObjects, ReferencesKeepEntriesAlive) {
  auto info = MakeRef<PStdBufferInfo>(0xC0, 3, 0, 4096);
  // Scale 0 counts units of 128 bytes: 4096 / 128 = 32.
  EXPECT_EQ(info->record.buffer_size.PSTD_buffer_size_bound, 32u);
  {
    auto sys = MakeRef<Mpeg1SystemHeader>();
    sys->record.entries.push_back(info);
    EXPECT_EQ(sys->FindEntry(0xC0).get(), info.get());
    EXPECT_FALSE(sys->FindEntry(0xE0));
  }
  // The system header is gone and has dropped its reference, so the count was 1 and becomes 2. A
  // leaked reference would give 3.
  EXPECT_EQ(info->AddRef(), 2u);
  EXPECT_EQ(info->Release(), 1u);
}

}  // namespace

namespace {

TEST(ClassTable, EntriesAndFilterRecords) {
  using namespace muxlab;
  static_assert(kClassTable.size() == 8);
  const ClassEntry* splitter = FindClass(pel::MakeGuid("{9C2DF09B-A7B2-4489-82E9-8B02C3A26001}"));
  ASSERT_NE(splitter, nullptr);
  // The position in the table is checked too, so reordering the entries breaks this test.
  EXPECT_EQ(splitter - kClassTable.data(), 2);
  ASSERT_NE(splitter->filter, nullptr);
  // The splitter's merit is above the multiplexer's 0x200000 checked below, and the graph builder
  // prefers filters of higher merit.
  EXPECT_EQ(splitter->filter->merit, 0x600001u);
  EXPECT_EQ(splitter->filter->pins[2].types[2], "Audio/MPEG1AudioPayload");
  EXPECT_EQ(kClassTable[0].filter->merit, 0x200000u);
  EXPECT_TRUE(kClassTable[0].filter->pins[2].output);
  // An interface identifier is not a class, so the lookup finds nothing and returns null.
  EXPECT_EQ(FindClass(IID_IMpegObject), nullptr);
  int filters = 0;
  // Entries without a filter record have a null pointer here and add 0.
  for (const auto& e : kClassTable) filters += e.filter != nullptr;
  EXPECT_EQ(filters, 2);
  // Every class of the table is built into the module now.
  for (const auto& e : kClassTable) EXPECT_TRUE(e.built) << (e.clsid ? pel::GuidToString(*e.clsid) : "");
}

}  // namespace
