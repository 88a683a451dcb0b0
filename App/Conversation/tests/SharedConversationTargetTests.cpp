#include <gtest/gtest.h>

#include "App/Conversation/SharedConversationTarget.h"
#include "Platform/UserDefaults.h"
#include "TestSupport/TempDir.h"

using namespace orvek;

namespace orvek {
namespace {

class SharedConversationTargetTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  platform::ScopedUserDefaultsRoot root_{dir_.path()};
};

TEST_F(SharedConversationTargetTest, CodesTheMapAndReadsBadDataAsEmpty) {
  EXPECT_TRUE(SharedConversationTarget::loadAll().empty());
  const SharedConversationTarget::Map targets{
      {"vm1", {std::string("c1"), false, platform::Instant::fromReference(100)}},
      {"vm2", {std::nullopt, true, platform::Instant::fromReference(200.5)}},
  };
  EXPECT_EQ(SharedConversationTarget::decode(SharedConversationTarget::encode(targets)), targets);
  EXPECT_TRUE(SharedConversationTarget::decode(R"({"vm1":1})").empty());
  EXPECT_TRUE(SharedConversationTarget::decode("not json").empty());
}

TEST_F(SharedConversationTargetTest, UpdateKeepsEntriesAnotherWriterStored) {
  // Another process (the share extension) stored its entry.
  SharedConversationTarget::saveAll({{"ext", {std::nullopt, true, platform::Instant::fromReference(2)}}});
  EXPECT_TRUE(SharedConversationTarget::update([](SharedConversationTarget::Map& map) {
    map["vm1"] = {std::string("c1"), false, platform::Instant::fromReference(3)};
  }));
  const auto targets = SharedConversationTarget::loadAll();
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_TRUE(targets.at("ext").prefersNewConversation);
  EXPECT_EQ(targets.at("vm1").conversationID, "c1");
  // The lock was given back: a second update goes through at once.
  EXPECT_TRUE(SharedConversationTarget::update([](SharedConversationTarget::Map&) {}));
}

}  // namespace
}  // namespace orvek
