// Canned transcripts: the messages every fixture conversation has before anything is posted to it. A fixed base of
// user, agent and thinking messages, extended by switch-selected stress material, or replaced wholesale by the
// transcript file, the message-to-user chat or the rich transcript. Rebuilt on every request from the switches.

#include <QtCore/QFile>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>

#include "App/Fixtures/FixtureEnv.h"
#include "App/Fixtures/FixtureJson.h"
#include "App/Fixtures/FixtureRouter.h"
#include "App/Fixtures/UITestFixtureData.h"
#include "AppCore/AppEnvironment.h"
#include "Platform/Logging.h"
#include "Platform/UserDefaults.h"

namespace orvek {
namespace {

namespace json = boost::json;
using UITestFixtureData::Record;

// The .invalid top-level domain is reserved and never resolves, so following these links cannot
// reach a real site.
constexpr std::string_view kDocsURL = "https://fixture.orvek.invalid/docs";
constexpr std::string_view kWebHost = "fixture.orvek.invalid";
constexpr std::string_view kSlackHost = "fixture-team.slack.invalid";
constexpr std::string_view kCodeLanguage = "swift";
constexpr std::string_view kSourceExtension = "swift";

std::int64_t integerDefault(const FixtureEnv& env, std::string_view key) {
  return env.defaults().integerForKey(key);
}

// The number is the zero-based loop index of baseTranscript, one less than the sequence id: reply
// #1 is message 2.
std::string agentReplyText(std::int64_t index) {
  return "Fixture agent reply #" + std::to_string(index) +
         ": pretend this is a long-ish thoughtful response with details about VMs and chats. "
         "It rambles on for a few sentences so each bubble has real height to measure. "
         "Here is some more text to make the layout pass do meaningful work on every row.";
}

// One log line for both shortLogBody and buildLog; the number in brackets and the module name
// share the same index.
std::string buildLogLine(std::int64_t i) {
  return "[" + std::to_string(i) + "] compiling module Foo/Bar/Baz" + std::to_string(i) + "." +
         std::string(kSourceExtension) + " \u2014 ok\n";
}

// The three very long agent replies: about 100 KiB of prose, 150 KiB of code and 40 KiB of log. Each grows line by
// line while it holds at most its limit, so it ends just past it.
std::string explanationBody() {
  std::string text("## The long explanation\n\n");
  for (std::int64_t i = 0; text.size() <= 102399; ++i) {
    text += "Sentence " + std::to_string(i) + " rambles on about why CoreText builds one huge\n";
  }
  return text;
}

std::string wholeFileBody() {
  // The size limit counts this opening too, while the closing fence and the last sentence come on
  // top of it.
  std::string text("Here's the whole file, as requested:\n\n```");
  text += kCodeLanguage;
  text += '\n';
  // Declared outside the loop because the closing sentence reports the final count; numbering
  // starts at 0, so the last value shown is one lower.
  std::int64_t lines = 0;
  for (; text.size() <= 153599; ++lines) {
    const auto i = std::to_string(lines);
    text += "    let value" + i + " = compute(input: " + i + ", scale: 1.5) // line " + i + "\n";
  }
  text += "```\n\nThat's all " + std::to_string(lines) + " lines of it.\n";
  return text;
}

// A long Markdown reply: a heading, runs of paragraphs and two long lists, some thirty thousand characters.
std::string longMarkdownBody(std::int64_t take) {
  // The part number goes into the heading, the paragraphs and the link paths, so two replies with
  // different numbers differ throughout.
  std::string text = "## Release notes, part " + std::to_string(take) + "\n\n";
  // Appends a run of numbered paragraphs. The second run starts at 40, where the first one
  // stopped, so paragraph numbers and link paths stay unique within a reply.
  const auto paragraphs = [&](int from, int count) {
    for (int p = from; p < from + count; ++p) {
      text += "Paragraph " + std::to_string(p) + " of part " + std::to_string(take) +
              " walks through **what changed** in `module_" + std::to_string(p) +
              "`, why the old behaviour surprised people, and how the [migration notes](https://example.com/" +
              std::to_string(take) + "/" + std::to_string(p) + ") help anyone who relied on it.\n\n";
    }
  };
  paragraphs(0, 40);
  for (int i = 0; i < 150; ++i) {
    text += "- Item " + std::to_string(i) + ": fixed a crash in the `parser` when a line ends in a backslash\n";
  }
  // The blank line ends the bullet list; without it Markdown would read the next paragraph as a
  // continuation of the last item.
  text += "\n";
  paragraphs(40, 20);
  for (int i = 1; i <= 60; ++i) {
    text += std::to_string(i) + ". Step " + std::to_string(i) + " runs the *checks* again with the new flags\n";
  }
  return text;
}

// Puts about 40 KiB of log inside a code fence, with a short sentence before and after it, so the
// reply mixes prose and one long block.
std::string shortLogBody() {
  std::string text("Short answer: yes. Here's the log:\n\n```\n");
  for (std::int64_t i = 0; text.size() <= 40959; ++i) text += buildLogLine(i);
  text += "```\n\nEverything built cleanly. Let me know if you want the full log or just the failures.\n";
  return text;
}

// Builds a user message that another conversation sent. The sender's details go into "user_data"
// as a string of serialized JSON, not as a nested object, and the note's text is repeated there
// under "Text".
Record senderNote(std::string_view conversationID, std::int64_t sequenceID, std::string_view text,
                  std::string_view senderID, std::string_view senderSlug, std::string_view relationship) {
  auto record = UITestFixtureData::textMessage(conversationID, sequenceID, "user", text);
  record["user_data"] = fixture::jsonString(fixture::writeSorted(json::object{
      {"sender_conversation_id", fixture::jsonString(senderID)},
      {"sender_slug", fixture::jsonString(senderSlug)},
      {"sender_relationship", fixture::jsonString(relationship)},
      {"Text", fixture::jsonString(text)}}));
  return record;
}

// Both ids belong to conv-alpha-1, whose base transcript announces the same two subagents; nullopt
// means the conversation is not one of them.
std::optional<std::string> parentOfSubagent(std::string_view conversationID) {
  if (conversationID == "conv-alpha-sub-done" || conversationID == "conv-alpha-sub-running") {
    return std::string("conv-alpha-1");
  }
  return std::nullopt;
}

// Thirty times ten letters give 300 characters with no space or hyphen at which a line could wrap.
std::string unbreakableRun() {
  std::string run;
  for (int i = 0; i < 30; ++i) run += "abcdefghij";
  return run;
}

// Puts the same run into a paragraph, inline code, an attachment path, a code fence, a table cell
// and a URL, so one message tries each of these against a narrow width. The fence holds the run
// twice on one line, 601 characters with the space.
std::string wideAgentText() {
  const auto r = unbreakableRun();
  return "An unbreakable run: " + r + "\n\nInline code: `" + r + "`\n\n[/tmp/drevan-uploads/" + r + ".heic]\n\n```\n" +
         r + " " + r +
         "\n```\n\n| first column with a long heading | second column with a long heading | third |\n| --- | --- | "
         "--- |\n| " +
         r +
         " | more text here | x |\n\n1. `iOS: a very long commit subject in inline code that goes on and on`\n2. "
         "https://wide.example.invalid/" +
         r;
}

constexpr std::string_view kSelectionBody =
    "Both are impossible under OpenSSH (loopback-only by default; <1024 fails for non-root).\n\n"
    "**3. MEDIUM-HIGH \u2014 `tsnet.Server.ListenSSH` accepts completely unauthenticated sessions** "
    "(`server/ssh.go:41`, `server/tsnet.go:88`)\n\n"
    "The listener hands every session to `handleSession` without checking a key or a password. Anyone who can "
    "reach the tailnet address gets a shell as the service user; the comment says \"auth happens upstream\", but "
    "nothing upstream exists, and the same handler skips the per-address rate limits. **Require a public key that matches the VM owner before opening the channel.**\n\n"
    "Reproduced against fixture-alpha.vm.orvek.invalid from a second node on the same tailnet, with no keys "
    "loaded in the agent and an empty known-hosts file.\n\n"
    "```\nssh -p 2222 nobody@fixture-alpha.vm.orvek.invalid\nwhoami\nexit\n```\n\n"
    "- Fix lands in `server/ssh.go`; the regression test sits next to it.";

// Drops the dot from the timestamp for the path: channel C1 with ts 12.34 gives
// "/archives/C1/p1234". The ampersand is written as an entity because the result goes into a
// quoted attribute in slackEvent.
std::string permalink(std::string_view channel, std::string_view ts) {
  std::string compact;
  for (char c : ts) {
    if (c != '.') compact.push_back(c);
  }
  return "https://" + std::string(kSlackHost) + "/archives/" + std::string(channel) + "/p" + compact +
         "?thread_ts=1795063384.971159&amp;cid=" + std::string(channel);
}

// Writes one event as a tag with attributes around a body. An absent optional leaves its attribute
// out, which differs from passing "false", since that is written as mentions_you="false". The body
// goes in unchanged, so the caller has to supply any escaping it needs.
std::string slackEvent(std::string_view tag, std::string_view channel, std::string_view channelName,
                       std::string_view ts, std::string_view user, std::string_view userName,
                       std::optional<std::string_view> mentionsYou, std::optional<std::string_view> emoji,
                       bool withPermalink, std::string_view body) {
  std::string text = "<" + std::string(tag) + " channel=\"" + std::string(channel) + "\" channel_name=\"" +
                     std::string(channelName) + "\" thread_ts=\"1795063384.971159\" ts=\"" + std::string(ts) +
                     "\" user=\"" + std::string(user) + "\" user_name=\"" + std::string(userName) + "\"";
  if (mentionsYou) text += " mentions_you=\"" + std::string(*mentionsYou) + "\"";
  if (emoji) text += " emoji=\"" + std::string(*emoji) + "\"";
  if (withPermalink) text += " permalink=\"" + permalink(channel, ts) + "\"";
  return text + ">\n" + std::string(body) + "\n</" + std::string(tag) + ">";
}

// The events come in the order in which baseTranscript numbers them. The first has the same ts as
// the fixed thread_ts, so it is the message that opens the thread; the action repeats the ts of
// the reaction before it.
std::vector<std::string> slackEventTexts() {
  constexpr std::string_view first = "U09RYSZS685";
  constexpr std::string_view firstName = "Maya Lindqvist";
  constexpr std::string_view second = "U07QK2M4ZTR";
  constexpr std::string_view secondName = "Tomas Herrera";
  // Packs Slack's own markup into one message: user mentions, a labelled link, emphasis,
  // strikethrough, an emoji code, an escaped quote mark and a code fence. The second user
  // mentioned here is the sender of the next event.
  const std::string mention = "<@U0CFLGS9HP0> can you check *why* the deploy of <" + std::string(kDocsURL) +
                              "|the docs> failed? :eyes:\n&gt; error: _exit status 1_ in `make deploy`\nAsk <@" +
                              std::string(second) + "> if ~stuck~ blocked.\n```\nmake deploy\n```";
  return {
      slackEvent("slack_message", "D0CFH74JYRK", "DM", "1795063384.971159", first, firstName, "false", std::nullopt,
                 false, "Does it work?"),
      slackEvent("slack_message", "C0A6VAJ9K6Y", "#temp", "1795063980.586819", first, firstName, "true", std::nullopt,
                 true, mention),
      slackEvent("slack_message", "C0A6VAJ9K6Y", "#temp", "1795064011.638869", second, secondName, "false",
                 std::nullopt, true,
                 "Here's the screenshot\n\n[/tmp/rich-desktop.png] [/tmp/drevan-uploads/deploy_0123456789abcdef.log]"),
      slackEvent("slack_reaction", "C0A6VAJ9K6Y", "#temp", "1795064020.111111", first, firstName, std::nullopt,
                 "white_check_mark", true, "Fixed it: the deploy key had expired."),
      slackEvent("slack_action", "C0A6VAJ9K6Y", "#temp", "1795064020.111111", first, firstName, std::nullopt,
                 std::nullopt, false, "Clicked \"Deploy again :rocket:\" (action_id \"redeploy\", value \"x\")"),
  };
}

std::string tableReplyText() {
  struct Row {
    const char* hash;
    const char* subject;
    const char* note;
  };
  const Row rows[] = {
      {"e33c52f", "headless-shell build and Buildkite pipeline",
       "publishes both platforms' builds to the CDN and waits for them"},
      {"be9205b683", "flaky test fix", "TestLocalHeadlessShellVersion no longer races the download"},
      {"1940a23e65", "per-platform `headless_shells`", "old Drevans keep installing the build they understand"},
      {"0219c81425", "Tarnix takes its headless-shell from `release.json`",
       "the Tarnix image build picks it up on its next run"},
  };
  std::string text = "All four commits passed CI and are merged to main:\n\n| # | On main | Commit | Notes |\n|---|---|---|---|\n";
  // Rows are numbered from 1 but read from index n - 1. The line break goes before each row except
  // the first, so the text ends with the table and no trailing newline.
  for (int n = 1; n <= 4; ++n) {
    const auto& row = rows[n - 1];
    if (n > 1) text += '\n';
    text += "| " + std::to_string(n) + " | `" + row.hash + "` | " + row.subject + " | " + row.note + " |";
  }
  return text;
}

constexpr std::string_view kIframeHTML =
    "<!doctype html><html><head><meta name=\"viewport\" content=\"width=device-width\"></head>"
    "<body style=\"margin:0;font:16px -apple-system\"><div style=\"height:900px;background:linear-gradient(#fde,#def)"
    "\">Fixture iframe top</div></body></html>";

// The base and its additions (the last rule of the canned transcript).
std::vector<Record> baseTranscript(const FixtureEnv& env, std::string_view id) {
  // Most additions below belong to just one of these two conversations; the others get the plain
  // base, plus the tool call pair when huge bodies are on.
  const bool alpha1 = id == "conv-alpha-1";
  const bool alpha2 = id == "conv-alpha-2";
  const std::int64_t big = integerDefault(env, "UITest.BigConversation");
  // Only conv-alpha-1 can be enlarged, and a setting of zero or less falls back to 10 messages.
  const std::int64_t n = alpha1 && big >= 1 ? big : 10;
  const bool huge = env.flag("UITest.HugeBodies");
  const bool markdown = env.flag("UITest.MarkdownBodies");
  const bool longMarkdown = env.flag("UITest.LongMarkdownBodies");
  const bool iframe = env.flag("UITest.IframeBodies");

  std::vector<Record> list;
  // The extra 24 is room for the additions, not a limit; going past it only costs a reallocation.
  list.reserve(static_cast<std::size_t>(n) + 24);
  for (std::int64_t i = 0; i < n; ++i) {
    // The base repeats user, agent, user, thinking. With 10 messages, indexes 1, 5 and 9 are agent
    // replies, 3 and 7 are thinking, and the rest are from the user; sequence ids run from 1 to
    // 10.
    if (i % 4 == 3) {
      list.push_back(UITestFixtureData::thinkingMessage(id, i + 1, UITestFixtureData::thinkingText(i)));
    } else if (i % 2 == 1) {
      // When several body switches are on, huge wins over long Markdown, and long Markdown over
      // plain Markdown.
      const auto text = huge           ? UITestFixtureData::hugeBody(i)
                        : longMarkdown ? longMarkdownBody(i)
                        : markdown     ? UITestFixtureData::markdownBody(i)
                                       : agentReplyText(i);
      list.push_back(UITestFixtureData::textMessage(id, i + 1, "agent", text));
    } else {
      list.push_back(UITestFixtureData::textMessage(
          id, i + 1, "user", "Fixture user message #" + std::to_string(i) + " in " + std::string(id)));
    }
  }
  auto add = [&](Record record) { list.push_back(std::move(record)); };
  auto addAgent = [&](std::int64_t seq, const std::string& text) {
    add(UITestFixtureData::textMessage(id, seq, "agent", text));
  };
  auto addUser = [&](std::int64_t seq, const std::string& text) {
    add(UITestFixtureData::textMessage(id, seq, "user", text));
  };

  // Additions take fixed offsets above n, so they move up with a larger base. They are not
  // appended in sequence order: with n = 10, this pair gets 30 and 31 but stands before the note
  // numbered 22.
  if (huge) {  // 1
    auto [use, result] = UITestFixtureData::hugeToolCallMessages(id, n + 20);
    add(std::move(use));
    add(std::move(result));
  }
  if (alpha1) {
    // The iframe switch leaves these two notices out; the note and the links that follow stay in
    // either way.
    if (!iframe) {  // 2
      add(UITestFixtureData::subagentFinishedMessage(id, n + 10, "conv-alpha-sub-done", "code-review"));
      add(UITestFixtureData::subagentFinishedMessage(id, n + 11, "conv-alpha-sub-running", "fuzzyfind"));
    }
    add(senderNote(id, n + 12,  // 3
                   "Review done. **No blocking issues**; two nits:\n\n- rename `tmp` in `sync.go`\n- drop the unused "
                   "import",
                   "conv-alpha-sub-done", "code-review", "subagent"));
    addAgent(n + 13,  // 4
             "Saved the [fixture screenshot](sandbox:/tmp/fixture-shot.png), [fixture notes](sandbox:/tmp/"
             "fixture-notes.md) and [fixture database](sandbox:/tmp/fixture.sqlite3), plus the [fixture report]"
             "(sandbox:/tmp/fixture-report.pdf). Before and after: [before](/tmp/fixture-before.png), "
             "[after](/tmp/fixture-after.png).");
    // This one is selected by a launch argument, not by a stored setting like its neighbours.
    if (fixtureLaunchArgumentPresent("-UITestCommitFixture")) add(UITestFixtureData::gitInfoMessage(id, n + 14));  // 5
    addAgent(n + 15,  // 6
             "Open this link: https://" + fixtureVMHost(env.alphaVMName()) +
                 "/auth/verify?token=fixture-sign-in-placeholder to log in. The [Orvek docs](" +
                 std::string(kDocsURL) + ") cover the rest.");
  } else if (auto parent = parentOfSubagent(id)) {  // 7
    // The parent note passes an empty slug, so "sender_slug" is present in its data but blank.
    add(senderNote(id, n + 12, "Also check the error paths, please.", *parent, "", "parent"));
  }
  if (alpha1 && env.flag("UITest.WideBodies")) {  // 8
    addUser(n + 30, "[/tmp/drevan-uploads/" + unbreakableRun() + ".heic]");
    addAgent(n + 31, wideAgentText());
  }
  if (alpha1 && env.flag("UITest.SelectionBody")) addAgent(n + 32, std::string(kSelectionBody));  // 9
  if (alpha2 && env.flag("UITest.ApprovalReply")) {  // 10
    // Each reply takes the next number from n + 40 on, so the sequence range used depends on how
    // many texts come back.
    std::int64_t seq = n + 40;
    // Links to the service's own host, as the agent writes them; the fixture answers their requests.
    for (const auto& text : UITestFixtureData::approvalReplyTexts(env, AppEnvironments::kProductionServiceHost)) addAgent(seq++, text);
  }
  if (alpha2 && env.flag("UITest.SlackEvents")) {  // 11
    // conv-alpha-2 keeps the base of 10, so the five events get the sequence ids 60 to 64.
    std::int64_t seq = n + 50;
    for (const auto& text : slackEventTexts()) addUser(seq++, text);
  }
  if (alpha2 && env.flag("UITest.TableReply")) addAgent(n + 30, tableReplyText());  // 12
  if (alpha1 && iframe) {  // 13
    // The card carries the full page, while the tool input shown with the call holds just an
    // ellipsis in place of the HTML.
    const json::object card{{"type", "output_iframe"}, {"title", "Fixture tall page"}, {"html", fixture::jsonString(kIframeHTML)}};
    auto [htmlUse, htmlResult] = UITestFixtureData::toolCallMessages(
        id, n + 40, "output_html", json::object{{"title", "Fixture tall page"}, {"html", "\u2026"}}, "displayed", card);
    add(std::move(htmlUse));
    add(std::move(htmlResult));
    addAgent(n + 42, "Iframe follow-up marker: the card above is the explainer.");
    // The card for this image gives a type and a URL but no width or height, so nothing in the
    // record tells its size in advance.
    auto [imageUse, imageResult] = UITestFixtureData::toolCallMessages(
        id, n + 43, "read_image", json::object{{"path", "/tmp/fixture-unsized.png"}}, "Image from /tmp/fixture-unsized.png",
        json::object{{"type", "screenshot"}, {"url", "/api/message/fixture-unsized/download"}});
    add(std::move(imageUse));
    add(std::move(imageResult));
    addAgent(n + 45, "Image follow-up marker: that was the screenshot.");
    addUser(n + 46, "User follow-up marker: open it in a tab");
  }
  if (alpha1 && env.flag("UITest.McpApp")) {  // 14
    addUser(n + 50, "Show me a counter");
    add(UITestFixtureData::mcpAppMessage(id, n + 51));
    addAgent(n + 52, "Here's the counter. Press Increment to count up.");
  }
  if (alpha1 && env.flag("UITest.ErrorMessage")) {  // 15
    // The error turn starts at n + 1, directly after the base, and so below the offsets of the
    // other additions although it is appended last.
    for (auto& record : UITestFixtureData::retryableErrorTurn(env, id, n + 1)) add(std::move(record));
  }
  return list;
}

// Gives the number after which further messages can be placed. An empty list gives 0, and records
// whose "sequence_id" is missing or not a signed integer are passed over.
std::int64_t highestSequence(const std::vector<Record>& list) {
  std::int64_t highest = 0;
  for (const auto& record : list) {
    if (const auto* seq = record.if_contains("sequence_id"); seq && seq->is_int64()) {
      highest = std::max(highest, seq->get_int64());
    }
  }
  return highest;
}

// An empty optional means the file has not been read yet; an empty vector means it was read and
// gave no messages, or could not be read. The lock guards that first read as well as later copies.
struct TranscriptFileCache {
  std::mutex lock;
  std::optional<std::vector<Record>> records;
};

TranscriptFileCache& transcriptFileCache(const FixtureEnv& env) { return env.state<TranscriptFileCache>(); }

// Accepts a file as a whole or not at all: unreadable content, a missing "messages" array or a
// single item that is not an object gives nullopt.
std::optional<std::vector<Record>> readTranscriptFile(const FixtureEnv& env, const std::string& path) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const auto top = UITestFixtureData::jsonObject(file.readAll().toStdString());
  if (!top) return std::nullopt;
  const auto* messages = top->if_contains("messages");
  if (!messages || !messages->is_array()) return std::nullopt;
  std::vector<Record> records;
  for (const auto& item : messages->get_array()) {
    if (!item.is_object()) return std::nullopt;
    records.push_back(item.get_object());
  }
  const std::int64_t limit = integerDefault(env, "UITest.TranscriptLimit");
  // Keeps the newest end of the file: a limit of 3 on 5 records erases the first 2. Zero or less
  // keeps them all, and the size check stops end() - limit from pointing before the first record.
  if (limit >= 1 && static_cast<std::size_t>(limit) < records.size()) {
    records.erase(records.begin(), records.end() - limit);
  }
  return records;
}

}  // namespace

