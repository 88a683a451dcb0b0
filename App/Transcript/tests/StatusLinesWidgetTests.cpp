/*
 * Covers the transcript's folding lines, for reasoning, queued notices and messages from other
 * conversations, and the agent's status line with its spinner and shimmering title. The folding
 * lines get their caches and callbacks through a TranscriptLineContext; the tests open them
 * through their headers and then read child widgets, menus and cache keys. Those tests share a
 * fixture with a virtual scheduler and Markdown caches. The animation tests use shown windows and
 * the running event loop instead, because paints, exposure and minimising come from there.
 */
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtGui/QAction>
#include <QtGui/QPaintEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "App/Look/AppStyle.h"
#include "App/Markdown/MarkdownCaches.h"
#include "App/Transcript/AgentStatusLine.h"
#include "App/Transcript/CommittedRowHeightCache.h"
#include "App/Transcript/DisclosureLines.h"
#include "App/Transcript/FormattedTextView.h"
#include "App/Transcript/ShimmerText.h"
#include "Platform/VirtualScheduler.h"
#include "Platform/Widgets/FrameClock.h"
#include "TestSupport/FrameTimerTicks.h"
#include "TestSupport/Layouts.h"
#include "TestSupport/Pump.h"

namespace {

using namespace orvek;

// The picture goes under the directory named by ORVEK_BINARY_DIR, or under the current one when
// that is not set. It is for looking at; no check depends on it.
void saveStatusLinePicture(QWidget* w, const QString& name) {
  const QString dir = qEnvironmentVariable("ORVEK_BINARY_DIR", ".") + "/ui-pictures";
  QDir().mkpath(dir);
  w->grab().save(dir + "/" + name + ".png");
}

// The summary is optional, since a tool may have none. The status texts then show an empty detail.
MessageSnapshot toolUse(std::string id, std::optional<std::string> summary, std::string tool = "bash") {
  MessageSnapshot::Fields f;
  f.messageID = std::move(id);
  f.isToolUse = true;
  f.toolName = std::move(tool);
  f.toolInputSummary = std::move(summary);
  return MessageSnapshot(std::move(f));
}

TEST(FirstLine, Table) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string expected;
  };
  // The steps run in order: leading line breaks are skipped, the line is cut to the maximum, and
  // then it is trimmed. Ten spaces and 500 letters are cut to 400 characters and trimmed to 390
  // letters. A first line of spaces is not skipped; it gives an empty result. The Unicode
  // separators and U+0085 end a line too, and a letter with its combining accent counts as one
  // character.
  const std::vector<Case> cases = {
      {"\n\n  hello  \nworld", 400, "hello"},
      {"\r\nabc", 400, "abc"},
      {"\n\n", 400, ""},
      {"", 400, ""},
      {std::string(1000, 'x'), 400, std::string(400, 'x')},
      {std::string(10, ' ') + std::string(500, 'y'), 400, std::string(390, 'y')},  // cut before trim
      {"   \nsecond", 400, ""},                                                    // a blank first line
      {"\u2028\u2029caf\u00e9\u0301 ok\u0085rest", 400, "caf\u00e9\u0301 ok"},
      {"e\u0301e\u0301e\u0301", 2, "e\u0301e\u0301"},                              // characters, not bytes
  };
  for (const auto& c : cases) EXPECT_EQ(firstLine(c.text, c.max), c.expected) << c.text;
}

// The text is limited by lines as well as by characters. Of 500 lines the first 400 stay, numbers
// 0 to 399, and the line break after the last one is dropped.
TEST(DisclosureMono, ShowsOnlyTheHeadOfALongText) {
  std::string text;
  for (int i = 0; i < 500; ++i) text += "line " + std::to_string(i) + "\n";
  DisclosureMono mono(text);
  EXPECT_TRUE(mono.text().startsWith("line 0\n"));
  EXPECT_TRUE(mono.text().endsWith("line 399"));
  EXPECT_FALSE(mono.text().contains("line 400"));
  // The cut falls on the 40,000th character, which is not kept.
  EXPECT_EQ(disclosureTextHead(std::string(50000, 'a')).size(), 39999u);
}

