/*
 * Covers the small parts around a chat transcript: the test for binary file names, the contents
 * list, copy buttons, quick replies and the gathering of a conversation's images. Plain functions
 * are run on tables of input and result, while widgets are shown and then driven by clicks, sent
 * events and resizes. The copy tests install a virtual scheduler before they build a button;
 * pump() lets queued work run and advance() moves the clock, so no test waits in real time.
 * Results come back through callbacks that append to local vectors, or through the clipboard.
 */
#include <gtest/gtest.h>

#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>
#include <QtWidgets/QListWidget>

#include <string>
#include <vector>

#include "App/Transcript/BinaryFileName.h"
#include "App/Transcript/ComposerQuickReplies.h"
#include "App/Transcript/ConversationImage.h"
#include "App/Transcript/ConversationTOC.h"
#include "App/Transcript/CopyButton.h"
#include "ChatModel/MessageSnapshot.h"
#include "ChatModel/SlackEvent.h"
#include "Platform/VirtualScheduler.h"
#include "Transcript/ChannelMessageGroup.h"

using namespace orvek;

namespace {

using orvek::ChannelMessageGroup;
using orvek::ChannelMessageGroupKind;
using orvek::MessageSnapshot;
using orvek::TOCEntry;
using orvek::TOCEntryKind;
using GroupCase = ChannelMessageGroupKind::Case;

// endOfTurn stays unset unless a test gives it. It decides whether a group of agent text gets an
// entry in the contents list.
MessageSnapshot message(const std::string& id, const std::string& type, const std::string& text,
                        std::optional<bool> endOfTurn = std::nullopt) {
  MessageSnapshot::Fields f;
  f.messageID = id;
  f.conversationID = "c1";
  f.type = type;
  f.displayText = text;
  f.endOfTurn = endOfTurn;
  return MessageSnapshot(std::move(f));
}

// The message list may be empty, as it is for a generation divider, whose kind carries all it
// needs.
ChannelMessageGroup chatPartGroup(const std::string& id, ChannelMessageGroupKind kind, std::vector<MessageSnapshot> messages) {
  ChannelMessageGroup g;
  g.id = id;
  g.kind = kind;
  g.messages = std::move(messages);
  return g;
}

// Case does not matter, and the last extension counts, so logs.tar.gz is judged by gz. A name with
// no extension, a trailing dot, an unknown extension or no characters at all is not binary. PDF
// and PNG also give false, although their contents are not text.
TEST(BinaryFileNames, ExtensionTableAndTheMimeDatabase) {
  const struct {
    const char* name;
    bool binary;
  } cases[] = {
      {"data.SQLITE", true}, {"cache.db", true},  {"lib/libfoo.so", true}, {"a.o", true},      {"x.a", true},
      {"setup.exe", true},   {"disk.qcow2", true}, {"Makefile", false},     {"notes.", false},  {"report.pdf", false},
      {"main.cpp", false},   {"logs.tar.gz", true}, {"bundle.zip", true},   {"photo.png", false},
      {"thing.zzqqunknown", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(orvek::isBinaryFileName(c.name), c.binary) << c.name;
}

TEST(ConversationContents, EntriesOfGroupsInTranscriptOrder) {
  orvek::SlackNames names;
  // A conversation without groups still has its two fixed entries, the top and the bottom.
  EXPECT_EQ(TOCEntry::entries({}, names),
            (std::vector<TOCEntry>{{"top", {TOCEntryKind::Case::top}, "Top of conversation", "conversation-header"},
                                   {"bottom", {TOCEntryKind::Case::bottom}, "End of conversation", "bottom"}}));
  // Groups g2, g5, g6 and g7 give no entry. The last message of g2 has endOfTurn false, though an
  // earlier one has true; the text of g5 is all Markdown markers and cleans to nothing; tool and
  // Slack event groups are not listed.
  const std::vector<ChannelMessageGroup> groups = {
      chatPartGroup("g1", GroupCase::user, {message("m1", "user", "## Plan\n\n- add tests")}),
      chatPartGroup("g2", GroupCase::agentText, {message("m2", "agent", "done", true), message("m3", "agent", "more", false)}),
      chatPartGroup("g3", GroupCase::agentText, {message("m4", "agent", "All set.", true)}),
      chatPartGroup("g4", ChannelMessageGroupKind::generationDivider(3), {}),
      chatPartGroup("g5", GroupCase::user, {message("m5", "user", "> *")}),
      chatPartGroup("g6", GroupCase::tools, {message("m6", "agent", "tool")}),
      chatPartGroup("g7", GroupCase::slackEvent, {}),
  };
  const auto entries = TOCEntry::entries(groups, names);
  // Three fields are joined into one string so that a failure prints readable text. An entry's id
  // is a prefix for its kind plus the group id, and its target is "g-" plus the group id. The
  // label of g1 loses its leading "##", and its line breaks become single spaces.
  std::vector<std::string> ids;
  for (const auto& e : entries) ids.push_back(e.id + "|" + e.label + "|" + e.targetID);
  EXPECT_EQ(ids, (std::vector<std::string>{"top|Top of conversation|conversation-header", "user-g1|Plan - add tests|g-g1",
                                           "eot-g3|All set.|g-g3", "gen-g4|New generation (3)|g-g4",
                                           "bottom|End of conversation|bottom"}));
  // Index 3 is the divider, after the top, g1 and g3. Its kind carries the generation number as
  // well as the label does.
  EXPECT_EQ(entries[3].kind, (orvek::TOCEntryKind{TOCEntryKind::Case::generation, 3}));
}

// The ellipsis counts towards the limit: seventy letters stay whole, and seventy-one become 69
// letters and the ellipsis.
TEST(ConversationContents, LabelsAreCutToSeventyCharacters) {
  const std::string seventy(70, 'x');
  EXPECT_EQ(TOCEntry::cleanedLabel(seventy, 70), seventy);
  EXPECT_EQ(TOCEntry::cleanedLabel(seventy + "y", 70), std::string(69, 'x') + "\u2026");
  // Characters, not bytes: seventy-one accented letters keep sixty-nine of them.
  std::string accented;
  for (int i = 0; i < 71; ++i) accented += "\xC3\xA9";
  const std::string cut = TOCEntry::cleanedLabel(accented, 70);
  // Sixty-nine letters of two bytes and an ellipsis of three make 141 bytes. A cut by bytes would
  // give another size and could split a letter.
  EXPECT_EQ(cut.size(), 69u * 2 + 3);
  // Markers are stripped from the front only, so the opening backtick goes and the closing one
  // stays. Runs of white space shrink to one space, and the end is trimmed.
  EXPECT_EQ(TOCEntry::cleanedLabel("  #  >  *  `code`   tail\t\n", 70), "code` tail");
  // Past the leading markers the text stays as written, inline Markdown included.
  EXPECT_EQ(TOCEntry::cleanedLabel("## Fix the **loop** and [the docs](https://x.example)", 70),
            "Fix the **loop** and [the docs](https://x.example)");
}

TEST(ConversationContents, PickingAnEntryClosesThePopoverFirst) {
  std::vector<std::string> log;
  // The pick callback needs the widget whose constructor it is passed to, so it reads this pointer
  // instead. The pointer is set right after construction and before anything is picked, so the
  // callback does not meet the null.
  orvek::ConversationTOC* tocPtr = nullptr;
  orvek::ConversationTOC toc(
      [] {
        return std::vector<TOCEntry>{{"top", {TOCEntryKind::Case::top}, "Top of conversation", "conversation-header"},
                                     {"user-g1", {TOCEntryKind::Case::user}, "Hello", "g-g1"}};
      },
      26, [&](const TOCEntry& e) { log.push_back(e.id + (tocPtr->isOpen() ? " open" : " closed")); });
  tocPtr = &toc;
  toc.show();
  EXPECT_EQ(toc.objectName(), "toc-open");
  QTest::mouseClick(&toc, Qt::LeftButton);
  ASSERT_TRUE(toc.isOpen());
  QListWidget* list = toc.list();
  ASSERT_EQ(list->count(), 2);
  // Rows carry a name in their user data, "toc-row-" plus the entry id.
  EXPECT_EQ(list->item(1)->data(Qt::UserRole).toString(), "toc-row-user-g1");
  // The callback logs whether the popover is open at the moment it runs, so "closed" shows that
  // closing comes before the report and not after it.
  toc.pick(1);
  EXPECT_EQ(log, (std::vector<std::string>{"user-g1 closed"}));
}

TEST(CopyButtons, TheCheckMarkLastsOneAndAHalfSecondsFromTheFirstClick) {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  // The counter goes up when the button asks for its text. The second copy reads "copy #2", so the
  // text is fetched anew at the click and not kept from the first.
  int asked = 0;
  orvek::CopyButton button([&] { return "copy #" + std::to_string(++asked); }, "code-copy", "Copy code", false);
  button.setShown(false);
  EXPECT_TRUE(button.isHidden());  // keeps its place: retainSizeWhenHidden
  EXPECT_TRUE(button.sizePolicy().retainSizeWhenHidden());
  button.click();
  vs.pump();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "copy #1");
  EXPECT_TRUE(button.model().copied());
  EXPECT_FALSE(button.isHidden());  // shown while copied, though not hovered
  EXPECT_EQ(button.accessibleName(), "Copied");
  // The first click is at 0 s, the second at 1.0 s and the check at 1.5 s. The mark is gone by
  // then, so the second click did not start the time again; otherwise it would last until 2.5 s.
  vs.advance(1.0);
  button.click();  // a second copy a second later
  vs.pump();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "copy #2");
  vs.advance(0.5);  // 1.5 s after the first click
  vs.pump();
  EXPECT_FALSE(button.model().copied());
  EXPECT_EQ(button.accessibleName(), "Copy code");
  // The earlier setShown(false) still holds, so the button hides again as soon as the mark ends.
  EXPECT_TRUE(button.isHidden());
}

// A code block's button comes when the pointer comes over the block, at its top right corner, goes when it leaves,
// and copies the block's code.
TEST(CopyButtons, ACodeBlocksButtonComesWithThePointer) {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  QWidget block;
  block.resize(300, 120);
  orvek::attachCodeBlockCopyOverlay(&block, "make test");
  block.show();
  // No button exists until the pointer first comes, so a block that is never hovered carries none.
  EXPECT_EQ(block.findChild<orvek::CopyButton*>("code-copy"), nullptr);
  // The events are sent by hand, so the test does not depend on where the real pointer is.
  // sendEvent() returns after the handler has run, which lets the next check look before any later
  // turn.
  QEvent enter(QEvent::Enter);
  QCoreApplication::sendEvent(&block, &enter);
  // Made and shown on the turns after the enter event, never inside it.
  EXPECT_EQ(block.findChild<orvek::CopyButton*>("code-copy"), nullptr);
  vs.pump();
  auto* button = block.findChild<orvek::CopyButton*>("code-copy");
  ASSERT_NE(button, nullptr);
  EXPECT_TRUE(button->isVisible());
  // QRect's right edge is x + width - 1, so a block 300 wide has its last column at 299. After the
  // resize to 400 it is 399.
  EXPECT_EQ(button->geometry().topRight(), QPoint(block.width() - 1, 0));
  EXPECT_EQ(button->accessibleName(), "Copy code");
  block.resize(400, 120);
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(button->geometry().topRight(), QPoint(block.width() - 1, 0));
  button->click();
  vs.pump();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "make test");
  // Two seconds outlast the copied mark of one and a half. While the mark is up the button stays
  // shown without a hover, and the leave check below would fail.
  vs.advance(2.0);
  vs.pump();
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(&block, &leave);
  vs.pump();
  EXPECT_FALSE(button->isVisible());
  QCoreApplication::sendEvent(&block, &enter);
  vs.pump();
  // A second enter shows the same button again instead of adding another.
  EXPECT_EQ(block.findChildren<orvek::CopyButton*>("code-copy").size(), 1);
  EXPECT_TRUE(button->isVisible());
}

