/*
 * Builds message group views from hand-made snapshots and checks the widgets, geometry, links,
 * menus and copied text that come out. The fixture owns the virtual scheduler, the caches and a
 * shared context whose callbacks record into vectors, so a test drives a widget and then reads
 * what was recorded. Scheduled work runs when a test pumps or advances that scheduler, while Qt's
 * own events need processEvents or sendPostedEvents. Tests that start from parsed Markdown warm
 * the cache, or let the repair finish, before they look at the drawn blocks. The later tests feed
 * successive versions to one transcript row and compare build counts and widget pointers to tell
 * an update in place from a rebuild.
 */
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QLocale>
#include <QtGui/QClipboard>
#include <QtGui/QEnterEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLayout>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <future>
#include <map>
#include <utility>

#include "App/Conversation/ChannelEnvironment.h"
#include "App/Look/AppStyle.h"
#include "App/Markdown/MarkdownCaches.h"
#include "App/Transcript/BoundedText.h"
#include "App/Transcript/ChatBubbleRow.h"
#include "App/Transcript/FormattedTextView.h"
#include "App/Transcript/MessageGroupView.h"
#include "App/Transcript/SelectableTextView.h"
#include "App/Transcript/ToolGroupRow.h"
#include "App/Transcript/TranscriptRowHosts.h"
#include "ToolCallTestSupport.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/Layouts.h"

namespace {

using namespace orvek;
using ViewGroupCase = ChannelMessageGroupKind::Case;
using Content = MessageGroupRules::Content;

// The type stays "agent" even when the message goes into a user, warning or error group: the
// group's kind picks the view, so one helper serves them all.
MessageSnapshot viewText(const std::string& id, const std::string& body) {
  MessageSnapshot::Fields f;
  f.messageID = id;
  f.conversationID = "c1";
  f.type = "agent";
  f.displayText = body;
  return MessageSnapshot(std::move(f));
}

// Stands for the outcome of a screenshot call: it carries an image path and no display text. Tests
// pass it in a results map keyed by the tool call's id, not by this message's own id.
MessageSnapshot screenshotResult(const std::string& id) {
  MessageSnapshot::Fields f;
  f.messageID = id;
  f.conversationID = "c1";
  f.type = "user";
  f.screenshotPath = "/tmp/shot.png";
  return MessageSnapshot(std::move(f));
}

// Groups share the id "g1" unless told otherwise, so two groups built here count as successive
// states of the same row when handed to a TranscriptRowView.
ChannelMessageGroup viewGroup(ChannelMessageGroupKind kind, std::vector<MessageSnapshot> messages,
                          const std::string& id = "g1") {
  ChannelMessageGroup g;
  g.id = id;
  g.kind = kind;
  g.accessibilityLabel = "label of " + id;
  g.messages = std::move(messages);
  // One fingerprint per message, in message order. The loop reads g.messages because the parameter
  // has already been moved from.
  for (const auto& m : g.messages) g.fingerprints.emplace_back(m);
  return g;
}

class MessageGroupViewWidget : public ::testing::Test {
 protected:
  MessageGroupViewWidget() {
    // The default locale is process-wide. Fixing it keeps texts that go through QLocale the same
    // on every machine, such as the accessible names compared word for word below.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // The context holds plain pointers into this fixture, so a view that uses it must be gone
    // before the fixture is. Views made in a test body end with that body.
    context->caches = &caches;
    context->tools.caches = &toolCaches;
    context->tools.sheets = &presenter;
    context->tools.drevanURL = "https://vm.example.com";
    context->openURL = [this](const QUrl& url) { opened.push_back(url.toString().toStdString()); };
    context->openFileLink = [this](const MessageFileLinks::Decision& d, QWidget*) { fileLinks.push_back(d); };
  }

  // The row content of a message group whose group views count themselves in `builds` as they are built.
  TranscriptRowContent countingRowContent(int& builds) {
    TranscriptRowContent content = messageGroupRowContent(context);
    // The init-capture copies the original builder before the assignment replaces it, so the
    // wrapper calls that builder and not itself. The counter is held by reference and must outlive
    // the returned content.
    content.group = [&builds, make = content.group](const auto& g, const auto& r, const auto& f, const auto& facts) {
      ++builds;
      return make(g, r, f, facts);
    };
    return content;
  }

  // The view has no parent and belongs to the caller. The result fingerprints are left empty,
  // since a view built directly is not compared with an earlier state.
  std::unique_ptr<MessageGroupView> view(const ChannelMessageGroup& g, const GroupToolResults& results = {}) {
    return std::make_unique<MessageGroupView>(g, results, GroupToolResultFingerprints{}, facts, context);
  }

