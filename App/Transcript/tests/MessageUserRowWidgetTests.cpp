/*
 * Checks how calls of the `message_user` tool and notices become rows: first the helpers for
 * attachment URLs, opening files, typing and job notices, then the widgets that use them. Most
 * helper tests run a table of inputs with the exact expected text or number. File tests go through
 * a loopback HTTP server, and both fixtures install a virtual scheduler, so a test must advance or
 * run it before timed or asynchronous work shows a result. Widget tests find children by object
 * name, which makes those names part of the contract. Callbacks given to the rows record what they
 * receive, so opening and jumping have no outside effect.
 */
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtGui/QAction>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QVBoxLayout>

#include <string>
#include <vector>

#include "App/Conversation/ChannelEnvironment.h"
#include "App/Look/AppStyle.h"
#include "App/Networking/ClientIdentity.h"
#include "App/Networking/Net.h"
#include "App/Networking/NetInspector.h"
#include "App/Transcript/DisclosureLines.h"
#include "App/Transcript/MessageUserParts.h"
#include "App/Transcript/MessageUserRow.h"
#include "App/Transcript/NoticeRow.h"
#include "App/Transcript/TextSelectionView.h"
#include "Platform/UserDefaults.h"
#include "Platform/VirtualScheduler.h"
#include "Platform/Widgets/AppEventMonitors.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/ScratchDefaults.h"
#include "TestSupport/TempDir.h"
#include "Transcript/TranscriptRowExpansion.h"
#include "TestSupport/Layouts.h"

