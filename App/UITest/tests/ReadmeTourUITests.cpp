// The README's tour of fixture mode, tried as a reader would: every row of its table ("To see", "Start with",
// "Then") is started with the switches the README gives and followed to the screen it names, and the screens whose
// pictures the README shows are pictured again (light and dark) at the size they are kept in docs/.
//
// The README is the table's one source: a row without a journey here, or a journey without its row, fails.

#include <gtest/gtest.h>
#include <QtWidgets/QAbstractScrollArea>

#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollBar>
#include <QtGui/QMouseEvent>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>
#include <algorithm>
#include <cctype>

#include "App/DiffViewer/DiffRowList.h"
#include "App/DiffViewer/TolverDiffViewerView.h"
#include "App/Fixtures/FixtureEnv.h"
#include "App/Fixtures/FixtureRouter.h"
#include "App/Fixtures/UITestFixtureData.h"
#include "App/GitGraph/GitGraphView.h"
#include "App/HomeFeed/HomeFeedAccountMenuButton.h"
#include "App/HomeFeed/HomeFeedSidebarList.h"
#include "App/HomeFeed/HomeFeedSidebarListView.h"
#include "App/HomeFeed/HomeFeedView.h"
#include "App/LiveCall/LiveCallController.h"
#include "App/LiveCall/Views/LiveCallToolbar.h"
#include "App/Recording/ComposerRecorder.h"
#include "App/Rich/Cards/McpAppCard.h"
#include "App/Services/AppServices.h"
#include "App/SignIn/AuthManager.h"
#include "App/TerminalCore/VMTerminalSessions.h"
#include "App/Terminal/TerminalSessionPane.h"
#include "App/Terminal/TerminalView.h"
#include "App/TerminalScreen/VMTerminalView.h"
#include "App/Transcript/FormattedTextView.h"
#include "App/Transcript/MarkdownImageView.h"
#include "App/Transcript/ToolGroupRow.h"
#include "App/Transcript/ToolUseView.h"
#include "App/Rich/Views/ImageViewerOverlay.h"
#include "App/Transcript/VirtualMessageList.h"
#include "App/Transcript/VirtualTranscriptList.h"
#include "App/Conversation/ChannelViewModel.h"
#include "App/Conversation/Views/Screen/ChannelView.h"
#include "App/UITest/UITestDriver.h"
#include "App/VM/Detail/VMDetailView.h"
#include "App/Voice/AudioIO.h"
#include "App/VoiceMode/VoiceModeModel.h"
#include "App/VoiceMode/VoiceConsentView.h"
#include "App/VoiceMode/VoiceModeView.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"
#include "VoiceModeUITestSupport.h"
#include "TerminalGridText.h"
#include "Platform/Scheduler.h"
#include "Platform/UserDefaults.h"
#include "TestSupport/FakeRealtimeService.h"
#include "App/HomeFeed/HomeFeedLoadState.h"

