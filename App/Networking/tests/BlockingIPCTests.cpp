/*
 * Exercises the detector that reports blocking calls made on the main thread, by calling check
 * directly and reading where the report went. A report goes to the error log by default, or to a
 * capture list while a ScopedCapture is alive; suppressed scopes and other threads yield neither.
 * The call stack source, the capture list and the log are shared by the tests, so each override is
 * a scoped object that undoes itself at the end of its block.
 */
#include "App/Networking/BlockingIPC.h"

#include "Platform/BundleInfo.h"
#include "Platform/Logging.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

using namespace orvek;

namespace {

// Replaces the stack the detector logs with `count` symbols "frame0", "frame1", ... for the life of the object.
class FakeStack {
 public:
  // The setter hands back the source it replaces, which is kept for the destructor, so nested
  // fakes unwind in reverse order. The lambda copies count because it runs later, when a check
  // asks for a stack.
  explicit FakeStack(int count)
      : previous_(BlockingIPC::setCallStackSource([count] {
          std::vector<std::string> frames;
          for (int i = 0; i < count; ++i) frames.push_back("frame" + std::to_string(i));
          return frames;
        })) {}
  ~FakeStack() { BlockingIPC::setCallStackSource(std::move(previous_)); }
  FakeStack(const FakeStack&) = delete;
  FakeStack& operator=(const FakeStack&) = delete;

 private:
  BlockingIPC::CallStackSource previous_;
};

// Builds the whole expected message; both frame bounds are inclusive. Newlines go between frames,
// not after the last, so a range of 1 to 2 ends in "frame1\nframe2".
std::string expectedLine(const std::string& operation, const std::string& where, int firstFrame, int lastFrame) {
  std::string line = "Blocking IPC on the main thread: " + operation + " at " + where +
                     ". This blocks the event loop and risks a hang or deadlock. Move it to a background executor.\n";
  for (int i = firstFrame; i <= lastFrame; ++i) {
    if (i != firstFrame) line += '\n';
    line += "frame" + std::to_string(i);
  }
  return line;
}

}  // namespace

TEST(BlockingIPCViolation, TextAndEquality) {
  BlockingIPC::Violation v{"AuthTokenStore.loadAccounts (keychain SecItemCopyMatching)", "Networking/Store.cpp", 42};
  EXPECT_EQ(v.text(), "AuthTokenStore.loadAccounts (keychain SecItemCopyMatching) on main thread (Networking/Store.cpp:42)");
  EXPECT_EQ(v, (BlockingIPC::Violation{v.operation, v.file, 42}));
  EXPECT_NE(v, (BlockingIPC::Violation{v.operation, v.file, 43}));
  EXPECT_NE(v, (BlockingIPC::Violation{v.operation, "Other.cpp", 42}));
  EXPECT_NE(v, (BlockingIPC::Violation{"x", v.file, 42}));
}

// On the main thread every check logs one error line with the label, the file and line and at most 12 frames after
// the check's own; the stack is cut only when it is longer.
TEST(BlockingIPCDetector, MainThreadChecksLogEveryTimeWithAShortStack) {
  struct Case {
    int frames;
    int lastLogged;
  };
  // frame0 is the check's own and is dropped first. Of 20 frames, frame1 to frame12 remain; 13 is
  // the boundary where exactly 12 are left; 5 and 2 are too short to be cut.
  const Case cases[] = {{20, 12}, {13, 12}, {5, 4}, {2, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frames);
    FakeStack stack(c.frames);
    platform::LogCapture capture;
    // Only the last directory and the file name of a path are reported, here Networking/Store.cpp.
    // The second check has the same label, so it also shows that repeats are not merged.
    BlockingIPC::check("Store.read (keychain)", "/src/App/Networking/Store.cpp", 7);
    BlockingIPC::check("Store.read (keychain)", "Store.cpp", 8);
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, platform::LogLevel::Error);
    EXPECT_EQ(lines[0].category, "BlockingIPC");
    EXPECT_EQ(lines[0].subsystem, platform::BundleInfo::identifier());
    EXPECT_EQ(lines[0].message, expectedLine("Store.read (keychain)", "Networking/Store.cpp:7", 1, c.lastLogged));
    EXPECT_EQ(lines[1].message, expectedLine("Store.read (keychain)", "Store.cpp:8", 1, c.lastLogged));
  }
}