namespace {

using namespace orvek;
using testsupport::HttpReply;

// Writes to `ui-pictures` under `ORVEK_BINARY_DIR`, or under the working directory when the
// variable is unset. The folder is made first because saving a picture does not create missing
// directories. Nothing is compared here; the pictures are for looking at.
void saveUserRowPicture(QWidget* w, const QString& name) {
  const QString dir = qEnvironmentVariable("ORVEK_BINARY_DIR", ".") + "/ui-pictures";
  QDir().mkpath(dir);
  w->grab().save(dir + "/" + name + ".png");
}

// Builds a call that counts as delivered: it has a result, result text and a message ID. Tests
// start from it and change only the fields they are about. The ID `m1` is also the one the
// loopback server has a file for.
MessageUserCall bubbleCall(std::string text) {
  MessageUserCall call;
  call.text = std::move(text);
  call.richText = MessageUserCall::makeRichText(call.text);
  call.hasResult = true;
  call.resultText = "delivered";
  call.resultMessageID = "m1";
  return call;
}

MessageSnapshot toolUseMessage(std::string id) {
  MessageSnapshot::Fields f;
  f.messageID = std::move(id);
  f.isToolUse = true;
  f.toolName = "message_user";
  return MessageSnapshot(std::move(f));
}

// An attachment URL needs both a result message ID and an agent URL that parses; if either is
// missing there is no URL at all.
TEST(MessageUserAttachments, URLs) {
  MessageUserAttachment file{"a+b.txt", "a+b.txt", 10};
  MessageUserCall call = bubbleCall("x");
  struct Case {
    const char* name;
    std::optional<std::string> resultID;
    std::optional<std::string> agent;
    std::string path;
    bool download;
    std::optional<std::string> expected;
  };
  // The ID is escaped as one path segment, so its slashes become `%2F`: `m+1/../x` gives
  // `m%2B1%2F..%2Fx` and cannot climb out of `/api/message/`. In the query, slashes of the file
  // path stay, but `+`, `&`, `=`, space and `#` are escaped, since each could change how the query
  // is read. The agent's own path is kept, with or without its trailing slash.
  const std::vector<Case> cases = {
      {"agent path with a slash", "m1", "https://vm.example/agent/", "a+b.txt", true,
       "https://vm.example/agent/api/message/m1/attachment?path=a%2Bb.txt&download=1"},
      {"image form", "m1", "https://vm.example/agent/", "a+b.txt", false,
       "https://vm.example/agent/api/message/m1/attachment?path=a%2Bb.txt"},
      {"agent without a path", "m1", "https://vm.example", "/home/u/x.png", false,
       "https://vm.example/api/message/m1/attachment?path=/home/u/x.png"},
      {"id is one segment", "m+1/../x", "https://vm.example/a", "q&r=s #t.txt", true,
       "https://vm.example/a/api/message/m%2B1%2F..%2Fx/attachment?path=q%26r%3Ds%20%23t.txt&download=1"},
      {"no result yet", std::nullopt, "https://vm.example", "x", true, std::nullopt},
      {"no agent", "m1", std::nullopt, "x", true, std::nullopt},
      {"agent URL that does not parse", "m1", "::not a url", "x", true, std::nullopt},
  };
  // One call and one file serve all rows, so both varying fields are set anew each time, including
  // back to a value after a row with none.
  for (const auto& c : cases) {
    call.resultMessageID = c.resultID;
    file.path = c.path;
    const auto url = MessageUserAttachmentURL::make(call, file, c.agent, c.download);
    if (c.expected) {
      ASSERT_TRUE(url) << c.name;
      // The fully encoded form is compared because Qt's default text form may show some escapes
      // decoded, which would hide the differences this table is about.
      EXPECT_EQ(url->toString(QUrl::FullyEncoded).toStdString(), *c.expected) << c.name;
    } else {
      EXPECT_FALSE(url) << c.name;
    }
  }
}

// The name offered for saving is the last path component, and there is none when that component is
// empty, `.` or `..`, or holds a line break or a backslash. A leading dot is allowed.
TEST(MessageUserAttachments, FileNamesAndWhatOpens) {
  struct NameCase {
    std::string path;
    std::optional<QString> name;
  };
  const std::vector<NameCase> names = {{"/home/u/report.pdf", "report.pdf"}, {"notes.txt", "notes.txt"},
                                       {"/a/b/", std::nullopt},               {"/a/..", std::nullopt},
                                       {".", std::nullopt},                   {"", std::nullopt},
                                       {"x\ny.txt", std::nullopt},            {"a\\b.txt", std::nullopt},
                                       {"/tmp/.hidden", ".hidden"}};
  for (const auto& c : names) EXPECT_EQ(MessageFileOpening::safeFileName(c.path), c.name) << c.path;
  // The suffix is matched without regard to case, as `photo.PNG` shows.
  for (const char* name : {"report.pdf", "photo.PNG", "notes.txt", "clip.mp4"}) {
    EXPECT_TRUE(MessageFileOpening::opensWithDefaultApplication(name)) << name;
  }
  // Only the last suffix counts, so `report.pdf.desktop` is judged as a desktop entry and not as a
  // PDF. A name without a suffix does not open either.
  for (const char* name : {"run.sh", "app.desktop", "report.pdf.desktop", "tool", "page.html", "x.py", "a.exe",
                           "archive.AppImage"}) {
    EXPECT_FALSE(MessageFileOpening::opensWithDefaultApplication(name)) << name;
  }
}

// Runs the whole download against a local server. The route for `m1` answers 200 only for the
// exact bearer token, so the status alone tells whether the token was sent.
class FileOpeningTest : public ::testing::Test {
 protected:
  FileOpeningTest() {
    server.route("GET", "/agent/api/message/m1/attachment", [](const testsupport::RecordedRequest& r) {
      if (r.header("Authorization") != std::optional<std::string>("Bearer secret-token")) {
        return HttpReply::text(401, "no");
      }
      return HttpReply::text(200, "file body");
    });
    // Answers 404 whatever the headers, so a missing file can't be mistaken for a refused token.
    server.route("GET", "/agent/api/message/gone/attachment", HttpReply::text(404, "missing"));
  }

  // Opens the file of the loopback agent; `tokenOrigin` is the agent the token belongs to.
  MessageFileOpening::Result open(const std::string& id, const std::string& path,
                                  std::optional<std::string> tokenOrigin = std::nullopt) {
    // The agent has a path of its own, `/agent/`, which has to reappear in the request for the
    // routes above to match.
    const std::string agent = server.baseUrl() + "/agent/";
    MessageUserCall call = bubbleCall("x");
    call.resultMessageID = id;
    const auto url = MessageUserAttachmentURL::make(call, {path, path, 9}, agent, true);
    // Without a `tokenOrigin` the token belongs to the agent being asked, the normal case. The
    // callback records each URL instead of starting an application, and the download goes under
    // the test's temporary folder.
    return testsupport::runTask(vs, MessageFileOpening::open(net, *url, std::string("secret-token"), tokenOrigin.value_or(agent),
                                                             [this](const QUrl& u) { opened.push_back(u); },
                                                             QString::fromStdString(temp.path())));
  }