// Eight lines joined by line breaks, with none after the last; the block number tells the thinking
// messages of one transcript apart.
std::string UITestFixtureData::thinkingText(std::int64_t block) {
  std::string text;
  for (int i = 1; i <= 8; ++i) {
    if (i > 1) text += '\n';
    text += "Thought " + std::to_string(i) + " of fixture block #" + std::to_string(block) +
            ": weigh the options, check the cache key, and decide whether the row needs to re-measure.";
  }
  return text;
}

// Picks one of the three long bodies by remainder. In the base of 10, agent indexes 1, 5 and 9
// leave 1, 2 and 0, so the explanation, the log and the whole file each appear once.
std::string UITestFixtureData::hugeBody(std::int64_t index) {
  switch (index % 3) {
    case 1:
      return explanationBody();
    case 0:
      return wholeFileBody();
    default:
      return shortLogBody();
  }
}

// Varies only the number in the text, so replies with different indexes have the same structure
// and nearly the same length.
std::string UITestFixtureData::markdownBody(std::int64_t take) {
  static constexpr std::string_view kPassage =
      "\n\nThe set opens with **a slow build** and then `tempo: 92` carries the whole middle section, so the "
      "choreography can breathe before the jumps. The second half speeds up on purpose: lifts need momentum, and "
      "the audience needs a change of colour after six calm minutes of strings.\n\n"
      "- Warm-up laps run over the first verse\n"
      "- The step sequence waits for the drums, which come in late and\n  land on the second chorus\n"
      "- Spins sit on the long notes\n"
      "- The closing pose holds through the fade, which is longer than it\n  sounds on the recording\n\n"
      "### Person profiles\n\n"
      "Each skater picked one song and wrote a line about why it fits their style on the ice. The notes are short on "
      "purpose; the coach reads them aloud at practice, and nobody wants a speech before the warm-up.\n\n"
      "- Ana likes strings and anything in three-four time\n"
      "- Ben wants a beat he can count without thinking, even when the\n  crowd is loud\n"
      "- Chloe skates best to piano\n"
      "- Dev asked for something with a key change near the end, so the\n  last lift has a lift of its own\n\n"
      "The table below is the draft order.\n\n"
      "| Section | Skater | Song |\n| --- | --- | --- |\n"
      "| Opening \u2014 short | Ana | Nocturne in E-flat |\n"
      "| Middle \u2014 long | Ben | Clocks |\n"
      "| Closing \u2014 short | Chloe | Gymnop\u00e9die No. 1 |\n\n"
      "> Keep `fade_out` under four seconds,\n> or the lights come up before the pose.\n\n"
      "```swift\nlet order = [\"Ana\", \"Ben\", \"Chloe\"]\nfor name in order { print(name) }\nprint(\"done\")\n```\n\n"
      "### Recommended public design\n\n"
      "Publish the order with *tentative* marks and link the full notes at https://fixture.orvek.invalid/docs/take-";
  // The passage stops in the middle of a URL, and the number added here completes it: take 5 ends
  // in "take-5 for the sketch." Text appended to the passage itself would break that link.
  std::string text = "## Soundtracks, take " + std::to_string(take) + std::string(kPassage) + std::to_string(take) +
                     " for the sketch.";
  for (int c = 0; c < 6; ++c) {
    text += "\n\nParagraph " + std::to_string(c) + " of take " + std::to_string(take) +
            ": more **bold**, some `inline code`, and a [link](https://" + std::string(kWebHost) + "/" +
            std::to_string(take) + "/" + std::to_string(c) +
            "). This keeps rambling so the bubble is several hundred points tall and any clipping or per-line "
            "ellipsis is unmistakable.";
  }
  return text;
}

