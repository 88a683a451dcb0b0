// The diff viewer's marks, comments and failures in fixture mode: the viewed boxes, a diff without a chat, every
// file of the fixture commit, a reply that cannot be read, the comment editor and the draft badge's Send.

#include <gtest/gtest.h>

#include "App/Composer/ComposerRow.h"
#include "App/Look/ComposerTextView.h"
#include "DiffViewerUITestSupport.h"

using namespace diffviewerui;

namespace {

// Every label text shown under `root`, joined by line feeds.
std::string shownTexts(QWidget* root) {
  std::string out;
  for (auto* label : root->findChildren<QLabel*>()) {
    if (label->isVisible()) out += label->text().toStdString() + "\n";
  }
  return out;
}

bool near(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) < 24 && std::abs(a.green() - b.green()) < 24 && std::abs(a.blue() - b.blue()) < 24;
}

// The viewer of the VM screen's Diff mode, once it has loaded; null when it never did.
TolverDiffViewerView* diffModeViewer(UITestDriver& app, orvek::VMDetailView* screen) {
  TolverDiffViewerView* viewer = nullptr;
  app.waitUntil([&] {
    QWidget* pane = screen->pane(orvek::VMMode::diff);
    viewer = pane ? pane->findChild<TolverDiffViewerView*>() : nullptr;
    // Loaded, or waiting for a folder to be chosen.
    return viewer && viewer->isVisible() && (viewer->model().didLoad() || viewer->model().cwd().empty()) &&
           !viewer->model().loadingList();
  });
  return viewer;
}

// Chooses a folder the VM's recent folders hold from the viewer's Options › Directory menu.
bool chooseRecentFolder(UITestDriver& app, TolverDiffViewerView* viewer, const std::string& folder) {
  QMenu* options = viewer->optionsMenu();
  options->popup(viewer->mapToGlobal(QPoint(viewer->width() - 260, 40)));
  if (!app.waitUntil([&] { return options->isVisible(); })) return false;
  auto* dir = options->findChild<QMenu*>(QStringLiteral("tolver-diff-options-dir"));
  QAction* item = nullptr;
  for (QAction* a : dir ? dir->actions() : QList<QAction*>{}) {
    if (a->text().toStdString() == folder) item = a;
  }
  options->close();
  if (!item) return false;
  item->trigger();
  return app.waitUntil([&] { return viewer->model().cwd() == folder; });
}

}  // namespace

// Options › Mark Files Viewed puts a box before each file of the list: empty (the list's own background inside its
// outline) for a file not yet viewed, filled with the accent once the box is clicked; in both palettes.
TEST_F(DiffViewerUITest, MarkFilesViewedShowsAnEmptyBoxForAFileNotYetViewed) {
  orvek::setFixtureLaunchArgumentsForTesting(std::vector<std::string>{"orvek"});
  UITestDriver app;
  auto* viewer = openLoadedRepo(app, true);
  ASSERT_NE(viewer, nullptr);
  auto* pane = viewer->fileListPane();
  QMenu* options = viewer->optionsMenu();
  options->popup(viewer->mapToGlobal(QPoint(viewer->width() - 260, 40)));
  ASSERT_TRUE(app.waitUntil([&] { return options->isVisible(); }));
  auto* markViewed = options->findChild<QAction*>(QStringLiteral("tolver-diff-options-viewed"));
  ASSERT_NE(markViewed, nullptr);
  markViewed->trigger();
  options->close();
  ASSERT_TRUE(app.waitUntil([&] { return pane->state().showsViewed; }));
  auto* rows = pane->rowsView();
  std::vector<int> files;
  for (int i = 0; i < int(pane->state().rows.size()); ++i) {
    if (!rows->viewedBoxRect(i).isEmpty() && rows->rowRect(i).bottom() < rows->viewport()->height()) files.push_back(i);
  }
  ASSERT_GE(files.size(), 2u);
  const QPalette before = QApplication::palette();
  const auto boxes = [&] {
    app.settle();
    const QImage image = rows->viewport()->grab().toImage();
    std::vector<std::pair<QColor, QColor>> out;  // inside each box, and the ground just outside it
    for (int i : files) {
      const QRect box = rows->viewedBoxRect(i);
      out.emplace_back(image.pixelColor(box.center()), image.pixelColor(box.left() + 1, box.center().y()));
    }
    return out;
  };
  for (const auto scheme : {orvek::ColorScheme::light, orvek::ColorScheme::dark}) {
    SCOPED_TRACE(scheme == orvek::ColorScheme::dark ? "dark" : "light");
    QApplication::setPalette(orvek::paletteFor(scheme));
    for (const auto& [inside, ground] : boxes()) {
      EXPECT_TRUE(near(inside, ground)) << "an unviewed file's box is filled with " << inside.name().toStdString()
                                        << " on " << ground.name().toStdString();
    }
  }
  QApplication::setPalette(before);
  saveDiffViewerPictures(app, pane, "diff-viewer-file-list-viewed-boxes");
  // Clicked, the first box fills; the second stays empty.
  QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rows->viewedBoxRect(files[0]).center());
  ASSERT_TRUE(app.waitUntil([&] { return !pane->state().viewedIDs.empty(); }));
  const auto after = boxes();
  EXPECT_FALSE(near(after[0].first, after[0].second)) << "a viewed file's box stays empty";
  EXPECT_TRUE(near(after[1].first, after[1].second));
}

