// Settings writes coalesced on a writer thread of their own.

#include "Platform/SerialExecutor.h"
#include "Platform/UserDefaults.h"
#include "TestSupport/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;
using namespace platform;

namespace {

class UserDefaultsWriteExecutorTest : public ::testing::Test {
 protected:
  UserDefaultsWriteExecutorTest() : root_(dir_.path()) { UserDefaults::setWriteExecutor(&writer_); }
  ~UserDefaultsWriteExecutorTest() override {
    UserDefaults::synchronize();
    UserDefaults::setWriteExecutor(nullptr);
  }

  // Holds the writer thread until the returned promise is fulfilled.
  std::promise<void> holdWriter() {
    std::promise<void> gate;
    writer_.post([held = gate.get_future().share()] { held.wait(); });
    return gate;
  }

  testsupport::TempDir dir_;
  ScopedUserDefaultsRoot root_;
  SerialExecutor writer_{"settings-writer"};
};

TEST_F(UserDefaultsWriteExecutorTest, ChangesAreReadAtOnceAndReachTheFileInOneWriteOffTheChangingThread) {
  auto& d = UserDefaults::suite("dev.orvek.tests.coalesced");
  auto gate = holdWriter();
  for (int i = 1; i <= 50; ++i) d.set("count", i);
  d.set("name", std::string("x"));
  d.removeObject("count");
  d.set("count", 7);

  // Readers see every change at once; nothing was written on this thread.
  EXPECT_EQ(d.integerForKey("count"), 7);
  EXPECT_EQ(d.stringForKey("name"), std::optional<std::string>("x"));
  EXPECT_FALSE(fs::exists(d.filePath()));

  gate.set_value();
  UserDefaults::synchronize();
  ASSERT_TRUE(fs::exists(d.filePath()));
  EXPECT_TRUE(d.lastWriteSucceeded());
  struct stat st {};
  ASSERT_EQ(::stat(d.filePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The file holds the newest values, and only the file: no temporary copies are left beside it.
  UserDefaults::reloadAllFromDisk();
  EXPECT_EQ(d.integerForKey("count"), 7);
  EXPECT_EQ(d.stringForKey("name"), std::optional<std::string>("x"));
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(d.filePath().parent_path())) ++files;
  EXPECT_EQ(files, 1u);
}

TEST_F(UserDefaultsWriteExecutorTest, AChangeAfterAWriteTookItsSnapshotGetsAWriteOfItsOwn) {
  auto& d = UserDefaults::suite("dev.orvek.tests.coalesced-later");
  d.set("a", 1);
  UserDefaults::synchronize();
  auto gate = holdWriter();
  d.set("a", 2);
  gate.set_value();
  UserDefaults::synchronize();
  UserDefaults::reloadAllFromDisk();
  EXPECT_EQ(d.integerForKey("a"), 2);
}

// A suite its owner opens in a folder of its own: apart from the process's suite of its name and from the folder the
// suites are re-read from, written on the writer, and its queued write done before it goes.
TEST_F(UserDefaultsWriteExecutorTest, AnOwnedSuiteKeepsToItsFolderAndWaitsForItsWrite) {
  testsupport::TempDir own;
  const fs::path file = fs::path(own.path()) / "dev.orvek.tests.owned.json";
  {
    auto owned = UserDefaults::open("dev.orvek.tests.owned", own.path());
    auto& shared = UserDefaults::suite("dev.orvek.tests.owned");
    EXPECT_NE(owned.get(), &shared);
    EXPECT_EQ(owned->filePath(), file);
    EXPECT_NE(shared.filePath(), file);
    owned->set("draft", std::string("kept"));
    EXPECT_FALSE(shared.stringForKey("draft"));
    UserDefaults::synchronize();
    // Re-reading the process's suites leaves it alone.
    UserDefaults::reloadAllFromDisk();
    EXPECT_EQ(owned->filePath(), file);
    EXPECT_EQ(owned->stringForKey("draft"), std::optional<std::string>("kept"));
    auto gate = holdWriter();
    owned->set("draft", std::string("last"));
    std::thread release([&gate] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      gate.set_value();
    });
    owned.reset();
    release.join();
  }
  auto reopened = UserDefaults::open("dev.orvek.tests.owned", own.path());
  EXPECT_EQ(reopened->stringForKey("draft"), std::optional<std::string>("last"));
  EXPECT_THROW(UserDefaults::open("../escape", own.path()), std::invalid_argument);
}

}  // namespace