// Returns bare log lines without a fence, just past 500 KiB, because the text serves as tool
// output and not as a Markdown reply.
std::string UITestFixtureData::buildLog() {
  std::string text;
  for (std::int64_t i = 0; text.size() <= 511999; ++i) text += buildLogLine(i);
  return text;
}

// Builds a tool call and its output as two neighbouring messages. For sequence 30 the call is
// message 30 from the agent, the output is message 31 on the user side, and both carry the id
// "tu-huge-30".
std::pair<Record, Record> UITestFixtureData::hugeToolCallMessages(std::string_view conversationID,
                                                                  std::int64_t sequenceID) {
  // The id comes from the sequence number, so calls at different numbers stay distinct; "ID" and
  // "ToolUseID" must hold the same value to tie the output to its call.
  const auto id = "tu-huge-" + std::to_string(sequenceID);
  const json::object use{{"Role", 1},
                         {"Content", json::array{json::object{{"Type", 5},
                                                              {"ID", fixture::jsonString(id)},
                                                              {"ToolName", "bash"},
                                                              {"ToolInput", json::object{{"command", "go build ./... 2>&1"}}}}}},
                         {"EndOfTurn", false}};
  const json::object result{
      {"Role", 0},
      {"Content", json::array{json::object{
                      {"Type", 6},
                      {"ToolUseID", fixture::jsonString(id)},
                      {"ToolResult", json::array{json::object{{"Type", 2}, {"Text", fixture::jsonString(buildLog())}}}}}}},
      {"EndOfTurn", false}};
  return {message(sequenceID, "agent", use, conversationID), message(sequenceID + 1, "user", result, conversationID)};
}