  // Declaration order matters here: the scheduler comes first because the installed guard and the
  // caches are built on it, and members are destroyed in reverse, so it also goes last.
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  MarkdownCaches caches{vs};
  ToolCallCaches toolCaches;
  MessageSheetPresenter presenter;
  TranscriptFacts facts;
  std::shared_ptr<MessageGroupContext> context = std::make_shared<MessageGroupContext>();
  std::vector<std::string> opened;
  std::vector<MessageFileLinks::Decision> fileLinks;
};

TEST_F(MessageGroupViewWidget, EachKindDrawsItsViewWithItsPaddingOrNothing) {
  struct Row {
    ChannelMessageGroupKind kind;
    std::vector<MessageSnapshot> messages;
    const char* objectName;  // nullptr: draws nothing
    int padding;
  };
  const std::vector<Row> rows = {
      {ChannelMessageGroupKind::generationDivider(3), {}, "generation-divider", 8},
      {ViewGroupCase::user, {viewText("u1", "hi")}, "user-bubble", 2},
      {ViewGroupCase::agentText, {viewText("a1", "hello")}, "agent-bubble", 2},
      {ViewGroupCase::warning, {viewText("w1", "careful")}, "transcript-stand-in", 3},
      {ViewGroupCase::error, {viewText("e1", "broke")}, "transcript-stand-in", 3},
      {ViewGroupCase::carriedForward, {}, "transcript-stand-in", 3},
      {ViewGroupCase::warning, {}, nullptr, 0},
      {ViewGroupCase::notice, {viewText("n1", "no notice data")}, nullptr, 0},
      {ViewGroupCase::compactionSummary, {viewText("c1", "no summary")}, nullptr, 0},
      {ViewGroupCase::slackEvent, {viewText("s1", "not an event")}, nullptr, 0},
  };
  for (const auto& row : rows) {
    auto v = view(viewGroup(row.kind, row.messages));
    SCOPED_TRACE(static_cast<int>(row.kind.value));
    if (!row.objectName) {
      // Two checks, because a view could report no content and still have left a stray child
      // widget behind.
      EXPECT_FALSE(v->content());
      EXPECT_TRUE(v->findChildren<QWidget*>().isEmpty());
      continue;
    }
    QWidget* drawn = v->findChild<QWidget*>(row.objectName);
    ASSERT_NE(drawn, nullptr);
    EXPECT_EQ(v->verticalPadding(), row.padding);
    // The view stands `padding` below the group's top and as far above its bottom.
    v->resize(600, v->heightForWidth(600));
    // The view was never shown, so its layout has not run. Without activating it the geometry read
    // below would be stale.
    v->layout()->activate();
    // The named widget may be nested, and y() is relative to the direct parent. Climbing to the
    // view's own child gives a position that can be compared with the padding.
    QWidget* shown = drawn;
    while (shown->parentWidget() != v.get()) shown = shown->parentWidget();
    EXPECT_EQ(shown->y(), row.padding);
    // QRect::bottom() is the last row inside the rectangle, hence the extra 1. With padding 2 in a
    // view 100 high, the child spans 2 to 97, and 100 - 97 - 1 = 2.
    EXPECT_EQ(v->height() - shown->geometry().bottom() - 1, row.padding);
  }
  auto carried = view(viewGroup(ViewGroupCase::carriedForward, {}));
  EXPECT_EQ(carried->findChild<QWidget*>("transcript-stand-in")->accessibleName(), "0 messages carried forward");
  auto divider = view(viewGroup(ChannelMessageGroupKind::generationDivider(3), {}));
  EXPECT_EQ(divider->findChild<QWidget*>("generation-divider")->accessibleName(),
            "New generation 3. Older messages are kept here but no longer sent to the model.");
}

TEST_F(MessageGroupViewWidget, KindsComeThroughTheFactory) {
  std::vector<std::string> asked;
  // An entry in the context's kinds map takes over the drawing of that kind. It must be set before
  // the view is constructed, as that is when it is asked.
  context->kinds[ViewGroupCase::warning] = [&](const GroupKindInputs& in) {
    asked.push_back("warning:" + in.first.messageID());
    return new QWidget;
  };
  context->kinds[ViewGroupCase::carriedForward] = [&](const GroupKindInputs& in) {
    asked.push_back("carried:" + std::to_string(in.group.messages.size()));
    return new QWidget;
  };
  // The temporary view dies at the end of the statement. That is enough, because the factory has
  // already run during construction, and it sees w1, the first of the two messages.
  view(viewGroup(ViewGroupCase::warning, {viewText("w1", "x"), viewText("w2", "y")}));
  view(viewGroup(ViewGroupCase::carriedForward, {viewText("a", ""), viewText("b", "")}));
  EXPECT_EQ(asked, (std::vector<std::string>{"warning:w1", "carried:2"}));
}

TEST_F(MessageGroupViewWidget, ToolRunGroupsPlainCallsAndGivesRichCallsTheirBubbles) {
  const auto calls = viewGroup(ViewGroupCase::tools, {toolcalltest::toolUse("t1", "bash", "ls"),
                                         toolcalltest::toolUse("t2", "screenshot", "page")});
  // With no result yet, the screenshot call has nothing rich to show, so it is grouped with the
  // plain bash call: one ToolGroupRow with two calls and no bubble.
  auto pending = view(calls);
  ASSERT_NE(pending->findChild<ToolGroupRow*>(), nullptr);
  EXPECT_EQ(pending->findChild<ToolGroupRow*>()->calls().size(), 2u);
  EXPECT_EQ(pending->findChild<ChatBubbleRow*>(), nullptr);

  const auto shot = viewGroup(ViewGroupCase::tools, {toolcalltest::toolUse("t2", "screenshot", "page")});
  // The result is looked up by the call's id, t2. Now that it brings a picture, the call leaves
  // the group row and gets a bubble of its own.
  auto done = view(shot, {{"t2", screenshotResult("r2")}});
  EXPECT_EQ(done->findChild<ToolGroupRow*>(), nullptr);
  auto* bubble = done->findChild<ChatBubbleRow*>();
  ASSERT_NE(bubble, nullptr);
  EXPECT_FALSE(bubble->fields().showsCopyButton);
  EXPECT_FALSE(bubble->fields().forkMessageID);
  // The copy text comes from the call, its tool name and input, and not from the result, which has
  // no text here.
  EXPECT_EQ(bubble->fields().copyText(), "$ screenshot\npage");
  EXPECT_EQ(bubble->accessibleName(), "$ screenshot\npage");
}

TEST_F(MessageGroupViewWidget, BubblesCopyTheirTextAndOfferTheirMenu) {
  auto user = view(viewGroup(ViewGroupCase::user, {viewText("u1", ""), viewText("u2", "")}));
  auto* row = user->findChild<ChatBubbleRow*>();
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(row->fields().isUser);
  // Two empty texts join to an empty string, not to a lone blank-line separator.
  EXPECT_EQ(row->fields().copyText(), "");
  // A fork starts from the last message of the group, so that the whole bubble is included.
  EXPECT_EQ(row->fields().forkMessageID, "u2");
  EXPECT_EQ(row->bubble()->maximumWidth(), 560);
  // The 22 below a user's bubble is the room where its copy button appears on hover. An agent's
  // row keeps 0, because its button sits at the trailing end.
  EXPECT_EQ(row->layout()->contentsMargins().bottom(), 22);

  // Takes ownership of the menu and deletes it, so the pointer must not be used afterwards. An
  // action without an object name is listed by its text, and separators are skipped.
  auto names = [](QMenu* menu) {
    std::vector<std::string> out;
    for (auto* a : menu->actions()) {
      if (!a->isSeparator()) out.push_back(a->objectName().isEmpty() ? a->text().toStdString() : a->objectName().toStdString());
    }
    delete menu;
    return out;
  };
  // The context has no fork handler at this point, so the menu has four entries and no fork among
  // them.
  auto noFork = names(row->makeContextMenu(nullptr));
  EXPECT_EQ(noFork.size(), 4u);  // Copy, Share, Select Text, the time
  EXPECT_EQ(noFork[2], "message-select-text");
  std::vector<std::string> forked;
  // Set before the agent's view is built and its menu made, which is what brings the
  // "message-fork" entry in.
  context->fork = [&](const std::string& id) { forked.push_back(id); };
  auto agent = view(viewGroup(ViewGroupCase::agentText, {viewText("a1", "one"), viewText("a2", "two")}));
  auto* agentRow = agent->findChild<ChatBubbleRow*>();
  ASSERT_NE(agentRow, nullptr);
  // Messages of one group are joined with a blank line between them when copied.
  EXPECT_EQ(agentRow->fields().copyText(), "one\n\ntwo");
  EXPECT_EQ(agentRow->layout()->contentsMargins().bottom(), 0);
  // QWIDGETSIZE_MAX is Qt's value for no maximum, so an agent's bubble may fill the row, unlike
  // the user's 560.
  EXPECT_EQ(agentRow->bubble()->maximumWidth(), QWIDGETSIZE_MAX);
  QMenu* menu = agentRow->makeContextMenu(nullptr);
  auto* fork = menu->findChild<QAction*>("message-fork");
  ASSERT_NE(fork, nullptr);
  fork->trigger();
  EXPECT_EQ(forked, (std::vector<std::string>{"a2"}));
  delete menu;

  // Select Text asks the transcript's presenter for the sheet with the whole text.
  QWidget host;
  FullTextSheets::install(&host, presenter);
  agent->setParent(&host);
  EXPECT_TRUE(agentRow->selectText());
  ASSERT_TRUE(presenter.selectableText.peek());
  EXPECT_EQ(presenter.selectableText.peek()->text, "one\n\ntwo");
  // The host is declared after the agent's view and is destroyed first. Left as its child, the
  // view would be deleted by the host and then again by its unique_ptr.
  agent->setParent(nullptr);
}

// A user's message of 200,000 characters: the bubble draws a head within the layout budget and names the rest, and
// every way to the whole text has all of it, down to its last line (the full-text sheet, its Copy, the bubble's copy
// and Select Text).
TEST_F(MessageGroupViewWidget, AUserMessageOf200000CharactersReachesItsLastLine) {
  std::string text;
  for (int i = 0; text.size() < 200'000; ++i) {
    text += "#define SETTING_" + std::to_string(i) + " \"value of setting " + std::to_string(i) + "\"\n";
  }
  // The loop stops once the size reaches 200,000, usually a little beyond it. Cutting back makes
  // the length exact and normally leaves a shortened last line with no newline after it.
  text.resize(200'000);
  const std::string lastLine = text.substr(text.rfind('\n') + 1);
  // A cut just after a newline would leave an empty last line, and the selection check at the end
  // would then prove nothing.
  ASSERT_FALSE(lastLine.empty());

  QWidget host;
  FullTextSheets::install(&host, presenter);
  auto* column = new QVBoxLayout(&host);
  auto owned = view(viewGroup(ViewGroupCase::user, {viewText("u1", text)}));
  // Ownership passes to the host: adding the widget to the host's layout makes it a child, so the
  // unique_ptr has to let go first.
  MessageGroupView* group = owned.release();
  column->addWidget(group);
  host.resize(700, 600);
  host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));

