// The shiftfile module: registered, each filter made by its class identifier with its one
// pin, and unregistered; while registered, the filter mapper holds both with merit
// MERIT_DO_NOT_USE, the writer first in the table, each with its one unnamed pin.
#include "filters/testing/module_host.h"
#include "filters/shiftfile/shiftfile_ids.h"
#include "platform/dshow/filter_mapper.h"
#include "platform/dshow/media_types.h"

TEST(ShiftfileModule, RegistersAndMakesTheWriter) {
  modulehost::CheckModule(PEL_SHIFTFILE_MODULE, CLSID_ShiftFileWriter, "VELMORA File Writer", 1);
}

TEST(ShiftfileModule, RegistersAndMakesTheSource) {
  modulehost::CheckModule(PEL_SHIFTFILE_MODULE, CLSID_ShiftFileSource, "VELMORA File Source", 1);
}

TEST(ShiftfileModule, TheFilterMapperHoldsBothFilters) {
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  ASSERT_EQ(pel::RegisterModule(PEL_SHIFTFILE_MODULE), S_OK);
  struct Want {
    CLSID clsid;
    const char16_t* name;
    bool output;
    GUID major;
  } wants[] = {{CLSID_ShiftFileWriter, u"VELMORA File Writer", false, GUID_NULL},
               {CLSID_ShiftFileSource, u"VELMORA File Source", true, MEDIATYPE_Stream}};
  for (const Want& w : wants) {
    SCOPED_TRACE(pel::GuidToString(w.clsid));
    const auto f = pel::LookupFilter(w.clsid);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->name, w.name);
    EXPECT_EQ(f->merit, MERIT_DO_NOT_USE);
    ASSERT_EQ(f->pins.size(), 1u);
    EXPECT_EQ(f->pins[0].name, u"");
    EXPECT_EQ(f->pins[0].output, w.output);
    EXPECT_FALSE(f->pins[0].rendered || f->pins[0].zero || f->pins[0].many);
    ASSERT_EQ(f->pins[0].types.size(), 1u);
    EXPECT_EQ(f->pins[0].types[0].major, w.major);
    EXPECT_EQ(f->pins[0].types[0].minor, GUID_NULL);
  }
  ASSERT_EQ(pel::UnregisterModule(PEL_SHIFTFILE_MODULE), S_OK);
  EXPECT_FALSE(pel::LookupFilter(CLSID_ShiftFileWriter));
  CoUninitialize();
}
