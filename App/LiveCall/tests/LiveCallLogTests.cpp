// The call log: line format and the 400-line memory, the remote copy up to " | ", files per call with their safe
// names, the ten kept, a second call in the same second, and lines before and after a call.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "App/LiveCall/LiveCallLog.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/TempDir.h"

using namespace orvek;

namespace {

// Members are built top to bottom and destroyed in reverse, so the order matters: the log comes
// last because it takes the folder and the scheduler, and its callback writes to `remote` and
// `attrs`. All of them outlive it.
struct CallLogHarness {
  // 2025-01-01 09:15:03.120 UTC
  platform::VirtualScheduler vs{platform::ContinuousInstant{}, platform::Instant::fromUnix(1735722903.120)};
  platform::ScopedScheduler installed{vs};
  testsupport::TempDir dir;
  std::filesystem::path folder = std::filesystem::path(dir.path()) / "live-calls";
  std::vector<std::string> remote;
  std::vector<LiveCallLog::Attributes> attrs;
  // Each remote copy adds one entry to both vectors, so equal indexes belong together; "W " or "I
  // " in front of the message keeps the warning flag visible.
  LiveCallLog log{folder, [this](bool warn, const std::string& message, const LiveCallLog::Attributes& a) {
                    remote.push_back((warn ? "W " : "I ") + message);
                    attrs.push_back(a);
                  },
                  vs};
  static LiveCallTarget target(std::string conversationID) {
    return LiveCallTarget{"acct", "vm1", "https://vm1", std::move(conversationID), "Fix it", ""};
  }
  // Lines are written to disk as separate file work, so the wait comes first; without it the text
  // could be missing or cut short. A file that can't be opened reads as "".
  std::string read(const std::filesystem::path& file) {
    log.waitForFileWork();
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST(LiveCallLog, LinesCarryTheTimeAndTheElapsedSeconds) {
  CallLogHarness h;
  h.log.begin(CallLogHarness::target("c1"));
  // 03.120 s plus 42.06 s gives the stamp 45.180, while the elapsed time is rounded to one
  // decimal, +42.1s. `begin` has already logged the first line itself.
  h.vs.advance(42.06);
  h.log.log("hung up", true, false);
  ASSERT_EQ(h.log.lines.get().size(), 2U);
  EXPECT_EQ(h.log.lines.get()[0], "09:15:03.120Z +0.0s call to vm1/c1 (Fix it)");
  EXPECT_EQ(h.log.lines.get()[1], "09:15:45.180Z +42.1s hung up");
  ASSERT_TRUE(h.log.fileURL.get());
  EXPECT_EQ(h.log.fileURL.get()->filename(), "20250101-091503-c1.log");
  EXPECT_EQ(h.read(*h.log.fileURL.get()), h.log.lines.get()[0] + "\n" + h.log.lines.get()[1] + "\n");
  struct stat info{};
  ASSERT_EQ(::stat(h.log.fileURL.get()->c_str(), &info), 0);
  // The mask drops the file-type bits of `st_mode`, leaving the permissions: read and write for
  // the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600U);
  EXPECT_EQ(h.attrs.back(), (LiveCallLog::Attributes{{"vm", "vm1"}, {"conversation_id", "c1"}}));
}

TEST(LiveCallLog, KeepsFourHundredLines) {
  CallLogHarness h;
  for (int i = 1; i <= 401; ++i) h.log.log("line " + std::to_string(i), false, false);
  ASSERT_EQ(h.log.lines.get().size(), 400U);
  EXPECT_TRUE(h.log.lines.get().front().ends_with(" line 2"));
  EXPECT_TRUE(h.remote.empty());
}

TEST(LiveCallLog, TheRemoteCopyEndsAtTheFirstSeparator) {
  CallLogHarness h;
  h.log.log("alpha | beta | gamma", true, true);
  h.log.log("plain", true, false);
  EXPECT_EQ(h.remote, (std::vector<std::string>{"W live-call: alpha", "I live-call: plain"}));
  EXPECT_TRUE(h.log.lines.get()[0].ends_with("alpha | beta | gamma"));
  EXPECT_FALSE(h.log.fileURL.get()) << "lines before any call go to no file";
  // Without a `begin` there is no VM or conversation to name, so the attributes are empty.
  EXPECT_TRUE(h.attrs[0].empty());
}

TEST(LiveCallLog, FileNamesAreSafeAndStayInTheFolder) {
  struct Case {
    std::string conversationID;
    std::string name;
  };
  // A leading dot and every slash, backslash or colon become "_", but later dots stay: "../../etc"
  // turns into "_._.._etc". An empty ID leaves nothing after the dash.
  const std::vector<Case> cases = {
      {"", "20250101-091503-.log"},
      {"../../etc/passwd", "20250101-091503-_._.._etc_passwd.log"},
      {".hidden", "20250101-091503-_hidden.log"},
      {"a\\b:c", "20250101-091503-a_b_c.log"},
  };
  for (const auto& c : cases) {
    CallLogHarness h;
    h.log.begin(CallLogHarness::target(c.conversationID));
    h.log.waitForFileWork();
    EXPECT_EQ(h.log.fileURL.get()->filename(), c.name) << c.conversationID;
    EXPECT_EQ(h.log.fileURL.get()->parent_path(), h.folder);
    EXPECT_TRUE(std::filesystem::exists(h.folder / c.name));
  }
}

TEST(LiveCallLog, ASecondCallInTheSameSecondGetsItsOwnFile) {
  CallLogHarness h;
  h.log.begin(CallLogHarness::target("c1"));
  // Copied because the next `begin` replaces `fileURL`.
  const auto first = *h.log.fileURL.get();
  // 03.120 s becomes 03.620 s, still the same second, so both names would be equal without the
  // "-2".
  h.vs.advance(0.5);
  h.log.begin(CallLogHarness::target("c1"));
  const auto second = *h.log.fileURL.get();
  EXPECT_EQ(second.filename(), "20250101-091503-c1-2.log");
  EXPECT_NE(h.read(first), "") << "the first call's file is not emptied";
  EXPECT_NE(h.read(second), "");
}

TEST(LiveCallLog, BeginningACallKeepsTheTenNewestLogFiles) {
  CallLogHarness h;
  // An `ofstream` doesn't create directories, and the old files must exist before `begin`.
  std::filesystem::create_directories(h.folder);
  // Eleven empty files with distinct names: `i % 10` keeps the time at six digits, and the index
  // after the dash tells 0 from 10. With the new call's file that makes twelve, so two must go.
  for (int i = 0; i < 11; ++i) std::ofstream(h.folder / ("20240101-00000" + std::to_string(i % 10) + "-" +
                                                         std::to_string(i) + ".log"));
  std::ofstream(h.folder / "notes.txt");
  h.log.begin(CallLogHarness::target("c1"));
  h.log.waitForFileWork();
  std::vector<std::string> logs;
  for (const auto& entry : std::filesystem::directory_iterator(h.folder)) {
    if (entry.path().extension() == ".log") logs.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(logs.size(), 10U);
  EXPECT_TRUE(std::filesystem::exists(h.folder / "notes.txt"));
  EXPECT_TRUE(std::filesystem::exists(*h.log.fileURL.get()));
}

TEST(LiveCallLog, LinesAfterTheCallStillGoToItsFile) {
  CallLogHarness h;
  h.log.begin(CallLogHarness::target("c1"));
  h.log.log("hung up", true, false);
  // Not sent to `remote`, yet still written to the file, which stays in use after "hung up".
  h.log.log("late line", false, false);
  const std::string text = h.read(*h.log.fileURL.get());
  EXPECT_NE(text.find("late line\n"), std::string::npos);
}

}  // namespace
