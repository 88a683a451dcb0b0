/*
 * Checks how the list of recorded stalls is loaded from its JSON file, encoded, cleared and
 * written back. A store reads the file when it is constructed; clear() empties the list in memory
 * at once and marks a flush as pending, and the file is rewritten later through the executor the
 * store was given. That executor counts the work handed to it, which tells one merged write from
 * several. The virtual scheduler controls when the main-queue turn ends, so the tests can look at
 * the state before and after a write.
 */
#include <gtest/gtest.h>

#include <QtCore/QObject>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "App/Diagnostics/StallInspector.h"
#include "Platform/Json.h"
#include "Platform/SerialExecutor.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/TempDir.h"

using namespace orvek;

using orvek::StallInspector;

namespace {

// Runs work on a SerialExecutor and counts how many pieces of work were handed to it.
class CountingWriteExecutor final : public platform::Executor {
 public:
  bool isCurrent() const override { return inner_.isCurrent(); }
  QObject* context() const override { return inner_.context(); }
  // Counts before passing the work on, so once a result of the work can be seen, the count already
  // includes it.
  void dispatch(std::function<void()> fn) override {
    ++dispatched;
    inner_.dispatch(std::move(fn));
  }
  // Atomic so that it can be read and raised from different threads without a lock.
  std::atomic<int> dispatched{0};

 private:
  platform::SerialExecutor inner_{"stall-writes-test"};
};

// Covers the less usual values a file may hold: a fractional and a negative date, a whole number
// where a double is expected, a lower-case UUID, and empty frames, sources and label.
constexpr const char* kThreeEntries =
    R"json([{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","detectedAt":787000000.25,"durationSeconds":1.5,)json"
    R"json("frames":["0 orvek main","1 libc start"],"sources":["watchdog"],"buildLabel":"1.4 (212)"},)json"
    R"json({"id":"00000000-0000-0000-0000-000000000001","detectedAt":787000001,"durationSeconds":0.3,"frames":[],)json"
    R"json("sources":["runloop","watchdog"],"buildLabel":"1.4 (211)"},)json"
    R"json({"id":"a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11","detectedAt":-5,"durationSeconds":12,"frames":["x"],)json"
    R"json("sources":[],"buildLabel":""}])json";

// writes comes after dir, so its inner executor is destroyed while the folder still exists. A
// store uses writes and must go before the harness does, which holds for a local declared after
// it.
struct StallInspectorHarness {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  testsupport::TempDir dir;
  CountingWriteExecutor writes;
  std::filesystem::path file() const { return dir.filePath("stall-inspector.json"); }
  std::unique_ptr<StallInspector> open() { return std::make_unique<StallInspector>(file(), writes); }
};

}  // namespace

TEST(StallInspectorStore, LoadsEntriesInFileOrder) {
  StallInspectorHarness h;
  {
    // No file exists yet, which must read as an empty list without scheduling a write.
    auto store = h.open();
    EXPECT_TRUE(store->recent.peek().empty());
    EXPECT_EQ(store->totalRecorded.peek(), 0);
    EXPECT_FALSE(store->flushScheduled.peek());
  }
  h.dir.writeFile("stall-inspector.json", kThreeEntries);
  auto store = h.open();
  const auto& recent = store->recent.peek();
  ASSERT_EQ(recent.size(), 3u);
  // The total is not stored in the file. After loading it equals the number of entries, here 3.
  EXPECT_EQ(store->totalRecorded.peek(), 3);
  EXPECT_EQ(recent[0].id, QUuid("{6f9619ff-8b86-d011-b42d-00c04fc964ff}"));
  EXPECT_DOUBLE_EQ(recent[0].detectedAt.secondsSinceReference, 787000000.25);
  EXPECT_DOUBLE_EQ(recent[0].durationSeconds, 1.5);
  EXPECT_EQ(recent[0].frames, (std::vector<std::string>{"0 orvek main", "1 libc start"}));
  EXPECT_EQ(recent[0].sources, (std::vector<std::string>{"watchdog"}));
  EXPECT_EQ(recent[0].buildLabel, "1.4 (212)");
  EXPECT_EQ(recent[1].sources, (std::vector<std::string>{"runloop", "watchdog"}));
  EXPECT_TRUE(recent[1].frames.empty());
  EXPECT_EQ(recent[2].id, QUuid("{a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11}"));
  EXPECT_DOUBLE_EQ(recent[2].detectedAt.secondsSinceReference, -5);
}

