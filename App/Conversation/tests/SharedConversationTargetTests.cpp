#include <gtest/gtest.h>

#include "App/Conversation/SharedConversationTarget.h"
#include "AppCore/AppEnvironment.h"
#include "Platform/Paths.h"
#include "Platform/UserDefaults.h"
#include "TestSupport/PlantedFiles.h"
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

// A targets file that is not this user's own (a link to a file elsewhere, another user's file) is neither read nor
// written through: no share goes to the conversation it names, and the next save puts a file of the app's own in its
// place, leaving what the link pointed at as it was.
TEST_F(SharedConversationTargetTest, APlantedTargetsFileIsNeitherReadNorWrittenThrough) {
  namespace fs = std::filesystem;
  const fs::path file = platform::Paths::appGroupContainer(SharedAppConfiguration::appGroupIdentifier()) /
                        "shared-conversation-targets.json";
  const std::string planted = SharedConversationTarget::encode(
      {{"box", {std::string("someone-elses-conversation"), false, platform::Instant::fromReference(1)}}});
  const fs::path elsewhere = dir_.writeFile("elsewhere/targets.json", planted);
  for (const auto kind : {testsupport::Planted::link, testsupport::Planted::foreignFile}) {
    SCOPED_TRACE(testsupport::plantedName(kind));
    if (!testsupport::plant(kind, file, elsewhere, planted)) continue;  // giving a file away needs root
    EXPECT_TRUE(SharedConversationTarget::loadAll().empty());
    EXPECT_TRUE(SharedConversationTarget::update([](SharedConversationTarget::Map& map) {
      map["vm1"] = {std::string("c1"), false, platform::Instant::fromReference(3)};
    }));
    EXPECT_FALSE(fs::is_symlink(file));
    const auto targets = SharedConversationTarget::loadAll();
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets.at("vm1").conversationID, "c1");
    EXPECT_EQ(dir_.readFile("elsewhere/targets.json"), planted);
  }
}

}  // namespace
}  // namespace orvek