TEST(DisclosureHeaderView, ValuesChevronAndClicks) {
  int toggles = 0;
  DisclosureHeader header(new QLabel("lead"), nullptr);
  QObject::connect(&header, &QAbstractButton::clicked, [&] { ++toggles; });
  header.setHelp("Help text");
  header.resize(200, 24);
  header.show();
  // The value for accessibility has three states: "collapsed", "expanded", and empty when there is
  // nothing to open.
  EXPECT_EQ(header.accessibilityValue(), "collapsed");
  header.setExpanded(true);
  EXPECT_EQ(header.accessibilityValue(), "expanded");
  EXPECT_EQ(header.chevronAngle(), 90);
  QTest::mouseClick(&header, Qt::LeftButton, {}, QPoint(100, 10));
  EXPECT_EQ(toggles, 1);
  header.setCanExpand(false);  // content vanished while open
  EXPECT_EQ(header.accessibilityValue(), "");
  EXPECT_FALSE(header.chevronVisible());
  // The chevron's label keeps its width of 12 while the chevron is hidden, so the text beside it
  // does not move.
  EXPECT_EQ(header.findChild<QLabel*>("disclosure-chevron")->width(), 12);
  // The same click as before now counts for nothing, so toggles stays at 1.
  QTest::mouseClick(&header, Qt::LeftButton, {}, QPoint(100, 10));
  EXPECT_EQ(toggles, 1);
  EXPECT_EQ(header.toolTip(), "Help text");
}

// The order of the members matters. The caches are built on the scheduler, so it comes first, and
// destruction runs the other way: caches, installation, scheduler.
class LinesFixture : public ::testing::Test {
 protected:
  LinesFixture() : caches(vs) {}
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  MarkdownCaches caches;
};

TEST_F(LinesFixture, ThinkingLineOpensIntoFormattedReasoning) {
  std::vector<std::string> invalidated;
  // The second member is told which stored row height no longer holds; the third, which opens a
  // conversation, is left empty here.
  TranscriptLineContext context{&caches, [&](const std::string& id) { invalidated.push_back(id); }, {}};
  const std::string text = "\n\nFirst *idea* here\nSecond line";
  ThinkingLine line(text, "m1", 42, context);
  EXPECT_EQ(line.objectName(), "channel-thinking-m1");
  EXPECT_EQ(line.preview(), "First *idea* here");
  EXPECT_EQ(line.header()->toolTip(), "Show Drevan\u2019s reasoning");
  EXPECT_EQ(line.committedSizeID(), "collapsed:thought:m1");
  // The key joins the message id, the sequence number and the text's length in bytes, so a text
  // that grows while streaming gets an entry of its own.
  EXPECT_EQ(line.markdownCacheKey(), "thinking:m1:42:" + std::to_string(text.size()));
  EXPECT_EQ(line.findChild<FormattedTextView*>(), nullptr);  // nothing parsed while closed
  line.header()->click();
  EXPECT_TRUE(line.isExpanded());
  // An open line shows the whole text below, so the one-line preview goes. Opening also reports
  // the line's size id once, because the height kept for the closed line no longer fits the row.
  EXPECT_EQ(line.preview(), "");
  EXPECT_EQ(invalidated, std::vector<std::string>{"collapsed:thought:m1"});
  ASSERT_NE(line.findChild<FormattedTextView*>(), nullptr);
  EXPECT_EQ(line.header()->toolTip(), "Hide Drevan\u2019s reasoning");
  // The menu is made without a parent, so the test owns it and the unique_ptr deletes it.
  std::unique_ptr<QMenu> menu(line.makeContextMenu(nullptr));
  ASSERT_EQ(menu->actions().size(), 2);
  EXPECT_EQ(menu->actions()[0]->text(), "Copy Reasoning");
  EXPECT_EQ(menu->actions()[1]->text(), "Collapse");
  // The menu was built while the line was open, which is why its second action reads Collapse.
  // Triggering it closes the line just as the header would.
  menu->actions()[1]->trigger();
  EXPECT_FALSE(line.isExpanded());
  // Other sequence ids and lengths are other cache entries.
  ThinkingLine other(text + "!", "m1", 43, context);
  EXPECT_NE(other.markdownCacheKey(), line.markdownCacheKey());
}

