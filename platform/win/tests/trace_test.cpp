#include "platform/win/trace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

PEL_TRACE_CHANNEL(registry);

namespace {

TEST(Trace, SpecSwitchesChannelsInOrder) {
  struct Case {
    const char* spec;
    const char* name;
    bool on;
  } cases[] = {
      {nullptr, "dshow", false},       {"", "dshow", false},          {"+dshow", "dshow", true},
      {"dshow", "dshow", true},        {"+dshow", "com", false},      {"+dshow,+registry", "registry", true},
      {"+all", "com", true},           {"+all,-com", "com", false},   {"+all,-com", "dshow", true},
      {"-all,+COM", "com", true},      {" +dshow , +com ", "com", true}, {"+dshowx", "dshow", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec ? c.spec : "(null)");
    EXPECT_EQ(pel::TraceEnabledFor(c.spec, c.name), c.on) << c.name;
  }
}

TEST(Trace, LinesGoToTheLogFileOnlyWhenSwitchedOn) {
  const std::string log = std::string(std::getenv("PELORIN_ROOT") ? std::getenv("PELORIN_ROOT") : "/tmp") + "/trace.log";
  std::remove(log.c_str());
  setenv("PELORIN_DEBUG_LOG", log.c_str(), 1);
  setenv("PELORIN_DEBUG", "+dshow", 1);
  pel::ResetTraceChannels();
  int evaluated = 0;
  PEL_TRACE(registry, "write failed %d", ++evaluated);
  EXPECT_EQ(evaluated, 0) << "arguments of a switched-off channel are not evaluated";
  setenv("PELORIN_DEBUG", "+registry", 1);
  pel::ResetTraceChannels();
  PEL_TRACE(registry, "write failed %d", ++evaluated);
  EXPECT_EQ(evaluated, 1);
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("pelorin:registry:"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find(": write failed 1\n"), std::string::npos) << text.str();
  unsetenv("PELORIN_DEBUG");
  unsetenv("PELORIN_DEBUG_LOG");
  pel::ResetTraceChannels();
}

}  // namespace
