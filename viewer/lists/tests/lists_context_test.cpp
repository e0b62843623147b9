// The lists' context over the application controller: what it forwards, and that it
// answers "nothing" without a controller.
#include "lists_fixture.h"

#include "interface/null_app_controller.h"

namespace {

using namespace lists_test;

class CController final : public CNullAppController, public CEventSourceLog {
 public:
  CController() : table(&tuner, &tuner) {}
  CChannelTable* GetChannelTable() override { return &table; }
  IPlayGraph* GetPlayGraph() override { return &player; }
  int GetDeviceNumber() override { return 3; }
  CTunerLog tuner;
  CChannelTable table;
  CPlayerLog player;
};

TEST(ListsContext, ForwardsToTheControllerAndTheInfoBar) {
  CController controller;
  std::vector<std::string> info;
  CAppListsContext context([&](const std::string& t) { info.push_back(t); }, &controller);
  EXPECT_EQ(context.GetChannelTable(), &controller.table);
  EXPECT_EQ(context.GetPlayGraph(), &controller.player);
  EXPECT_EQ(context.GetDeviceNumber(), 3);
  EXPECT_EQ(context.GetEventSource(), static_cast<IEventSource*>(&controller));
  EXPECT_FALSE(context.IsRecording());  // no recorder
  context.SetInfoText(" 5. ニュース");
  EXPECT_EQ(info, (std::vector<std::string>{" 5. ニュース"}));
}

TEST(ListsContext, TheProcessControllerIsTakenAtEachCall) {
  CAppListsContext context;
  SetAppController(nullptr);
  EXPECT_EQ(context.GetChannelTable(), nullptr);
  EXPECT_EQ(context.GetPlayGraph(), nullptr);
  EXPECT_EQ(context.GetEventSource(), nullptr);
  EXPECT_EQ(context.GetDeviceNumber(), 0);
  EXPECT_FALSE(context.IsRecording());
  context.SetInfoText("nowhere");  // no info bar: nothing happens
  CController controller;
  SetAppController(&controller);
  EXPECT_EQ(context.GetDeviceNumber(), 3);
  EXPECT_EQ(context.GetEventSource(), static_cast<IEventSource*>(&controller));
  SetAppController(nullptr);
}

}  // namespace