  auto* bubble = group->findChild<UserTextBubble*>();
  ASSERT_NE(bubble, nullptr);
  QString drawn;
  // The drawn head may be split over several text pieces. Joining them with newlines restores the
  // source, and the one newline too many at the end is chopped before the comparison.
  for (SelectableTextView* piece : bubble->findChildren<SelectableTextView*>()) drawn += piece->text() + u'\n';
  EXPECT_GT(drawn.size(), 1000);
  EXPECT_TRUE(QString::fromStdString(text).startsWith(drawn.chopped(1)));
  auto* button = bubble->findChild<ShowAllButton*>("show-all-text");
  ASSERT_NE(button, nullptr);
  // The text is ASCII, so bytes and characters agree. If 10,000 bytes were drawn, 190,000 / 1024
  // is 185.5: the division gives 185, and both 185 and 186 are accepted, which leaves the button's
  // rounding open.
  const auto hiddenKB = (text.size() - static_cast<std::size_t>(drawn.toUtf8().size())) / 1024;
  EXPECT_TRUE(button->accessibleName().startsWith(QStringLiteral("Show all: %1 KB more").arg(hiddenKB)) ||
              button->accessibleName().startsWith(QStringLiteral("Show all: %1 KB more").arg(hiddenKB + 1)))
      << button->accessibleName().toStdString();