  // The order of these members matters: `installed` refers to `vs`, so it is built after it and
  // destroyed before it, and the services are made while the scheduler is already installed.
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  testsupport::LoopbackHttpServer server;
  const Net::ServicesPtr net = Net::makeServices({}, std::make_shared<NetInspector>(), ClientIdentity::current());
  testsupport::TempDir temp;
  std::vector<QUrl> opened;
};

// `opened` keeps growing through the test, so each size check also shows that the steps since the
// last one opened nothing more.
TEST_F(FileOpeningTest, DownloadsPrivatelyAndOpensOnlyInertFiles) {
  auto pdf = open("m1", "/home/u/report.pdf");
  EXPECT_EQ(pdf.status, 200);
  EXPECT_EQ(pdf.outcome, MessageFileOpening::Outcome::opened);
  QFile file(pdf.filePath);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), "file body");
  EXPECT_EQ(QFileInfo(pdf.filePath).fileName(), "report.pdf");
  // The file must not be executable by its owner or readable by group and others; the mask leaves
  // just those bits, and zero means none is set. The folder is checked the same way below.
  EXPECT_EQ(file.permissions() & (QFileDevice::ExeOwner | QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
  const QFileInfo folder(QFileInfo(pdf.filePath).path());
  EXPECT_EQ(folder.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], QUrl::fromLocalFile(pdf.filePath));

  auto script = open("m1", "run.sh");
  // A script is still downloaded, but the result is `revealed`: the user gets to see where it is
  // and nothing runs it.
  EXPECT_EQ(script.outcome, MessageFileOpening::Outcome::revealed);
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[1], QUrl::fromLocalFile(QFileInfo(script.filePath).path()));  // its folder, not the script

  auto missing = open("gone", "x.pdf");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.outcome, MessageFileOpening::Outcome::failed);

  // The token goes only to the agent's own origin.
  auto elsewhere = open("m1", "x.pdf", "https://other.example/agent/");
  // The server turns the request down because it came without the header; the next line checks
  // that directly.
  EXPECT_EQ(elsewhere.status, 401);
  EXPECT_EQ(server.lastRequest()->header("Authorization"), std::nullopt);

  // `/a/..` yields no usable file name, so the outcome is `refused`, which is distinct from a
  // failed download.
  EXPECT_EQ(open("m1", "/a/..").outcome, MessageFileOpening::Outcome::refused);
  // Still two, from the PDF and the script: the missing, unauthorized and refused files reached
  // neither an application nor the file manager.
  EXPECT_EQ(opened.size(), 2u);
}

// Three tokens are in play: one in the context, one on the screen when the row is built and one on
// the screen when it is shown. The server accepts only the last, so a row that kept an earlier
// token would get 401.
TEST_F(FileOpeningTest, RowsSendTheScreensTokenAsItIsWhenTheyFetch) {
  MessageUserCall call = bubbleCall("Both files");
  call.resultMessageID = "m1";
  call.display.attachments = {{"/tmp/shot.png", "shot.png", 2000}, {"/home/u/report.pdf", "report.pdf", 9}};
  MessageUserRowContext context;
  context.scheduler = &vs;
  context.net = net;
  context.agentURL = server.baseUrl() + "/agent/";
  context.authToken = "token-when-the-list-was-built";
  context.openLocal = [this](const QUrl& u) { opened.push_back(u); };
  QWidget screen;
  ChannelEnvironment environment;
  environment.authToken = "old-token";
  attachChannelEnvironment(&screen, environment);
  // The row is built without a parent while the screen still holds `old-token`; it joins the
  // screen only when the layout takes it, after the token has changed.
  auto* row = new MessageUserRow(call, toolUseMessage("u1"), "x", context);
  environment.authToken = "secret-token";
  attachChannelEnvironment(&screen, environment);
  (new QVBoxLayout(&screen))->addWidget(row);
  screen.show();
  // The image loads once shown, with the screen's token of that moment.
  ASSERT_TRUE(vs.runUntil([&] { return !server.requests().empty(); }));
  EXPECT_EQ(server.requests().front().header("Authorization"), "Bearer secret-token");
  auto* chip = row->findChild<QAbstractButton*>("message-user-file");
  ASSERT_NE(chip, nullptr);
  chip->click();
  ASSERT_TRUE(vs.runUntil([&] { return !opened.empty(); }));
  // The click makes a request of its own, so the token is checked again here and not just for the
  // image.
  EXPECT_EQ(server.lastRequest()->header("Authorization"), "Bearer secret-token");
  EXPECT_EQ(QFileInfo(opened[0].toLocalFile()).fileName(), "report.pdf");
}

