/*
 * Checks how small server replies are decoded into records, how one request body is written, and
 * how the events of a creation stream compare. The decoding tests go through one helper that turns
 * JSON text into the wanted type and throws JsonError on a bad reply. They share no state, so each
 * stands alone. Across them, unknown keys are ignored, while a missing required key or a value of
 * the wrong type fails the whole reply.
 */
#include "App/Networking/API/ReplyRecords.h"
#include "DrevanWire/APIWireDecoding.h"

#include <gtest/gtest.h>

using namespace orvek;

namespace orvek {
namespace {

using DrevanWire::APIWireDecoding;

// The caller has to name T, since it cannot be deduced from the text. Errors pass straight
// through, which the EXPECT_THROW checks rely on.
template <class T>
T decodeRecord(std::string_view json) {
  return APIWireDecoding::decode<T>(json);
}

// Absent and empty are different here: an absent model or cwd leaves its key out, while an empty
// string is written as "". The method and instructions are written even when empty.
TEST(ReplyRecords, DistillBodyWritesOptionalKeysOnlyWhenPresent) {
  struct Case {
    DistillNewGenerationBody body;
    const char* json;
  };
  // The expected text has "\/" for each slash of the path, because the encoder escapes slashes and
  // this comparison does not parse the escapes away.
  const Case cases[] = {
      {{"c1", std::nullopt, std::nullopt, "compact", "keep it short"},
       R"({"source_conversation_id":"c1","method":"compact","instructions":"keep it short"})"},
      {{"c1", "m", "/home/u/p", "default", ""},
       R"({"source_conversation_id":"c1","model":"m","cwd":"\/home\/u\/p","method":"default","instructions":""})"},
      {{"c1", "", "", "default", "x"},
       R"({"source_conversation_id":"c1","model":"","cwd":"","method":"default","instructions":"x"})"},
  };
  for (const auto& c : cases) {
    // Compared as text: the key order is part of the body.
    EXPECT_EQ(encodeDistillNewGenerationBody(c.body), c.json);
  }
}

// The generation 9007199254740993 is 2 to the power 53 plus 1, which a double cannot hold. Read by
// way of a double it would come out as 9007199254740992, so this row fails if integers lose their
// exact path.
TEST(ReplyRecords, RequiredFieldsOfSmallReplies) {
  EXPECT_EQ(decodeRecord<DistillNewGenerationResponse>(
                R"({"status":"ok","conversation_id":"c2","current_generation":9007199254740993,"x":1})"),
            (DistillNewGenerationResponse{"ok", "c2", 9007199254740993LL}));
  EXPECT_EQ(decodeRecord<ReadFileResponse>(R"({"content":"a\nb"})").content, "a\nb");
  EXPECT_TRUE(decodeRecord<ValidateCwdResponse>(R"({"valid":true})").valid);
  EXPECT_FALSE(decodeRecord<ValidateCwdResponse>(R"({"valid":false,"reason":"gone"})").valid);

  // Nothing is converted to fit: the text "3" and the fraction 1.5 are both refused as a
  // generation. A null in a required field fails just like a missing key.
  const char* badDistill[] = {
      R"({"status":"ok","conversation_id":"c2","current_generation":"3"})",
      R"({"status":"ok","conversation_id":"c2"})",
      R"({"conversation_id":"c2","current_generation":3})",
      R"({"status":"ok","conversation_id":null,"current_generation":3})",
      R"({"status":"ok","conversation_id":"c2","current_generation":1.5})",
      R"([])",
  };
  for (const char* b : badDistill) EXPECT_THROW(decodeRecord<DistillNewGenerationResponse>(b), platform::JsonError) << b;
  const char* badFile[] = {R"({})", R"({"content":null})", R"({"content":3})", "null"};
  for (const char* b : badFile) EXPECT_THROW(decodeRecord<ReadFileResponse>(b), platform::JsonError) << b;
  // The number 1 does not pass for true in this record, unlike handing_off in the live-call
  // instructions, where 1 is accepted.
  const char* badCwd[] = {R"({})", R"({"valid":"true"})", R"({"valid":1})", R"({"valid":null})"};
  for (const char* b : badCwd) EXPECT_THROW(decodeRecord<ValidateCwdResponse>(b), platform::JsonError) << b;
}

// The creation time is kept as plain text and not parsed, so even "2025-01-01 not a date" comes
// through unchanged. A null conversation id reads as absent.
TEST(ReplyRecords, TerminalsKeepTheirCreationTextAndOptionalConversation) {
  auto terminals = decodeRecord<std::vector<DrevanTerminal>>(
      R"([{"id":"t1","conversation_id":null,"created_at":"2025-01-01 not a date"},
          {"id":"t2","conversation_id":"c1","created_at":"b"}])");
  ASSERT_EQ(terminals.size(), 2u);
  EXPECT_EQ(terminals[0], (DrevanTerminal{"t1", std::nullopt, "2025-01-01 not a date"}));
  EXPECT_EQ(terminals[1], (DrevanTerminal{"t2", "c1", "b"}));