namespace {

using orvek::uitest::UITestDriver;

struct TourRow {
  std::string see;
  std::vector<std::string> switches;
  std::string then;  // where the reader goes
};

std::filesystem::path sourceRoot() {
  const char* root = std::getenv("ORVEK_SOURCE_DIR");
  return root ? std::filesystem::path(root) : std::filesystem::path();
}

// The rows of the README's fixture table, between its two marker comments.
std::vector<TourRow> readmeRows() {
  std::ifstream in(sourceRoot() / "README.md");
  std::vector<TourRow> rows;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (line.find("<!-- fixture-tour -->") != std::string::npos) inside = true;
    if (line.find("<!-- /fixture-tour -->") != std::string::npos) inside = false;
    if (!inside || line.rfind("| ", 0) != 0 || line.rfind("| To see", 0) == 0) continue;
    const QStringList cells = QString::fromStdString(line).split(QLatin1Char('|'));
    if (cells.size() < 4) continue;
    TourRow row;
    row.see = cells[1].trimmed().toStdString();
    row.then = cells[3].trimmed().toStdString();
    // Every switch stands in backticks: `-UITestRichTranscript 1`.
    const QRegularExpression quoted(QStringLiteral("`(-[^`]+)`"));
    for (auto it = quoted.globalMatch(cells[2]); it.hasNext();) {
      for (const QString& word : it.next().captured(1).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        row.switches.push_back(word.toStdString());
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// ---- Going where a row says, through the window ----
//
// Every step below is what the reader does: a click on a control or a row (delivered to the widget under the
// pointer, as the window does), a key, a menu item. Nothing of the app is set in code, except what a reader cannot
// reach in fixture mode: the realtime server's address is the test's own, and voice mode hears silence.

template <typename View>
View* shown(UITestDriver& app, platform::Duration limit = platform::seconds(60)) {
  View* found = nullptr;
  app.waitUntil([&] {
    for (auto* view : app.window().findChildren<View*>()) {
      if (view->isVisible()) found = view;
    }
    return found != nullptr;
  }, limit);
  return found;
}

// A left click at `at` in `top`'s coordinates, delivered to the widget that lies there (a row's card over the list).
void clickAt(QWidget* top, QPoint at) {
  QWidget* target = top->childAt(at);
  if (target == nullptr) target = top;
  QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(top, at));
}

orvek::HomeFeedSidebarListView* sidebarList(UITestDriver& app) {
  return app.find<orvek::HomeFeedSidebarListView>(QStringLiteral("home-sidebar-list"));
}

// Clicks the sidebar row named `rowName` once the list shows it (scrolled into view first, as the reader scrolls).
bool clickSidebarRow(UITestDriver& app, const QString& rowName) {
  auto* list = sidebarList(app);
  if (list == nullptr || !app.waitUntil([&] { return list->rowNamed(rowName) >= 0; }, platform::seconds(60))) return false;
  const auto index = list->listModel().index(list->rowNamed(rowName));
  list->scrollTo(index);
  app.settle();
  clickAt(list->viewport(), list->visualRect(index).center());
  return true;
}

// The conversation's screen, opened from its row in the sidebar's conversation list.
orvek::ChannelView* openConversation(UITestDriver& app, const std::string& conversation) {
  if (homefeedui::loadedFeed(app) == nullptr || !app.click(QStringLiteral("home-mode-conversations"))) return nullptr;
  auto* list = sidebarList(app);
  if (list == nullptr || !app.waitUntil([&] { return homefeedui::feedRow(list, conversation) >= 0; })) return nullptr;
  const auto index = list->listModel().index(homefeedui::feedRow(list, conversation));
  list->scrollTo(index);
  app.settle();
  clickAt(list->viewport(), list->visualRect(index).center());
  orvek::ChannelView* channel = nullptr;
  app.waitUntil([&] { return (channel = homefeedui::visibleChannel(app, conversation)) != nullptr; }, platform::seconds(60));
  return channel;
}

// The transcript of a conversation opened from the sidebar, once its first rows are in.
orvek::VirtualMessageList* openTranscript(UITestDriver& app, const std::string& conversation, std::size_t rows,
                                          platform::Duration limit = platform::seconds(60)) {
  if (openConversation(app, conversation) == nullptr) return nullptr;
  orvek::VirtualMessageList* messages = homefeedui::shownMessages(app, conversation, rows, limit);
  return messages;
}

// The fixture VM's screen, opened from its row in the sidebar's VM list.
orvek::VMDetailView* openFixtureVM(UITestDriver& app) {
  const std::string alpha = orvek::uitest::fixtureEnv().alphaVMName();
  if (homefeedui::loadedFeed(app) == nullptr || !app.click(QStringLiteral("home-mode-vms"))) return nullptr;
  if (!clickSidebarRow(app, QString::fromStdString("home-row-vm-" + alpha))) return nullptr;
  orvek::VMDetailView* screen = nullptr;
  app.waitUntil([&] {
    for (auto* view : app.window().findChildren<orvek::VMDetailView*>()) {
      if (view->isVisible() && view->model().vmName() == alpha) screen = view;
    }
    return screen != nullptr;
  }, platform::seconds(60));
  return screen;
}

// Clicks the control once it shows and takes clicks.
bool clickWhenReady(UITestDriver& app, const QString& objectName) {
  QWidget* control = nullptr;
  if (!app.waitUntil([&] {
        control = nullptr;
        for (auto* w : app.window().findChildren<QWidget*>(objectName)) {
          if (w->isVisible() && w->isEnabled()) control = w;
        }
        return control != nullptr;
      }, platform::seconds(60))) {
    return false;
  }
  return app.click(objectName);
}

// Chooses the menu bar's item once it can act (the screen in front has published what it acts on).
bool chooseMenuItem(UITestDriver& app, const char* id) {
  QAction* item = app.window().menuBar()->findChild<QAction*>(QString::fromLatin1(id));
  if (item == nullptr || !app.waitUntil([&] { return item->isEnabled(); }, platform::seconds(60))) return false;
  item->trigger();
  return true;
}

// Chooses the item of a button's menu (the menu opened under its button), or clicks the button itself where the bar
// is wide enough to show it.
bool pickInBar(UITestDriver& app, const QString& button, const QString& menuButton, const QString& item) {
  QToolButton* folded = nullptr;
  if (!app.waitUntil([&] {
        auto* shown = app.find(button);
        if (shown && shown->isVisible() && shown->isEnabled()) return true;
        folded = app.find<QToolButton>(menuButton);
        return folded && folded->isVisible() && folded->menu();
      }, platform::seconds(60))) {
    return false;
  }
  if (!folded) return app.click(button);
  return homefeedui::chooseFromMenuUnder(app, folded, folded->menu(), item);
}


// The window pictured light and dark: the full picture in the build's pictures, and the copy kept in docs/ (960 px
// wide) beside it, which scripts/dev/readme-pictures.sh copies into the source tree.
void pictureForTheReadme(UITestDriver& app, const std::string& name) {
  auto& defaults = orvek::uitest::appServices().defaults();
  std::filesystem::create_directories(orvek::uitest::picturesFolder() / "docs");
  for (const char* scheme : {"light", "dark"}) {
    defaults.set("app.colorScheme", std::string(scheme));
    app.settle();
    const auto saved = app.savePicture("readme-" + name + "-" + scheme);
    const QImage full(QString::fromStdString(saved.string()));
    ASSERT_FALSE(full.isNull()) << saved;
    const auto docs = orvek::uitest::picturesFolder() / "docs" / (name + "-" + scheme + ".png");
    ASSERT_TRUE(full.scaledToWidth(960, Qt::SmoothTransformation).save(QString::fromStdString(docs.string())));
    EXPECT_LT(std::filesystem::file_size(docs), 200u * 1024) << docs;
    // The README shows the picture from docs/.
    EXPECT_TRUE(std::filesystem::exists(sourceRoot() / "docs" / docs.filename()))
        << "docs/" << docs.filename().string() << " is missing: run scripts/dev/readme-pictures.sh";
  }
  defaults.removeObject("app.colorScheme");
  app.settle();
}

// What each row of the table leads to: the screen it names, checked to show.
using Journey = std::function<void(UITestDriver&)>;

std::map<std::string, Journey> journeys() {
  std::map<std::string, Journey> all;
  all["The home feed: VMs and their conversations"] = [](UITestDriver& app) {
    auto* feed = homefeedui::loadedFeed(app);
    ASSERT_NE(feed, nullptr);
    EXPECT_GE(feed->model().loading().allVMs.peek().size(), 2u);
    pictureForTheReadme(app, "home-feed");
    // The chat bubble switches the sidebar to conversations; a click on a row opens it.
    EXPECT_NE(openConversation(app, "conv-alpha-1"), nullptr);
  };
  all["A conversation with tool calls, images, code and a diff"] = [](UITestDriver& app) {
    auto* messages = openTranscript(app, "conv-alpha-1", 10);
    ASSERT_NE(messages, nullptr);
    pictureForTheReadme(app, "conversation");
    auto* channel = homefeedui::visibleChannel(app, "conv-alpha-1");
    ASSERT_NE(channel, nullptr);
    // An image opens the viewer.
    orvek::MarkdownImageView* image = nullptr;
    ASSERT_TRUE(app.waitUntil([&] {
      for (auto* view : channel->findChildren<orvek::MarkdownImageView*>()) {
        if (view->isVisible() && view->state() == orvek::MarkdownImageView::State::loaded) image = view;
      }
      return image != nullptr;
    }, platform::seconds(30))) << "no image on screen";
    auto* box = image->findChild<QWidget*>(QStringLiteral("markdown-image-box"));
    ASSERT_NE(box, nullptr);
    QTest::mouseClick(box, Qt::LeftButton, {}, box->rect().center());
    orvek::ImageViewerOverlay* viewer = nullptr;
    ASSERT_TRUE(app.waitUntil([&] {
      viewer = app.window().findChild<orvek::ImageViewerOverlay*>();
      return viewer && viewer->isVisible();
    })) << "the image opened no viewer";
    QTest::keyClick(viewer, Qt::Key_Escape);
    ASSERT_TRUE(app.waitUntil([&] { return !viewer->isVisible(); })) << "Escape left the viewer open";
    // Up the transcript (the wheel) to a run of tool calls, whose header unfolds the calls' details.
    orvek::ToolGroupRow* tool = nullptr;
    for (int page = 0; page < 60 && tool == nullptr; ++page) {
      for (auto* row : channel->findChildren<orvek::ToolGroupRow*>()) {
        if (row->isVisible() && !row->visibleRegion().isEmpty()) tool = row;
      }
      if (tool == nullptr) {
        QWidget* viewport = messages->list()->viewport();
        const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
        QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 360), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &wheel);
        app.settle();
      }
    }
    ASSERT_NE(tool, nullptr) << "no tool call in the transcript (at " << messages->list()->scrollY() << ", "
                             << channel->findChildren<orvek::ToolGroupRow*>().size() << " runs, "
                             << channel->findChildren<orvek::ToolUseView*>().size() << " cards)";
    const bool folded = !tool->isExpanded();
    QTest::mouseClick(tool->headerButton(), Qt::LeftButton);
    EXPECT_TRUE(app.waitUntil([&] { return tool->isExpanded() == folded; })) << "the tool call's header did nothing";
  };
  all["A reply as it streams in"] = [](UITestDriver& app) {
    // A newcomer takes their time: the sidebar shows the conversations (its cards load them) and the reader looks
    // around for a while before opening one; nothing streams meanwhile.
    ASSERT_NE(homefeedui::loadedFeed(app), nullptr);
    ASSERT_TRUE(app.click(QStringLiteral("home-mode-conversations")));
    auto& clock = orvek::uitest::appServices().platform.scheduler();
    const auto looking = clock.now();
    bool startedEarly = false;
    ASSERT_TRUE(app.waitUntil([&] {
      startedEarly = startedEarly || orvek::UITestFixtureData::streamingReplyStarted(orvek::uitest::fixtureEnv());
      return clock.now() - looking >= platform::seconds(20);
    }, platform::seconds(120), platform::seconds(0.25)));
    EXPECT_FALSE(startedEarly) << "the reply started before the conversation was opened";
    auto* messages = openTranscript(app, "conv-alpha-1", 5);
    ASSERT_NE(messages, nullptr);
    // The agent thinks, then the answer arrives piece by piece from its first words.
    auto* channel = homefeedui::visibleChannel(app, "conv-alpha-1");
    ASSERT_NE(channel, nullptr);
    std::set<std::string> drawn;
    bool fromTheStart = true;
    EXPECT_TRUE(app.waitUntil([&] {
      const std::string& text = channel->model()->stream().streamingText().peek();
      if (!text.empty()) {
        fromTheStart = fromTheStart && text.starts_with("## Debouncing");
        drawn.insert(text);
      }
      return drawn.size() >= 3;
    }, platform::seconds(60), platform::seconds(0.05))) << "the answer never arrived piece by piece";
    EXPECT_TRUE(fromTheStart) << "the answer did not read from its first words";
    // The streamed reply's finished message joins the transcript.
    EXPECT_TRUE(app.waitUntil([&] {
      for (const auto& item : messages->list()->items()) {
        if (item.id.find("streamed-reply") != std::string::npos) return true;
      }
      return false;
    }, platform::seconds(120))) << "the streamed reply never joined the transcript";
  };
  all["Replies in Markdown: lists, tables, code, quotes"] = [](UITestDriver& app) {
    auto* messages = openTranscript(app, "conv-alpha-1", 10);
    ASSERT_NE(messages, nullptr);
    EXPECT_TRUE(app.waitUntil([&] { return !messages->findChildren<orvek::FormattedTextView*>().isEmpty(); }));
  };
  all["A conversation of 10,000 messages"] = [](UITestDriver& app) {
    auto* messages = openTranscript(app, "conv-alpha-1", 9000, platform::seconds(600));
    ASSERT_NE(messages, nullptr);
    ASSERT_TRUE(app.waitUntil([&] { return messages->list()->isTailing(); }));
    // Ctrl+Up and Ctrl+Down: Chat › Scroll to Top and Scroll to Bottom.
    ASSERT_TRUE(chooseMenuItem(app, "menu-scroll-top"));
    EXPECT_TRUE(app.waitUntil([&] { return !messages->list()->isTailing() && messages->list()->scrollY() == 0; }))
        << "Scroll to Top left the transcript at " << messages->list()->scrollY();
    ASSERT_TRUE(chooseMenuItem(app, "menu-scroll-bottom"));
    EXPECT_TRUE(app.waitUntil([&] { return messages->list()->isTailing(); })) << "Scroll to Bottom did not reach the end";
  };
  all["A VM's terminal with several sessions"] = [](UITestDriver& app) {
    ASSERT_NE(openFixtureVM(app), nullptr);
    ASSERT_TRUE(pickInBar(app, QStringLiteral("vm-detail-mode-terminal"), QStringLiteral("vm-detail-mode-menu"),
                          QStringLiteral("vm-detail-mode-terminal-item")));
    auto* terminal = shown<orvek::VMTerminalView>(app);
    ASSERT_NE(terminal, nullptr);
    EXPECT_TRUE(app.waitUntil([&] { return terminal->sessions().tabs.peek().size() == 3; }, platform::seconds(30)))
        << terminal->sessions().tabs.peek().size() << " sessions";
    // The first session's shell shows its prompt.
    EXPECT_TRUE(app.waitUntil([&] {
      const auto tab = terminal->sessions().activeTab();
      auto* pane = tab ? terminal->pane(tab->id) : nullptr;
      auto* view = pane ? pane->terminalView() : nullptr;
      return view && terminalui::gridText(*view).find(":~$") != std::string::npos;
    }, platform::seconds(30)));
    pictureForTheReadme(app, "vm-terminal");
  };
  all["A commit in the diff viewer, to comment on"] = [](UITestDriver& app) {
    ASSERT_NE(openConversation(app, "conv-alpha-1"), nullptr);
    ASSERT_TRUE(pickInBar(app, QStringLiteral("vm-detail-mode-diff"), QStringLiteral("vm-detail-mode-menu"),
                          QStringLiteral("vm-detail-mode-diff-item")));
    auto* viewer = shown<orvek::TolverDiffViewerView>(app);
    ASSERT_NE(viewer, nullptr);
    auto& model = viewer->model();
    ASSERT_TRUE(app.waitUntil([&] {
      return model.didLoad() && !model.loadingList() && model.loadingFiles().empty() && !model.entries().empty();
    }, platform::seconds(60))) << "the diff viewer shows no commit (folder \"" << model.cwd() << "\")";
    pictureForTheReadme(app, "diff-viewer");
    // Lines selected with the pointer, then the selection's Comment: the comment goes into the chat's draft.
    orvek::DiffRowList* rows = nullptr;
    ASSERT_TRUE(app.waitUntil([&] {
      rows = nullptr;
      for (auto* list : viewer->findChildren<orvek::DiffRowList*>()) {
        if (list->isVisible() && list->content().rows && list->content().rows->size() >= 3) rows = list;
      }
      return rows != nullptr;
    })) << "no lines to select";
    app.settle();
    const int scroll = rows->verticalScrollBar()->value();
    const QPoint press(rows->viewport()->width() / 8, rows->rowTop(0) - scroll + rows->lineHeight() / 2);
    const QPoint release(rows->viewport()->width() / 2, rows->rowTop(2) - scroll + rows->lineHeight() / 2);
    QTest::mousePress(rows->viewport(), Qt::LeftButton, {}, press);
    QMouseEvent move(QEvent::MouseMove, QPointF(release), rows->viewport()->mapToGlobal(QPointF(release)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(rows->viewport(), &move);
    QTest::mouseRelease(rows->viewport(), Qt::LeftButton, {}, release);
    ASSERT_TRUE(app.waitUntil([&] { return rows->selectionActions() && rows->selectionActions()->isVisible(); }))
        << "the selection shows no Comment button";
    auto* comment = rows->selectionActions()->findChild<QToolButton*>(QStringLiteral("tolver-diff-comment-selection"));
    ASSERT_NE(comment, nullptr);
    comment->click();
    ASSERT_TRUE(app.waitUntil([&] { return rows->commentEditor() && rows->commentEditor()->isVisible(); }))
        << "Comment opened no editor";
    QTest::keyClicks(rows->commentEditor(), QStringLiteral("Say why the list is grouped by folder."));
    QTest::keyClick(rows->commentEditor(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(app.waitUntil([&] {
      return model.draftText().find("Say why the list is grouped by folder.") != std::string::npos;
    })) << "the comment did not reach the chat's draft: \"" << model.draftText() << "\"";
    // The draft quotes the first selected line whole, as the diff shows it, not from where the drag began.
    const std::string draft = model.draftText();
    const auto colon = draft.find(": ");
    ASSERT_NE(colon, std::string::npos) << draft;
    std::string quoted = draft.substr(colon + 2, draft.find('\n') - colon - 2);
    if (quoted.ends_with("...")) quoted.resize(quoted.size() - 3);
    bool whole = false;
    for (std::size_t r = 0; r < 3; ++r) {
      const auto& row = (*rows->content().rows)[r];
      std::vector<const orvek::StyledLine*> sides;
      if (const auto* line = row.line()) sides.push_back(line);
      if (const auto* pair = row.pair()) {
        if (pair->left) sides.push_back(&*pair->left);
        if (pair->right) sides.push_back(&*pair->right);
      }
      for (const auto* side : sides) {
        std::string text;
        for (const auto& token : side->tokens) text += token.text;
        const auto start = text.find_first_not_of(" \t");
        if (start != std::string::npos && text.compare(start, quoted.size(), quoted) == 0) whole = true;
      }
    }
    EXPECT_TRUE(whole) << "the quote begins mid-line: \"" << draft << "\"";
  };
  all["The git graph of a folder"] = [](UITestDriver& app) {
    auto* channel = openConversation(app, "conv-alpha-1");
    ASSERT_NE(channel, nullptr);
    const auto& settings = channel->model()->settings();
    std::optional<std::string> folder;
    ASSERT_TRUE(app.waitUntil([&] {
      folder = settings.activeCwd.peek() ? settings.activeCwd.peek() : settings.selectedCwd.peek();
      return folder.has_value();
    })) << "the chat names no folder";
    ASSERT_TRUE(chooseMenuItem(app, "menu-git-graph"));
    auto* graph = shown<orvek::GitGraphView>(app);
    ASSERT_NE(graph, nullptr);
    EXPECT_EQ(graph->model().cwd(), folder);
    EXPECT_TRUE(app.waitUntil([&] { return !graph->list()->commits().empty(); }, platform::seconds(60)))
        << "the graph shows no commit";
  };
  all["A live call with the agent"] = [](UITestDriver& app) {
    ASSERT_NE(openConversation(app, "conv-alpha-1"), nullptr);
    auto* button = shown<orvek::LiveCallToolbarButton>(app);
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(app.waitUntil([&] { return button->isEnabled(); }));
    // The phone starts the call; the strip's end button hangs up.
    orvek::LiveCallController* call = orvek::uitest::appServices().voice.liveCall.get();
    ASSERT_NE(call, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(app.waitUntil([&] { return call->phase.peek() == orvek::LiveCallController::Phase::live; },
                              platform::seconds(60)))
        << call->error.peek().value_or("the call never went live");
    ASSERT_TRUE(clickWhenReady(app, QStringLiteral("live-call-end")));
    EXPECT_TRUE(app.waitUntil([&] { return call->phase.peek() == orvek::LiveCallController::Phase::idle; }))
        << "the end button left the call on";
  };
  all["An MCP app in a reply"] = [](UITestDriver& app) {
    auto* messages = openTranscript(app, "conv-alpha-1", 0);
    ASSERT_NE(messages, nullptr);
    EXPECT_TRUE(app.waitUntil([&] {
      for (auto* card : messages->findChildren<orvek::McpAppCard*>()) {
        if (card->isVisible()) return true;
      }
      return false;
    }, platform::seconds(60))) << "no counter app at the end of the transcript";
  };
  all["A voice recording sent to a chat"] = [](UITestDriver& app) {
    auto* channel = openConversation(app, "conv-alpha-2");
    ASSERT_NE(channel, nullptr);
    auto* recorder = orvek::uitest::appServices().recording.composerRecorder;
    ASSERT_NE(recorder, nullptr);
    // Under the composer: the microphone, and beside it the camcorder that records the screen with the voice.
    QWidget* camcorder = nullptr;
    ASSERT_TRUE(app.waitUntil([&] {
      camcorder = channel->findChild<QWidget*>(QStringLiteral("composer-record-screen"));
      return camcorder && camcorder->isVisible() && camcorder->isEnabled();
    })) << "no camcorder under the composer";
    ASSERT_TRUE(clickWhenReady(app, QStringLiteral("composer-record-voice")));
    ASSERT_TRUE(app.waitUntil([&] { return recorder->phase.peek() == orvek::ComposerRecorder::Phase::recording; }));
    // Not a step of the row: the recording is thrown away so that the test leaves no file behind.
    recorder->discard(recorder->recording.peek()->file);
    EXPECT_TRUE(app.waitUntil([&] { return recorder->phase.peek() == orvek::ComposerRecorder::Phase::idle; }));
  };
  all["Several accounts in one window"] = [](UITestDriver& app) {
    auto* feed = homefeedui::loadedFeed(app);
    ASSERT_NE(feed, nullptr);
    // The avatar menu lists both accounts.
    auto* avatar = app.find<orvek::HomeFeedAccountMenuButton>(QStringLiteral("home-account-menu"));
    ASSERT_TRUE(avatar && avatar->accountMenu());
    QMenu* menu = avatar->accountMenu();
    menu->popup(avatar->mapToGlobal(QPoint(0, avatar->height())));
    ASSERT_TRUE(app.waitUntil([&] { return menu->isVisible(); }));
    int listed = 0;
    for (QAction* action : menu->actions()) {
      if (action->objectName().startsWith(QStringLiteral("account-menu-switch-"))) ++listed;
    }
    menu->close();
    EXPECT_EQ(listed, 2) << "accounts in the avatar menu";
    ASSERT_TRUE(homefeedui::chooseAccountMenuEntry(app, "account-menu-all-accounts"));
    // The feed holds the VMs of both accounts.
    std::set<std::string> accounts;
    EXPECT_TRUE(app.waitUntil([&] {
      accounts.clear();
      for (const auto& [vm, account] : feed->model().loading().vmAccountIDs.get()) accounts.insert(account);
      return accounts.size() == 2 && !feed->model().loading().isLoading.get();
    }, platform::seconds(120))) << accounts.size() << " account(s) in view";
  };
  all["2,000 VMs"] = [](UITestDriver& app) {
    auto* feed = homefeedui::loadedFeed(app);
    ASSERT_NE(feed, nullptr);
    EXPECT_TRUE(
        app.waitUntil([&] { return feed->model().loading().allVMs.peek().size() >= 2000; }, platform::seconds(60)))
        << feed->model().loading().allVMs.peek().size() << " VMs";
    // A search narrows the sidebar to the VM it names.
    ASSERT_TRUE(app.click(QStringLiteral("home-mode-vms")));
    if (!app.find(QStringLiteral("home-search-field")) || !app.find(QStringLiteral("home-search-field"))->isVisible()) {
      ASSERT_TRUE(app.click(QStringLiteral("home-search-button")));
    }
    ASSERT_TRUE(app.type(QStringLiteral("home-search-field"), QStringLiteral("fixture-bulk-1999")));
    auto* list = sidebarList(app);
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(app.waitUntil([&] {
      return list->rowNamed(QStringLiteral("home-row-vm-fixture-bulk-1999")) >= 0 &&
             list->rowNamed(QStringLiteral("home-row-vm-fixture-bulk-1998")) < 0;
    }, platform::seconds(30))) << "the search did not narrow the sidebar to fixture-bulk-1999";
  };
  all["Voice mode against a realtime server of your own"] = [](UITestDriver& app) {
    ASSERT_NE(homefeedui::loadedFeed(app), nullptr);
    ASSERT_TRUE(app.click(QStringLiteral("home-voice-button")));
    orvek::VoiceModeView* screen = nullptr;
    ASSERT_TRUE(app.waitUntil([&] {
      for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* view = qobject_cast<orvek::VoiceModeView*>(top); view && view->isVisible()) screen = view;
      }
      return screen != nullptr;
    }));
    ASSERT_TRUE(app.waitUntil([&] { return screen->consent()->isVisible(); }));
    auto* agree = screen->consent()->findChild<QPushButton*>(QStringLiteral("voice-consent-allow"));
    ASSERT_NE(agree, nullptr);
    EXPECT_EQ(agree->text().replace(QStringLiteral("&&"), QStringLiteral("&")), QStringLiteral("Agree & Continue"));
    ASSERT_TRUE(app.click(QStringLiteral("voice-consent-allow")));
    EXPECT_TRUE(app.waitUntil([&] { return screen->statusPill()->text() == "● live"; }, platform::seconds(60)));
    screen->close();
  };
  return all;
}

TEST(ReadmeTour, EveryRowOfTheFixtureTableHasItsJourney) {
  const auto rows = readmeRows();
  ASSERT_FALSE(rows.empty()) << "no fixture table in " << (sourceRoot() / "README.md");
  auto all = journeys();
  for (const auto& row : rows) {
    EXPECT_EQ(all.count(row.see), 1u) << "the README's row \"" << row.see << "\" has no journey";
    all.erase(row.see);
  }
  for (const auto& [see, journey] : all) ADD_FAILURE() << "no README row for \"" << see << "\"";
}

// A row that sends the reader into a chat to see something only some chats have names the chat its journey opens:
// the chat a new user reaches first (fixture-alpha's New Chat) has no folder, so its git graph shows none.
TEST(ReadmeTour, TheGitGraphRowNamesTheChatWhoseFolderItShows) {
  const auto rows = readmeRows();
  const auto row = std::find_if(rows.begin(), rows.end(), [](const TourRow& r) { return r.see == "The git graph of a folder"; });
  ASSERT_NE(row, rows.end());
  EXPECT_NE(row->then.find("conv-alpha-1"), std::string::npos) << row->then;
}

// The chat a new user reaches first (fixture-alpha's New Chat) has no folder: View › Git Graph opens a graph tab
// named after the VM, and the window's title and the tab name the VM once ("Git Graph — fixture-alpha").
TEST(ReadmeTour, TheGitGraphOfAChatWithoutAFolderNamesItsVMOnce) {
  orvek::uitest::FixtureLaunch launch;
  UITestDriver app;
  app.window().resize(1000, 760);
  ASSERT_NE(openFixtureVM(app), nullptr);
  ASSERT_TRUE(chooseMenuItem(app, "menu-git-graph"));
  ASSERT_NE(shown<orvek::GitGraphView>(app), nullptr);
  const std::string vm = orvek::uitest::fixtureEnv().alphaVMName();
  const std::string once = "Git Graph \u2014 " + vm;
  EXPECT_TRUE(app.waitUntil([&] { return app.window().windowTitle().toStdString() == once; }))
      << app.window().windowTitle().toStdString();
  // The tab's chip reads the same, the VM once.
  std::string chip;
  EXPECT_TRUE(app.waitUntil([&] {
    chip.clear();
    for (auto* w : app.window().findChildren<QWidget*>()) {
      if (w->isVisible() && w->objectName().startsWith(QStringLiteral("mac-tab-")) &&
          w->accessibleName().contains(QStringLiteral("Git Graph"))) {
        chip = w->accessibleName().toStdString();
      }
    }
    return !chip.empty() && chip.find(vm + " \u2014 " + vm) == std::string::npos;
  })) << "the tab reads \"" << chip << "\"";
  homefeedui::saveWindowSizePictures(app, "git-graph-without-folder");
}

// The chat a new user reaches first (fixture-alpha's New Chat) in the smallest window looked at (740 × 480): the
// welcome and the new chat's options are laid out whole inside the pane, each at least its least size (the sparkle
// whole, no divider through a row, the Directory row whole), and what does not fit scrolls into view.
TEST(ReadmeTour, TheNewChatPaneIsWholeOrScrollsInASmallWindow) {
  orvek::uitest::FixtureLaunch launch;
  UITestDriver app;
  app.window().resize(740, 480);
  ASSERT_NE(openFixtureVM(app), nullptr);
  QWidget* card = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    card = app.find(QStringLiteral("new-conversation-options"));
    return card && card->isVisible() && app.find(QStringLiteral("dir-picker")) &&
           app.find(QStringLiteral("dir-picker"))->isVisible();
  }));
  app.settle();
  app.savePicture("new-chat-740x480");
  // Each part: at least its least height, and either wholly in view or inside a scroll area that can bring it there.
  std::vector<std::string> wrong;
  QWidget* welcome = app.find(QStringLiteral("channel-welcome"));
  for (QWidget* top : {welcome, card}) {
    if (!top || !top->isVisible()) continue;
    std::vector<QWidget*> parts{top};
    for (auto* child : top->findChildren<QWidget*>()) parts.push_back(child);
    for (QWidget* part : parts) {
      if (!part->isVisible() || part->sizeHint().isEmpty()) continue;
      const std::string name = (part->objectName().isEmpty() ? std::string(part->metaObject()->className())
                                                              : part->objectName().toStdString());
      const int least = std::max(part->minimumSizeHint().height(), part->minimumHeight());
      if (least > 0 && part->height() < least) {
        wrong.push_back(name + " " + std::to_string(part->height()) + " px tall < " + std::to_string(least));
        continue;
      }
      bool scrolls = false;
      for (QWidget* up = part->parentWidget(); up; up = up->parentWidget()) {
        if (qobject_cast<QAbstractScrollArea*>(up)) scrolls = true;
      }
      if (!scrolls && part->visibleRegion().boundingRect() != part->rect()) {
        wrong.push_back(name + " shown " + homefeedui::rectText(part->visibleRegion().boundingRect()) + " of " +
                        homefeedui::rectText(part->rect()));
      }
    }
  }
  EXPECT_TRUE(wrong.empty()) << [&] {
    std::string all;
    for (const auto& w : wrong) all += w + "; ";
    return all;
  }();
  homefeedui::saveWindowSizePictures(app, "new-chat");
}

class ReadmeTourRow : public ::testing::TestWithParam<std::string> {
 protected:
  void TearDown() override { orvek::setFixtureLaunchArgumentsForTesting(std::nullopt); }
  orvek::uitest::FixtureLaunch launch_;
  testsupport::FakeRealtimeService realtime_;
};

TEST_P(ReadmeTourRow, StartsWithItsSwitchesAndShowsWhatItNames) {
  const auto rows = readmeRows();
  const auto row = std::find_if(rows.begin(), rows.end(), [&](const TourRow& r) { return r.see == GetParam(); });
  ASSERT_NE(row, rows.end()) << "the README has no row \"" << GetParam() << "\"";
  std::vector<std::string> switches = row->switches;
  // A realtime server of your own: the test's, on this machine.
  for (std::size_t i = 0; i + 1 < switches.size(); ++i) {
    if (switches[i] == std::string("-") + orvek::VoiceModeServices::endpointKey) {
      switches[i + 1] = realtime_.server.url("/").toString().toStdString();
    }
  }
  std::vector<std::string> launch{"orvek"};
  launch.insert(launch.end(), switches.begin(), switches.end());
  orvek::setFixtureLaunchArgumentsForTesting(launch);
  // The app's settings as it starts, and its first window at the size it opens at on a screen with room for it
  // (the offscreen platform's screen is narrower).
  UITestDriver app(switches);
  app.window().resize(1000, 760);
  if (GetParam() == "Voice mode against a realtime server of your own") {
    auto* voice = orvek::uitest::appServices().voice.voiceMode.get();
    ASSERT_NE(voice, nullptr);
    voiceui::useSilentAudio(*voice);
  }
  journeys().at(GetParam())(app);
}

std::vector<std::string> journeyNames() {
  std::vector<std::string> names;
  for (const auto& [see, journey] : journeys()) names.push_back(see);
  return names;
}

INSTANTIATE_TEST_SUITE_P(Readme, ReadmeTourRow, ::testing::ValuesIn(journeyNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name;
                           for (const char c : info.param) {
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           }
                           return name;
                         });

}  // namespace