TEST_F(LinesFixture, QueuedNoticeTitles) {
  struct Case {
    std::optional<std::string> title;
    QString expected;
  };
  // A missing title falls back to the first non-empty line of the text. An empty title is a title
  // all the same and stays empty.
  const std::vector<Case> cases = {{"Short title", "Short title"}, {std::nullopt, "first line"}, {"", ""}};
  for (const auto& c : cases) {
    int cancels = 0;
    QueuedNoticeLine line("\nfirst line\nmore", c.title, [&] { ++cancels; });
    EXPECT_EQ(line.titleText(), c.expected);
    EXPECT_EQ(line.header()->toolTip(), "Queued for Drevan \u2014 click for the full notice");
    std::unique_ptr<QMenu> menu(line.makeContextMenu(nullptr));
    EXPECT_EQ(menu->actions()[0]->text(), "Copy");
    // The second action runs the cancel callback. The count is local to the loop, so one trigger
    // must give exactly one call.
    menu->actions()[1]->trigger();
    EXPECT_EQ(cancels, 1);
    line.header()->click();
    auto* mono = line.findChild<DisclosureMono*>();
    ASSERT_NE(mono, nullptr);
    // The opened notice shows the text as it was given, leading line break included, although the
    // title skips it.
    EXPECT_EQ(mono->text(), "\nfirst line\nmore");
  }
}

TEST_F(LinesFixture, ConversationMessageLines) {
  using R = ConversationMessageSource::Relationship;
  // A source without a name is shown by its relationship and id; a source with one is shown by the
  // name alone.
  EXPECT_EQ(ConversationMessageLine::title({"c-123", "", R::parent}), "Message from parent c-123");
  EXPECT_EQ(ConversationMessageLine::title({"c-9", "helper", R::subagent}), "Message from helper");

  std::vector<std::string> opened;
  // The size callback is left empty, so opening the line must also work with nobody to tell.
  TranscriptLineContext withOpen{&caches, {}, [&](const std::string& id) { opened.push_back(id); }};
  ConversationMessageLine delivered("m7", "Hello **there**\nmore", {"c-9", "helper", R::subagent}, false, withOpen);
  EXPECT_EQ(delivered.header()->toolTip(), "Show the message");
  EXPECT_EQ(delivered.graphicsEffect(), nullptr);
  EXPECT_EQ(delivered.committedSizeID(), "collapsed:convmsg:m7");
  // The text is 20 bytes long: "Hello " is 6, "**there**" is 9, the line break is 1 and "more" is
  // 4.
  EXPECT_EQ(delivered.markdownCacheKey(), "convmsg:m7:20");
  delivered.header()->click();
  // The button is looked up after the click, once the line is open. It reports the source's
  // conversation id, "c-9", while its label uses the name.
  auto* open = delivered.findChild<QPushButton*>("conversation-message-open");
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->text(), "Open helper");
  open->click();
  EXPECT_EQ(opened, std::vector<std::string>{"c-9"});
  std::unique_ptr<QMenu> menu(delivered.makeContextMenu(nullptr));
  ASSERT_EQ(menu->actions().size(), 2);
  EXPECT_EQ(menu->actions()[1]->text(), "Open helper");

  // This context has no callback for opening a conversation, so neither the opened line nor its
  // menu offers it. The menu keeps its copy action alone.
  ConversationMessageLine queued("queued-5", "   \nbody", {"c-1", "", R::parent}, true, {&caches, {}, {}});
  EXPECT_EQ(queued.header()->toolTip(), "Queued \u2014 delivered when Drevan is done");
  auto* dim = qobject_cast<QGraphicsOpacityEffect*>(queued.graphicsEffect());
  ASSERT_NE(dim, nullptr);
  // A queued message is dimmed to three quarters, while the delivered one above has no effect at
  // all.
  EXPECT_DOUBLE_EQ(dim->opacity(), 0.75);
  EXPECT_EQ(queued.findChild<QWidget*>("conversation-message-preview"), nullptr);  // blank first line
  queued.header()->click();
  EXPECT_EQ(queued.findChild<QPushButton*>("conversation-message-open"), nullptr);
  std::unique_ptr<QMenu> plain(queued.makeContextMenu(nullptr));
  ASSERT_EQ(plain->actions().size(), 1);
  EXPECT_EQ(plain->actions()[0]->text(), "Copy Message");
}