// A diff with no conversation behind it (the Diff mode of a New Chat tab): a selection offers Copy and no Comment,
// typing over it opens no editor, and no message about a draft ever shows.
TEST_F(DiffViewerUITest, ADiffWithoutAChatOffersNoComment) {
  orvek::setFixtureLaunchArgumentsForTesting(std::vector<std::string>{"orvek"});
  UITestDriver app;
  auto* feed = richFeed(app, true);
  ASSERT_NE(feed, nullptr);
  const auto vm = orvek::uitest::fixtureEnv().alphaVMName();
  orvek::VMDetailView* screen = homefeedui::openVM(app, vm, orvek::VMMode::diff);
  ASSERT_NE(screen, nullptr);
  auto* viewer = diffModeViewer(app, screen);
  ASSERT_NE(viewer, nullptr);
  ASSERT_FALSE(viewer->model().inputs().conversationID) << "the Diff mode belongs to a conversation";
  orvek::DirectoryPickerSheet::saveRecent(orvek::uitest::appServices().defaults(), viewer->model().inputs().drevanURL,
                                          kRepo);
  ASSERT_TRUE(chooseRecentFolder(app, viewer, kRepo));
  ASSERT_TRUE(app.waitUntil([&] { return loaded(viewer) && !viewer->model().entries().empty(); }));
  viewer->model().setPage(0);
  orvek::DiffRowList* rows = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    rows = pageRows(viewer);
    return loaded(viewer) && rows && rows->isVisible() && rows->content().rows && rows->content().rows->size() == 4;
  }));
  app.settle();
  dragOverWords(rows, 0, 2, 0, 3, 2);
  app.settle();
  ASSERT_TRUE(rows->selectionActions() && rows->selectionActions()->isVisible());
  auto* comment = rows->selectionActions()->findChild<QToolButton*>(QStringLiteral("tolver-diff-comment-selection"));
  EXPECT_TRUE(!comment || !comment->isVisible()) << "a diff without a chat offers Comment";
  rows->setFocus();
  QTest::keyClicks(rows, QStringLiteral("rename"));
  app.settle();
  EXPECT_EQ(rows->commentEditor() ? rows->commentEditor()->isVisible() : false, false)
      << "typing over the selection opened a comment";
  EXPECT_EQ(shownTexts(viewer).find("draft"), std::string::npos) << shownTexts(viewer);
  saveDiffViewerPictures(app, &app.window(), "diff-viewer-no-chat-selection");
}

