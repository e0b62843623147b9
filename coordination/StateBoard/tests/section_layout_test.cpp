// The board's section as a Qt program sees it: Qt's headers come first here, as they do in
// the viewer, so the board's header must use none of Qt's keyword macros (slots, signals,
// emit) as a name; and every process maps the section with the same layout.
#include <QCoreApplication>
#include <QObject>

#include "coordination/StateBoard/state_board.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace {

using namespace DllSh;

TEST(StateBoardSection, LayoutIsTheOneEveryProcessMapsAfterQtsHeaders) {
  EXPECT_EQ(sizeof(StateBoardSlot), 24u);
  EXPECT_EQ(offsetof(StateBoardSection, instances), 0u);
  EXPECT_EQ(offsetof(StateBoardSection, instances[1]), 24u);
  EXPECT_EQ(offsetof(StateBoardSection, mru), 384u);
  EXPECT_EQ(sizeof(StateBoardSection), 448u);
}

}  // namespace
