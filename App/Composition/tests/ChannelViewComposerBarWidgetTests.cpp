// The conversation screen's composer bar slots: the activity strip follows the conversation's running work, and the
// plus menu's "Take Photo…" opens the camera sheet, whose cancel hands nothing back.
#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QToolButton>

#include "App/Composer/ActivityStripViews.h"
#include "App/Composer/AttachmentPicker.h"
#include "App/Composer/CameraSheet.h"
#include "App/Composer/ComposerRowView.h"
#include "App/Composer/InputBar.h"
#include "App/Conversation/ChannelViewModel.h"
#include "App/Conversation/Views/Screen/ChannelView.h"
#include "ChannelScreenFixture.h"
#include "HomeFeedServerSupport.h"
#include "TestSupport/Pump.h"

using namespace orvek;

namespace {

// The fixture adds nothing of its own. The test finds both parts through the composer row's slots,
// so a widget built outside its slot fails the lookup even if it is on screen.
class ChannelComposerBarTest : public feedtest::ChannelScreenFixture {};

TEST_F(ChannelComposerBarTest, ActivityStripAndCameraSheetFillTheirSlots) {
  auto model = channelModelAt(server.agentURL("dev"), std::string("c1"), false);
  ChannelView view(model, host());
  view.resize(800, 700);
  view.show();
  vs.runUntilIdle();
  auto* bar = view.findChild<InputBarView*>();
  ASSERT_NE(bar, nullptr);
  auto* strip = bar->composer()->slot(ComposerRowView::Slot::activity)->findChild<ComposerActivityStrip*>();
  ASSERT_NE(strip, nullptr);
  EXPECT_FALSE(strip->workButton()->isVisible());
  // The side data alone drives the strip, so no job has to run at the agent. The idle run must
  // come before the check, as it carries the change to the widget.
  model->sideData().runningBackgroundJobs.set(1);
  vs.runUntilIdle();
  EXPECT_TRUE(strip->workButton()->isVisible());
  EXPECT_EQ(strip->workButton()->accessibleName(), QStringLiteral("1 background job running"));

  auto* plus = bar->composer()->slot(ComposerRowView::Slot::plusMenu)->findChild<ComposerPlusMenu*>();
  ASSERT_NE(plus, nullptr);
  plus->model().showCamera.set(true);
  CameraSheet* sheet = nullptr;
  // The sheet is looked up again on each pass because it is null until the screen has built it;
  // Qt's own events are pumped as well as the test's scheduler.
  ASSERT_TRUE(vs.runUntil([&] {
    testsupport::pumpPending();
    sheet = view.findChild<CameraSheet*>();
    return sheet != nullptr && sheet->isVisible();
  }));
  sheet->reject();
  vs.runUntilIdle();
  testsupport::pumpPending();
  // Cancelling has to reach back into the menu's model, not just close the window.
  EXPECT_FALSE(plus->model().showCamera.peek());
}

}  // namespace
