// Waits while the process's shared frame timer goes on waking clocks, for widget tests that check that a paused
// animation stays quiet (its window minimised or hidden): a clock of a small window in sight, beside what is
// checked, delivers its frames meanwhile, so a quiet clock was quiet while others were woken, not merely on a loop
// too starved to turn.
//
//   ASSERT_TRUE((testsupport::frameTimerTicked<platform::FrameClock, QWidget>()));
//   EXPECT_EQ(paints, 0);
#pragma once

#include <QtGui/QWindow>

#include "TestSupport/Pump.h"

namespace testsupport {

// The helper takes the clock and widget classes as parameters, since this module does not use Qt Widgets itself
// (only the widget tests that call it do). True once `frames` frames came, false when the limit passed first.
template <class FrameClock, class Widget>
bool frameTimerTicked(int frames = 20, int limitMs = 30000) {
  Widget beside;
  beside.resize(20, 20);
  beside.show();
  if (!pumpUntil([&] { return beside.windowHandle() && beside.windowHandle()->isExposed(); }, limitMs)) return false;
  int delivered = 0;
  auto* clock = new FrameClock(&beside, 30, [&delivered](auto) { ++delivered; });
  clock->start();
  const bool ticked = pumpUntil([&] { return delivered >= frames; }, limitMs);
  clock->stop();
  return ticked;
}

}  // namespace testsupport