// The visible count is the share of the duration that has passed, rounded down and kept between 0
// and the total. For 75 characters lasting 0.5 s, 0.25 s gives 37.5, so 37 show; 300 characters at
// 0.999 s give 299.7, so 299. A negative elapsed time shows nothing.
TEST(MessageUserTypingCounts, Table) {
  struct Case {
    std::size_t total;
    double elapsed;
    std::optional<double> override;
    std::size_t visible;
  };
  const std::vector<Case> cases = {
      {75, 0.25, {}, 37},  {75, 0.5, {}, 75},  {300, 0.5, {}, 150}, {300, 0.999, {}, 299}, {300, 1.0, {}, 300},
      {300, -2, {}, 0},    {10, 2.5, 5.0, 5}, {1000, 2.5, 5.0, 500}, {0, 0, {}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MessageUserTyping::visibleCharacterCount(c.total, c.elapsed, c.override), c.visible)
        << c.total << " at " << c.elapsed;
  }
  // Duration does not grow in step with length: four times the text takes only twice as long. An
  // override replaces the computed value outright, even for three characters.
  EXPECT_DOUBLE_EQ(MessageUserTyping::duration(75, {}), 0.5);
  EXPECT_DOUBLE_EQ(MessageUserTyping::duration(300, {}), 1.0);
  EXPECT_DOUBLE_EQ(MessageUserTyping::duration(3, 5.0), 5.0);
}

// The override needs both the fixture switch among the arguments and a positive stored number.
// Each check takes away one of these, and the others stay as they were.
TEST(MessageUserTypingCounts, FixtureOverrideNeedsTheFixtureSwitch) {
  testsupport::ScratchDefaults scratch;
  platform::UserDefaults& defaults = scratch.defaults();
  const std::vector<std::string> fixture = {"orvek", "-UITestFixtureMode", "1"};
  EXPECT_EQ(MessageUserTyping::secondsOverride(defaults, fixture), std::nullopt);
  defaults.set("UITest.MessageUserTypingSeconds", 5.0);
  EXPECT_EQ(MessageUserTyping::secondsOverride(defaults, fixture), 5.0);
  EXPECT_EQ(MessageUserTyping::secondsOverride(defaults, {"orvek"}), std::nullopt);
  // The switch is present again here, so the negative value is the only reason for getting no
  // override.
  defaults.set("UITest.MessageUserTypingSeconds", -1.0);
  EXPECT_EQ(MessageUserTyping::secondsOverride(defaults, fixture), std::nullopt);
}

// The cut at 8 falls inside the link: `see ` takes positions 0 to 3 and `http` 4 to 7. The link
// span therefore has to be split, with its tail hidden and no longer clickable.
TEST(MessageUserTypingCounts, HiddenTailKeepsItsPlaceAndLosesItsLinks) {
  const auto full = MessageUserTyping::styled(MessageUserCall::makeRichText("see https://example.com/x now"));
  ASSERT_EQ(full.spans.size(), 1u);
  const auto shown = MessageUserTyping::revealed(full, 8);
  // The text stays complete and only its styles change, so lines do not rewrap while the typing
  // goes on.
  EXPECT_EQ(shown.text, full.text);
  bool linkInTail = false;
  bool hiddenTail = false;
  for (const auto& s : shown.spans) {
    if (s.start >= 8 && !s.link.isEmpty()) linkInTail = true;
    if (s.start == 8 && (s.styles & SelectableTextView::hidden)) hiddenTail = true;
  }
  EXPECT_FALSE(linkInTail);
  EXPECT_TRUE(hiddenTail);
  // A count past the end hides nothing and gives back the original spans, link included.
  EXPECT_EQ(MessageUserTyping::revealed(full, 1000).spans, full.spans);
  // Characters, not UTF-16 units.
  EXPECT_EQ(MessageUserTyping::characterCount(QStringLiteral("a\U0001F600e\u0301")), 3u);
}