TEST(BlockingIPCDetector, RealStackIsLogged) {
  platform::LogCapture capture;
  BlockingIPC::check("Store.read (keychain)", "Store.cpp", 1);
  const auto messages = capture.messages("BlockingIPC");
  ASSERT_EQ(messages.size(), 1u);
  const auto stack = messages[0].substr(messages[0].find('\n') + 1);
  EXPECT_FALSE(stack.empty());
  // Twelve frames joined by newlines contain at most 11 of them.
  EXPECT_LE(std::count(stack.begin(), stack.end(), '\n'), 11);
}

TEST(BlockingIPCDetector, OffTheMainThreadNothingIsLoggedOrCaptured) {
  platform::LogCapture log;
  BlockingIPC::ScopedCapture capture;
  std::thread worker([] { BlockingIPC::check("Store.read (keychain)", "Store.cpp", 1); });
  worker.join();
  EXPECT_TRUE(log.messages("BlockingIPC").empty());
  EXPECT_TRUE(capture.violations().empty());
}

TEST(BlockingIPCDetector, SuppressedScopesNestAndEndEvenOnErrors) {
  platform::LogCapture log;
  BlockingIPC::ScopedCapture capture;
  const int value = BlockingIPC::suppressed([] {
    BlockingIPC::check("outer", "F.cpp", 1);
    BlockingIPC::suppressed([] { BlockingIPC::check("inner", "F.cpp", 2); });
    // Leaving the inner scope must not end the outer one, so this check has to stay unrecorded
    // too.
    BlockingIPC::check("outer after inner", "F.cpp", 3);
    return 7;
  });
  EXPECT_EQ(value, 7);
  EXPECT_TRUE(capture.violations().empty());

  EXPECT_THROW(BlockingIPC::suppressed([]() -> int { throw std::runtime_error("body failed"); }), std::runtime_error);
  // Recorded only if the exception above also ended its suppression. The exact one-element list
  // then proves that nothing from the suppressed scopes was added.
  BlockingIPC::check("after", "F.cpp", 4);
  EXPECT_EQ(capture.violations(), (std::vector<BlockingIPC::Violation>{{"after", "F.cpp", 4}}));
  EXPECT_TRUE(log.messages("BlockingIPC").empty());
}

// With a capture list installed, main-thread checks are appended to it, repeats included, and nothing is logged;
// removing it restores the one installed before.
TEST(BlockingIPCDetector, CaptureListRecordsInsteadOfLogging) {
  platform::LogCapture log;
  {
    BlockingIPC::ScopedCapture outer;
    {
      BlockingIPC::ScopedCapture inner;
      BlockingIPC::check("a", "/x/y/z/File.cpp", 10);
      BlockingIPC::check("a", "/x/y/z/File.cpp", 10);
      EXPECT_EQ(inner.violations(), (std::vector<BlockingIPC::Violation>{{"a", "z/File.cpp", 10}, {"a", "z/File.cpp", 10}}));
    }
    // The inner list is gone, so this lands in the outer one, which must hold this entry alone:
    // checks seen by the inner list are not passed on.
    BlockingIPC::check("b", "File.cpp", 11);
    EXPECT_EQ(outer.violations(), (std::vector<BlockingIPC::Violation>{{"b", "File.cpp", 11}}));
  }
  EXPECT_TRUE(log.messages("BlockingIPC").empty());
  BlockingIPC::check("c", "File.cpp", 12);
  EXPECT_EQ(log.messages("BlockingIPC").size(), 1u);
}