// In a row of 400 by 100, the user's button is centred 11 in from the right and 12 below: without
// a bubble at (400 - 11, 100 + 12), and with a bubble ending at (300, 60) at (289, 72). The other
// side's button stays at the row's right, at 389, and at half the row's height, 50.
TEST(CopyButtons, MessageButtonPlacementAndHover) {
  const struct {
    bool isUser;
    std::optional<QRectF> bubble;
    QPointF center;
  } cases[] = {
      {true, std::nullopt, {389, 112}},
      {true, QRectF(100, 10, 200, 50), {289, 72}},
      {false, QRectF(0, 10, 300, 50), {389, 50}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(orvek::messageCopyButtonCenter(c.isUser, c.bubble, QSizeF(400, 100)), c.center);
  }
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  QWidget row;
  orvek::MessageHover hover;
  // This button follows the shared hover object and not events of its own. Changing the hover
  // state and pumping is enough to show or hide it.
  auto* copy = new orvek::MessageCopyButton(hover, true, [] { return std::string("m"); }, &row);
  EXPECT_EQ(copy->objectName(), "message-copy");
  EXPECT_TRUE(copy->isHidden());
  hover.setHovering(true);
  vs.pump();
  EXPECT_FALSE(copy->isHidden());
  copy->click();
  hover.setHovering(false);  // leaving removes it at once, even while copied
  vs.pump();
  EXPECT_TRUE(copy->isHidden());
}

// With a gap of 5 between chips, widths of 50, 60 and 70 need 190, which fits in 200. In 150 the
// first two fit with 115.
TEST(QuickReplies, ShowsTheLongestPrefixThatFits) {
  EXPECT_EQ(orvek::quickReplyFittingCount({50, 60, 70}, 200), 3u);
  EXPECT_EQ(orvek::quickReplyFittingCount({50, 60, 70}, 150), 2u);
  EXPECT_EQ(orvek::quickReplyFittingCount({250, 10}, 200), 0u);  // a later, shorter reply never stands in
  EXPECT_EQ(orvek::quickReplyFittingCount({}, 200), 0u);

  orvek::ComposerQuickReplies row;
  row.show();
  std::vector<std::string> sent;
  // The same reply is given twice on purpose. Chips are named by their position, so both exist and
  // both can be clicked.
  row.setReplies({"Yes", "Run the tests", "Yes"}, [&](const std::string& r) { sent.push_back(r); });
  const auto* first = row.findChild<orvek::QuickReplyChip*>("composer-quick-reply-0");
  const auto* second = row.findChild<orvek::QuickReplyChip*>("composer-quick-reply-1");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->toolTip(), QStringLiteral("Send \u201CYes\u201D"));
  // Room for the first two chips and one gap, so the third is left out.
  row.resize(first->outerWidth() + second->outerWidth() + 5, 30);
  EXPECT_EQ(row.visibleChipCount(), 2);
  // One less than the first chip needs, so nothing shows, not even the third chip with the same
  // text.
  row.resize(static_cast<int>(first->outerWidth()) - 1, 30);
  EXPECT_EQ(row.visibleChipCount(), 0);
  row.resize(1000, 30);
  EXPECT_EQ(row.visibleChipCount(), 3);
  row.findChild<orvek::QuickReplyChip*>("composer-quick-reply-2")->click();
  row.findChild<orvek::QuickReplyChip*>("composer-quick-reply-0")->click();
  EXPECT_EQ(sent, (std::vector<std::string>{"Yes", "Yes"}));

  orvek::ComposerQuickReplies empty;
  empty.setReplies({}, {});
  // Without replies the row asks for no space in the layout around it.
  EXPECT_EQ(empty.sizeHint(), QSize(0, 0));
  EXPECT_EQ(empty.objectName(), "composer-quick-replies");
}

