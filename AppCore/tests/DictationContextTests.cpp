/*
 * Checks the JSON form, equality and hashing of a DictationContext, then who closes a journal's
 * file descriptor and how a new recorder starts out. Decoding has two entry points that differ in
 * how they fail: decodeIfValid gives an empty optional where decode throws.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>

#include "AppCore/DictationContext.h"
#include "Platform/Json.h"

using namespace orvek;

namespace {

using orvek::DictationContext;

TEST(DictationContexts, JsonFormTable) {
  // An absent conversation is left out of the text, not written as null. The comparison is on the
  // whole string, so the key order is fixed too.
  EXPECT_EQ(DictationContext({"a1", "vm1", std::nullopt}).encode(), R"({"accountID":"a1","vmName":"vm1"})");
  EXPECT_EQ(DictationContext({"a1", "vm1", "c1"}).encode(), R"({"accountID":"a1","vmName":"vm1","conversationID":"c1"})");
  const struct {
    const char* json;
    std::optional<DictationContext> decoded;
  } cases[] = {
      {R"({"accountID":"a","vmName":"v"})", DictationContext{"a", "v", std::nullopt}},
      {R"({"accountID":"a","vmName":"v","conversationID":"c","other":1})", DictationContext{"a", "v", "c"}},
      {R"({"accountID":"a"})", std::nullopt},
      {R"({"accountID":"a","vmName":3})", std::nullopt},
      {R"([1])", std::nullopt},
      {"not json", std::nullopt},
  };
  // Unknown keys are ignored, while a missing key, a value of the wrong type, a non-object and
  // malformed text each give no context.
  for (const auto& c : cases) EXPECT_EQ(DictationContext::decodeIfValid(c.json), c.decoded) << c.json;
  EXPECT_THROW(DictationContext::decode(R"({"accountID":"a"})"), platform::JsonError);
}

TEST(DictationContexts, AnAbsentConversationDiffersFromAnEmptyOne) {
  const DictationContext none{"a", "v", std::nullopt};
  const DictationContext empty{"a", "v", std::string()};
  EXPECT_NE(none, empty);
  // The hash has to take in whether a conversation is present, not just its characters, or these
  // two would collide.
  EXPECT_NE(std::hash<DictationContext>{}(none), std::hash<DictationContext>{}(empty));
  EXPECT_EQ(std::hash<DictationContext>{}(none), std::hash<DictationContext>{}(DictationContext{"a", "v", std::nullopt}));
}

TEST(DictationContexts, TheJournalClosesOnlyAnOpenDescriptor) {
  const int fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  { orvek::DictationAudioJournal journal("/dev/null", fd); }
  // fcntl fails with -1 on a descriptor that isn't open, which shows that the journal took
  // ownership of fd. The test must not close it again.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);  // closed with the journal
  { orvek::DictationAudioJournal none("/dev/null", -1); }  // nothing to close
  orvek::DictationRecorder recorder;
  EXPECT_EQ(recorder.state.peek(), orvek::DictationRecorder::State::idle);
  EXPECT_TRUE(recorder.levels.peek().empty());
}

}  // namespace