  // One bad element fails the whole list: in the fourth row the first terminal is complete, but
  // the second has no created_at. A single object in place of the array is refused as well.
  const char* bad[] = {
      R"([{"conversation_id":"c","created_at":"a"}])",
      R"([{"id":"t"}])",
      R"([{"id":"t","created_at":5}])",
      R"([{"id":"t","created_at":"a"},{"id":"u"}])",
      R"({"id":"t","created_at":"a"})",
  };
  for (const char* b : bad) EXPECT_THROW(decodeRecord<std::vector<DrevanTerminal>>(b), platform::JsonError) << b;
}

// In these records a missing key and a null both read as absent, so "{}" is a valid reply. The
// entries inside the lists still have required fields of their own.
TEST(ReplyRecords, AllOptionalRecordsDecodeFromAnyObject) {
  auto integrations = decodeRecord<IntegrationsResponse>(R"({"allTags":["a","b"]})");
  EXPECT_FALSE(integrations.tagIntegrationSummaries);
  EXPECT_EQ(integrations.allTags, (std::vector<std::string>{"a", "b"}));
  auto full = decodeRecord<IntegrationsResponse>(
      R"({"tagIntegrationSummaries":[{"tag":"web","integrations":["gh","slack"],"more":2}],"all_tags":7})");
  ASSERT_TRUE(full.tagIntegrationSummaries);
  // The count "more" is required in each summary; the entry without it is among the failing
  // replies further down.
  EXPECT_EQ(full.tagIntegrationSummaries->at(0), (TagIntegrationSummary{"web", {"gh", "slack"}, 2}));
  // The value 7 has the wrong type for a list of tags, yet it does no harm, because "all_tags" is
  // not a key this record reads.
  EXPECT_FALSE(full.allTags) << "the keys are lower camel case; the snake case key is someone else's";

  EXPECT_EQ(decodeRecord<DeleteVMResponse>("{}"), DeleteVMResponse{});
  // An absent list and an empty one stay distinct, so a caller can tell "not reported" from
  // "none".
  EXPECT_EQ(decodeRecord<DeleteVMResponse>(R"({"deleted":["a"],"failed":null})"),
            (DeleteVMResponse{std::vector<std::string>{"a"}, std::nullopt}));
  EXPECT_EQ(decodeRecord<WorkspaceVMs>("{}"), WorkspaceVMs{});

  auto workspace = decodeRecord<WorkspaceVMs>(
      R"({"vms":[{"conversation_id":"c","vm_name":"v","status":"running","https_url":"https://v.example",
                  "dir":"/w","replaced":true},{"conversation_id":"d","vm_name":"w","status":"stopped"}]})");
  ASSERT_TRUE(workspace.vms);
  ASSERT_EQ(workspace.vms->size(), 2u);
  EXPECT_EQ(workspace.vms->at(0), (ConversationVMRecord{"c", "v", "running", "https://v.example", "/w", true}));
  // The second entry leaves out the URL, the directory and the replaced flag, and each of them
  // reads as absent. The replaced flag does not turn into false.
  EXPECT_EQ(workspace.vms->at(1), (ConversationVMRecord{"d", "w", "stopped", std::nullopt, std::nullopt, std::nullopt}));

  // A present key of the wrong type still fails, and so does a reply that is no object.
  const char* badIntegrations[] = {R"({"allTags":"a"})", R"({"tagIntegrationSummaries":[{"tag":"x","integrations":[]}]})",
                                   "[]", "null"};
  for (const char* b : badIntegrations) EXPECT_THROW(decodeRecord<IntegrationsResponse>(b), platform::JsonError) << b;
  // The types of list elements are checked too: the number 1 in "failed" throws, since each
  // element has to be a string.
  const char* badDelete[] = {R"({"deleted":"a"})", R"({"failed":[1]})", "[]"};
  for (const char* b : badDelete) EXPECT_THROW(decodeRecord<DeleteVMResponse>(b), platform::JsonError) << b;
  // A missing status fails the whole workspace reply, and so does an optional field with the wrong
  // type, such as "no" for the replaced flag.
  const char* badWorkspace[] = {R"({"vms":{}})", R"({"vms":[{"conversation_id":"c","vm_name":"v"}]})",
                                R"({"vms":[{"conversation_id":"c","vm_name":"v","status":"s","replaced":"no"}]})"};
  for (const char* b : badWorkspace) EXPECT_THROW(decodeRecord<WorkspaceVMs>(b), platform::JsonError) << b;
}

// Equality needs both the same case and the same text, so done and failed with the text "x"
// differ.
TEST(ReplyRecords, CreationStreamEventsCompareByCaseAndPayload) {
  EXPECT_EQ(CreationStreamEvent::output("ab"), CreationStreamEvent::output("ab"));
  EXPECT_NE(CreationStreamEvent::done("x"), CreationStreamEvent::failed("x"));
  EXPECT_NE(CreationStreamEvent::output("x"), CreationStreamEvent::done("x"));
  auto failed = CreationStreamEvent::failed("no capacity");
  // The accessor of the matching case gives access to the payload, and the other two test as
  // false. Code that handles an event can therefore try them one after another.
  ASSERT_TRUE(failed.asFailed());
  EXPECT_EQ(failed.asFailed()->text, "no capacity");
  EXPECT_FALSE(failed.asDone() || failed.asOutput());
}

}  // namespace
}  // namespace orvek