  auto* row = group->findChild<ChatBubbleRow*>();
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->fields().copyText(), text);
  EXPECT_TRUE(row->selectText());
  ASSERT_TRUE(presenter.selectableText.peek());
  EXPECT_EQ(presenter.selectableText.peek()->text, text);

  button->click();
  // Scheduled work does not run by itself under the virtual scheduler, so it is pumped before the
  // sheet is looked up.
  vs.pump();
  auto* sheet = host.findChild<FullTextSheet*>("full-text-sheet");
  ASSERT_NE(sheet, nullptr);
  QPlainTextEdit* shown = sheet->textView();
  EXPECT_EQ(shown->toPlainText().toStdString(), text);
  // The last line is reached at the sheet's end and selected whole.
  QTextCursor cursor = shown->textCursor();
  // Going to the end and then back to the start of the block with the anchor kept selects exactly
  // the last line, because each newline starts a new block in a plain text document.
  cursor.movePosition(QTextCursor::End);
  cursor.movePosition(QTextCursor::StartOfBlock, QTextCursor::KeepAnchor);
  shown->setTextCursor(cursor);
  shown->ensureCursorVisible();
  EXPECT_EQ(cursor.selectedText().toStdString(), lastLine);
  // Both rectangles are in viewport coordinates, so an overlap means that the cursor has really
  // been scrolled into view.
  EXPECT_TRUE(shown->viewport()->rect().intersects(shown->cursorRect()));

  sheet->findChild<QPushButton*>("full-text-copy")->click();
  vs.pump();
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), text);
}

TEST_F(MessageGroupViewWidget, ReactionsOverlapTheMessageAbove) {
  {
    auto g = viewGroup(ViewGroupCase::user, {viewText("m1", "A message the agent reacted to")});
    // Two different emoji make two chips. The numbers 2 and 1 are how often each was given and do
    // not add chips.
    g.reactions = {{"\U0001F44D", 2}, {"\U0001F389", 1}};
    auto v = view(g);
    ASSERT_TRUE(v->hasHeightForWidth());
    v->resize(600, v->heightForWidth(600));
    v->show();
    QApplication::processEvents();
    auto* reactions = v->findChild<MessageUserReactionsRow*>();
    auto* column = v->findChild<QWidget*>("message-group-overlap");
    ASSERT_NE(reactions, nullptr);
    ASSERT_NE(column, nullptr);
    QWidget* above = nullptr;
    // Only direct children are searched: the chips and the message's inner widgets are deeper and
    // would otherwise be taken for the block above the reactions.
    for (auto* child : column->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
      if (child != reactions) above = child;
    }
    ASSERT_NE(above, nullptr);
    EXPECT_TRUE(above->isAncestorOf(v->findChild<ChatBubbleRow*>()));
    // The row starts 10 points above the message's bottom edge, and the column is that much shorter.
    EXPECT_EQ(reactions->y(), above->geometry().bottom() + 1 - MessageUserReactionsRow::kOverlap);
    EXPECT_EQ(MessageUserReactionsRow::kOverlap, 10);
    // With a message 60 high and reactions 24 high, the row starts at 59 + 1 - 10 = 50 and the
    // column is 60 + 24 - 10 = 74.
    EXPECT_EQ(column->height(), above->height() + reactions->height() - 10);
    // The height promised for a width must take off the overlap as well, or the parent would
    // reserve 10 too many.
    EXPECT_EQ(column->height(), column->heightForWidth(column->width()));
    // The chips sit at the trailing edge and are drawn over the message.
    const auto chips = reactions->findChildren<QWidget*>("message-reaction-chip");
    ASSERT_EQ(chips.size(), 2);
    EXPECT_EQ(chips.back()->mapTo(column, QPoint(chips.back()->width(), 0)).x(), column->width() - 8);
    // One pixel below a chip's top edge lies inside the 10-point overlap, where message and chip
    // compete for the same spot. The assertion after it confirms that the point is still within
    // the message.
    const QPoint overlapped = chips.front()->mapTo(column, QPoint(chips.front()->width() / 2, 1));
    ASSERT_LE(overlapped.y(), above->geometry().bottom());
    // childAt returns the topmost widget at the point, so finding the chip or something inside it
    // shows that the reactions are stacked above the message.
    QWidget* hit = column->childAt(overlapped);
    EXPECT_TRUE(hit == chips.front() || chips.front()->isAncestorOf(hit));
    {
      // Pictures go below the directory named by the environment variable, or below the current
      // directory when it is unset.
      const QString dir = qEnvironmentVariable("ORVEK_BINARY_DIR", ".") + "/ui-pictures";
      QDir().mkpath(dir);
      for (const auto& palette : {lightPalette(), darkPalette()}) {
        QApplication::setPalette(palette);
        ASSERT_TRUE(testsupport::pictureSettled(*v));
        v->grab().save(dir + (paletteIsDark(palette) ? "/message-group-reactions-dark.png"
                                                      : "/message-group-reactions-light.png"));
      }
      // The palette belongs to the whole application, so it is put back for the tests that run
      // later in this process.
      QApplication::setPalette(lightPalette());
    }
  }
}

