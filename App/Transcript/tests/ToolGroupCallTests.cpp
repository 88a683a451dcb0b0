/*
 * Pins how transcript messages become tool group calls and which words, counts and glyphs are
 * shown for them. Messages are built with the toolcalltest helpers, paired with results through a
 * map keyed by the call's message id, and passed through ToolGroupCall::calls, whose output feeds
 * the checks on status, titles, summaries and glyphs. The parts beneath it, such as patch parsing,
 * line counting, text cutting and name labels, are also tested directly. Most tests walk a table
 * of inputs and expected values, so new behaviour usually means a new row. Caches and result maps
 * are created inside the tests and helpers, so no test depends on the order in which tests run.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "App/Transcript/BackgroundJobCall.h"
#include "App/Transcript/PatchInput.h"
#include "App/Transcript/ToolGroupCall.h"
#include "App/Transcript/ToolNameLabels.h"
#include "ToolCallTestSupport.h"

using namespace orvek;

namespace {

using orvek::MessageSnapshot;
using orvek::ToolCallCaches;
using orvek::ToolGroupCall;
using orvek::ToolResultMap;
using Status = ToolGroupCall::Status;

// Runs one message through the full path with fresh caches. The result is stored under the call's
// message id, not its own, because that is the key the lookup uses; without a result the map stays
// empty and the call counts as running. at(0) throws if no call comes back, and the element is
// copied out before the temporary vector dies.
ToolGroupCall one(const MessageSnapshot& message, std::optional<MessageSnapshot> result = std::nullopt) {
  ToolCallCaches caches;
  ToolResultMap map;
  if (result) map.emplace(message.messageID(), *result);
  return ToolGroupCall::calls({message}, map, caches).at(0);
}

// A finished call of the given tool and input.
ToolGroupCall finished(const std::string& id, const std::string& tool, const std::string& input) {
  return one(toolcalltest::toolUse(id, tool, input), toolcalltest::toolResult(id + "-r", "ok"));
}

// Tool names match exactly and with case: "bash" becomes a Command, while "Bash" falls through to
// the generic "used Bash" with its input as detail. A browser_ name such as browser_click shares
// the wording of plain "browser".
TEST(ToolGroupCallKind, ByToolName) {
  struct Case {
    std::optional<std::string> tool;
    std::optional<std::string> input;
    ToolGroupCall::Kind kind;
  };
  using Other = ToolGroupCall::Other;
  // Expected details show how the input is reduced. "input: action: full page\nmore" loses both
  // prefixes and everything after the first line, leaving "full page"; "\n\r\nimg.png" skips its
  // blank lines. The transcription row drops its input altogether. Patch rows carry no model data,
  // so the path comes from the input text and both counts stay 0, whereas apply_patch counts the +
  // and - lines of its input.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, Other{"used tool", ""}},
      {"bash", "input: ls -la", ToolGroupCall::Command{"ls -la"}},
      {"shell", std::nullopt, ToolGroupCall::Command{""}},
      {"patch", "src/a.txt", ToolGroupCall::Edit{{"src/a.txt"}, 0, 0}},
      {"patch", std::nullopt, ToolGroupCall::Edit{{}, 0, 0}},
      {"apply_patch", "input: *** Update File: a.go\n+x\n-y", ToolGroupCall::Edit{{"a.go"}, 1, 1}},
      {"change_dir", "/repo", Other{"changed directory", "/repo"}},
      {"screenshot", "input: action: full page\nmore", Other{"took a screenshot", "full page"}},
      {"read_image", "\n\r\nimg.png", Other{"viewed an image", "img.png"}},
      {"keyword_search", "foo", Other{"searched the code", "foo"}},
      {"subagent", "fixer", Other{"messaged fixer", "fixer"}},
      {"subagent", "", Other{"messaged a subagent", ""}},
      {"message_parent", "done", Other{"reported to the parent", "done"}},
      {"message_user", "hi", Other{"messaged you", "hi"}},
      {"message", "yo", Other{"received a message", "yo"}},
      {"llm_one_shot", "q", Other{"asked another model", "q"}},
      {"compact_in_place", "", Other{"compacted the context", ""}},
      {"output_html", "v", Other{"rendered a view", "v"}},
      {"output_iframe", "v", Other{"rendered a view", "v"}},
      {"openai_audio_transcription", "file.m4a", Other{"transcribed the recording", ""}},
      {"read_context_file", "AGENT.md", Other{"read a context file", "AGENT.md"}},
      {"browser", "x", Other{"used the browser", "x"}},
      {"browser_click", "#ok", Other{"used the browser", "#ok"}},
      {"Bash", "ls", Other{"used Bash", "ls"}},
  };
  for (const auto& c : cases) {
    // All rows use the message id "m", so new caches keep one row's cached data away from the
    // next.
    ToolCallCaches caches;
    EXPECT_EQ(ToolGroupCall::kindOf(toolcalltest::toolUse("m", c.tool, c.input), caches), c.kind) << c.tool.value_or("<none>");
  }
}

TEST(ToolGroupCallFailure, StatusAndExitCode) {
  struct Case {
    const char* name;
    std::optional<std::string> llmData;  // of the result; absent: no result at all
    // Kept apart from llmData because a result can arrive without model data. The first two rows
    // differ only in this flag: running without a result, succeeded with one.
    bool hasResult;
    Status status;
    std::optional<std::int64_t> exitCode;
  };
  // A failure needs a true ToolError marker, with blanks, tabs or line breaks allowed around its
  // colon. If the data can't be decoded, the marker alone decides. Otherwise the block with the
  // call's tool-use id decides, then a lone block even under another id. With two blocks and no
  // match neither counts, so the error under "x" still gives succeeded for "t1". Only an integer
  // exit code is taken: the text "2" leaves it empty although the call failed.
  const std::vector<Case> cases = {
      {"no result", std::nullopt, false, Status::running, std::nullopt},
      {"result without model data", std::nullopt, true, Status::succeeded, std::nullopt},
      {"no marker", toolcalltest::resultData("t1", R"("ToolError":false)"), true, Status::succeeded, std::nullopt},
      {"integer exit code", toolcalltest::resultData("t1", R"("ToolError":true)", R"({"exitCode":2})"), true, Status::failed, 2},
      {"text exit code", toolcalltest::resultData("t1", R"("ToolError":true)", R"({"exitCode":"2"})"), true, Status::failed,
       std::nullopt},
      {"blank after the colon", toolcalltest::resultData("t1", R"("ToolError": true)", R"({"exitCode":-9})"), true,
       Status::failed, -9},
      {"line break before the colon", toolcalltest::resultData("t1", "\"ToolError\"\n :\ttrue"), true, Status::failed, std::nullopt},
      {"undecodable with the marker", std::string(R"({"Content":[{"ToolError":true)"), true, Status::failed,
       std::nullopt},
      {"the matching block says no error",
       std::string(R"({"Role":1,"Content":[{"Type":6,"ToolUseID":"t1","ToolError":false},)"
                   R"({"Type":6,"ToolUseID":"t2","ToolError":true}]})"),
       true, Status::succeeded, std::nullopt},
      {"another call's lone block", toolcalltest::resultData("other", R"("ToolError":true)", R"({"exitCode":1})"), true,
       Status::failed, 1},
      {"another call's block among two",
       std::string(R"({"Role":1,"Content":[{"Type":6,"ToolUseID":"x","ToolError":true},)"
                   R"({"Type":6,"ToolUseID":"y","ToolError":false}]})"),
       true, Status::succeeded, std::nullopt},
  };
  for (const auto& c : cases) {
    // The tool-use id "t1" is what the result blocks are matched against; the message id "m1" only
    // links the call to its result in the map.
    const auto message = toolcalltest::toolUse("m1", "bash", "make", "t1");
    const auto call = c.hasResult ? one(message, toolcalltest::toolResult("r1", "out", c.llmData)) : one(message);
    EXPECT_EQ(call.status, c.status) << c.name;
    EXPECT_EQ(call.exitCode, c.exitCode) << c.name;
  }
  // Without a tool-use id only a lone result block speaks for the call.
  const auto noID = toolcalltest::toolUse("m2", "bash", "make");
  EXPECT_EQ(one(noID, toolcalltest::toolResult("r", "", toolcalltest::resultData("z", R"("ToolError":true)"))).status, Status::failed);
}

// Lines are compared as a multiset, so moving a line counts as no change while the number of
// copies matters: "a\na" to "a" removes one.
TEST(ToolGroupCallLineCounts, MultisetOfLines) {
  struct Case {
    std::string oldText, newText;
    std::int64_t added, removed;
  };
  // Empty text has zero lines, so "" to "x" is 1 added and 0 removed. A trailing line break does
  // add an empty last line, which is why "a\n" to "a" removes one. In the last row "B" and "d" are
  // new and "b" is gone, giving 2 and 1.
  const std::vector<Case> cases = {
      {"a\nb", "b\na", 0, 0}, {"", "x", 1, 0},     {"a\na", "a", 0, 1},
      {"a\n", "a", 0, 1},     {"", "", 0, 0},      {"a\nb\nc", "a\nB\nc\nd", 2, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToolGroupCall::lineCounts(c.oldText, c.newText), std::make_pair(c.added, c.removed))
        << c.oldText << " -> " << c.newText;
  }
  // Added are +x and +z; removed are -y and the bare "---", since any line starting with a minus
  // counts here. Paths are trimmed and listed once in order of first appearance, so notes.txt
  // isn't repeated by its Add line, and the Move target isn't listed.
  const auto stats = ToolGroupCall::applyPatchStats(
      "*** Update File: notes.txt\n+x\n-y\n+z\n*** Add File: notes.txt\n*** Delete File:  b.txt \n*** Move to: c\n---");
  EXPECT_EQ(stats.paths, (std::vector<std::string>{"notes.txt", "b.txt"}));
  EXPECT_EQ(stats.added, 2);
  EXPECT_EQ(stats.removed, 2);
}

TEST(ToolGroupCallPatch, EditCountsFromTheDecodedInput) {
  // Counts add up over the operations: the replace keeps "a", adds "c" and "d" and removes "b" (2
  // and 1), then the append adds "x", for 3 and 1 in total.
  const std::string input =
      R"({"path":"src/main.go","patches":[{"operation":"replace","oldText":"a\nb","newText":"a\nc\nd"},)"
      R"({"operation":"append","newText":"x"}]})";
  const auto call = one(toolcalltest::toolUse("p1", "patch", "src/main.go", "tu1", toolcalltest::toolUseData("tu1", input)));
  EXPECT_EQ(call.kind, (ToolGroupCall::Kind{ToolGroupCall::Edit{{"src/main.go"}, 3, 1}}));
  // Parsed with an empty path: no paths; not parsed: the input text.
  const auto emptyPath = one(toolcalltest::toolUse("p2", "patch", "whatever", "tu1", toolcalltest::toolUseData("tu1", R"({"patches":[]})")));
  // The input text "whatever" must not turn up as a path here. It stands in only when parsing
  // fails, and an empty patches array is a successful parse.
  EXPECT_EQ(emptyPath.kind, (ToolGroupCall::Kind{ToolGroupCall::Edit{{}, 0, 0}}));
}

TEST(PatchInputParse, KeysTypesAndIds) {
  struct Case {
    const char* name;
    std::optional<std::string> llmData;
    std::optional<std::string> toolUseID;
    // An empty optional means the input could not be parsed, which differs from a PatchInput with
    // an empty operation list. Callers rely on that difference to choose between parsed data and
    // the input text.
    std::optional<orvek::PatchInput> expected;
  };
  using Op = orvek::PatchInput::Op;
  // Role and an array under "patches" are required; anything else fails the whole parse. Smaller
  // defects are tolerated: a path that isn't text becomes empty, array elements that aren't
  // objects are skipped, an operation that isn't text becomes "?" and such a text field becomes
  // empty. The block is picked by id, else a lone tool block is used, else nothing, so id "c"
  // among "a" and "b" yields no input.
  const std::vector<Case> cases = {
      {"absent data", std::nullopt, "t", std::nullopt},
      {"not JSON", "{oops", "t", std::nullopt},
      {"missing Role", R"({"Content":[{"Type":5,"ID":"t","ToolInput":{"patches":[]}}]})", "t", std::nullopt},
      {"empty patches", toolcalltest::toolUseData("t", R"({"path":"a.txt","patches":[]})"), "t", orvek::PatchInput{"a.txt", {}}},
      {"no patches key", toolcalltest::toolUseData("t", R"({"path":"a.txt"})"), "t", std::nullopt},
      {"patches an object", toolcalltest::toolUseData("t", R"({"patches":{}})"), "t", std::nullopt},
      {"patches a string", toolcalltest::toolUseData("t", R"({"patches":"x"})"), "t", std::nullopt},
      {"patches null", toolcalltest::toolUseData("t", R"({"patches":null})"), "t", std::nullopt},
      {"input not an object", toolcalltest::toolUseData("t", "[1]"), "t", std::nullopt},
      {"no path, skipped elements, defaults",
       toolcalltest::toolUseData("t", R"({"path":5,"patches":["s",3,{"operation":7,"oldText":true,"newText":"n"},)"
                        R"({"operation":"cut","toClipboard":"c1","fromClipboard":"c2"}]})"),
       "t", orvek::PatchInput{"", {Op{"?", "", "n", {}, {}}, Op{"cut", "", "", "c1", "c2"}}}},
      {"no matching id, lone block", toolcalltest::toolUseData("t", R"({"path":"a","patches":[]})"), "zz",
       orvek::PatchInput{"a", {}}},
      {"no id, lone block", toolcalltest::toolUseData("t", R"({"path":"a","patches":[]})"), std::nullopt,
       orvek::PatchInput{"a", {}}},
      {"text blocks only", R"({"Role":2,"Content":[{"Type":2,"Text":"hi"}]})", "t", std::nullopt},
      {"no matching id among two",
       R"({"Role":2,"Content":[{"Type":5,"ID":"a","ToolInput":{"path":"x","patches":[]}},)"
       R"({"Type":5,"ID":"b","ToolInput":{"path":"y","patches":[]}}]})",
       "c", std::nullopt},
      {"the matching one among two",
       R"({"Role":2,"Content":[{"Type":5,"ID":"a","ToolInput":{"path":"x","patches":[]}},)"
       R"({"Type":5,"ID":"b","ToolInput":{"path":"y","patches":[]}}]})",
       "b", orvek::PatchInput{"y", {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(orvek::PatchInput::parse(c.llmData, c.toolUseID), c.expected) << c.name;
}

// A background job notice carries both the call and its outcome, so calls builds the call and its
// result from the one message.
TEST(ToolGroupCallJobs, NoticesBecomeCalls) {
  struct Case {
    std::string userData;
    Status status;
    std::optional<std::int64_t> exitCode;
    std::string title;
    std::string resultText;
  };
  const std::vector<Case> cases = {
      {R"({"background_job_id":"j1","command":"make all","exit_code":3,"duration":"2s","tail":"boom\n"})",
       Status::failed, 3, "Background job failed", "exit 3 \u00B7 2s\n\nboom"},
      {R"({"background_job_id":"j1","command":"make all"})", Status::failed, std::nullopt, "Background job lost",
       "Lost (host rebooted or job killed)"},
      {R"({"background_job_id":"j1","command":"make all","exit_code":0,"tail":"ok"})", Status::succeeded,
       std::nullopt, "Background job finished", "ok"},
      {R"({"background_job_id":"j1"})", Status::succeeded, std::nullopt, "Background job finished", "shown"},
  };
  for (const auto& c : cases) {
    ToolCallCaches caches;
    const auto calls = ToolGroupCall::calls({toolcalltest::notice("n1", c.userData, "shown")}, {}, caches);
    // ASSERT rather than EXPECT, here and for the result below, because the following lines index
    // the vector and dereference the result and must not run if either is missing.
    ASSERT_EQ(calls.size(), 1u);
    const auto& call = calls[0];
    // Both ids derive from the notice id with a suffix, so the call and its result keep stable
    // keys that differ from the notice's own.
    EXPECT_EQ(call.id(), "n1#job");
    ASSERT_TRUE(call.result);
    EXPECT_EQ(call.result->messageID(), "n1#job-result");
    EXPECT_EQ(call.result->toolResultText(), c.resultText);
    EXPECT_EQ(call.status, c.status) << c.userData;
    EXPECT_EQ(call.exitCode, c.exitCode) << c.userData;
    EXPECT_EQ(call.title(), c.title);
    // Job calls don't go through the classification cache, so they take up none of its limit.
    EXPECT_EQ(caches.classificationCount(), 0u);
  }
  ToolCallCaches caches;
  const auto jobCall =
      ToolGroupCall::calls({toolcalltest::notice("n1", R"({"background_job_id":"j9","command":"cd /x && make"})")}, {}, caches);
  // The summary drops the leading "cd /x && ", while the message behind the call keeps the full
  // command for the details.
  EXPECT_EQ(ToolGroupCall::summary(jobCall), "Background job lost: make");
  EXPECT_EQ(jobCall[0].message.toolInputSummary(), "cd /x && make");
  const auto unnamed = ToolGroupCall::calls({toolcalltest::notice("n2", R"({"background_job_id":"j9"})")}, {}, caches);
  EXPECT_EQ(unnamed[0].message.toolInputSummary(), "background job j9");

  // Job results go into the map handed to the details; a job call without a result removes its key.
  ToolResultMap map{{"n1#job", toolcalltest::toolResult("stale")}, {"other", toolcalltest::toolResult("o")}};
  // The stale entry under "n1#job" is overwritten rather than kept, and "other" is carried over
  // untouched, so the size stays 2.
  auto extended = ToolGroupCall::toolResults(map, jobCall);
  EXPECT_EQ(extended.at("n1#job").messageID(), "n1#job-result");
  EXPECT_EQ(extended.size(), 2u);
  auto withoutResult = jobCall;
  withoutResult[0].result.reset();
  EXPECT_EQ(ToolGroupCall::toolResults(map, withoutResult).count("n1#job"), 0u);
}

// The order of steps matters: each check builds on the counts left in the same caches by the steps
// before it.
TEST(ToolCallCachesTest, FlushAtTheLimitAndReclassifyChangedMessages) {
  ToolCallCaches caches;
  std::vector<MessageSnapshot> messages;
  // Fills the cache exactly to its limit. Reaching the limit does not flush; only a further new
  // key does.
  for (std::size_t i = 0; i < ToolCallCaches::classificationCacheLimit; ++i) {
    messages.push_back(toolcalltest::toolUse("m" + std::to_string(i), "bash", "ls"));
  }
  ToolGroupCall::calls(messages, {}, caches);
  EXPECT_EQ(caches.classificationCount(), 4096u);
  // The same messages again: every one from the cache.
  ToolGroupCall::calls(messages, {}, caches);
  // classificationsMade counts the work done and classificationCount the entries held. An
  // unchanged second pass must leave the first at 4096.
  EXPECT_EQ(caches.classificationsMade(), 4096u);
  // A cached message whose result arrived is classified again without a flush.
  ToolResultMap results{{"m7", toolcalltest::toolResult("r7", "x", toolcalltest::resultData("", R"("ToolError":true)"))}};
  // The arrival of a result makes the cached entry outdated. It is replaced under its own key, so
  // one more classification is made (4097) while the entry count stays at 4096.
  const auto changed = ToolGroupCall::calls({messages[7]}, results, caches);
  EXPECT_EQ(changed[0].status, Status::failed);
  EXPECT_EQ(caches.classificationCount(), 4096u);
  EXPECT_EQ(caches.classificationsMade(), 4097u);
  // A cached message whose content changed under the same id.
  const auto grown = toolcalltest::toolUse("m8", "bash", "ls -la");
  EXPECT_EQ(std::get<ToolGroupCall::Command>(ToolGroupCall::calls({grown}, {}, caches)[0].kind).text, "ls -la");
  EXPECT_EQ(caches.classificationCount(), 4096u);
  // A new key at the limit empties the cache first.
  ToolGroupCall::calls({toolcalltest::toolUse("new", "bash", "pwd")}, {}, caches);
  // Only the newly added message remains, since the whole cache is emptied instead of evicting
  // single entries.
  EXPECT_EQ(caches.classificationCount(), 1u);

  // Patch inputs: one parse per message version, the cache emptied at 512.
  for (int i = 0; i < 512; ++i) caches.patchInput(toolcalltest::toolUse("p" + std::to_string(i), "patch", "x"));
  EXPECT_EQ(caches.patchInputCount(), 512u);
  // A changed version of a known id replaces its entry even when the cache is full, so no flush
  // happens; the unknown id "p-new" then triggers one.
  caches.patchInput(toolcalltest::toolUse("p3", "patch", "changed"));
  EXPECT_EQ(caches.patchInputCount(), 512u);
  caches.patchInput(toolcalltest::toolUse("p-new", "patch", "x"));
  EXPECT_EQ(caches.patchInputCount(), 1u);
}

TEST(ToolGroupCallTexts, SubjectsTitlesSubtitlesAndLabels) {
  struct Case {
    ToolGroupCall call;
    std::string subject, title;
    std::optional<std::string> subtitle;
    std::string headline;
  };
  // Without a result the call is running, which switches titles to the present form, as in
  // "Running a command" against "Ran a command".
  const auto running = [](const std::string& tool, const std::string& input) { return one(toolcalltest::toolUse("r", tool, input)); };
  // Commands lose a leading cd and all but their first line, and fall back to the tool name when
  // empty. For edits the subject uses file names and the subtitle the last two path parts:
  // /src/app/main.go gives "main.go" and "app/main.go". An edit without paths has the subject
  // "patch" and no subtitle. Other tools put their name before the detail in the headline only, as
  // in "screenshot: page".
  const std::vector<Case> cases = {
      {finished("a", "bash", "cd /repo && git status\nmore"), "git status", "Ran a command", "git status",
       "git status"},
      {running("bash", "make"), "make", "Running a command", "make", "make"},
      {finished("b", "bash", ""), "bash", "Ran a command", "bash", "bash"},
      {running("apply_patch", "*** Update File: /src/app/main.go\n+x"), "main.go", "Editing a file", "app/main.go",
       "app/main.go"},
      {finished("c", "apply_patch", "*** Update File: a/b/c.txt\n*** Add File: d.txt"), "c.txt, d.txt",
       "Edited 2 files", "b/c.txt, d.txt", "b/c.txt, d.txt"},
      {finished("d", "apply_patch", "+x"), "patch", "Edited a file", std::nullopt, "patch"},
      {finished("e", "screenshot", "page"), "page", "Took a screenshot", "page", "screenshot: page"},
      {finished("f", "openai_audio_transcription", "x"), "openai_audio_transcription", "Transcribed the recording",
       std::nullopt, "openai_audio_transcription"},
      {one(toolcalltest::toolUse("g", std::nullopt)), "tool", "Used tool", std::nullopt, "tool"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.call.subject(), c.subject);
    EXPECT_EQ(c.call.title(), c.title) << c.subject;
    EXPECT_EQ(c.call.subtitle(), c.subtitle) << c.subject;
    EXPECT_EQ(c.call.headline(), c.headline) << c.subject;
  }
  // The label depends on the status first: none for a success, "error" for a failure without a
  // code, and "exit N" once a code is known, with negative codes printed as they are.
  auto failed = finished("h", "bash", "false");
  EXPECT_EQ(failed.failureLabel(), std::nullopt);
  failed.status = Status::failed;
  EXPECT_EQ(failed.failureLabel(), "error");
  failed.exitCode = 127;
  EXPECT_EQ(failed.failureLabel(), "exit 127");
  failed.exitCode = -9;
  EXPECT_EQ(failed.failureLabel(), "exit -9");
  // Copy texts: a command's text, else the input text without its prefix, else the subject.
  EXPECT_EQ(finished("i", "bash", "input: make\nmake test").copyText(), "make\nmake test");
  EXPECT_EQ(finished("j", "apply_patch", "input: *** Begin Patch").copyText(), "*** Begin Patch");
  EXPECT_EQ(one(toolcalltest::toolUse("k", "screenshot")).copyText(), "screenshot");
}

TEST(ToolGroupCallSummary, Sentences) {
  // Each call has the same command under a different id, so a single one is named as "npm test"
  // and several are counted.
  const auto bash = [](const std::string& id) { return finished(id, "bash", "cd /r && npm test"); };
  const auto edit = [](const std::string& id, const std::string& path) {
    return finished(id, "apply_patch", "*** Update File: " + path);
  };
  const auto job = [](const std::string& id, const std::string& data) {
    ToolCallCaches caches;
    return ToolGroupCall::calls({toolcalltest::notice(id, data)}, {}, caches).at(0);
  };
  // The exit code alone separates the two notices: 0 makes the job finished, and its absence makes
  // it lost.
  const std::string finishedJob = R"({"background_job_id":"j","command":"x","exit_code":0})";
  const std::string lostJob = R"({"background_job_id":"j","command":"x"})";
  struct Case {
    std::vector<ToolGroupCall> calls;
    std::string summary;
  };
  // Up to two distinct paths are named and three are counted. Distinct means the full path, so
  // src/a.txt edited twice counts once, while x/a.txt and y/a.txt print "a.txt, a.txt". Equal
  // actions are merged even when another call lies between them, in order of first appearance, and
  // only the first phrase is capitalised. Running calls are described only when nothing has
  // finished, so the last row leaves out "make".
  const std::vector<Case> cases = {
      {{}, "Used tools"},
      {{bash("1"), bash("2"), bash("3")}, "Ran 3 commands"},
      {{bash("1")}, "Ran npm test"},
      {{edit("1", "src/a.txt"), edit("2", "src/a.txt"), edit("3", "src/b.txt")}, "Edited a.txt, b.txt"},
      {{edit("1", "src/a.txt"), edit("2", "src/b.txt"), edit("3", "c.txt")}, "Edited 3 files"},
      {{edit("1", "x/a.txt"), edit("2", "y/a.txt")}, "Edited a.txt, a.txt"},
      {{finished("1", "apply_patch", "+x")}, "Edited a file"},
      {{finished("1", "screenshot", ""), bash("2"), finished("3", "screenshot", "")},
       "Took a screenshot \u00D72, ran npm test"},
      {{job("1", finishedJob), job("2", finishedJob), job("3", lostJob)},
       "2 background jobs finished, background job lost"},
      {{one(toolcalltest::toolUse("1", "bash", "make"))}, "Running make"},
      {{one(toolcalltest::toolUse("1", "screenshot"))}, "Working (took a screenshot)"},
      {{one(toolcalltest::toolUse("1", "patch", "a/b.go"))}, "Editing b.go"},
      {{bash("1"), one(toolcalltest::toolUse("2", "bash", "make"))}, "Ran npm test"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToolGroupCall::summary(c.calls), c.summary);
}

// The glyph follows the most important kind in the group, not the order of calls: the command
// comes last in the final list and still wins. An empty group gets the general tools glyph.
TEST(ToolGroupCallGlyph, CommandThenEditThenTools) {
  const auto shot = finished("1", "screenshot", "");
  const auto edit = finished("2", "apply_patch", "+x");
  const auto bash = finished("3", "bash", "ls");
  EXPECT_EQ(ToolGroupCall::glyphSymbol({}), "wrench.and.screwdriver");
  EXPECT_EQ(ToolGroupCall::glyphSymbol({shot}), "wrench.and.screwdriver");
  EXPECT_EQ(ToolGroupCall::glyphSymbol({shot, edit}), "pencil");
  EXPECT_EQ(ToolGroupCall::glyphSymbol({shot, edit, bash}), "terminal");
}

TEST(ToolTextHead, LinesCharactersAndLabels) {
  // Neither text ends in a line break, so they hold exactly 20 and 13 lines. The 13 sit one above
  // the limit of 12 used below, where a single hidden line reads "Show all" instead of a count.
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += "line" + std::to_string(i) + (i < 19 ? "\n" : "");
  std::string thirteen;
  for (int i = 0; i < 13; ++i) thirteen += "l" + std::to_string(i) + (i < 12 ? "\n" : "");
  struct Case {
    std::string text;
    std::size_t maxLines, maxCharacters;
    std::string head;
    bool truncated;
    std::string label;
  };
  // Whichever limit is hit first cuts the text. A final line break doesn't open another line, so
  // "a\n" fits in one, and a CRLF pair isn't counted as a break. With 4000 characters allowed,
  // 3998 pass whole but 4000 are cut to 3999. Size replaces the line count for large remainders:
  // 70001 hidden bytes divided by 1024 give 68 KB.
  const std::vector<Case> cases = {
      {"", 1, 10, "", false, ""},
      {"a\nb\nc", 1, 4000, "a", true, "Show 2 more lines\u2026"},
      {"a\nb", 1, 4000, "a", true, "Show all\u2026"},
      {"a\n", 1, 4000, "a\n", false, ""},
      {std::string(4000, 'x'), 40, 4000, std::string(3999, 'x'), true, "Show all\u2026"},
      {std::string(3998, 'x'), 40, 4000, std::string(3998, 'x'), false, ""},
      {thirteen, 12, 4000, thirteen.substr(0, thirteen.rfind('\n')), true, "Show all\u2026"},
      {twenty, 12, 4000, twenty.substr(0, twenty.find("\nline12")), true, "Show 8 more lines\u2026"},
      {"a\r\nb\r\nc", 1, 4000, "a\r\nb\r\nc", false, ""},
      {"abc", 5, 0, "", true, "Show all\u2026"},
      {"x\n" + std::string(70000, 'y'), 1, 100000, "x", true, "Show all (68 KB more)\u2026"},
  };
  for (const auto& c : cases) {
    const auto head = orvek::toolTextHead(c.text, c.maxLines, c.maxCharacters);
    // Only the first 20 characters are printed on failure, because some rows hold thousands.
    EXPECT_EQ(head.head, c.head) << c.text.substr(0, 20);
    EXPECT_EQ(head.isTruncated, c.truncated) << c.text.substr(0, 20);
    EXPECT_EQ(head.moreLabel, c.label) << c.text.substr(0, 20);
  }
}

TEST(PatchLineTone, FirstMatchWins) {
  using orvek::PatchLineTone;
  // The leading characters decide the tone. A diff header such as "+++ b/x" gets no special case
  // and is shown as added, and an empty line has the same tone as context. The range-for keeps the
  // temporary vector alive for the whole loop, so the references stay valid.
  for (const auto& [line, tone] : std::vector<std::pair<std::string, PatchLineTone>>{
           {"*** Update File: a", PatchLineTone::secondary},
           {"+added", PatchLineTone::added},
           {"+++ b/x", PatchLineTone::added},
           {"-gone", PatchLineTone::removed},
           {"@@ -1 +1 @@", PatchLineTone::secondary},
           {" context", PatchLineTone::primary},
           {"", PatchLineTone::primary}}) {
    EXPECT_EQ(orvek::patchLineTone(line), tone) << line;
  }
}

TEST(ToolNameLabelsTest, TitlesAndEmoji) {
  using orvek::ToolNameLabels::inputSummary;
  struct Case {
    std::optional<std::string> tool, input;
    bool compact;
    std::string title;
  };
  // A leading cd is dropped only before "&&" or ";", with a quoted directory allowed; a single
  // "&", an unclosed quote or a word like "cdx" leaves the command whole. The compact form keeps
  // the program's base name and a short subcommand: "/usr/bin/git   log -n 3" becomes "git log",
  // while a very long subcommand or an option is left out. Compact patches show just the file
  // name.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, false, "tool"},
      {std::nullopt, "x", false, "tool: x"},
      {"bash", "cd /repo && git status --short", false, "git status --short"},
      {"bash", "cd 'my dir'; npm test", false, "npm test"},
      {"bash", "cd /repo & make", false, "cd /repo & make"},
      {"bash", "cd 'open && ls", false, "cd 'open && ls"},
      {"bash", "cdx && ls", false, "cdx && ls"},
      {"bash", "  \n\n  /usr/bin/git   log -n 3\nsecond", true, "git log"},
      {"bash", "git verylongsubcommandname-here", true, "git"},
      {"bash", "./run.sh --fast", true, "run.sh"},
      {"bash", "", true, "bash"},
      {"patch", "src/app/main.go", true, "main.go"},
      {"patch", "", true, "patch"},
      {"screenshot", "a\nb", true, "a\nb"},
      {"subagent", "fixer", true, "\u2192 fixer"},
      {"message", "hi", true, "\u2190 hi"},
      {"read_file", "\n  a.txt\nb", true, "read_file: a.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(inputSummary(c.tool, c.input, c.compact), c.title) << c.input.value_or("");
  using orvek::ToolNameLabels::emoji;
  EXPECT_EQ(emoji(std::nullopt), "\u2699\uFE0F");
  // The lookup is case-sensitive, so "Bash" gets the same default emoji as a call without a tool
  // name, unlike "bash".
  EXPECT_EQ(emoji(std::string("Bash")), "\u2699\uFE0F");
  EXPECT_EQ(emoji(std::string("bash")), "\U0001F6E0\uFE0F");
  EXPECT_EQ(emoji(std::string("browser_eval")), "\u26A1");
  EXPECT_EQ(emoji(std::string("output_iframe")), "\u2728");
}

}  // namespace