TEST(StallInspectorStore, AnyMalformedFileReadsAsEmpty) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // A valid entry, so that the first case fails only through its second element. One bad entry
  // makes the whole file read as empty, and the good one is not kept.
  const std::string good =
      R"({"id":"00000000-0000-0000-0000-000000000001","detectedAt":1,"durationSeconds":1,"frames":[],"sources":[],"buildLabel":"b"})";
  // The binary case passes its length of 4 because the text starts with a zero byte, where a plain
  // C string would end, leaving the same input as the empty file.
  const std::vector<Case> cases = {
      {"second entry lacks buildLabel",
       "[" + good +
           R"(,{"id":"00000000-0000-0000-0000-000000000002","detectedAt":1,"durationSeconds":1,"frames":[],"sources":[]}])"},
      {"top level is an object", good},
      {"not JSON", "[{\"id\":"},
      {"empty file", ""},
      {"binary bytes", std::string("\x00\xff\xfe[", 4)},
      {"UUID with braces", R"([{"id":"{00000000-0000-0000-0000-000000000001}","detectedAt":1,"durationSeconds":1,"frames":[],"sources":[],"buildLabel":"b"}])"},
      {"UUID not hexadecimal", R"([{"id":"0000000g-0000-0000-0000-000000000001","detectedAt":1,"durationSeconds":1,"frames":[],"sources":[],"buildLabel":"b"}])"},
      {"frame that is a number", R"([{"id":"00000000-0000-0000-0000-000000000001","detectedAt":1,"durationSeconds":1,"frames":[1],"sources":[],"buildLabel":"b"}])"},
      {"date as text", R"([{"id":"00000000-0000-0000-0000-000000000001","detectedAt":"now","durationSeconds":1,"frames":[],"sources":[],"buildLabel":"b"}])"},
      {"null duration", R"([{"id":"00000000-0000-0000-0000-000000000001","detectedAt":1,"durationSeconds":null,"frames":[],"sources":[],"buildLabel":"b"}])"},
  };
  StallInspectorHarness h;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    h.dir.writeFile("stall-inspector.json", c.bytes);
    auto store = h.open();
    EXPECT_TRUE(store->recent.peek().empty());
    EXPECT_EQ(store->totalRecorded.peek(), 0);
  }
}

TEST(StallInspectorStore, EncodesCompactlyAndReadsBackWhatItWrites) {
  // Dereferenced without a check, as the text is known to decode.
  const auto entries = *StallInspector::decodeFile(kThreeEntries);
  const std::string text = StallInspector::encodeFile(entries);
  // Compact means no blank after a colon or comma between members, and no line breaks.
  EXPECT_EQ(text.find("\": "), std::string::npos);
  EXPECT_EQ(text.find(", \""), std::string::npos);
  // The input has this id in lower case. It is written in upper case, and the comparison below
  // shows that both spellings read as the same id.
  EXPECT_NE(text.find(R"("id":"A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11")"), std::string::npos);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(StallInspector::decodeFile(text), entries);
  EXPECT_EQ(StallInspector::encodeFile({}), "[]");
}

TEST(StallInspectorStore, ClearRewritesTheFileOncePerPendingWrite) {
  StallInspectorHarness h;
  h.dir.writeFile("stall-inspector.json", kThreeEntries);
  auto store = h.open();

  bool notified = false;
  // The two get() calls register what is observed. The second function must then run when clear()
  // changes those values.
  platform::withObservationTracking([&] { (void)store->recent.get(); (void)store->totalRecorded.get(); },
                                    [&] { notified = true; });
  store->clear();
  store->clear();  // same main-queue turn: the pending write covers it
  EXPECT_TRUE(notified);
  EXPECT_TRUE(store->recent.peek().empty());
  EXPECT_EQ(store->totalRecorded.peek(), 0);
  EXPECT_TRUE(store->flushScheduled.peek());
  EXPECT_EQ(h.dir.readFile("stall-inspector.json"), kThreeEntries);  // nothing written before the turn ends

  // The write runs on its own executor, so the test waits for the new content to appear before it
  // checks the flag and the count.
  h.vs.runUntil([&] { return h.dir.readFile("stall-inspector.json") == std::string("[]"); });
  h.vs.runUntilIdle();
  EXPECT_EQ(h.dir.readFile("stall-inspector.json"), std::string("[]"));
  EXPECT_FALSE(store->flushScheduled.peek());
  // Two calls to clear() in one turn led to a single piece of work.
  EXPECT_EQ(h.writes.dispatched.load(), 1);

  // A clear after the pending write started schedules a write of its own.
  store->clear();
  // Ends the turn and lets the pending write start, which lowers the flag. From here on a clear()
  // can no longer be covered by that write.
  h.vs.pump();
  EXPECT_FALSE(store->flushScheduled.peek());
  store->clear();
  EXPECT_TRUE(store->flushScheduled.peek());
  // One write from the first pair of clears and one from each of the two later ones makes 3.
  h.vs.runUntil([&] { return h.writes.dispatched.load() == 3 && !store->flushScheduled.peek(); });
  h.vs.runUntilIdle();
  EXPECT_EQ(h.writes.dispatched.load(), 3);

  // The next run loads the cleared list.
  auto later = h.open();
  EXPECT_TRUE(later->recent.peek().empty());
  EXPECT_EQ(later->totalRecorded.peek(), 0);
}

TEST(StallInspectorStore, FailedWriteLeavesTheStoreUsable) {
  StallInspectorHarness h;
  // The file's folder is a regular file, so the write cannot be made.
  h.dir.writeFile("blocker", "x");
  StallInspector store(h.dir.filePath("blocker") + "/stall-inspector.json", h.writes);
  store.clear();
  h.vs.runUntil([&] { return h.writes.dispatched.load() == 1; });
  h.vs.runUntilIdle();
  // The flag must drop after a failure too, or later clears would take the write as still pending
  // and not schedule another.
  EXPECT_FALSE(store.flushScheduled.peek());
  EXPECT_EQ(h.dir.readFile("blocker"), std::string("x"));
}