// Every file of the commit fixture's commit shows its changes in page and in continuous mode (no file's answer is
// one the viewer cannot read), and the graph's inline view of that commit lists the same five files.
TEST_F(DiffViewerUITest, EveryFileOfTheFixtureCommitShowsItsChanges) {
  orvek::setFixtureLaunchArgumentsForTesting(std::vector<std::string>{"orvek", "-UITestCommitFixture"});
  UITestDriver app;
  auto* viewer = openFixtureCommit(app);
  ASSERT_NE(viewer, nullptr);
  auto& model = viewer->model();
  ASSERT_TRUE(app.waitUntil([&] { return loaded(viewer) && !model.entries().empty(); }));
  std::vector<std::string> paths;
  for (const auto& item : model.fileListItems()) {
    if (item.status) paths.push_back(item.path);
  }
  EXPECT_EQ(paths.size(), 5u);
  for (std::size_t page = 0; page < model.entries().size(); ++page) {
    model.setPage(page);
    ASSERT_TRUE(app.waitUntil([&] { return loaded(viewer); }));
    const auto& entry = model.entries()[page];
    if (!entry.isFile()) continue;
    SCOPED_TRACE(entry.file()->path);
    const auto state = model.fileContents().find(entry.id());
    ASSERT_NE(state, model.fileContents().end());
    EXPECT_EQ(state->second.errorText(), nullptr) << *state->second.errorText();
    EXPECT_EQ(shownTexts(viewer).find("Error"), std::string::npos) << shownTexts(viewer);
  }
  model.setPageMode(false);
  ASSERT_TRUE(app.waitUntil([&] { return viewer->content()->currentWidget()->objectName() == "tolver-diff-continuous"; }));
  for (const auto& entry : model.entries()) {
    model.jumpToEntry(entry.id());
    ASSERT_TRUE(app.waitUntil([&] { return viewer->scrollAnimation() == nullptr && loaded(viewer); }));
  }
  for (const auto& [id, state] : model.fileContents()) EXPECT_EQ(state.errorText(), nullptr) << id;
  EXPECT_EQ(shownTexts(viewer).find("Error"), std::string::npos) << shownTexts(viewer);
}

// A file whose diff comes back in a form the viewer cannot read says so in words, in page and in continuous mode;
// the decoder's own text stays in the log.
TEST_F(DiffViewerUITest, AFileDiffThatCannotBeReadSaysSoInWords) {
  orvek::setFixtureLaunchArgumentsForTesting(
      std::vector<std::string>{"orvek", "-UITestCommitFixture", "-UITestCommitFixtureUnreadableFile"});
  UITestDriver app;
  auto* viewer = openFixtureCommit(app);
  ASSERT_NE(viewer, nullptr);
  auto& model = viewer->model();
  ASSERT_TRUE(app.waitUntil([&] { return loaded(viewer) && !model.entries().empty(); }));
  std::optional<std::size_t> readme;
  for (std::size_t i = 0; i < model.entries().size(); ++i) {
    if (model.entries()[i].isFile() && model.entries()[i].file()->path == "README.md") readme = i;
  }
  ASSERT_TRUE(readme);
  for (const bool pages : {true, false}) {
    SCOPED_TRACE(pages ? "page" : "continuous");
    model.setPageMode(pages);
    if (pages) model.setPage(*readme);
    else model.jumpToEntry(model.entries()[*readme].id());
    ASSERT_TRUE(app.waitUntil([&] {
      const auto it = model.fileContents().find(model.entries()[*readme].id());
      return loaded(viewer) && it != model.fileContents().end() && it->second.errorText();
    }));
    EXPECT_TRUE(app.waitUntil([&] {
      return shownTexts(viewer).find("Couldn't load the changes of this file: The agent's reply could not be read.") !=
             std::string::npos;
    })) << shownTexts(viewer);
    const std::string texts = shownTexts(viewer);
    for (const char* raw : {"No value associated", "(at ", "key \""}) EXPECT_EQ(texts.find(raw), std::string::npos) << texts;
    saveDiffViewerPictures(app, &app.window(), std::string("diff-viewer-unreadable-file-") + (pages ? "page" : "continuous"));
  }
}

