#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QLockFile>

#include "App/Conversation/SharedConversationTarget.h"
#include "Platform/UserDefaults.h"
#include "TempDir.h"

namespace orvek {
namespace {

class SharedConversationTargetTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  platform::ScopedUserDefaultsRoot root_{dir_.path()};
};

TEST_F(SharedConversationTargetTest, StoresTheMapAsJSONDataAndReadsBadDataAsEmpty) {
  EXPECT_TRUE(SharedConversationTarget::loadAll().empty());
  const SharedConversationTarget::Map targets{
      {"vm1", {std::string("c1"), false, platform::Instant::fromReference(100)}},
      {"vm2", {std::nullopt, true, platform::Instant::fromReference(200.5)}},
  };
  SharedConversationTarget::saveAll(targets);
  EXPECT_EQ(SharedConversationTarget::loadAll(), targets);
  const auto data = platform::UserDefaults::appGroup().dataForKey("conversation_targets");
  ASSERT_TRUE(data);
  EXPECT_NE(data->toString().find("\"prefersNewConversation\":true"), std::string::npos);
  EXPECT_EQ(data->toString().find("null"), std::string::npos);

  platform::UserDefaults::appGroup().set("conversation_targets", platform::DefaultsData::fromString("{\"vm1\":1}"));
  EXPECT_TRUE(SharedConversationTarget::loadAll().empty());
}

TEST_F(SharedConversationTargetTest, UpdateKeepsEntriesAnotherProcessWroteAndReleasesTheLock) {
  SharedConversationTarget::updateEntry("vm1", {std::string("c1"), false, platform::Instant::fromReference(1)});

  // Another process (the share extension) writes its own entry straight into the settings file.
  auto& group = platform::UserDefaults::appGroup();
  const std::string other =
      R"({"vm1":{"conversationID":"c1","prefersNewConversation":false,"updatedAt":1},)"
      R"("ext":{"prefersNewConversation":true,"updatedAt":2}})";
  platform::DefaultsDictionary file{{"conversation_targets", platform::DefaultsData::fromString(other)}};
  QFile out(QString::fromStdString(group.filePath().string()));
  ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
  out.write(QByteArray::fromStdString(platform::encodeDefaultsFile(file)));
  out.close();

  SharedConversationTarget::updateEntry("vm2", {std::nullopt, true, platform::Instant::fromReference(3)});
  const auto targets = SharedConversationTarget::loadAll();
  ASSERT_EQ(targets.size(), 3u);
  EXPECT_TRUE(targets.at("ext").prefersNewConversation);
  EXPECT_EQ(targets.at("vm1").conversationID, "c1");
  EXPECT_TRUE(targets.at("vm2").prefersNewConversation);

  QLockFile lock(QString::fromStdString(SharedConversationTarget::lockFilePath()));
  EXPECT_TRUE(lock.tryLock(0));
}

}  // namespace
}  // namespace orvek