// A closed line takes its height from the shared cache (measured and stored on the first ask); an open one is
// measured afresh and stores nothing.
template <typename Line>
void expectClosedHeightReused(Line& line, CommittedRowHeightCache& sizes) {
  line.resize(400, 40);
  line.show();
  QApplication::processEvents();
  // The key must match the one the line builds for itself: its size id, the width of 400 and the
  // current text scale. Otherwise the lookups below would miss the entry.
  const auto key = CommittedRowHeightCache::key(line.committedSizeID(), 400, 0, appTextScale(&line));
  ASSERT_TRUE(line.hasHeightForWidth());
  const int closed = line.heightForWidth(400);
  EXPECT_GT(closed, 0);
  // The entry exists because heightForWidth() was asked just before; the test itself has stored
  // nothing yet.
  ASSERT_TRUE(sizes.size(key).has_value());
  EXPECT_EQ(sizes.size(key)->height, closed);
  // A made-up height is put in place of the measured one. Getting 77 back shows that the line
  // reads the cache and does not measure again.
  sizes.store({400, 77}, key);
  EXPECT_EQ(line.heightForWidth(400), 77) << "a committed size is taken without measuring";
  line.setExpanded(true);
  QApplication::processEvents();
  const int open = line.heightForWidth(400);
  // The open height is compared with the measured closed height and not with 77, since an open
  // line leaves the cache alone.
  EXPECT_GT(open, closed);
  EXPECT_EQ(sizes.size(key)->height, 77) << "nothing is stored while open";
  line.setExpanded(false);
  QApplication::processEvents();
  // Closing the line brings the stored height back, so opening it did not remove the entry.
  EXPECT_EQ(line.heightForWidth(400), 77);
}

TEST_F(LinesFixture, ClosedLinesReuseTheirCommittedHeight) {
  // One cache serves both kinds of line. Their size ids start differently, "collapsed:thought:"
  // and "collapsed:convmsg:", so their entries cannot be mixed up.
  CommittedRowHeightCache sizes;
  TranscriptLineContext context{&caches, {}, {}};
  // The line gets a plain pointer, so the cache is declared before the lines and outlives them.
  context.rowSizes = &sizes;
  const std::string text = "First step of the plan\nthen the second\nand a third line to show";
  {
    // The checks sit in a shared helper, so the trace tells which kind of line failed.
    SCOPED_TRACE("thinking");
    ThinkingLine line(text, "m1", 3, context);
    EXPECT_EQ(line.committedSizeID(), "collapsed:thought:m1");
    expectClosedHeightReused(line, sizes);
  }
  {
    SCOPED_TRACE("conversation message");
    ConversationMessageLine line("m2", text, {"c-9", "helper", ConversationMessageSource::Relationship::subagent},
                                 false, context);
    expectClosedHeightReused(line, sizes);
  }
  // Without the cache a line is measured every time and says nothing of its own.
  ThinkingLine plain(text, "m3", 1, {&caches, {}, {}});
  // With no cache the line answers just as its layout does, and no entry appears under its id.
  EXPECT_EQ(plain.hasHeightForWidth(), plain.layout()->hasHeightForWidth());
  EXPECT_EQ(sizes.size(CommittedRowHeightCache::key(plain.committedSizeID(), 400, 0, 1.0)), std::nullopt);
}