// The bubble's copy button shows only while the pointer is over the row (it is made when the pointer first comes),
// sits below a user bubble and at the lower trailing end of an agent's row, and copies the message's text.
TEST_F(MessageGroupViewWidget, CopyButtonFollowsTheHoverAndCopiesTheMessage) {
  for (const bool isUser : {true, false}) {
    SCOPED_TRACE(isUser ? "user" : "agent");
    auto shown = view(viewGroup(isUser ? ViewGroupCase::user : ViewGroupCase::agentText, {viewText("m1", "copy me")}));
    shown->resize(600, shown->sizeHint().height());
    shown->show();
    QApplication::processEvents();
    auto* row = shown->findChild<ChatBubbleRow*>();
    ASSERT_NE(row, nullptr);
    // The pointer may rest over the row when it is shown: it leaves first.
    QEvent away(QEvent::Leave);
    QApplication::sendEvent(row, &away);
    vs.pump();
    // Both outcomes are fine before the first hover: no button made yet, or one that exists and is
    // hidden.
    auto* before = row->findChild<MessageCopyButton*>("message-copy");
    EXPECT_TRUE(!before || before->isHidden());

    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(row, &enter);
    vs.pump();
    auto* copy = row->findChild<MessageCopyButton*>("message-copy");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(row->copyButton(), copy);
    EXPECT_FALSE(copy->isHidden());
    const QRect bubble = row->bubble()->geometry();
    // The expected centre comes from the bubble's rectangle and the row's size. The tolerance of 1
    // covers QRect::center(), which rounds to whole pixels: a button 24 wide at x = 10 reports 21,
    // while its true centre is 22.
    const QPointF center = messageCopyButtonCenter(isUser, QRectF(bubble), QSizeF(row->size()));
    EXPECT_NEAR(copy->geometry().center().x(), center.x(), 1.0);
    EXPECT_NEAR(copy->geometry().center().y(), center.y(), 1.0);
    if (isUser) {
      EXPECT_GT(copy->geometry().top(), bubble.bottom() - 2);
    }

    copy->click();
    vs.pump();
    EXPECT_EQ(QApplication::clipboard()->text(), "copy me");
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(row, &leave);
    vs.pump();
    EXPECT_TRUE(copy->isHidden());
    // Back over the row: the same button again.
    QApplication::sendEvent(row, &enter);
    vs.pump();
    // Counting the children shows that the second hover reused the button instead of stacking
    // another one on top.
    EXPECT_EQ(row->findChildren<MessageCopyButton*>("message-copy").size(), 1);
    EXPECT_FALSE(copy->isHidden());
  }
}

TEST_F(MessageGroupViewWidget, MessageLinksGoToTheWebOrFetchTheVMFile) {
  auto* plain = new MessageContentView(viewText("m1", "see https://example.com"), nullptr, MessageContentView::Mode::text,
                                       context);
  // A web link alone does not make the view a handler of file links. The sandbox link further down
  // does.
  EXPECT_FALSE(plain->handlesFileLinks());
  EXPECT_EQ(plain->activateLink("https://example.com").action, MessageFileLinks::Action::inherited);
  // This scheme is dropped without a callback, so the list of opened links still holds just the
  // web address.
  plain->activateLink("javascript:alert(1)");
  EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com"}));
  {
    // Inside a screen whose host routes links, the host gets them (still only the safe ones).
    QWidget screen;
    std::vector<std::string> routed;
    ChannelEnvironment environment;
    environment.openURL = EnvironmentAction<std::string>{ActionId(std::string("host")),
                                                         [&](const std::string& url) { routed.push_back(url); }};
    attachChannelEnvironment(&screen, environment);
    auto* hosted = new MessageContentView(viewText("m3", "see https://example.com"), nullptr,
                                          MessageContentView::Mode::text, context);
    // The view is built without a parent and then moved under the screen, yet the link still
    // reaches the host's handler. The screen now owns it, which is why it is absent from the
    // deletion loop at the end.
    hosted->setParent(&screen);
    hosted->activateLink("https://example.com/x");
    hosted->activateLink("file:///etc/passwd");
    EXPECT_EQ(routed, std::vector<std::string>{"https://example.com/x"});
    // The host's handler takes the place of the context's openURL, so the earlier entry remains
    // the only one.
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com"}));
  }

  auto* linked = new MessageContentView(viewText("m2", "[report](sandbox:/home/u/out/report.sqlite)"), nullptr,
                                        MessageContentView::Mode::text, context);
  EXPECT_TRUE(linked->handlesFileLinks());
  linked->activateLink("sandbox:/home/u/out/report.sqlite");
  linked->activateLink("sandbox:/home/u/..");
  // Two links were activated and one decision arrived: the path ending in ".." is refused before
  // the file callback is reached.
  ASSERT_EQ(fileLinks.size(), 1u);
  EXPECT_EQ(fileLinks[0].action, MessageFileLinks::Action::download);
  // The download address is built on the context's drevanURL, not on anything in the link.
  EXPECT_EQ(fileLinks[0].downloadURL.host(), "vm.example.com");

  auto* empty = new MessageContentView(viewText("m3", ""), nullptr, MessageContentView::Mode::text, context);
  EXPECT_TRUE(empty->isEmpty());
  // Tool mode on a message that is not a tool call has nothing to draw, even though the message
  // has text.
  auto* notTool = new MessageContentView(viewText("m4", "x"), nullptr, MessageContentView::Mode::tool, context);
  EXPECT_TRUE(notTool->isEmpty());
  for (QWidget* w : {static_cast<QWidget*>(plain), static_cast<QWidget*>(linked), static_cast<QWidget*>(empty),
                     static_cast<QWidget*>(notTool)})
    delete w;
}