// An empty setting counts as no file, so cannedTranscript goes on to its other choices.
std::optional<std::string> UITestFixtureData::transcriptFilePath(const FixtureEnv& env) {
  auto path = env.defaults().stringForKey("UITest.TranscriptFile");
  if (!path || path->empty()) return std::nullopt;
  return path;
}

// Reads the file on the first call and answers later ones from the cache. The path and the limit
// therefore matter only for that first read, until resetTranscriptFileForTesting empties the
// cache.
std::vector<Record> UITestFixtureData::transcriptFileMessages(const FixtureEnv& env, const std::string& path) {
  auto& cache = transcriptFileCache(env);
  // Held during the read as well, so two requests arriving together read the file once.
  std::lock_guard guard(cache.lock);
  if (!cache.records) {
    auto records = readTranscriptFile(env, path);
    if (!records) {
      static const platform::Logger log("fixture");
      log.info("[FixtureTranscriptFile] can't read " + path);
    }
    // A failed read is stored as an empty list, so it is neither retried nor logged again on the
    // next request.
    cache.records = records.value_or(std::vector<Record>{});
  }
  // Returns a copy made under the lock, which lets cannedTranscript change the records without
  // touching the cache.
  return *cache.records;
}

void UITestFixtureData::resetTranscriptFileForTesting(const FixtureEnv& env) {
  auto& cache = transcriptFileCache(env);
  std::lock_guard guard(cache.lock);
  cache.records.reset();
}