// Turns a background job notice into a tool call and its result, so that it can be shown like any
// other tool use.
TEST(NoticeTexts, Table) {
  MessageSnapshot::Fields f;
  f.messageID = "n1";
  f.conversationID = "c1";
  f.sequenceID = 7;
  f.displayText = "Job note";
  const MessageSnapshot message(f);
  using Job = DrevanWire::BackgroundJobNotice;
  struct Case {
    Job job;
    std::string result;
    std::string title;
  };
  // The exit code picks the wording: 0 shows just the output, another code puts a line with code
  // and duration before it, and no code means the job was lost. Trailing newlines of the output
  // are dropped. With an empty command the title falls back to the job's ID and the result to the
  // message's display text.
  const std::vector<Case> cases = {
      {Job{"j1", "make test", 0, "3s", std::nullopt, "ok\n"}, "ok", "Background job finished: make test"},
      {Job{"j1", "make test", 2, "3s", std::nullopt, "boom\n"}, "exit 2 \u00b7 3s\n\nboom",
       "Background job failed (exit 2): make test"},
      {Job{"j1", "sleep 9", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
       "Lost (host rebooted or job killed)", "Background job lost: sleep 9"},
      {Job{"j1", "", 0, std::nullopt, std::nullopt, "x"}, "Job note", "Background job: background job j1"},
      {Job{"j1", "true", 0, std::nullopt, std::nullopt, std::nullopt}, "", "Background job finished: true"},
  };
  for (const auto& c : cases) {
    const auto job = NoticeJob::make(message, c.job);
    EXPECT_EQ(job.result.toolResultText(), c.result) << c.title;
    EXPECT_EQ(job.title, c.title);
    // Both IDs are derived from the notice's message ID, with different endings, so call and
    // result differ from each other and from the message itself. Conversation and sequence number
    // are taken over from the message.
    EXPECT_EQ(job.groupID, "n1#job");
    EXPECT_EQ(job.call.messageID(), "n1#job");
    EXPECT_EQ(job.call.toolName(), "bash");
    EXPECT_EQ(job.result.messageID(), "n1#job-result");
    EXPECT_EQ(job.result.sequenceID(), 7);
    EXPECT_EQ(job.call.conversationID(), "c1");
  }
}

TEST(NoticeRows, McpLineAndJobRows) {
  MessageSnapshot::Fields f;
  f.messageID = "n2";
  f.displayText = "MCP server \u201cdocs\u201d connected";
  const MessageSnapshot message(f);
  NoticeRow mcp(message, DrevanWire::MessageNotice::mcpServerChange("added", "docs"), NoticeRow::Calls::inlined, {});
  EXPECT_EQ(mcp.objectName(), "mcp-notice");
  EXPECT_EQ(mcp.findChild<QLabel*>("mcp-notice-text")->text(), QString::fromStdString(f.displayText));

  DrevanWire::MessageNotice jobNotice{DrevanWire::BackgroundJobNotice{"j9", "make", 1, "1s", std::nullopt, "err"}};
  std::vector<std::pair<bool, bool>> made;
  NoticeRowContext context;
  // Stands in for the real tool rows: it records the two flags it was given and returns a plain
  // label.
  context.toolGroupRow = [&](const NoticeJob& job, bool inlineCalls, bool expanded) {
    made.emplace_back(inlineCalls, expanded);
    return new QLabel(QString::fromStdString(job.title));
  };
  TranscriptRowExpansion expansion;
  context.rowExpansion = &expansion;
  // The key is `tools:` followed by the job's group ID. It is set before the rows are built
  // because the factory receives the expansion state as they are made.
  expansion.setExpanded("tools:n2#job", true);
  NoticeRow inlineRow(message, jobNotice, NoticeRow::Calls::inlined, context);
  NoticeRow sheetRow(message, jobNotice, NoticeRow::Calls::sheet, context);
  EXPECT_EQ(inlineRow.objectName(), "background-job-notice");
  // The inlined row passes on the stored expansion; the sheet row asks for a collapsed group
  // although the same key is set to expanded.
  EXPECT_EQ(made, (std::vector<std::pair<bool, bool>>{{true, true}, {false, false}}));
  // Without the tool rows a disclosure stands in.
  NoticeRow fallback(message, jobNotice, NoticeRow::Calls::inlined, {});
  EXPECT_NE(fallback.findChild<DisclosureHeader*>(), nullptr);
}

// Holds the virtual clock and the event monitors. They outlive the rows, which are locals of the
// test bodies and keep pointers to them through the context.
class RowFixture : public ::testing::Test {
 protected:
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  platform::AppEventMonitors monitors;
};

// Exactly which presentation a call gets follows from its fields, and each one has its own object
// name.
TEST_F(RowFixture, WhatEachPresentationShows) {
  struct Case {
    const char* name;
    MessageUserCall call;
    const char* identifier;
    QString text;
  };
  // A call with no result counts as still being sent; the number of input attachments only changes
  // the wording.
  MessageUserCall sending;
  MessageUserCall sendingFiles;
  sendingFiles.inputAttachmentCount = 2;
  MessageUserCall notSent;
  // A result with neither text nor message ID means that nothing was delivered.
  notSent.hasResult = true;
  MessageUserCall failed = bubbleCall("hello");
  // The call still carries its text and a delivered result, so this row shows that the error flag
  // outranks both.
  failed.toolError = true;
  MessageUserCall reaction;
  reaction.reaction = "\U0001F44D";
  reaction.hasResult = true;
  reaction.resultText = "ok";
  reaction.display.targetExcerpt = "ship it";
  const std::vector<Case> cases = {
      {"in flight", sending, "message-user-sending", "Sending\u2026"},
      {"in flight with files", sendingFiles, "message-user-sending", "Sending attachments\u2026"},
      {"empty result", notSent, "message-user-not-sent", "Not sent."},
      {"tool error", failed, "message-user-failed", ""},
      {"reaction", reaction, "message-user-reaction", ""},
      {"text", bubbleCall("hello"), "message-user-bubble", ""},
  };
  for (const auto& c : cases) {
    MessageUserRow row(c.call, toolUseMessage("u1"), "Drevan said", {});
    auto* shown = row.findChild<QWidget*>(c.identifier);
    ASSERT_NE(shown, nullptr) << c.name;
    // An empty text means that only the presence of the widget is checked; these widgets need not
    // be labels.
    if (!c.text.isEmpty()) {
      EXPECT_EQ(qobject_cast<QLabel*>(shown)->text(), c.text) << c.name;
    }
  }
}

// The quote and the reaction act as buttons that jump to the target message, and the quote is
// enabled only when there is a target ID.
TEST_F(RowFixture, QuoteReactionAndJumps) {
  std::vector<std::string> jumps;
  MessageUserRowContext context;
  context.scheduler = &vs;
  context.jumpToMessage = [&](const std::string& id) { jumps.push_back(id); };
  MessageUserCall reply = bubbleCall("answer");
  reply.display.targetExcerpt = "the question";
  MessageUserRow withoutTarget(reply, toolUseMessage("u1"), "x", context);
  auto* quote = withoutTarget.findChild<QAbstractButton*>("message-user-quote");
  ASSERT_NE(quote, nullptr);
  EXPECT_FALSE(quote->isEnabled());
  EXPECT_EQ(quote->accessibleName(), "Reply to \u201cthe question\u201d");
  EXPECT_EQ(quote->accessibleDescription(), "");
  // Clicking a disabled button does nothing in Qt, so no jump may be recorded.
  quote->click();
  EXPECT_TRUE(jumps.empty());

  reply.targetMessageID = "m-9";
  MessageUserRow withTarget(reply, toolUseMessage("u1"), "x", context);
  quote = withTarget.findChild<QAbstractButton*>("message-user-quote");
  EXPECT_TRUE(quote->isEnabled());
  EXPECT_EQ(quote->accessibleDescription(), "Shows the message");
  quote->click();
  EXPECT_EQ(jumps, std::vector<std::string>{"m-9"});

  MessageUserCall reaction;
  reaction.reaction = "\U0001F389";
  reaction.hasResult = true;
  reaction.resultText = "ok";
  reaction.targetMessageID = "m-3";
  MessageUserRow note(reaction, toolUseMessage("u2"), "x", context);
  auto* button = note.findChild<QAbstractButton*>("message-user-reaction");
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->accessibleName(), QString::fromStdString(reaction.statusText()));
  // No target excerpt was set, so the quotation marks stay empty; the jump needs only the ID.
  EXPECT_EQ(button->findChild<SelectableTextView*>()->text(), "Reacted \U0001F389 to \u201c\u201d");
  button->click();
  EXPECT_EQ(jumps.back(), "m-3");
}

