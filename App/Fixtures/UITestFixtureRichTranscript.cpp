// The rich transcript of conv-alpha-1 ("UITest.RichTranscript"): one canned conversation that reaches nearly every
// kind of transcript row (prompts, thinking, tool calls with and without a working-directory footer, a failing
// command, an empty result, patches, a background job, a screenshot, Markdown images, a pending call), optionally
// repeated with in-place compactions, and with simulated per-call usage and clock when "UITestRichUsage" is on.

#include <cstdint>

#include "App/Fixtures/FixtureEnv.h"
#include "App/Fixtures/FixtureJson.h"
#include "App/Fixtures/UITestFixtureData.h"
#include "Platform/UserDefaults.h"

namespace orvek {
namespace {

namespace json = boost::json;
using UITestFixtureData::Record;

constexpr std::string_view kMainModel = "claude-opus-4-8";
// Used for the side calls in usageRecord; kMainModel is used for the agent's own messages.
constexpr std::string_view kSmallModel = "claude-haiku-4-5";
constexpr std::string_view kWorkingDirectory = "/home/orvek/drevan";
// Pauses before a repetition, picked by k % 7. Against the five-minute limit in pause(), the 3 and
// the 2 keep the cache warm and the other five let it go cold. As no pause comes before the first
// repetition, the leading 3 is first used at k = 7.
constexpr int kGapMinutes[7] = {3, 12, 45, 6, 90, 2, 20};

constexpr std::string_view kPlan =
    "The model batches change_dir with other calls, and those calls then run in the old directory.\n"
    "Options: reject mixed batches up front, or run change_dir first and serialise the rest behind it.\n"
    "Rejecting is simpler and gives a clear error; next, look at how loop.go dispatches a batch.";
constexpr std::string_view kSearchOutput =
    "loop/loop.go:212:func (l *Loop) runBatch(calls []ToolCall) error {\n"
    "loop/loop.go:218:\t\tif c.Name == \"change_dir\" {\n"
    "loop/changedir.go:14:func changeDir(l *Loop, d string) error{\n"
    "loop/changedir.go:31:\treturn fmt.Errorf(\"change_dir: %v\", err)";
// The lines kPatch removes are copied from this listing, and its last @@ line repeats the function
// header, so the two texts have to be edited together.
constexpr std::string_view kRunBatchListing =
    "func (l *Loop) runBatch(ctx context.Context, calls []ToolCall) error {\n"
    "\tfor _, c := range calls {\n"
    "\t\tif c.Name == \"change_dir\" {\n"
    "\t\t\tl.cwd = c.Input[\"dir\"]\n"
    "\t\t}\n"
    "\t}\n"
    "\t// every later call runs in l.cwd from here on\n"
    "\treturn l.dispatch(ctx, calls)\n"
    "}";
constexpr std::string_view kPatch =
    "*** Begin Patch\n"
    "*** Update File: loop/loop.go\n"
    "@@ refuse mixed batch, first\n"
    "@@ func (l *Loop) runBatch(ctx context.Context, calls []ToolCall) error {\n"
    "+\tif err := rejectMixedChangeDir(calls); err != nil {\n"
    "+\t\treturn err\n"
    "+\t}\n"
    "-\tfor _, c := range calls {\n"
    "-\t\tif c.Name == \"change_dir\" {\n"
    "-\t\t\tl.cwd = c.Input[\"dir\"]\n"
    "-\t\t}\n"
    "-\t}\n"
    "+\tif len(calls) == 1 && calls[0].Name == \"change_dir\" {\n"
    "+\t\tl.cwd = calls[0].Input[\"dir\"]\n"
    "+\t}\n"
    "*** End Patch";
constexpr std::string_view kTestStub =
    "func TestChangeDirMixed(t *testing.T) {\n"
    "\tt.Skip()\n"
    "}";
constexpr std::string_view kRegressionTest =
    "func TestChangeDirMixedBatch(t *testing.T) {\n"
    "\tl := newTestLoop(t)\n"
    "\tcalls := []ToolCall{{Name: \"change_dir\"}, {Name: \"bash\"}}\n"
    "\tif err := l.runBatch(ctx, calls); err == nil {\n"
    "\t\tt.Fatal(\"mixedran\")\n"
    "\t}\n"
    "}";
// Follows from the patch, which calls rejectMixedChangeDir before it exists. kHereDocument then
// adds the function, and so the next test run in repetition() can succeed.
constexpr std::string_view kBuildFailure =
    "# drevan/loop [drevan/loop.test]\n"
    "loop/loop.go:214:12: undefined: rejectMixedChangeDir\n"
    "FAIL    drevan/loop [build failed]";
constexpr std::string_view kHereDocument =
    "cat >> loop/changedir.go <<'EOF'\n"
    "var errMixedChangeDir = errors.New(\"change_dir must run alone\")\n"
    "\n"
    "func rejectMixedChangeDir(calls []ToolCall) error {\n"
    "\tif len(calls) <= 1 {\n"
    "\t\treturn nil\n"
    "\t}\n"
    "\tfor _, c := range calls {\n"
    "\t\tif c.Name == \"change_dir\" {\n"
    "\t\t\treturn errMixedChangeDir\n"
    "\t\t}\n"
    "\t}\n"
    "\treturn nil\n"
    "}\n"
    "EOF";
constexpr std::string_view kSummary =
    "Mixed change_dir batches are now refused up front, before any call in the batch runs, so nothing runs in a stale directory.\n"
    "\n"
    "- `runBatch` calls `rejectMixedChangeDir` first and only moves the directory for a lone change_dir.\n"
    "- `TestChangeDirMixedBatch` covers the regression, and `go test ./loop -race` passes.\n"
    "\n"
    "I'll run the full suite in the background to be safe.";

// Goes into the call's input and the job's user_data, while the visible "Command:" line of the
// finished job repeats it by hand.
constexpr std::string_view kBackgroundCommand = "go test ./... 2>&1 | tail -20";

// With off, no usage is simulated at all. With cold, the next agent message reads nothing from the
// cache and then sets the state back to warm.
enum class CacheState { off, warm, cold };

// Running totals that richUsage carries from one message to the next, so each figure depends on
// all messages before it.
struct UsageState {
  std::int64_t contextTokens = 14000;
  // Size of the context at the latest agent call, which is what the next call can read from the
  // cache.
  std::int64_t cachedPrefix = 0;
  // Starts at the same value as RichBuilder::generation_; otherwise the very first message would
  // be taken for one after a compaction.
  std::int64_t seenGeneration = 1;
  std::int64_t agentCalls = 0;
  double clockSeconds = 0;
  CacheState cache = CacheState::off;
  bool slugEmitted = false;
};

// Usage of a side call, serialized as an array with one entry, unlike the plain object an agent
// message gets.
std::string usageRecord(std::string_view purpose, std::int64_t input, std::int64_t output) {
  return fixture::writeSorted(json::array{json::object{{"purpose", fixture::jsonString(purpose)},
                                                       {"model", fixture::jsonString(kSmallModel)},
                                                       {"input_tokens", input},
                                                       {"output_tokens", output},
                                                       {"cache_read_input_tokens", 0},
                                                       {"cache_creation_input_tokens", 0}}});
}

// usage is set for agent messages only. otherUsage is set on the first agent message and on the
// first message after each compaction; both are empty otherwise.
struct UsageResult {
  std::optional<std::string> usage;
  std::optional<std::string> otherUsage;
};

// One message's usage: agent messages read the prompt cache and add their output; other messages only grow the
// context. A new generation (after a compaction) starts the context over.
UsageResult richUsage(std::string_view role, std::size_t llmBytes, std::int64_t generation, UsageState& state) {
  UsageResult result;
  if (generation != state.seenGeneration) {
    state.seenGeneration = generation;
    state.contextTokens = 14000;
    state.cachedPrefix = 0;
    // Lands on the summary message, the first one compaction() appends in the new generation. That
    // is a user record, so the slug branch below can't overwrite it.
    result.otherUsage = usageRecord("compaction", 152000, 3900);
  }
  // A quarter of the bytes, rounded up, times six: 100 bytes give 25 * 6 = 150 and 101 bytes give
  // 26 * 6 = 156.
  const auto t = static_cast<std::int64_t>((llmBytes + 3) / 4) * 6;
  if (role == "agent") {
    // Spreads agent messages 6 to 28 seconds apart without randomness, so every run gives the same
    // times: the first four calls add 6, 13, 20 and 27 seconds. The count is used before it is
    // raised.
    state.clockSeconds += static_cast<double>((state.agentCalls * 7) % 23 + 6);
    ++state.agentCalls;
    if (!state.slugEmitted) {
      state.slugEmitted = true;
      result.otherUsage = usageRecord("slug", 1850, 12);
    }
    // The first call reads 0 even with a warm cache, because no prefix has been stored yet.
    const std::int64_t cached = state.cache == CacheState::cold ? 0 : std::min(state.contextTokens, state.cachedPrefix);
    state.cache = CacheState::warm;
    // The three input figures add up to contextTokens. If a prompt of 150 tokens raises the
    // context to 14150, the first call reports 3 + 14147 + 0. If that call puts out 300, the next
    // one, with nothing in between, reports 3 + 297 + 14150 = 14450. The middle figure can't go
    // negative, since each message adds at least 6 tokens.
    result.usage = fixture::writeSorted(json::object{{"input_tokens", 3},
                                                     {"cache_creation_input_tokens", state.contextTokens - cached - 3},
                                                     {"cache_read_input_tokens", cached},
                                                     {"output_tokens", t},
                                                     {"model", fixture::jsonString(kMainModel)},
                                                     {"cost_usd", 0}});
    // Taken before the output is added, so this message's own output counts as new input for the
    // next call.
    state.cachedPrefix = state.contextTokens;
    state.contextTokens += t;
  } else {
    state.clockSeconds += 2;
    state.contextTokens += t;
  }
  return result;
}

json::object richText(std::string_view text) { return json::object{{"Type", 2}, {"Text", fixture::jsonString(text)}}; }

// A text as a JSON string literal, quoting only double quotes.
std::string quotedUserText(std::string_view text) {
  // Backslashes and line breaks are copied unchanged, so the result is a valid literal only for
  // text without them; the two prompts that go through user() have neither.
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Builds the transcript front to back. Each record goes through append, which hands out the
// sequence ID, advances the simulated usage and clock and stamps the generation, so the order of
// calls is the order of the transcript and no caller deals with numbers. take() ends the work.
class RichBuilder {
 public:
  RichBuilder(std::string_view conversationID, bool usage) : conversationID_(conversationID) {
    if (usage) usage_.cache = CacheState::warm;
  }

  // The returned reference points into records_ and is good only until the next append, which may
  // move the vector's storage. Callers use it at once to fill in user_data or display_data.
  Record& append(std::string_view type, json::array content, bool endOfTurn = false) {
    ++sequence_;
    // Everything but "agent" gets role 0, the "inplacecompaction" record included.
    const int role = type == "agent" ? 1 : 0;
    // Serialized once and kept, as its length also feeds the token estimate.
    const auto llm = fixture::writeSorted(json::object{{"Role", role}, {"Content", std::move(content)}, {"EndOfTurn", endOfTurn}});
    UsageResult usage;
    if (usage_.cache != CacheState::off) usage = richUsage(type, llm.size(), generation_, usage_);
    auto toJSON = [](const std::optional<std::string>& text) {
      return text ? fixture::jsonString(*text) : json::value(nullptr);
    };
    // Read after richUsage has moved the clock, so the message's own duration is included: with
    // usage on, the opening prompt is stamped at 2 seconds. With usage off the clock stands still,
    // and the sequence ID serves as the offset, as in recordTime.
    const double offset = usage_.cache != CacheState::off ? usage_.clockSeconds : static_cast<double>(sequence_);
    // Written out here instead of through baseRecord because it needs other_usage_data, a
    // generation that changes and a time from the clock.
    records_.push_back(Record{{"message_id", fixture::jsonString(UITestFixtureData::messageID(conversationID_, sequence_))},
                              {"conversation_id", fixture::jsonString(conversationID_)},
                              {"sequence_id", sequence_},
                              {"type", fixture::jsonString(type)},
                              {"llm_data", fixture::jsonString(llm)},
                              {"user_data", nullptr},
                              {"usage_data", toJSON(usage.usage)},
                              {"other_usage_data", toJSON(usage.otherUsage)},
                              {"created_at", fixture::jsonString(fixture::epochOffsetDate(offset))},
                              {"display_data", nullptr},
                              {"end_of_turn", endOfTurn},
                              {"generation", generation_}});
    return records_.back();
  }

  void user(std::string_view text) {
    append("user", json::array{richText(text)})["user_data"] = fixture::jsonString(quotedUserText(text));
  }

  void thinking(std::string_view text) {
    append("agent", json::array{json::object{{"Type", 3}, {"Thinking", fixture::jsonString(text)}}});
  }

  void agentText(std::string_view text, bool endOfTurn = false) { append("agent", json::array{richText(text)}, endOfTurn); }

  // The call and, when there is a result, its result message.
  void toolCall(std::string_view name, json::object input, std::optional<std::string_view> text,
                std::optional<std::string_view> result, bool isError = false,
                std::optional<json::object> display = std::nullopt) {
    // Counted over the whole transcript, so repeated rounds with the same commands still get
    // distinct IDs.
    const auto id = "tu-rich-" + std::to_string(++toolCalls_);
    json::array content;
    // The lead-in text shares one agent record with the call and comes before it, which also makes
    // it what firstText finds.
    if (text) content.push_back(richText(*text));
    content.push_back(json::object{{"Type", 5}, {"ID", fixture::jsonString(id)}, {"ToolName", fixture::jsonString(name)}, {"ToolInput", std::move(input)}});
    append("agent", std::move(content));
    // No result leaves the call pending. An empty string is a result all the same: the
    // here-document command passes "" and gets an answer record with empty text.
    if (!result) return;
    json::object block{{"Type", 6}, {"ToolUseID", fixture::jsonString(id)}, {"ToolError", isError}, {"ToolResult", json::array{richText(*result)}}};
    // Only bash results carry the directory and exit code, so results of other tools have no
    // Display block.
    if (name == "bash") {
      block["Display"] = json::object{{"workingDir", fixture::jsonString(kWorkingDirectory)}, {"exitCode", isError ? 1 : 0}};
    }
    auto& answer = append("user", json::array{std::move(block)});
    // Without a display, display_data stays null, unlike in toolCallMessages, which writes an
    // entry each time.
    if (display) {
      answer["display_data"] = fixture::jsonString(fixture::writeSorted(json::array{json::object{
          {"tool_name", fixture::jsonString(name)}, {"tool_use_id", fixture::jsonString(id)}, {"display", std::move(*display)}}}));
    }
  }

  void shell(std::string_view command, std::optional<std::string_view> text, std::string_view result, bool isError = false) {
    toolCall("bash", json::object{{"command", fixture::jsonString(command)}}, text, result, isError);
  }

  // Adds nine records: a context notice and the compaction marker in the old generation, then the
  // summary and six carried messages in the new one. Their user_data strings are ready-made JSON,
  // in which the flags on the summary and the carried messages are the string "true", not a
  // boolean.
  void compaction() {
    std::string earlier;
    // Gives forty lines from "#1 earlier message" to "#40 earlier message", with no line break at
    // the end.
    for (int i = 1; i <= 40; ++i) earlier += (i > 1 ? "\n#" : "#") + std::to_string(i) + " earlier message";
    append("user", json::array{richText("Context is 160k."), richText(earlier)})["user_data"] = "{\"context_nudge\":true}";
    append("inplacecompaction", json::array{richText("Compacted the conversation in place.")})["user_data"] =
        "{\"compacted_messages\":42,\"tokens_before\":160000,\"tokens_after\":24000}";
    // Has to sit between the marker and the summary: records take the generation current at
    // append, and richUsage resets the context when it first sees the new number.
    ++generation_;
    std::string summary = "The conversation history before this point was compacted.\n<summary>\n";
    for (int j = 1; j <= 120; ++j) {
      if (j > 1) summary += '\n';
      summary += "- Point " + std::to_string(j) +
                 ": the loop rejects mixed change_dir batches; tests cover the regression and the web UI copy was "
                 "updated to match the new error.";
    }
    summary += "\n</summary>";
    append("user", json::array{richText(summary)})["user_data"] = "{\"distilled\":\"true\",\"distill_method\":\"compact\"}";
    // Odd numbers are user and even ones agent records. With usage on, the agent ones count as
    // full agent calls, so they advance the clock and warm the cache.
    for (int i = 1; i <= 6; ++i) {
      std::string carried;
      for (int k = 0; k < 40; ++k) carried += "Carried message " + std::to_string(i) + ": verbatim copy of a recent exchange. ";
      append(i % 2 == 1 ? "user" : "agent", json::array{richText(carried)})["user_data"] = "{\"compaction_carried\":\"true\"}";
    }
  }

  // Does nothing without simulated usage, as no time is then read from the clock. From 5 minutes
  // on, the cache goes cold and stays so through the next user prompt, until an agent message has
  // paid for the full context again.
  void pause(int minutes) {
    if (usage_.cache == CacheState::off) return;
    usage_.clockSeconds += 60.0 * minutes;
    usage_.cache = minutes >= 5 ? CacheState::cold : CacheState::warm;
  }

  void repetition();
  void closing();

  // Moves the records out, so it is the last call on a builder.
  std::vector<Record> take() { return std::move(records_); }

 private:
  std::string conversationID_;
  std::int64_t sequence_ = 0;
  int toolCalls_ = 0;
  std::int64_t generation_ = 1;
  UsageState usage_;
  std::vector<Record> records_;
};

// One full round of work: 23 records with 9 tool calls, so without a compaction the second round
// starts at sequence 24 and its first call is "tu-rich-10". The steps build on each other
// (listing, patch, failed build, added function, passing test) and lose their sense when
// reordered.
void RichBuilder::repetition() {
  user("The cd guidance isn't sticking. Can you make mixed change_dir batches safe and add a regression test?");
  thinking(kPlan);
  shell("rg -n 'change_dir|runBatch' loop/*.go | head -20", "I'll start with how the loop dispatches a batch of tool calls.",
        kSearchOutput);
  shell("sed -n '205,240p' loop/loop.go", std::nullopt, kRunBatchListing);
  // Two forms of edit follow: this one holds a whole patch as a single text, the next a path with
  // a list of replacements.
  toolCall("apply_patch", json::object{{"input", fixture::jsonString(kPatch)}}, std::nullopt, "Done!");
  toolCall("patch",
           json::object{{"path", "/home/orvek/drevan/loop/changedir_test.go"},
                        {"patches", json::array{json::object{{"operation", "replace"},
                                                             {"oldText", fixture::jsonString(kTestStub)},
                                                             {"newText", fixture::jsonString(kRegressionTest)}}}}},
           std::nullopt, "- Applied all patches");
  // The true sets ToolError and turns the exit code in Display into 1.
  shell("go test ./loop -run TestChangeDir -race", std::nullopt, kBuildFailure, true);
  shell(kHereDocument, std::nullopt, "");
  shell("gofmt -l loop/ && go test ./loop -race", std::nullopt, "ok  \tdrevan/loop\t38.904s");
  agentText(kSummary);
  // Calls toolCall directly because shell() has no way to pass the background flag.
  toolCall("bash", json::object{{"command", fixture::jsonString(kBackgroundCommand)}, {"background", true}}, std::nullopt,
           "Started background job 5fc2db5c. Log: /tmp/drevan-jobs/5fc2db5c.log");
  // The end of the job comes as a user record, but its user_data is an object with the job's
  // details rather than a quoted prompt. The job ID and log path here have to match the result of
  // the call above.
  append("user", json::array{richText("Background job 5fc2db5c finished: exit 0, 28s. Log: /tmp/drevan-jobs/5fc2db5c.log\n"
                                       "Command: go test ./... 2>&1 | tail -20")})["user_data"] =
      fixture::jsonString(fixture::writeSorted(json::object{{"background_job_id", "5fc2db5c"},
                                                            {"command", fixture::jsonString(kBackgroundCommand)},
                                                            {"exit_code", 0},
                                                            {"duration", "28s"},
                                                            {"log_path", "/tmp/drevan-jobs/5fc2db5c.log"},
                                                            {"tail", "ok  \tdrevan/loop\t38.9s\nok  \tdrevan/server\t12.1s\nok  \tdrevan/ui\t4.0s"}}));
  toolCall("browser_take_screenshot", json::object{}, "Checking the error in the UI.",
           "Screenshot taken (saved as /tmp/rich-error.png)", false,
           json::object{{"type", "screenshot"},
                        {"url", "/api/screenshots/rich-error.png"},
                        {"path", "/tmp/rich-error.png"},
                        {"source_width", 1600},
                        {"source_height", 1000}});
  // The only message of a round that ends the turn; kSummary leaves it open because the background
  // job still follows.
  agentText("The full suite passed (loop, server and ui). Ready for review.\n\n![Phone view](sandbox:/tmp/rich-phone.png)\n\n"
            "![Desktop view](sandbox:/tmp/rich-desktop.png)",
            true);
}

// Appended once, after the last round. It stops in the middle of a turn on purpose of its last
// call: nothing after the prompt ends the turn.
void RichBuilder::closing() {
  user("Nice. Update the web UI's copy for the new error too.");
  thinking("Check whether the web UI has its own copy of the error or shows the server's text as is.");
  shell("rg -n 'must run alone|mixed change_dir' ui/src server | head", std::nullopt,
        "server/tools.go:88:\terrMixedChangeDir.Error(): \"change_dir must run alone\",");
  thinking("The server's text passes through; the UI only maps tool names to labels. Look at that map.");
  shell("sed -n 30,50p ui/src/vue/components/ToolError.vue", std::nullopt,
        "const labels = {\n  bash: 'Ran a command',\n  change_dir: 'Changed directory',\n}");
  agentText("The web UI labels tool errors in `ToolError.vue`; I'll reword the change_dir entry there.");
  thinking("Find where the UI surfaces tool errors, then reword the change_dir message.");
  shell("rg -n 'change_dir' ui/src --glob '*.vue'", "Looking for where the UI shows tool errors.",
        "ui/src/vue/components/ToolError.vue:41:  change_dir: 'Changed directory',");
  thinking("Reworded it. Lint the component so the formatting matches.");
  // Neither text nor result is given, so the transcript's last canned record is a call that still
  // waits for its answer.
  toolCall("bash", json::object{{"command", "npm --prefix ui run lint -- --fix src/vue/components/ToolError.vue"}},
           std::nullopt, std::nullopt);
}

}  // namespace

bool UITestFixtureData::isRichTranscript(const FixtureEnv& env, std::string_view conversationID) {
  return conversationID == "conv-alpha-1" && env.flag("UITest.RichTranscript");
}

// The repeat count sets the length and anything below 1 counts as 1, so there is always one full
// round before the closing part.
std::vector<Record> UITestFixtureData::richTranscriptMessages(const FixtureEnv& env, std::string_view conversationID) {
  auto& defaults = env.defaults();
  const std::int64_t repeats = std::max<std::int64_t>(1, defaults.integerForKey("UITestRichTranscriptRepeat"));
  RichBuilder builder(conversationID, defaults.boolForKey("UITestRichUsage"));
  for (std::int64_t k = 0; k < repeats; ++k) {
    // Runs ahead of k = 10, 20 and so on; 25 rounds therefore contain two compactions, and 10
    // rounds none.
    if (k > 0 && k % 10 == 0) builder.compaction();
    // Comes after the compaction because the carried agent messages would warm the cache again and
    // undo a long pause. Round k = 1 waits 12 minutes and starts cold, while k = 5 waits 2 and
    // stays warm.
    if (k > 0) builder.pause(kGapMinutes[k % 7]);
    builder.repetition();
  }
  builder.closing();
  return builder.take();
}

}  // namespace orvek