TEST(AgentStatusTexts, Table) {
  // The classifier chooses the wording of the title alone. The detail comes from the message's own
  // summary, so the patch tool reads "Editing a.c, b.c" in the title and "{}" in the detail.
  auto classify = [](const MessageSnapshot& m) {
    if (m.toolName() == "bash") return RunningToolSummary{RunningToolSummary::Kind::command, "make test", ""};
    if (m.toolName() == "patch") return RunningToolSummary{RunningToolSummary::Kind::edit, "a.c, b.c", ""};
    return RunningToolSummary{RunningToolSummary::Kind::other, "", "Browsing"};
  };
  struct Case {
    StatusPillState state;
    std::string title, detail, help;
  };
  // Thinking without a step, catching up and stopping have no detail, while the help text differs
  // only for a running tool. A tool that is neither a command nor an edit puts its label in
  // brackets, as in "Working (Browsing)…".
  const std::vector<Case> cases = {
      {StatusPillState::thinking(std::nullopt), "Thinking\u2026", "", "Show the last step"},
      {StatusPillState::thinking(toolUse("t", "ls -la")), "Thinking\u2026", "ls -la", "Show the last step"},
      {StatusPillState::runningTool(toolUse("r", "make test")), "Running make test", "make test",
       "Show the running command"},
      {StatusPillState::runningTool(toolUse("e", "{}", "patch")), "Editing a.c, b.c", "{}", "Show the running command"},
      {StatusPillState::runningTool(toolUse("o", std::nullopt, "browser")), "Working (Browsing)\u2026", "",
       "Show the running command"},
      {StatusPillState::catchingUp(std::nullopt, 2, std::nullopt, 0, 0), "Catching up\u2026", "", "Show the last step"},
      {StatusPillState::cancelling(), "Stopping\u2026", "", "Show the last step"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AgentStatusText::title(c.state, classify), c.title);
    EXPECT_EQ(AgentStatusText::detail(c.state), c.detail) << c.title;
    EXPECT_EQ(AgentStatusText::help(c.state), c.help) << c.title;
  }
}

// Whether a panel shows depends on two things: the flag the user sets with a click, and a state
// that has a step to show. Changing the state leaves the flag alone.
TEST(AgentStatusLineView, PanelFollowsTheStateAndKeepsItsOpenFlag) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* line = new AgentStatusLine({}, [] { return true; }, &window);
  layout->addWidget(line);
  layout->addStretch(1);
  window.resize(420, 160);
  window.show();
  line->setState(StatusPillState::thinking(std::nullopt));
  EXPECT_EQ(line->objectName(), "channel-status-line");
  // Thinking with no last step has nothing to open, so the header is disabled and has no chevron.
  EXPECT_FALSE(line->header()->isEnabled());
  EXPECT_FALSE(line->header()->chevronVisible());

  line->setState(StatusPillState::runningTool(toolUse("r", "cargo build --release")));
  EXPECT_TRUE(line->header()->isEnabled());
  EXPECT_EQ(line->title()->text(), "Working (bash)\u2026");  // no classification handed in
  QTest::mouseClick(line->header(), Qt::LeftButton);
  ASSERT_NE(line->panel(), nullptr);
  EXPECT_EQ(line->panel()->findChild<QLabel*>("status-panel-label")->text(), "Running now");
  // Lets the layout make room for the new panel before the picture is taken.
  QApplication::processEvents();
  saveStatusLinePicture(&window, "agent-status-line-open");

  line->setState(StatusPillState::cancelling());
  // Stopping has no step to show, so the panel goes. The next state has one again, and the panel
  // returns without a second click.
  EXPECT_EQ(line->panel(), nullptr);
  EXPECT_FALSE(line->header()->isEnabled());
  line->setState(StatusPillState::thinking(toolUse("t", "git status")));
  ASSERT_NE(line->panel(), nullptr);  // still open from before
  EXPECT_EQ(line->panel()->findChild<QLabel*>("status-panel-label")->text(), "Last step");
}

