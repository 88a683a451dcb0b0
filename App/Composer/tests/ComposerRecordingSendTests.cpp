// The note sent with a recording and the recording's content type.

#include <gtest/gtest.h>

#include "App/Composer/ComposerRecordingSend.h"

namespace {

using namespace orvek;

TEST(RecordingNote, ContextAndExistingPathsJoinedWithAnEmptyLine) {
  struct Case {
    std::string context;
    std::vector<std::optional<std::string>> paths;
    std::string note;
  };
  const std::vector<Case> cases = {
      {"Fix the login bug.", {"/uploads/browser.json", std::nullopt}, "Fix the login bug.\n\n/uploads/browser.json"},
      {"", {std::nullopt, std::nullopt}, ""},
      {"", {"/a.json", "/b.json"}, "/a.json\n\n/b.json"},
      {"context", {std::string(), "/b.json"}, "context\n\n/b.json"},
  };
  for (const auto& c : cases) EXPECT_EQ(recordingNoteText(c.context, c.paths), c.note) << c.context;
  EXPECT_EQ(recordingContentType(ComposerRecordingMode::voice), "audio/mp4");
  EXPECT_EQ(recordingContentType(ComposerRecordingMode::screen), "video/mp4");
}

}  // namespace