// The inline comment editor opens where the reader is: under the last row in view, in page and in continuous mode,
// the editor is scrolled into view whole.
TEST_F(DiffViewerUITest, TheCommentEditorOpensInView) {
  orvek::setFixtureLaunchArgumentsForTesting(std::vector<std::string>{"orvek", "-UITestCommitFixture"});
  UITestDriver app;
  orvek::uitest::appServices().defaults().set("TolverDiffViewer.layout", std::string("unified"));
  app.window().resize(1400, 900);
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  orvek::uitest::appServices().defaults().set(orvek::DiffDisplaySettings::pageModeKey, true);
  auto* viewer = openTab(app, feed, std::string("/home/orvek/repo"), std::string("7a5c0ffee1234567890abcdef1234567890abcd"),
                         std::string("self"), std::string(kChat));
  ASSERT_NE(viewer, nullptr);
  auto& model = viewer->model();
  ASSERT_TRUE(app.waitUntil([&] { return loaded(viewer) && !model.entries().empty(); }));
  ASSERT_TRUE(model.inputs().draftTarget);
  const std::string path = "cmd/hello/main.go";
  for (const bool pages : {true, false}) {
    SCOPED_TRACE(pages ? "page" : "continuous");
    model.setPageMode(pages);
    ASSERT_TRUE(app.waitUntil([&] { return loaded(viewer); }));
    model.jumpToEntry("file:" + path);
    ASSERT_TRUE(app.waitUntil([&] { return viewer->scrollAnimation() == nullptr && loaded(viewer); }));
    orvek::DiffRowList* rows = nullptr;
    ASSERT_TRUE(app.waitUntil([&] {
      rows = nullptr;
      for (auto* r : viewer->findChildren<orvek::DiffRowList*>()) {
        if (r->isVisible() && r->content().path == path && r->content().rows) rows = r;
      }
      return rows != nullptr;
    }));
    app.settle();
    // What the reader sees of the rows: the page's own viewport, or the part of the continuous list in view.
    QWidget* port = pages ? rows->viewport() : viewer->continuousScroll()->viewport();
    const int scroll = rows->verticalScrollBar()->value();
    const auto bottomInView = [&](std::size_t r) {
      return rows->viewport()->mapTo(port, QPoint(0, rows->rowTop(r) + rows->rowHeight(r) - scroll)).y();
    };
    const int column = 0;
    std::size_t inView = 0;
    while (inView + 1 < rows->content().rows->size() && bottomInView(inView + 1) <= port->height()) ++inView;
    std::optional<std::size_t> last;
    for (std::size_t r = inView + 1; r-- > 0 && !last;) {
      if (wordsOnScreen(rows, r, column).size() >= 2) last = r;
    }
    ASSERT_TRUE(last) << "in view " << inView << " of " << rows->content().rows->size() << " port " << port->height()
                      << " words " << wordsOnScreen(rows, inView, column).size() << " column " << column << " tops " << rows->rowTop(1) << " " << rows->rowTop(8) << " " << rows->rowTop(9) << " h9 " << rows->rowHeight(9) << " scroll " << scroll << " vp " << rows->viewport()->height() << " lh " << rows->lineHeight();
    ASSERT_GT(bottomInView(*last), port->height() - 4 * rows->lineHeight()) << "the row chosen is not the last in view";
    dragOverWords(rows, column, *last, 0, *last, 1);
    app.settle();
    ASSERT_TRUE(rows->selectionActions() && rows->selectionActions()->isVisible());
    QPointer<orvek::DiffRowList> commented(rows);
    rows->selectionActions()->findChild<QToolButton*>(QStringLiteral("tolver-diff-comment-selection"))->click();
    const auto shownField = [&]() -> QPlainTextEdit* {
      for (auto* field : viewer->findChildren<QPlainTextEdit*>(QStringLiteral("diff-inline-comment-field"))) {
        if (field->isVisible()) return field;
      }
      return nullptr;
    };
    EXPECT_TRUE(app.waitUntil([&] {
      QPlainTextEdit* field = shownField();
      QWidget* box = field ? field->parentWidget() : nullptr;
      if (!box) return false;
      const QRect inPort(box->mapTo(port, QPoint(0, 0)), box->size());
      return inPort.top() >= 0 && inPort.bottom() < port->height();
    })) << "the editor opened out of view";
    EXPECT_TRUE(commented) << "the rows commented on were made again";
    ASSERT_NE(shownField(), nullptr);
    EXPECT_EQ(QApplication::focusWidget(), shownField()) << "the editor lost the keys";
    saveDiffViewerPictures(app, &app.window(), std::string("diff-viewer-comment-in-view-") + (pages ? "page" : "continuous"));
    if (QPlainTextEdit* field = shownField()) QTest::keyClick(field, Qt::Key_Escape);
    app.settle();
  }
}