// The list may keep a row's height, so opening the card has to report that the size is out of
// date, once per click.
TEST_F(RowFixture, FailureCardOpensAfterDroppingTheCachedSize) {
  MessageUserCall failed = bubbleCall("hello");
  failed.toolError = true;
  failed.resultText = "chat unavailable: the channel is archived";
  failed.inputJSON = R"({"text":"hello"})";
  int invalidations = 0;
  MessageUserRowContext context;
  context.scheduler = &vs;
  context.invalidateRowSize = [&] { ++invalidations; };
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* row = new MessageUserRow(failed, toolUseMessage("u1"), "x", context, &window);
  layout->addWidget(row);
  layout->addStretch(1);
  window.resize(460, 240);
  // The window has to be shown first: `isVisible` is false for any child of a hidden window, which
  // would make the check before the click meaningless.
  window.show();
  EXPECT_FALSE(row->findChild<QWidget*>("message-user-failed-input")->isVisible());
  row->findChild<QAbstractButton*>("message-user-failed")->click();
  EXPECT_EQ(invalidations, 1);
  EXPECT_TRUE(row->isFailureExpanded());
  auto* input = row->findChild<SelectableTextView*>("message-user-failed-input");
  ASSERT_TRUE(input->isVisible());
  EXPECT_EQ(input->text(), R"({"text":"hello"})");
  EXPECT_TRUE(SelectableTextFragment::of(input).has_value());  // selectable
  EXPECT_EQ(row->findChild<SelectableTextView*>("message-user-failed-error")->text(),
            "chat unavailable: the channel is archived");
  for (const auto& palette : {lightPalette(), darkPalette()}) {
    QApplication::setPalette(palette);
    // Text roles take the new palette a turn later: the picture once it no longer changes.
    ASSERT_TRUE(testsupport::pictureSettled(window));
    saveUserRowPicture(&window, paletteIsDark(palette) ? "message-user-failure-dark" : "message-user-failure-light");
  }
  // The palette belongs to the whole application, so it is set back for the tests that run after
  // this one.
  QApplication::setPalette(lightPalette());
}

