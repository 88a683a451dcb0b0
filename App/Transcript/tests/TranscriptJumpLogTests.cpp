// The jump log: its file (missing, damaged, full), its message and stack, and the remote budget.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "App/Transcript/TranscriptJumpLog.h"
#include "Platform/Logging.h"
#include "Platform/ThreadName.h"
#include "TestSupport/TempDir.h"

using namespace orvek;

namespace {

TranscriptJumpLog::Event jumpEvent(int i) {
  TranscriptJumpLog::Event e;
  e.time = platform::Instant{1000.0 + i};
  e.cause = "rowsChanged";
  e.conversation = "c" + std::to_string(i);
  e.rows = 10 + i;
  e.fromY = 123.9;
  e.toY = 0;
  e.documentBefore = 5000;
  e.documentAfter = 5200.5;
  e.viewport = 700;
  e.tailing = false;
  e.restored = true;
  return e;
}

void writeText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::vector<TranscriptJumpLog::Event> readBack(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return TranscriptJumpLog::decode(text).value_or(std::vector<TranscriptJumpLog::Event>{});
}

// The ids of this process's threads.
std::set<std::string> threadIds() {
  std::set<std::string> ids;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ids.insert(task.path().filename());
  return ids;
}

// Whether a thread of this process that is not among `before` carries that (kernel, 15-byte) name. Threads that were
// there already are left out: another log of the program (a window's from an earlier test) may have started its
// writer before, and a thread takes its name only once it first runs, which on a busy machine can be much later.
bool newThreadNamed(const std::string& name, const std::set<std::string>& before) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (before.count(task.path().filename())) continue;
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) return true;
  }
  return false;
}

}  // namespace

// Every transcript list of a window shares one log, and almost none of them ever jumps: a log that wrote nothing has
// no writer thread, so it starts none to wait on or to stop when it goes (a thread started only to be stopped at once
// was a crash at a test's end under load).
TEST(TranscriptJumpLog, ALogThatWroteNothingStartsNoThread) {
  testsupport::TempDir dir;
  const auto file = std::filesystem::path(dir.path()) / TranscriptJumpLog::kFileName;
  const std::string writer = platform::shortThreadName("transcript-jumps");
  const auto before = threadIds();
  {
    TranscriptJumpLog log(file, {});
    log.waitForWrites();
    EXPECT_FALSE(newThreadNamed(writer, before)) << "waiting on a log that wrote nothing started its writer";
    log.record(jumpEvent(1));
    log.waitForWrites();
    EXPECT_EQ(readBack(file).size(), 1u) << "the first write makes the writer";
  }
}

TEST(TranscriptJumpLog, FileMissingDamagedOrFull) {
  testsupport::TempDir dir;
  const auto file = std::filesystem::path(dir.path()) / "support" / TranscriptJumpLog::kFileName;

  {  // missing: created owner-only with the one event
    TranscriptJumpLog log(file, {});
    log.record(jumpEvent(1));
    log.waitForWrites();
    const auto events = readBack(file);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].conversation, "c1");
    EXPECT_EQ(events[0].fromY, 123.9);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  for (const std::string& damaged : {std::string("not json"), std::string("{\"a\":1}"),
                                    std::string("[{\"time\":1,\"cause\":\"x\"}]")}) {
    writeText(file, damaged);
    TranscriptJumpLog log(file, {});
    log.record(jumpEvent(2));
    log.waitForWrites();
    const auto events = readBack(file);
    ASSERT_EQ(events.size(), 1u) << damaged;
    EXPECT_EQ(events[0].conversation, "c2");
  }
  {  // full: 50 kept, the oldest dropped, the new one last
    std::vector<TranscriptJumpLog::Event> fifty;
    for (int i = 0; i < 50; ++i) fifty.push_back(jumpEvent(100 + i));
    writeText(file, TranscriptJumpLog::encode(fifty));
    TranscriptJumpLog log(file, {});
    for (int i = 0; i < 5; ++i) log.record(jumpEvent(200 + i));
    log.waitForWrites();
    const auto events = readBack(file);
    ASSERT_EQ(events.size(), 50u);
    EXPECT_EQ(events.front().conversation, "c105");
    EXPECT_EQ(events.back().conversation, "c204");  // writes land in record order
  }
}

TEST(TranscriptJumpLog, MessageStackAndRemoteBudget) {
  auto e = jumpEvent(3);
  e.conversation = "";
  EXPECT_EQ(TranscriptJumpLog::message(e),
            "virtual transcript jump cause=rowsChanged conversation= rows=13 y=123->0 doc=5000->5200 viewport=700 "
            "liveScroll=false tailing=false restored=true");
  const auto frames = TranscriptJumpLog::filterStack(
      {"0 self", "1  app    0x1   main  +  4", "2 x boundsChanged y", "3 NSNotificationCenter post", "4 four"});
  EXPECT_EQ(frames, (std::vector<std::string>{"1 app 0x1 main + 4", "4 four"}));
  std::vector<std::string> many{"capture"};
  for (int i = 0; i < 30; ++i) many.push_back("frame " + std::to_string(i));
  EXPECT_EQ(TranscriptJumpLog::filterStack(many).size(), 12u);
  EXPECT_TRUE(TranscriptJumpLog::filterStack({"only"}).empty());

  int remote = 0;
  platform::LogCapture capture;
  TranscriptJumpLog log(std::nullopt, [&](const std::string& message, const std::string&) {
    ++remote;
    EXPECT_NE(message.find("cause=rowsChanged"), std::string::npos);
  });
  for (int i = 0; i < 21; ++i) log.record(jumpEvent(i));
  EXPECT_EQ(remote, 20);
  EXPECT_EQ(log.events()->size(), 21u);
  EXPECT_EQ(capture.messages("virtual-transcript").size(), 21u);
  for (const auto& frame : log.events()->back().stack) EXPECT_EQ(frame.find("TranscriptJumpLog"), std::string::npos);
}