TEST(ShimmerTextView, MeasuringSweepingAndReducedMotion) {
  bool reduce = false;
  QWidget window;
  auto* shimmer = new ShimmerText([&] { return reduce; }, &window);
  shimmer->setText("Thinking\u2026");
  // Asked before the counter is read, so the first measurement is already in the count. Setting
  // the same text again must then leave the count as it is.
  const QSize natural = shimmer->naturalSize();
  const int measures = shimmer->measureCount();
  shimmer->setText("Thinking\u2026");
  EXPECT_EQ(shimmer->naturalSize(), natural);
  EXPECT_EQ(shimmer->measureCount(), measures);
  EXPECT_EQ(shimmer->fittingSize(std::nullopt), natural);
  EXPECT_EQ(shimmer->fittingSize(natural.width() + 50.0), natural);
  // Too little width narrows the text and keeps its height, so it is not wrapped. Width beyond the
  // natural size is not taken up.
  EXPECT_EQ(shimmer->fittingSize(10.0), QSize(10, natural.height()));
  EXPECT_TRUE(shimmer->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_EQ(shimmer->accessibleName(), "Thinking\u2026");

  // The sweep needs both a shown widget and some width. It stays off at zero width, first hidden
  // and then shown, and begins when the width arrives.
  shimmer->resize(0, natural.height());
  EXPECT_FALSE(shimmer->isSweeping());  // not shown, no width
  window.show();
  EXPECT_FALSE(shimmer->isSweeping());
  shimmer->resize(natural);
  EXPECT_TRUE(shimmer->isSweeping());
  EXPECT_GE(*shimmer->bandPosition(), -1.25);

  QApplication::setPalette(darkPalette());
  QApplication::processEvents();
  // The size is asked for again before the count is compared, so that a measurement made on demand
  // is included.
  shimmer->naturalSize();
  EXPECT_GT(shimmer->measureCount(), measures);  // a change of appearance measures again
  // The palette belongs to the whole application, so it is set back for what runs next.
  QApplication::setPalette(lightPalette());

  reduce = true;
  // The flag is a plain variable and tells nobody that it changed. Hiding and showing the widget
  // makes it ask the callback again.
  shimmer->hide();
  shimmer->show();
  EXPECT_FALSE(shimmer->isSweeping());
  EXPECT_FALSE(shimmer->bandPosition());
}

// Counts the paint events of watched widgets and keeps the regions they paint.
class PaintCounter : public QObject {
 public:
  void watch(QWidget* w) { w->installEventFilter(this); }
  int paints(QObject* w) const { return static_cast<int>(regions.count(w)); }
  // One entry for each paint event, so the number of entries under a widget is its paint count,
  // and the regions can be checked one by one.
  std::multimap<QObject*, QRegion> regions;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) regions.emplace(watched, static_cast<QPaintEvent*>(event)->region());
    // Returning false passes the event on. With true the watched widget would not paint at all.
    return false;
  }
};