// The first point of each link drawn in the view's text pieces, by link.
std::map<QString, std::pair<SelectableTextView*, QPoint>> linkPoints(QWidget* view) {
  std::map<QString, std::pair<SelectableTextView*, QPoint>> out;
  for (auto* piece : view->findChildren<SelectableTextView*>()) {
    for (int y = 1; y < piece->height(); y += 3) {
      for (int x = 1; x < piece->width(); x += 2) {
        const QString link = piece->linkAt(QPointF(x, y));
        if (!link.isEmpty() && !out.count(link)) out[link] = {piece, QPoint(x, y)};
      }
    }
  }
  return out;
}

TEST_F(MessageGroupViewWidget, ShownLinksReachTheirHandlersByClickAndMenu) {
  const std::string body =
      "See [notes](docs/notes.md), [the log](sandbox:/home/u/run.log), commit `abc1234`, [chat](irc://h/x) and "
      "[site](https://example.com).";
  auto message = viewText("m5", body);
  // With the parse stored under the key the view reads, the first render is already Markdown.
  // Otherwise plain text would be drawn and there would be no links to find.
  caches.prewarm(body, MessageGroupRules::countedCacheKey(message));
  std::vector<GitInfoDiffRequest> diffs;
  QWidget host;
  host.resize(900, 200);
  ChannelEnvironment environment;
  environment.showDiffViewer =
      EnvironmentAction<GitInfoDiffRequest>{ActionId(std::string("diff")), [&](GitInfoDiffRequest r) { diffs.push_back(r); }};
  // The environment goes on the host before the content is created as its child, so the commit
  // link has a diff viewer to reach.
  attachChannelEnvironment(&host, std::move(environment));
  auto* content = new MessageContentView(message, nullptr, MessageContentView::Mode::text, context, &host);
  auto* layout = new QVBoxLayout(&host);
  layout->addWidget(content);
  host.show();
  QApplication::processEvents();

  const auto links = linkPoints(content);
  // VM files, the commit and the web link are links; another scheme keeps only its text.
  for (const char* link : {"docs/notes.md", "sandbox:/home/u/run.log", "orvek-commit:abc1234", "https://example.com"}) {
    EXPECT_TRUE(links.count(QString::fromLatin1(link))) << link;
  }
  EXPECT_EQ(links.size(), 4u);

  // The numbers are running totals after each click, not what that click adds. The log's row says
  // 2 files because the notes were fetched first, and the commit's row keeps that 2 and adds a
  // diff.
  struct Click {
    const char* link;
    std::size_t files;
    std::size_t diffs;
    std::size_t opened;
  };
  // A plain click: files are fetched as decided, the commit opens the diff viewer, the web link the handler.
  for (const Click c : {Click{"docs/notes.md", 1, 0, 0}, Click{"sandbox:/home/u/run.log", 2, 0, 0},
                        Click{"orvek-commit:abc1234", 2, 1, 0}, Click{"https://example.com", 2, 1, 1}}) {
    SCOPED_TRACE(c.link);
    const auto& [piece, point] = links.at(QString::fromLatin1(c.link));
    QTest::mouseClick(piece, Qt::LeftButton, {}, point);
    EXPECT_EQ(fileLinks.size(), c.files);
    EXPECT_EQ(diffs.size(), c.diffs);
    EXPECT_EQ(opened.size(), c.opened);
  }
  ASSERT_EQ(fileLinks.size(), 2u);
  EXPECT_NE(fileLinks[0].downloadURL.toString().indexOf("notes.md"), -1);
  ASSERT_EQ(diffs.size(), 1u);
  // The link is drawn as "orvek-commit:abc1234", but the request carries the bare commit.
  EXPECT_EQ(diffs[0].commit, "abc1234");

  // A right-click on a VM file opens its menu; "Open Link in New Tab" fetches the file as a click does.
  auto* formatted = content->findChild<FormattedTextView*>();
  ASSERT_NE(formatted, nullptr);
  const auto& [piece, point] = links.at(QStringLiteral("sandbox:/home/u/run.log"));
  QTest::mouseClick(piece, Qt::RightButton, {}, point);
  ASSERT_NE(formatted->linkMenu(), nullptr);
  QAction* newTab = nullptr;
  for (auto* action : formatted->linkMenu()->actions()) {
    if (action->objectName() == "link-open-new-tab") newTab = action;
  }
  ASSERT_NE(newTab, nullptr);
  newTab->trigger();
  formatted->linkMenu()->close();
  ASSERT_EQ(fileLinks.size(), 3u);
  // Entry 1 came from the plain click on the log and entry 2 from the menu, so equal addresses
  // show that both ways lead to the same file.
  EXPECT_EQ(fileLinks[2].downloadURL, fileLinks[1].downloadURL);
}