// The chat's draft, typed in its composer, is sent from the diff viewer opened from that chat: the viewer's draft
// badge offers it, its Send button opens the chat, and the chat's composer sends it.
TEST_F(DiffViewerUITest, TheDraftBadgesSendMakesTheChatSendItsDraft) {
  orvek::setFixtureLaunchArgumentsForTesting(std::vector<std::string>{"orvek", "-UITestCommitFixture"});
  UITestDriver app;
  app.window().resize(1400, 900);
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  orvek::ChannelView* channel = homefeedui::openComposerChannel(app, kChat);
  ASSERT_NE(channel, nullptr);
  QPointer<orvek::ComposerTextView> field = channel->findChild<orvek::ComposerTextView*>(QStringLiteral("composer"));
  ASSERT_NE(field, nullptr);
  field->setFocus(Qt::OtherFocusReason);
  QTest::keyClicks(field, QStringLiteral("please review the diff"));
  const std::string key = orvek::LocalDraftStore::draftKey(orvek::uitest::fixtureEnv().alphaVMName(), std::string(kChat),
                                                          std::nullopt, std::nullopt);
  ASSERT_TRUE(app.waitUntil([&] { return orvek::uitest::appServices().conversations.drafts->load(key) == "please review the diff"; }))
      << "the draft was never saved";
  auto* viewer = openTab(app, feed, std::string("/home/orvek/repo"), std::string("7a5c0ffee1234567890abcdef1234567890abcd"),
                         std::string("self"), std::string(kChat));
  ASSERT_NE(viewer, nullptr);
  orvek::DiffDraftBadge* badge = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    badge = nullptr;
    for (auto* b : viewer->findChildren<orvek::DiffDraftBadge*>()) {
      if (b->isVisible()) badge = b;
    }
    return badge != nullptr;
  })) << "no draft badge";
  QTest::mouseClick(badge, Qt::LeftButton);
  QPushButton* send = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    QWidget* pop = shownTop(QStringLiteral("diff-draft-popover"));
    send = pop ? pop->findChild<QPushButton*>(QStringLiteral("diff-draft-send")) : nullptr;
    return send && send->isEnabled();
  })) << "the badge offers no send of the draft";
  send->click();
  auto& tabs = feed->model().workspace().tabs();
  ASSERT_TRUE(app.waitUntil([&] {
    const auto selected = tabs.selectedTab();
    return selected && selected->kind == orvek::TabKind::chat && selected->conversationID == std::string(kChat);
  })) << "the chat did not open";
  EXPECT_TRUE(app.waitUntil([&] {
    orvek::ChannelView* shown = homefeedui::visibleChannel(app, kChat);
    auto* composer = shown ? shown->findChild<orvek::ComposerTextView*>(QStringLiteral("composer")) : nullptr;
    return composer && composer->toPlainText().isEmpty() && !shown->composerRow()->isSending.peek();
  })) << "the chat's composer did not send its draft";
  EXPECT_TRUE(app.waitUntil([&] {
    for (const auto& message : homefeedui::visibleChannel(app, kChat)->model()->transcript().derivation()
                                   .transcriptMessages().messages) {
      if (message.displayText().find("please review the diff") != std::string::npos) return true;
    }
    return false;
  })) << "the sent draft is not in the transcript";
}