// Images are listed in message order. Screenshot paths resolve against the agent's address, and
// their names are the last part of the path, even when that path sits in a query, as with one.png.
TEST(ConversationImages, CollectsScreenshotsImagesLinksAndAttachments) {
  const std::string agent = "https://vm.example/agent/";
  MessageSnapshot::Fields shot;
  shot.messageID = "s1";
  shot.type = "agent";
  shot.screenshotPath = "api/screenshot?path=/tmp/shots/one.png";
  MessageSnapshot::Fields plainShot;
  plainShot.messageID = "s2";
  plainShot.type = "agent";
  plainShot.screenshotPath = "shots/two.png";
  // Five references here add nothing: the image on another host, both links to plots/b.png, which
  // the Chart image already covers, and the svg are among those left out of the list, while the
  // capital PNG is accepted. An image with no alt text is named after its file, and the "sandbox:"
  // prefix is dropped.
  const auto md = message("m1", "agent",
                          "![](sandbox:/w/a.png) ![Chart](plots/b.png) ![web](https://x.org/c.png) "
                          "[a](plots/b.png) [again](plots/b.png) [caps](pics/D.PNG) [svg](e.svg)");
  const auto images = orvek::ConversationImage::collect(
      {MessageSnapshot(shot), MessageSnapshot(plainShot), md}, agent, {});
  std::vector<std::string> described;
  for (const auto& i : images) described.push_back(i.name + " " + i.url.toString(QUrl::FullyEncoded).toStdString());
  EXPECT_EQ(described,
            (std::vector<std::string>{
                "one.png https://vm.example/agent/api/screenshot?path=/tmp/shots/one.png",
                "two.png https://vm.example/agent/shots/two.png",
                // Markdown images resolve as the image view resolves them (the "file" endpoint), so the link to the
                // same file that follows is the same image and is not listed again.
                "a.png https://vm.example/agent/api/message/m1/file?path=/w/a.png",
                "Chart https://vm.example/agent/api/message/m1/file?path=plots/b.png",
                "D.PNG https://vm.example/agent/api/message/m1/file?path=pics/D.PNG",
            }));
  // The index counts from zero and the text from one. A single image gets no position text.
  EXPECT_EQ(orvek::ConversationImage::positionText(0, 1), std::nullopt);
  EXPECT_EQ(orvek::ConversationImage::positionText(2, 7), "3 of 7");
  // "+" in a file path travels as %2B.
  EXPECT_EQ(orvek::messageFileURL("plots/a+b.png", "m1", agent)->toString(QUrl::FullyEncoded).toStdString(),
            "https://vm.example/agent/api/message/m1/file?path=plots/a%2Bb.png");
}

}  // namespace