// A count is shown only above one, hence a single label for two reactions. The accessible name
// lists the emoji without their counts.
TEST_F(RowFixture, ReactionsRow) {
  MessageUserReactionsRow row({{"\U0001F44D", 3}, {"\U0001F389", 1}});
  EXPECT_EQ(row.accessibleName(), "Agent reacted \U0001F44D \U0001F389");
  const auto counts = row.findChildren<QLabel*>("message-reaction-count");
  ASSERT_EQ(counts.size(), 1);
  EXPECT_EQ(counts[0]->text(), "3");
}

TEST_F(RowFixture, TypingOnTheVirtualClockAndCopying) {
  const std::string text(300, 'a');
  MessageUserRowContext context;
  context.scheduler = &vs;
  // Typing starts are looked up by the ID of the tool message, so this entry makes the row `u1`
  // begin typing at the present virtual time.
  context.typingStarts["u1"] = vs.nowWall();
  context.monitors = &monitors;
  MessageUserRow row(bubbleCall(text), toolUseMessage("u1"), "x", context);
  auto* typed = row.findChild<MessageUserTypedText*>("message-user-text");
  ASSERT_NE(typed, nullptr);
  EXPECT_TRUE(typed->isTyping());
  EXPECT_EQ(typed->visibleCharacters(), 0u);
  // Assistive technology gets the whole text at once, even while no character is visible yet.
  EXPECT_EQ(typed->accessibleName(), QString::fromStdString(text));
  vs.advance(platform::seconds(0.5));
  // 300 characters last 1 s, so half of them are due after 0.5 s. The margin of 6 characters
  // equals 0.02 s of typing.
  EXPECT_NEAR(static_cast<double>(typed->visibleCharacters()), 150, 6);
  EXPECT_EQ(typed->accessibilityValue(), "typing");
  EXPECT_EQ(typed->text().size(), 300);  // the whole text is laid out from the start
  // Brings the total to 1.1 s, past the end of the typing, so the state must be final and the
  // count exact.
  vs.advance(platform::seconds(0.6));
  EXPECT_FALSE(typed->isTyping());
  EXPECT_EQ(typed->visibleCharacters(), 300u);
  EXPECT_EQ(typed->accessibilityValue(), "");

  // A message already there when the conversation opened shows whole at once.
  MessageUserRow old(bubbleCall("hello"), toolUseMessage("u-old"), "x", context);
  // `u-old` has no entry among the typing starts, which is what marks it as a message that does
  // not type.
  EXPECT_FALSE(old.findChild<MessageUserTypedText*>()->isTyping());

  // The menu is made without a parent, so the test has to own it.
  std::unique_ptr<QMenu> menu(row.makeBubbleMenu(nullptr));
  ASSERT_EQ(menu->actions().size(), 1);
  EXPECT_EQ(menu->actions()[0]->text(), "Copy");
  // Cleared first so that text found afterwards can only come from the Copy action; the scheduler
  // is pumped before the clipboard is read.
  QGuiApplication::clipboard()->clear();
  menu->actions()[0]->trigger();
  vs.pump();
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), text);
  EXPECT_NE(row.selection(), nullptr);
}

