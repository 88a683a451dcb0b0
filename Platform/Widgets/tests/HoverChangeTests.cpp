#include "Platform/Widgets/HoverChange.h"

#include <gtest/gtest.h>

#include <memory>

#include "TestSupport/Pump.h"

// Requests made inside one turn are served once, on a later turn, with the state noted last; a change still queued
// when its owner goes does nothing.
TEST(HoverChange, RequestsOfOneTurnAreServedOnceOnALaterTurn) {
  int applied = 0;
  bool hovered = false;
  bool seenHovered = true;
  platform::HoverChange change([&] {
    ++applied;
    seenHovered = hovered;
  });
  hovered = true;
  change.request();
  hovered = false;  // the pointer left within the same turn
  change.request();
  EXPECT_EQ(applied, 0) << "applied inside the event that asked";
  EXPECT_TRUE(change.isPending());
  ASSERT_TRUE(testsupport::pumpUntil([&] { return applied > 0; }));
  EXPECT_EQ(applied, 1);
  EXPECT_FALSE(seenHovered);
  EXPECT_FALSE(change.isPending());

  // A request made from inside `apply` is served on the turn after.
  int nested = 0;
  std::unique_ptr<platform::HoverChange> again;
  again = std::make_unique<platform::HoverChange>([&] {
    if (++nested == 1) again->request();
  });
  again->request();
  ASSERT_TRUE(testsupport::pumpUntil([&] { return nested == 2; }));

  int afterOwner = 0;
  auto gone = std::make_unique<platform::HoverChange>([&] { ++afterOwner; });
  gone->request();
  gone.reset();
  int marker = 0;
  platform::HoverChange later([&] { ++marker; });
  later.request();
  ASSERT_TRUE(testsupport::pumpUntil([&] { return marker == 1; }));
  EXPECT_EQ(afterOwner, 0);
}
