// The status pill's equality: the case first, then that case's payload only.

#include <gtest/gtest.h>

#include "App/Conversation/StatusPillState.h"

using namespace orvek;

namespace {

using orvek::MessageSnapshot;
using orvek::StatusPillState;

// The tool name is fixed, so two of these differ only by id. Each call builds a new snapshot,
// which makes the same-tool rows compare by value and not by identity.
MessageSnapshot toolUse(std::string id) {
  MessageSnapshot::Fields f;
  f.messageID = std::move(id);
  f.isToolUse = true;
  f.toolName = "bash";
  return MessageSnapshot(std::move(f));
}

// The catching-up rows vary one argument at a time: 3 against 4 messages received, then attempt 1
// against 2 with the optional values absent. A field left out of the comparison would make one of
// them fail.
TEST(StatusPillStateTest, EqualityComparesTheCaseAndItsPayload) {
  const auto since = platform::Instant::fromUnix(1.7e9);
  struct Case {
    const char* name;
    StatusPillState a, b;
    bool equal;
  };
  // The fields can be set from outside whatever the case is, so an attempt of 9 can sit in a
  // cancelling state. It must not count there.
  StatusPillState cancellingWithLeftovers = StatusPillState::cancelling();
  cancellingWithLeftovers.attempt = 9;
  const std::vector<Case> cases{
      {"thinking without tool", StatusPillState::thinking(std::nullopt), StatusPillState::thinking(std::nullopt), true},
      {"thinking with and without a tool", StatusPillState::thinking(std::nullopt),
       StatusPillState::thinking(toolUse("t1")), false},
      {"thinking with the same tool", StatusPillState::thinking(toolUse("t1")), StatusPillState::thinking(toolUse("t1")),
       true},
      {"running other tools", StatusPillState::runningTool(toolUse("t1")), StatusPillState::runningTool(toolUse("t2")),
       false},
      {"cases differ", StatusPillState::thinking(std::nullopt), StatusPillState::cancelling(), false},
      {"catching up alike", StatusPillState::catchingUp(since, 2, "timeout", 10, 3),
       StatusPillState::catchingUp(since, 2, "timeout", 10, 3), true},
      {"catching up, messages received differ", StatusPillState::catchingUp(since, 2, "timeout", 10, 3),
       StatusPillState::catchingUp(since, 2, "timeout", 10, 4), false},
      {"catching up, attempts differ", StatusPillState::catchingUp(std::nullopt, 1, std::nullopt, 0, 0),
       StatusPillState::catchingUp(std::nullopt, 2, std::nullopt, 0, 0), false},
      {"cancelling ignores fields it does not carry", StatusPillState::cancelling(), cancellingWithLeftovers, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a == c.b, c.equal);
    // Both directions are checked because a comparison that looked at one side's payload only
    // could pass in one order and fail in the other.
    EXPECT_EQ(c.b == c.a, c.equal);
  }
}

}  // namespace