TEST(AgentStatusLineView, ItsAnimationsRepaintOnlyThemselvesAndRestWhileTheWindowIsMinimised) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* line = new AgentStatusLine({}, {}, &window);
  auto* neighbour = new QLabel("A message above the status line", &window);
  layout->addWidget(neighbour);
  layout->addWidget(line);
  line->setState(StatusPillState::thinking(std::nullopt));
  window.resize(400, 120);
  auto* spinner = line->findChild<BusySpinner*>();
  ASSERT_NE(spinner, nullptr);
  PaintCounter counter;
  // The casts give the list's elements one common type, without which the loop could not deduce
  // it.
  for (QWidget* w : {static_cast<QWidget*>(&window), static_cast<QWidget*>(neighbour), static_cast<QWidget*>(spinner),
                     static_cast<QWidget*>(line->title())}) {
    counter.watch(w);
  }
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // The window's first paint covers the neighbour too; what is painted after it is the animations' own.
  ASSERT_TRUE(testsupport::pumpUntil([&] { return counter.paints(neighbour) > 0; }, 30000));
  // The counter is cleared only after exposure, the first paint, settled layouts and pending work.
  // A late paint from opening the window would otherwise be blamed on the animations.
  ASSERT_TRUE(testsupport::layoutsSettled(window));
  testsupport::pumpPending();
  counter.regions.clear();
  // The band crosses the whole text while the spinner steps on.
  qreal least = 2;
  qreal most = -2;
  // The band must be seen both before the text's start, below 0, and past its end, above 1, so the
  // neighbour is watched through a whole crossing.
  ASSERT_TRUE(testsupport::pumpUntil([&] {
    if (const auto at = line->title()->bandPosition()) {
      least = std::min(least, *at);
      most = std::max(most, *at);
    }
    return least < 0 && most > 1 && counter.paints(spinner) > 0 && counter.paints(line->title()) > 0;
  }, 30000));
  EXPECT_GT(counter.paints(spinner), 0);
  EXPECT_GT(counter.paints(line->title()), 0);
  EXPECT_EQ(counter.paints(neighbour), 0);
  // What the window repaints under them lies within the two animated views.
  const QRegion animated = QRegion(QRect(spinner->mapTo(&window, QPoint()), spinner->size())) +
                           QRegion(QRect(line->title()->mapTo(&window, QPoint()), line->title()->size()));
  // Taking the animated area away from a painted region leaves nothing if the paint stayed inside
  // it. Any rest means that the window repainted more than the two views.
  auto [from, to] = counter.regions.equal_range(&window);
  for (auto it = from; it != to; ++it) EXPECT_TRUE((it->second - animated).isEmpty());

  window.setWindowState(Qt::WindowMinimized);
  // Both clocks let go of the shared timer once the window is minimised; no paint comes while it stays so.
  ASSERT_TRUE(testsupport::pumpUntil([&] {
    return !spinner->frameClock()->isTicking() && !line->title()->frameClock()->isTicking();
  }, 30000));
  testsupport::pumpPending();  // a repaint asked for by the last frame
  counter.regions.clear();
  // The frame counts are taken after both clocks have stopped and are compared after a timer tick,
  // so a clock that still counted without painting would show as well.
  const int spinnerFrames = spinner->frameClock()->frameCount();
  const int titleFrames = line->title()->frameClock()->frameCount();
  // The zero counts below mean something because a tick has passed in between. The extra
  // parentheses keep the comma between the template arguments from splitting the macro's argument.
  ASSERT_TRUE((testsupport::frameTimerTicked<platform::FrameClock, QWidget>()));
  EXPECT_EQ(counter.paints(spinner), 0);
  EXPECT_EQ(counter.paints(line->title()), 0);
  EXPECT_EQ(counter.paints(&window), 0);
  EXPECT_EQ(spinner->frameClock()->frameCount(), spinnerFrames);
  EXPECT_EQ(line->title()->frameClock()->frameCount(), titleFrames);
  // Restoring the window must start the animation again without any new state being set.
  window.setWindowState(Qt::WindowNoState);
  EXPECT_TRUE(testsupport::pumpUntil([&] { return counter.paints(spinner) > 0; }, 30000));
}

}  // namespace
