// Pinning and unpinning tag lists, and pinned conversations first in the feed.

#include <gtest/gtest.h>

#include "App/Conversation/ConversationPin.h"

using namespace orvek;

namespace {

using orvek::RecentConversation;
using orvek::RecentFeedItem;
using orvek::RecentVM;
using V = std::vector<std::string>;

TEST(ConversationPinTest, TagsHoldPinOnceAndLastWhenPinned) {
  struct Case {
    V tags;
    bool pinned;
    V expected;
  };
  const std::vector<Case> cases = {
      {{"a", "pin", "b", "pin"}, false, {"a", "b"}},
      {{"a", "pin", "b"}, true, {"a", "b", "pin"}},
      {{"a", "b", "pin"}, true, {"a", "b", "pin"}},
      {{}, true, {"pin"}},
      {{"Pin", "#pin", "a", "a"}, false, {"Pin", "#pin", "a", "a"}},
      {{"Pin"}, true, {"Pin", "pin"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(orvek::ConversationPin::tags(c.tags, c.pinned), c.expected);
  }
}

TEST(ConversationPinTest, PinnedConversationsComeFirstInOrder) {
  auto conv = [](std::string id, bool pinned) {
    RecentConversation c;
    c.conversationID = std::move(id);
    c.isPinned = pinned;
    return RecentFeedItem::conversation(std::move(c));
  };
  auto vm = [](std::string name) {
    RecentVM v;
    v.vmName = std::move(name);
    return RecentFeedItem::vm(std::move(v));
  };
  const auto names = [](const std::vector<RecentFeedItem>& items) {
    V out;
    for (const auto& item : items) {
      out.push_back(item.asVM() ? item.asVM()->vmName : item.asConversation()->conversationID);
    }
    return out;
  };
  EXPECT_EQ(names(orvek::ConversationPin::pinnedFirst(
                {vm("A"), conv("1", true), conv("2", false), conv("3", true), vm("B")})),
            (V{"1", "3", "A", "2", "B"}));
  EXPECT_EQ(names(orvek::ConversationPin::pinnedFirst({vm("A"), conv("2", false)})), (V{"A", "2"}));
  EXPECT_TRUE(orvek::ConversationPin::pinnedFirst({}).empty());
}

}  // namespace