TEST_F(MessageGroupViewWidget, RowsRedrawOnlyWhatChanged) {
  int builds = 0;
  TranscriptRowView row(countingRowContent(builds));
  const auto calls = viewGroup(ViewGroupCase::tools, {toolcalltest::toolUse("t1", "bash", "ls")});
  const TranscriptToolResults results = {{"t1", toolcalltest::toolResult("r1", "a")}};
  const TranscriptToolResults changedResults = {{"t1", toolcalltest::toolResult("r1", "b")}};
  // The row judges results by these fingerprints, not by the results themselves. That is why the
  // new result "b" goes unnoticed in the second call, until its fingerprint is replaced below.
  TranscriptToolResultFingerprints fps = {{"t1", MessageContentFingerprint(results.at("t1"))}};
  row.setRow(ChannelMessageRow{calls.id, calls}, results, fps, facts, 1);
  row.setRow(ChannelMessageRow{calls.id, calls}, changedResults, fps, facts, 2);  // same fingerprints: kept
  EXPECT_EQ(builds, 1);
  fps["t1"] = MessageContentFingerprint(changedResults.at("t1"));
  row.setRow(ChannelMessageRow{calls.id, calls}, changedResults, fps, facts, 3);
  EXPECT_EQ(builds, 2);
  // The same row at the same version is kept without comparing.
  auto other = viewGroup(ViewGroupCase::tools, {toolcalltest::toolUse("t1", "bash", "changed")});
  row.setRow(ChannelMessageRow{calls.id, other}, changedResults, fps, facts, 3);
  EXPECT_EQ(builds, 2);
  // Version 3 is still the current one, so without this the next call would return early again.
  // Once it is forgotten the groups are compared, the changed input is seen, and the third build
  // follows.
  row.forgetVersion();
  row.setRow(ChannelMessageRow{calls.id, other}, changedResults, fps, facts, 3);
  EXPECT_EQ(builds, 3);
}


// An agent message's text is drawn once when its view is built: each block's widgets are made one time, whatever
// the view is handed after it was made (image inputs, links), and none are left to a deferred deletion.
TEST_F(MessageGroupViewWidget, AnAgentMessageBuildsEachBlockOnce) {
  const auto message = viewText("m1", "# Plan\n\nFirst the **cache**.\n\n- one\n- two\n\n```go\nfunc main() {}\n```");
  // The parse has to be in the cache before the view is built. A late one would cause a second
  // render and spoil the counts below.
  caches.prewarm(message.displayText(), MessageGroupRules::countedCacheKey(message));
  const auto group = viewGroup(ViewGroupCase::agentText, {message});
  auto shown = view(group);
  const auto* text = shown->findChild<FormattedTextView*>();
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->blockBuilds(), 4);  // heading, paragraph, list and code
  EXPECT_EQ(text->renderCount(), 1);
  EXPECT_EQ(shown->findChildren<QWidget*>("markdown-heading").size(), 1);
}

// A row about to come into view has its texts parsed ahead, away from the main thread, under the keys its view reads:
// the view built afterwards draws every block at once and asks for no repair (it renders once).
TEST_F(MessageGroupViewWidget, ARowPreparedAheadIsDrawnCompleteAtItsFirstRender) {
  const auto message = viewText("m1", "# Plan\n\nFirst the **cache**.\n\n- one\n- two\n\n```go\nfunc main() {}\n```");
  const auto group = viewGroup(ViewGroupCase::agentText, {message});
  const std::string key = MessageGroupRules::countedCacheKey(message);
  // Guards the premise: nothing is parsed yet, so an entry found later must come from prepare.
  ASSERT_FALSE(caches.blocks.segmentStore.value(MarkdownCaches::topKey(message.displayText(), key)));
  const TranscriptRowContent content = messageGroupRowContent(context);
  ASSERT_TRUE(content.prepare);
  content.prepare(ChannelMessageRow{group.id, group});
  // The parse is done by the repair's worker, so the loop steps the virtual clock and Qt's events
  // until one job is completed. Four rounds are the limit, so a parse that never lands fails the
  // check below instead of hanging the test.
  for (int i = 0; i < 4 && caches.repair.completed() == 0; ++i) {
    vs.advance(0.01);
    QCoreApplication::processEvents();
  }
  EXPECT_TRUE(caches.blocks.segmentStore.value(MarkdownCaches::topKey(message.displayText(), key)));
  auto shown = view(group);
  // Gives any repair or second render the chance to happen before the render count is read.
  // Without this step a late redraw would go unseen.
  vs.advance(0.01);
  QCoreApplication::processEvents();
  const auto* text = shown->findChild<FormattedTextView*>();
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->blockBuilds(), 4);  // heading, paragraph, list and code
  EXPECT_EQ(text->renderCount(), 1);
}