TEST_F(RowFixture, BubblePictureWithQuoteAndAttachments) {
  MessageUserCall call = bubbleCall("I pushed the fix. The failing test was `test_parse_dates`; see https://example.com/ci for the run.");
  call.display.targetExcerpt = "Can you look at the failing CI job?";
  call.targetMessageID = "m-1";
  // 1572864 bytes are 1.5 × 1024 × 1024, shown as 1.5 MB in the chip's accessible name.
  call.display.attachments = {{"/tmp/report.txt", "report-with-a-rather-long-name-for-the-build.txt", 1572864},
                              {"/tmp/shot.png", "shot.png", 2000}};
  MessageUserRowContext context;
  context.scheduler = &vs;
  context.monitors = &monitors;
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* row = new MessageUserRow(call, toolUseMessage("u1"), "Drevan: I pushed the fix", context, &window);
  layout->addWidget(row);
  layout->addWidget(new MessageUserReactionsRow({{"\U0001F44D", 2}}, &window));
  layout->addStretch(1);
  window.resize(480, 320);
  window.show();
  QApplication::processEvents();
  const auto chips = row->findChildren<QAbstractButton*>("message-user-file");
  ASSERT_EQ(chips.size(), 2);  // no agent URL: the image falls back to a chip
  EXPECT_EQ(chips[0]->accessibleName(), "report-with-a-rather-long-name-for-the-build.txt, 1.5 MB");
  chips[1]->click();  // without a URL a click does nothing
  // Select the bubble's text with Select All.
  auto* overlay = row->findChild<TextSelectionView*>("text-selection");
  ASSERT_NE(overlay, nullptr);
  overlay->selectAllText();
  // Compared with the plain text of the rich text, because the source string contains backticks as
  // markup.
  EXPECT_EQ(row->selection()->selectedText()->toStdString(), call.richText.plainText());
  for (const auto& palette : {lightPalette(), darkPalette()}) {
    QApplication::setPalette(palette);
    QApplication::processEvents();
    saveUserRowPicture(&window, paletteIsDark(palette) ? "message-user-bubble-dark" : "message-user-bubble-light");
  }
  QApplication::setPalette(lightPalette());
}

}  // namespace