// The first matching rule decides: the transcript file, the conversations that start empty, the
// message-to-user chat, the rich transcript, then the base. Moving a rule changes which switch
// wins when several are set.
std::vector<Record> UITestFixtureData::cannedTranscript(const FixtureEnv& env, std::string_view conversationID) {
  const bool alpha1 = conversationID == "conv-alpha-1";
  if (alpha1) {
    // A configured file wins even when it can't be read; the conversation is then empty and does
    // not fall back to the base.
    if (auto path = transcriptFilePath(env)) {
      auto records = transcriptFileMessages(env, *path);
      // Overwrites whatever conversation id the file holds, so a transcript saved from elsewhere
      // belongs to the conversation requested.
      for (auto& record : records) record["conversation_id"] = fixture::jsonString(conversationID);
      return records;
    }
  }
  if (conversationID.starts_with("fixture-new-") || conversationID.starts_with("fixture-draft-")) return {};
  if (conversationID == fixtureEmptyConversationID(env)) return {};
  if (alpha1 && env.flag("UITest.MessageUserChat")) return messageUserChatTranscript(env, conversationID);
  if (alpha1 && env.flag("UITest.RichTranscript")) {
    auto list = richTranscriptMessages(env, conversationID);
    auto append = [&list](std::vector<Record> more) {
      list.insert(list.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    };
    // Each part is numbered from the highest sequence id present so far, so the list must already
    // hold the earlier parts. With both tail switches on, the reply tail follows the working tail.
    append(viewerContentMessages(conversationID, highestSequence(list)));
    if (env.flag("UITestWorkingTail")) append(workingTailMessages(env, conversationID, highestSequence(list)));
    if (env.flag("UITestReplyTail")) append(replyTailMessages(conversationID, highestSequence(list)));
    return list;
  }
  return baseTranscript(env, conversationID);
}

namespace fixturehandoffs {
std::optional<std::string> transcriptFilePath(const FixtureEnv& env) { return UITestFixtureData::transcriptFilePath(env); }
}  // namespace fixturehandoffs

}  // namespace orvek