// An agent reply growing in its transcript row: the row keeps its group view and the blocks drawn above the tail,
// Copy copies the grown text; anything else about the group changing still builds a new view.
TEST_F(MessageGroupViewWidget, AGrowingReplyKeepsItsRowAndTheBlocksAboveItsTail) {
  int builds = 0;
  TranscriptRowView row(countingRowContent(builds));
  row.resize(600, 400);
  row.show();
  auto show = [&](const std::string& text, std::int64_t version, ChannelMessageGroupKind kind = ViewGroupCase::agentText) {
    const auto message = viewText("m1", text);
    caches.prewarm(text, MessageGroupRules::countedCacheKey(message));  // as the background repair leaves it
    const auto group = viewGroup(kind, {message});
    row.setRow(ChannelMessageRow{group.id, group}, {}, {}, facts, version);
    // Widgets dropped with deleteLater stay in the tree until their deferred delete is delivered,
    // and findChild would still find them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  };
  show("# Plan\n\nFirst the cache.\n\nThen the te", 1);
  // The pointers are kept to compare identity later: equal addresses mean that the widget was
  // kept, not replaced by one that looks the same.
  QWidget* view = row.contentView();
  QWidget* heading = row.findChild<QWidget*>("markdown-heading");
  ASSERT_NE(heading, nullptr);
  // The new text changes the last paragraph and adds a list, while the heading and the paragraph
  // after it are the same as before. Those are the blocks that must survive.
  show("# Plan\n\nFirst the cache.\n\nThen the tests.\n\n- one\n- two", 2);
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(row.contentView(), view);
  EXPECT_EQ(row.findChild<QWidget*>("markdown-heading"), heading);
  ASSERT_NE(row.findChild<QWidget*>("markdown-bullet-list"), nullptr);
  auto* bubble = row.findChild<ChatBubbleRow*>();
  ASSERT_NE(bubble, nullptr);
  EXPECT_EQ(bubble->fields().copyText(), "# Plan\n\nFirst the cache.\n\nThen the tests.\n\n- one\n- two");
  // Another kind of group under the same id is drawn anew.
  show("# Plan", 3, ViewGroupCase::user);
  EXPECT_EQ(builds, 2);
  EXPECT_NE(row.contentView(), view);
}

// A growing reply whose newest parse has not landed (the repair's worker is held here) keeps drawing the text it
// drew: no plain fallback and no parse on the main thread. Once the parse lands the newest text is drawn from it,
// whole. The first text, before any parse, is drawn plain.
TEST_F(MessageGroupViewWidget, AGrowingReplyDrawsItsLastParsedTextUntilTheNewParseLands) {
  TranscriptRowView row(messageGroupRowContent(context));
  row.resize(600, 400);
  row.show();
  std::int64_t version = 0;
  auto show = [&](const std::string& text) {
    const auto group = viewGroup(ViewGroupCase::agentText, {viewText("m1", text)});
    // The version goes up with each call. At an unchanged version the row would keep its old
    // content without comparing.
    row.setRow(ChannelMessageRow{group.id, group}, {}, {}, facts, ++version);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  };
  const std::string first = "# Plan\n\nFirst the **cache**.\n\nThen the te";
  show(first);
  auto* view = row.findChild<FormattedTextView*>();
  ASSERT_NE(view, nullptr);
  EXPECT_NE(row.findChild<QWidget*>("chunked-text"), nullptr);  // nothing parsed yet: plain
  // Lets the first text's parse land, so that there is a parsed state for the growing text to hold
  // on to.
  ASSERT_TRUE(vs.runUntil([&] { return row.findChild<QWidget*>("markdown-heading") != nullptr; }));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QWidget* heading = row.findChild<QWidget*>("markdown-heading");
  ASSERT_EQ(row.findChild<QWidget*>("chunked-text"), nullptr);

  // The repair's worker waits here until the gate opens.
  std::promise<void> gate;
  // Opens the gate once, by call or by destructor. A failing ASSERT returns from the test early,
  // and the destructor then still frees the worker. The flag matters because a second set_value on
  // a promise throws.
  struct Opener {
    std::promise<void>& gate;
    bool opened = false;
    void open() {
      if (!std::exchange(opened, true)) gate.set_value();
    }
    ~Opener() { open(); }
  } opener{gate};
  std::shared_future<void> held = gate.get_future().share();
  // The job blocks on its own copy of the shared future and occupies the worker, so parses asked
  // for after it have to wait.
  ASSERT_TRUE(caches.repair.enqueue("held", [held] { held.wait(); }));

  const std::vector<std::string> grown = {
      first + "sts.\n\n- one\n- two",
      first + "sts.\n\n- one\n- two\n- three\n\nDone: **all** of it.",
  };
  for (const std::string& text : grown) {
    show(text);
    EXPECT_EQ(row.findChild<FormattedTextView*>(), view);
    // The view has been handed the longer text but still reports the old one: text() is what is
    // drawn, and awaitsParse() tells that something newer is pending.
    EXPECT_EQ(view->text(), first) << "the text drawn changed before its parse landed";
    EXPECT_TRUE(view->awaitsParse());
    EXPECT_EQ(row.findChild<QWidget*>("markdown-heading"), heading);
    EXPECT_EQ(row.findChild<QWidget*>("chunked-text"), nullptr) << "the update drew the plain fallback";
    // A miss here would mean that the main thread looked for a parse, found none and had to deal
    // with the text itself.
    EXPECT_EQ(caches.audit->mainThreadMisses(), 0);
  }

  opener.open();
  // The wait is for the newest text. Whether the one in between is ever drawn is left open.
  ASSERT_TRUE(vs.runUntil([&] { return view->text() == grown.back(); }));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(view->awaitsParse());
  // The heading is still the very widget made for the first text, even after the blocks below it
  // were redrawn from the new parse.
  EXPECT_EQ(row.findChild<QWidget*>("markdown-heading"), heading);
  EXPECT_NE(row.findChild<QWidget*>("markdown-bullet-list"), nullptr);
  EXPECT_EQ(row.findChild<QWidget*>("chunked-text"), nullptr);
  QStringList drawn;
  for (auto* piece : row.findChildren<SelectableTextView*>()) drawn << piece->text();
  // The asterisks are gone from the drawn piece, so the last paragraph came from the parse and not
  // from a plain fallback, which would show "**all**".
  EXPECT_TRUE(drawn.contains("Done: all of it.")) << drawn.join("|").toStdString();
  EXPECT_EQ(caches.audit->mainThreadMisses(), 0);
}

}  // namespace
