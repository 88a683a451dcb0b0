// The diff viewer screen in fixture mode, in a diff tab of the home feed: the fixture commit one file per page, moved
// through with ".", ",", ">" and "<", then as one continuous list; the file list beside the diff and as a sheet (640
// and 639 wide), the range picker and the options menu; the working changes with a new file; and the no-directory,
// empty and error states. Pictures in the light and the dark palette.

#include "DiffViewerUITestSupport.h"

using namespace diffviewerui;


TEST_F(DiffViewerUITest, CommitPagesKeysContinuousModeFileListAndMenus) {
  orvek::setFixtureLaunchArgumentsForTesting(std::vector<std::string>{"orvek"});
  UITestDriver app;
  auto* feed = richFeed(app, true);
  ASSERT_NE(feed, nullptr);
  auto* viewer = openTab(app, feed, std::string(kRepo));
  ASSERT_NE(viewer, nullptr);
  ASSERT_TRUE(app.waitUntil([&] { return loaded(viewer) && !viewer->model().entries().empty(); }))
      << viewer->model().error().value_or("-") << " cwd=" << viewer->model().cwd()
      << " url=" << viewer->model().inputs().drevanURL << " api=" << (viewer->model().inputs().api != nullptr)
      << " didLoad=" << viewer->model().didLoad() << " list=" << viewer->model().loadingList()
      << " files=" << viewer->model().loadingFiles().size();
  auto& model = viewer->model();
  EXPECT_EQ(model.selectedDiff(), std::string(orvek::UITestFixtureData::kRichTranscriptCommit));  // the commit alone
  EXPECT_EQ(viewer->content()->currentWidget()->objectName(), "tolver-diff-page");
  EXPECT_TRUE(viewer->fileListPane()->isVisible());
  EXPECT_EQ(viewer->fileListPane()->width(), 260);
  saveDiffViewerPictures(app, &app.window(), "diff-viewer-page");

  // "." steps through the commit message into the first file; ">" and "<" move by file.
  viewer->setFocus();
  const auto first = model.currentPageEntry()->id();
  QTest::keyClick(viewer, Qt::Key_Period);
  QTest::keyClick(viewer, Qt::Key_Period);
  app.settle();
  EXPECT_NE(model.currentPageEntry()->id(), first);
  EXPECT_TRUE(model.activeAnchor() && model.activeAnchor()->find("#chunk-") != std::string::npos);
  const auto afterChanges = model.currentPageEntry()->id();
  QTest::keyClick(viewer, Qt::Key_Greater, Qt::ShiftModifier);
  app.settle();
  const auto nextFile = model.currentPageEntry()->id();
  EXPECT_NE(nextFile, afterChanges);
  QTest::keyClick(viewer, Qt::Key_Less, Qt::ShiftModifier);
  app.settle();
  EXPECT_EQ(model.currentPageEntry()->id(), afterChanges);
  QTest::keyClick(viewer, Qt::Key_Comma);
  app.settle();
  ASSERT_TRUE(app.waitUntil([&] { return loaded(viewer); }));
  saveDiffViewerPictures(app, &app.window(), "diff-viewer-page-moved");

  // The range picker and the options menu.
  ASSERT_TRUE(app.click(QStringLiteral("tolver-diff-title")));
  ASSERT_TRUE(app.waitUntil([&] { return viewer->rangePicker() && viewer->rangePicker()->isVisible(); }));
  EXPECT_GE(viewer->rangePicker()->list()->count(), 1);
  saveDiffViewerPictures(app, viewer->rangePicker(), "diff-viewer-range-picker");
  viewer->rangePicker()->close();
  app.window().resize(1000, 760);
  app.settle();
  viewer->optionsMenu()->popup(viewer->mapToGlobal(QPoint(viewer->width() - 260, 40)));
  app.settle();
  EXPECT_FALSE(viewer->optionsMenu()->actions().isEmpty());
  saveDiffViewerPictures(app, viewer->optionsMenu(), "diff-viewer-options-menu");
  viewer->optionsMenu()->close();

  // The window's plain keys reach the diff from a control elsewhere in the window, but not from a text field.
  app.window().activateWindow();
  if (app.waitUntil([&] { return viewer->takesWindowKeys(); })) {
    auto* rows = viewer->fileListPane()->rowsView();
    rows->setFocus();
    const auto before = model.currentPageEntry()->id();
    QTest::keyClick(rows, Qt::Key_Greater, Qt::ShiftModifier);
    app.settle();
    EXPECT_NE(model.currentPageEntry()->id(), before);
    QTest::keyClick(rows, Qt::Key_Less, Qt::ShiftModifier);
    app.settle();
    EXPECT_EQ(model.currentPageEntry()->id(), before);
  }

  // Continuous mode: one list with live panes around what is in view; scrolled down, the top file's header stays
  // pinned.
  model.setPageMode(false);
  ASSERT_TRUE(app.waitUntil([&] { return viewer->content()->currentWidget()->objectName() == "tolver-diff-continuous"; }));
  ASSERT_TRUE(app.waitUntil([&] { return loaded(viewer); }));
  EXPECT_FALSE(viewer->shownPanes().empty());
  EXPECT_LE(viewer->shownPanes().size(), model.entries().size());
  saveDiffViewerPictures(app, &app.window(), "diff-viewer-continuous");
  auto* bar = viewer->continuousScroll()->verticalScrollBar();
  bar->setValue(std::min(bar->maximum(), 700));
  app.settle();
  if (bar->value() > 0 && model.topFileID()) {
    ASSERT_NE(viewer->stickyHeader(), nullptr);
    EXPECT_EQ(viewer->stickyHeader()->y(), 0);
    saveDiffViewerPictures(app, &app.window(), "diff-viewer-continuous-scrolled");
  }
  model.setPageMode(true);

  // 640 wide keeps the file list beside; 639 moves it into a sheet opened by the toggle.
  auto* host = viewer->parentWidget();
  app.window().resize(640 + (app.window().width() - viewer->width()), 760);
  app.settle();
  EXPECT_EQ(viewer->width(), 640) << "the viewer follows the window";
  EXPECT_TRUE(viewer->fileListPane()->isVisible());
  app.window().resize(app.window().width() - 1, 760);
  app.settle();
  EXPECT_EQ(viewer->width(), 639);
  EXPECT_FALSE(viewer->fileListPane()->isVisible());
  ASSERT_TRUE(app.click(QStringLiteral("tolver-diff-file-list-toggle")));
  QWidget* sheet = nullptr;
  ASSERT_TRUE(app.waitUntil([&] { return (sheet = shownTop(QStringLiteral("tolver-diff-file-list-sheet"))) != nullptr; }));
  saveDiffViewerPictures(app, sheet, "diff-viewer-file-list-sheet");
  auto* pane = sheet->findChild<orvek::DiffFileListPane*>();
  ASSERT_NE(pane, nullptr);
  ASSERT_FALSE(pane->state().rows.empty());
  pane->onSelect(model.entries().back().id());
  ASSERT_TRUE(app.waitUntil([&] { return !shownTop(QStringLiteral("tolver-diff-file-list-sheet")); }));
  EXPECT_EQ(model.currentPageEntry()->id(), model.entries().back().id());
  (void)host;
}

TEST_F(DiffViewerUITest, WorkingChangesAndTheEmptyStates) {
  orvek::setFixtureLaunchArgumentsForTesting(std::vector<std::string>{"orvek", "-UITestDiffUntracked"});
  UITestDriver app;
  app.window().resize(1200, 760);
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  orvek::uitest::appServices().defaults().set("UITest.RichTranscript", true);
  orvek::uitest::appServices().defaults().set(orvek::DiffDisplaySettings::pageModeKey, true);

  // The working changes follow the default range: a new file is offered for .gitignore.
  auto* viewer = openTab(app, feed, std::string(kRepo));
  ASSERT_NE(viewer, nullptr);
  ASSERT_TRUE(app.waitUntil([&] { return loaded(viewer) && !viewer->model().entries().empty(); }));
  EXPECT_EQ(viewer->model().selectedDiff(), "working");
  EXPECT_TRUE(viewer->model().followsDefault());
  bool ignorable = false;
  for (const auto& item : viewer->model().fileListItems()) ignorable = ignorable || item.ignorable;
  EXPECT_TRUE(ignorable);
  saveDiffViewerPictures(app, &app.window(), "diff-viewer-working");

  // No directory: the prompt, no spinner.
  auto* none = openTab(app, feed, std::nullopt);
  ASSERT_NE(none, nullptr);
  app.settle();
  EXPECT_EQ(none->content()->currentWidget()->objectName(), "tolver-diff-no-directory");
  saveDiffViewerPictures(app, &app.window(), "diff-viewer-no-directory");

  // A commit the directory does not hold: the error with Retry.
  auto* missing = openTab(app, feed, std::string(kRepo), std::string("0badc0ffee0badc0ffee"), std::string("self"));
  ASSERT_NE(missing, nullptr);
  ASSERT_TRUE(app.waitUntil([&] { return loaded(missing) && missing->model().error(); }));
  EXPECT_EQ(*missing->model().error(), "Couldn't find commit 0badc0ffee0b in " + std::string(kRepo) + ".");
  EXPECT_EQ(missing->content()->currentWidget()->objectName(), "tolver-diff-error");
  saveDiffViewerPictures(app, &app.window(), "diff-viewer-error");
}

// The window's Diff menu moves through the diff in the selected diff tab; a pull past the top refreshes, with the
// indicator over the content and the spinner in the refresh button while it runs; "Choose…" opens the folder picker.
TEST_F(DiffViewerUITest, DiffMenuPullToRefreshSpinnerAndDirectoryPicker) {
  orvek::setFixtureLaunchArgumentsForTesting(std::vector<std::string>{"orvek"});
  UITestDriver app;
  auto* viewer = openLoadedRepo(app, false);
  ASSERT_NE(viewer, nullptr);
  app.settle();
  auto& model = viewer->model();

  // The Diff menu's items are enabled and act on the viewer.
  auto* next = app.window().menuBar()->findChild<QAction*>(QStringLiteral("menu-next-change"));
  ASSERT_NE(next, nullptr);
  EXPECT_TRUE(next->isEnabled());
  const auto before = model.activeAnchor();
  next->trigger();
  app.settle();
  EXPECT_NE(model.activeAnchor(), before);
  model.jumpToEntry(model.entries().front().id());
  app.settle();
  // The way back to the top glides for 0.22 s: a pull counts only once the list shows its top.
  ASSERT_TRUE(app.waitUntil([&] {
    return viewer->scrollAnimation() == nullptr && viewer->continuousScroll()->verticalScrollBar()->value() == 0;
  }));

  // A pull part of the way: the indicator slides in. In each palette the screen settles first, then the state is
  // made and drawn with no turn of the event loop between.
  auto pictures = [&](const std::string& name, const std::function<void()>& make, const std::function<void()>& check,
                      const std::function<void()>& undo) {
    const QPalette palette = QApplication::palette();
    for (const auto scheme : {orvek::ColorScheme::light, orvek::ColorScheme::dark}) {
      QApplication::setPalette(orvek::paletteFor(scheme));
      app.settle();
      QThreadPool::globalInstance()->waitForDone();
      app.settle();
      make();
      viewer->renderNow();
      check();
      homefeedui::savePicture(&app.window(), name + (scheme == orvek::ColorScheme::dark ? "-dark" : "-light"));
      undo();
    }
    QApplication::setPalette(palette);
    app.settle();
  };
  pictures(
      "diff-viewer-pull", [&] { viewer->pullScrolled(orvek::PullToRefresh::threshold * 0.6); },
      [&] {
        EXPECT_TRUE(viewer->pullIndicator()->isVisible());
        EXPECT_FALSE(model.refreshing());
      },
      [&] {
        viewer->pullScrolled(-1);
        app.settle();
        EXPECT_FALSE(viewer->pullIndicator()->isVisible());
      });

  // A full pull: the refresh runs (here started at once, so it waits for the agent while the picture is drawn), the
  // button spins and the indicator says so until it ends.
  std::optional<QCoro::Task<void>> running;
  pictures(
      "diff-viewer-refreshing",
      [&] {
        viewer->pullScrolled(orvek::PullToRefresh::threshold + 1);
        running.emplace(model.refresh());
      },
      [&] {
        ASSERT_TRUE(model.refreshing());
        EXPECT_TRUE(viewer->pullIndicator()->isVisible());
        EXPECT_FALSE(viewer->refreshButton()->isEnabled());
        EXPECT_GE(viewer->refreshButton()->property("spinning").toInt(), 0);
      },
      [&] {
        ASSERT_TRUE(app.waitUntil([&] { return !model.refreshing(); }));
        viewer->pullScrolled(-1);  // the gesture ends
        app.settle();
        EXPECT_FALSE(viewer->pullIndicator()->isVisible());
        EXPECT_TRUE(viewer->refreshButton()->isEnabled());
      });

  // "Choose…" of the directory menu: the folder picker over the VM.
  model.setShowCwdPicker(true);
  viewer->renderNow();
  QWidget* picker = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    picker = viewer->findChild<QDialog*>(QStringLiteral("tolver-diff-directory-sheet"));
    return picker != nullptr && picker->isVisible();
  }));
  EXPECT_EQ(viewer->findChild<orvek::LineField*>(QStringLiteral("tolver-diff-directory-field")), nullptr);
  auto* sheet = qobject_cast<orvek::DirectoryPickerSheet*>(picker);
  ASSERT_NE(sheet, nullptr);
  auto& browser = *sheet->picker()->model().browser;
  ASSERT_TRUE(app.waitUntil([&] { return !browser.isLoading.peek(); }));
  EXPECT_FALSE(browser.error.peek()) << browser.error.peek().value_or("");
  // It starts in the viewer's checkout and lists its folders; up one level, the home lists the checkout.
  EXPECT_EQ(browser.currentPath.peek(), kRepo);
  EXPECT_EQ(browser.gitRepoRoot.peek(), std::string(kRepo));
  std::vector<std::string> folders;
  for (const auto& entry : browser.entries.peek()) folders.push_back(entry.name);
  EXPECT_EQ(folders, (std::vector<std::string>{"ios", "server"}));
  saveDiffViewerPictures(app, picker, "diff-viewer-directory-picker");
  picker->close();
  app.settle();
  EXPECT_FALSE(model.showCwdPicker());
}

// The conversation's commit sheet: its viewer starts in the conversation's folder with the host the sheet lends
// (the conversation and the VM's home), and "Choose…" browses the VM: the fixture lists its two checkouts, and one
// picked becomes the viewer's directory.
TEST_F(DiffViewerUITest, CommitSheetFolderPickerBrowsesTheCheckouts) {
  orvek::setFixtureLaunchArgumentsForTesting(std::vector<std::string>{"orvek"});
  UITestDriver app;
  auto* feed = richFeed(app, true);
  ASSERT_NE(feed, nullptr);
  auto* tab = openTab(app, feed, std::string(kRepo));
  ASSERT_NE(tab, nullptr);
  auto& settings = orvek::uitest::appServices().defaults();
  const auto& shown = tab->model().inputs();
  QDialog sheet(&app.window());
  sheet.setObjectName(QStringLiteral("channel-diff-sheet"));
  auto* layout = new QVBoxLayout(&sheet);
  orvek::TolverDiffViewerModel::Inputs in;
  in.api = shown.api;
  in.drevanURL = shown.drevanURL;
  in.initialCwd = std::string("/home/orvek");
  in.initialCommit = std::string(orvek::UITestFixtureData::kRichTranscriptCommit);
  in.initialTo = std::string("self");
  in.conversationID = std::string("conv-alpha-1");
  in.embeddedInWindow = false;
  auto host = orvek::makeDiffViewerHost({.api = in.api,
                                         .drevanURL = in.drevanURL,
                                         .conversationID = in.conversationID,
                                         .homeDir = std::string("/home/orvek")},
                                        settings);
  auto* viewer = new TolverDiffViewerView(std::move(in), settings, nullptr, std::move(host), &sheet);
  layout->addWidget(viewer);
  sheet.resize(900, 620);
  sheet.show();
  ASSERT_TRUE(app.waitUntil([&] { return loaded(viewer) && !viewer->model().entries().empty(); }));

  viewer->model().setShowCwdPicker(true);
  viewer->renderNow();
  orvek::DirectoryPickerSheet* picker = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    picker = viewer->findChild<orvek::DirectoryPickerSheet*>(QStringLiteral("tolver-diff-directory-sheet"));
    return picker != nullptr && picker->isVisible();
  }));
  auto& browser = *picker->picker()->model().browser;
  ASSERT_TRUE(app.waitUntil([&] { return !browser.isLoading.peek() && !browser.currentPath.peek().empty(); }));
  EXPECT_FALSE(browser.error.peek()) << browser.error.peek().value_or("");
  EXPECT_EQ(browser.currentPath.peek(), "/home/orvek");
  std::vector<std::string> folders;
  for (const auto& entry : browser.entries.peek()) {
    folders.push_back(entry.name);
    EXPECT_TRUE(entry.gitHeadSubject.has_value()) << entry.name << " is a checkout";
  }
  EXPECT_EQ(folders, (std::vector<std::string>{"fixture-repo", "repo"}));
  saveDiffViewerPictures(app, picker, "diff-viewer-commit-sheet-directory-picker");

  picker->picker()->model().chooseChild("fixture-repo");
  ASSERT_TRUE(app.waitUntil([&] { return viewer->model().cwd() == kRepo; }));
  ASSERT_TRUE(app.waitUntil([&] { return !viewer->model().showCwdPicker(); }));
}

// The big commit of the commit fixture as a new user reaches it: the git card's View Diff, the range picker's big
// commit, Options › Continuous scroll, a click on a file in the list, then the wheel down to the end. The list comes
// to rest at the end with every file loaded, never laying itself out from inside its own layout.
TEST_F(DiffViewerUITest, BigCommitInTheContinuousListScrollsToTheEndAndSettles) {
  constexpr const char* kSmall = "7a5c0ffee1234567890abcdef1234567890abcd";
  constexpr const char* kBig = "b16b16b16b16b16b16b16b16b16b16b16b16b16b";
  orvek::setFixtureLaunchArgumentsForTesting(
      std::vector<std::string>{"orvek", "-UITestCommitFixture", "1", "-UITestCommitFixtureBigCommit", "1"});
  UITestDriver app;
  app.window().resize(1200, 760);
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  orvek::uitest::appServices().defaults().set(orvek::DiffDisplaySettings::pageModeKey, true);
  ASSERT_TRUE(homefeedui::clickConversationRow(app, feed, "conv-alpha-1"));
  orvek::GitInfoCard* card = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    card = nullptr;
    for (auto* c : app.window().findChildren<orvek::GitInfoCard*>()) {
      if (c->isVisible()) card = c;
    }
    return card && card->files().has_value();
  }));
  auto* viewDiff = card->findChild<QPushButton*>(QString::fromStdString(std::string("git-info-view-diff-") + kSmall));
  ASSERT_NE(viewDiff, nullptr);
  viewDiff->click();
  TolverDiffViewerView* viewer = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    viewer = nullptr;
    for (auto* v : app.window().findChildren<TolverDiffViewerView*>()) {
      if (v->isVisible()) viewer = v;
    }
    return viewer && loaded(viewer) && !viewer->model().entries().empty();
  }));
  auto& model = viewer->model();

  // The range: the big commit alone.
  ASSERT_TRUE(app.click(QStringLiteral("tolver-diff-title")));
  ASSERT_TRUE(app.waitUntil([&] { return viewer->rangePicker() && viewer->rangePicker()->isVisible(); }));
  auto* picker = viewer->rangePicker();
  int bigRow = -1;
  const auto rows = orvek::TolverRangePickerView::visibleDiffs(model.diffs());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].id == kBig) bigRow = int(i);
  }
  ASSERT_GE(bigRow, 0);
  picker->setMode(orvek::TolverRangePickerView::Mode::single);
  picker->pickRow(bigRow);
  ASSERT_TRUE(app.waitUntil([&] { return model.selectedDiff() == std::string(kBig) && loaded(viewer) && model.entries().size() >= 30; }));

  // Options › Continuous scroll.
  QAction* continuous = nullptr;
  viewer->optionsMenu()->popup(viewer->mapToGlobal(QPoint(viewer->width() - 260, 40)));
  app.settle();
  for (auto* action : viewer->optionsMenu()->actions()) {
    if (action->text().contains(QStringLiteral("Continuous scroll"))) continuous = action;
  }
  ASSERT_NE(continuous, nullptr);
  continuous->trigger();
  viewer->optionsMenu()->close();
  ASSERT_TRUE(app.waitUntil([&] { return viewer->content()->currentWidget()->objectName() == "tolver-diff-continuous"; }));
  // Every revealed file is asked for.
  ASSERT_TRUE(app.waitUntil([&] {
    return model.loadingFiles().empty() && model.fileContents().size() >= std::min<std::size_t>(model.entries().size(), 30) - 1;
  }, platform::seconds(30)));

  // A click on the third file in the list, then the wheel down.
  auto* rowsView = viewer->fileListPane()->rowsView();
  int fileRow = -1;
  const auto& listRows = viewer->fileListPane()->state().rows;
  int files = 0;
  for (std::size_t i = 0; i < listRows.size() && fileRow < 0; ++i) {
    const auto* item = std::get_if<orvek::DiffFileListItem>(&listRows[i].kind);
    if (item && !item->isCommitMessage() && ++files == 3) fileRow = int(i);
  }
  ASSERT_GE(fileRow, 0);
  rowsView->ensureRowVisible(fileRow);
  QTest::mouseClick(rowsView->viewport(), Qt::LeftButton, {}, rowsView->rowRect(fileRow).center());
  app.settle();
  ASSERT_TRUE(app.waitUntil([&] { return viewer->scrollAnimation() == nullptr; }));
  auto* list = viewer->continuousScroll();
  auto* bar = list->verticalScrollBar();
  const QPoint inside = list->viewport()->rect().center();
  auto wheelToTheEnd = [&] {
    int last = -1;
    int still = 0;
    for (int step = 0; step < 2000 && still < 3; ++step) {
      QWheelEvent wheel(inside, list->viewport()->mapToGlobal(QPointF(inside)), QPoint(0, -120), QPoint(0, -360),
                        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
      QApplication::sendEvent(list->viewport(), &wheel);
      app.settle();
      still = bar->value() == last ? still + 1 : 0;
      last = bar->value();
    }
  };
  wheelToTheEnd();
  EXPECT_EQ(bar->value(), bar->maximum()) << "the wheel reached the end";
  // The commit message and thirty files: the last file waits behind the footer's "Show next".
  if (model.entries().size() > std::size_t(model.visibleEntryCount())) {
    ASSERT_TRUE(app.click(QStringLiteral("tolver-diff-show-next")));
    ASSERT_TRUE(app.waitUntil([&] { return loaded(viewer); }));
    wheelToTheEnd();
    EXPECT_EQ(bar->value(), bar->maximum());
  }
  EXPECT_EQ(viewer->continuousLayoutDepth(), 1) << "a layout of the list ran inside another";
  EXPECT_LE(viewer->continuousPanesMade(), 2 * model.entries().size()) << "panes made again for files that stayed";
  const auto made = viewer->continuousPanesMade();
  ASSERT_TRUE(app.waitUntil([&] { return loaded(viewer); }));
  app.settle();
  EXPECT_EQ(viewer->continuousPanesMade(), made) << "at rest nothing more is made";
  EXPECT_EQ(model.topFileID(), model.entries().back().id()) << "the last file is at the top at the end";
  saveDiffViewerPictures(app, &app.window(), "diff-viewer-big-commit-continuous");
  app.window().resize(900, 700);
  app.settle();
  saveDiffViewerPictures(app, &app.window(), "diff-viewer-big-commit-continuous-900x700");
  // Narrow, with the back link and the draft badge in the bar: the title gives up width with an ellipsis instead of
  // being clipped, and every control of the bar stays inside it.
  auto* title = viewer->titleLabel();
  EXPECT_GE(title->width(), title->minimumSizeHint().width()) << "the title is clipped";
  auto* options = viewer->findChild<QToolButton*>(QStringLiteral("tolver-diff-options"));
  ASSERT_NE(options, nullptr);
  EXPECT_LE(options->mapTo(viewer, QPoint(options->width(), 0)).x(), viewer->width());
}

// The fixture commit in both modes at 900 × 700 and 1920 × 1080, in both palettes.
TEST_F(DiffViewerUITest, PicturesOfBothModesAtTwoSizes) {
  orvek::setFixtureLaunchArgumentsForTesting(std::vector<std::string>{"orvek"});
  UITestDriver app;
  auto* viewer = openLoadedRepo(app, true);
  ASSERT_NE(viewer, nullptr);
  auto& model = viewer->model();
  for (const bool pages : {true, false}) {
    model.setPageMode(pages);
    ASSERT_TRUE(app.waitUntil([&] { return loaded(viewer); }));
    for (const auto& [w, h] : {std::pair{900, 700}, std::pair{1920, 1080}, std::pair{500, 700}}) {
      app.window().resize(w, h);
      app.settle();
      ASSERT_TRUE(app.waitUntil([&] { return loaded(viewer); }));
      // Into the first file, past the commit message.
      if (pages) model.setPage(1);
      else model.jumpToEntry(model.entries()[std::min<std::size_t>(1, model.entries().size() - 1)].id());
      app.waitUntil([&] { return viewer->scrollAnimation() == nullptr && loaded(viewer); });
      app.settle();
      saveDiffViewerPictures(app, &app.window(), std::string("diff-viewer-") + (pages ? "page-" : "continuous-") +
                                                     std::to_string(w) + "x" + std::to_string(h));
    }
  }
}

// The commit fixture's review highlight on cmd/hello/main.go line 87 ("greet()"): its callout lies under that row,
// in both layouts.
TEST_F(DiffViewerUITest, AHighlightsCalloutLiesUnderItsRow) {
  orvek::setFixtureLaunchArgumentsForTesting(std::vector<std::string>{"orvek", "-UITestCommitFixture", "1"});
  UITestDriver app;
  auto* viewer = openFixtureCommit(app);
  ASSERT_NE(viewer, nullptr);
  ASSERT_TRUE(app.waitUntil([&] { return loaded(viewer) && !viewer->model().entries().empty(); }));
  auto& model = viewer->model();
  for (const char* layout : {"split", "unified"}) {
    orvek::uitest::appServices().defaults().set("TolverDiffViewer.layout", std::string(layout));
    model.jumpToEntry("file:cmd/hello/main.go");
    ASSERT_TRUE(app.waitUntil([&] {
      auto* rows = pageRows(viewer);
      return loaded(viewer) && rows && rows->content().rows && !rows->content().highlightsByLine.empty() &&
             rows->content().layout == (std::string(layout) == "split" ? orvek::TolverDiffLayout::split
                                                                       : orvek::TolverDiffLayout::unified);
    }));
    app.settle();
    auto* rows = viewer->currentPage()->findChild<orvek::DiffRowList*>();
    const auto& list = *rows->content().rows;
    std::optional<std::size_t> at;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (orvek::highlightLineOf(list[i]) == 87) at = i;
    }
    ASSERT_TRUE(at) << layout;
    // The row's own lines come first and the callout under them, inside the row's height.
    EXPECT_GT(rows->rowHeight(*at), rows->rowLines(*at) * rows->lineHeight()) << layout;
    EXPECT_EQ(rows->rowTop(*at) + rows->rowHeight(*at), rows->rowTop(*at + 1)) << layout;
    rows->scrollToRow(*at, 0.3);
    app.settle();
    saveDiffViewerPictures(app, &app.window(), std::string("diff-viewer-highlight-") + layout);
  }
}

// The big commit in the continuous list, as a reader goes through it: whatever file shows in the viewport while the
// wheel scrolls has its body or its loading row (never a bare header), and "." from the top walks every change of
// every file in order, never jumping back into a file already passed.
TEST_F(DiffViewerUITest, TheContinuousListLoadsWhatComesIntoViewAndDotWalksEveryFile) {
  orvek::setFixtureLaunchArgumentsForTesting(
      std::vector<std::string>{"orvek", "-UITestCommitFixture", "1", "-UITestCommitFixtureBigCommit", "1"});
  UITestDriver app;
  auto* viewer = openBigCommitInOneList(app, 30);
  ASSERT_NE(viewer, nullptr);
  auto& model = viewer->model();
  auto* list = viewer->continuousScroll();
  auto* bar = list->verticalScrollBar();
  const QRect viewport = list->viewport()->rect();

  // Every file pane that meets the viewport has a state or is loading.
  auto bareFiles = [&] {
    std::vector<std::string> bare;
    for (QWidget* pane : viewer->shownPanes()) {
      const std::string id = pane->property("entryID").toString().toStdString();
      if (!id.starts_with("file:") || !pane->isVisible()) continue;
      const QRect at(pane->mapTo(list->viewport(), QPoint(0, 0)), pane->size());
      if (!at.intersects(viewport)) continue;
      if (!model.fileContents().contains(id) && !model.loadingFiles().contains(id)) bare.push_back(id);
    }
    return bare;
  };
  const QPoint inside = viewport.center();
  int last = -1;
  for (int step = 0; step < 3000 && bar->value() != last; ++step) {
    last = bar->value();
    QWheelEvent wheel(inside, list->viewport()->mapToGlobal(QPointF(inside)), QPoint(0, -120), QPoint(0, -240),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(list->viewport(), &wheel);
    app.settle();
    const auto bare = bareFiles();
    ASSERT_TRUE(bare.empty()) << "shown without body or loading row at " << bar->value() << ": " << bare.front();
    if (step == 6) saveDiffViewerPictures(app, &app.window(), "diff-viewer-continuous-wheel");
  }
  ASSERT_TRUE(app.waitUntil([&] { return loaded(viewer); }, platform::seconds(30)));

  // Back to the top with the wheel, then "." until the last change.
  for (int step = 0; step < 3000 && bar->value() > 0; ++step) {
    QWheelEvent wheel(inside, list->viewport()->mapToGlobal(QPointF(inside)), QPoint(0, 120), QPoint(0, 1200),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(list->viewport(), &wheel);
    app.settle();
  }
  ASSERT_EQ(bar->value(), 0);
  viewer->setFocus();
  auto indexOf = [&](const std::string& entryID) {
    for (std::size_t i = 0; i < model.entries().size(); ++i) {
      if (model.entries()[i].id() == entryID) return int(i);
    }
    return -1;
  };
  std::set<std::string> visited;
  int at = -1;
  int lastFile = -1;
  for (std::size_t i = 0; i < model.entries().size(); ++i) {
    if (model.entries()[i].isFile()) lastFile = int(i);
  }
  for (int press = 0; press < 2000 && at < lastFile; ++press) {
    const auto anchor = pressForAnchor(app, viewer, Qt::Key_Period);
    ASSERT_TRUE(anchor.has_value());
    const std::string& entryID = *anchor;
    const int now = indexOf(entryID);
    ASSERT_GE(now, at) << "\".\" went back from entry " << at << " to " << now << " (" << entryID << ")";
    at = now;
    visited.insert(entryID);
    ASSERT_TRUE(bareFiles().empty()) << "after \".\" to " << entryID;
  }
  EXPECT_EQ(at, lastFile) << "\".\" stopped before the last file";
  for (const auto& e : model.entries()) {
    if (!e.isFile()) continue;
    const auto state = model.fileContents().find(e.id());
    const bool hasChanges = state != model.fileContents().end() && state->second.meta() && !state->second.meta()->hunks.empty();
    if (hasChanges) {
      EXPECT_TRUE(visited.contains(e.id())) << e.id() << " was skipped";
    }
  }
}

// A commit of more files than the continuous list shows before its "Show next" button: "." from the top walks on
// into the files behind the button, each shown when reached, down to the last; ">" does so file by file.
TEST_F(DiffViewerUITest, DotAndNextFileWalkIntoTheFilesBehindShowNext) {
  for (const bool byFile : {false, true}) {
    SCOPED_TRACE(byFile ? "\">\"" : "\".\"");
    orvek::setFixtureLaunchArgumentsForTesting(std::vector<std::string>{
        "orvek", "-UITestCommitFixture", "1", "-UITestCommitFixtureBigCommit", "1", "-UITestCommitFixtureManyFiles"});
    UITestDriver app;
    auto* viewer = openBigCommitInOneList(app, 45);
    ASSERT_NE(viewer, nullptr);
    auto& model = viewer->model();
    std::vector<std::string> files;
    for (const auto& e : model.entries()) {
      if (e.isFile()) files.push_back(e.id());
    }
    ASSERT_EQ(files.size(), 45u);
    // The list ends at "Show next" before the last files.
    auto* showNext = viewer->findChild<QPushButton*>(QStringLiteral("tolver-diff-show-next"));
    ASSERT_NE(showNext, nullptr);
    ASSERT_TRUE(model.footer().has_value());
    EXPECT_TRUE(showNext->text().startsWith(QStringLiteral("Show next")));
    auto paneOf = [&](const std::string& id) -> QWidget* {
      for (QWidget* pane : viewer->shownPanes()) {
        if (pane->property("entryID").toString().toStdString() == id) return pane;
      }
      return nullptr;
    };
    ASSERT_EQ(paneOf(files.back()), nullptr) << "the last file is shown before anything revealed it";

    viewer->setFocus();
    std::size_t reached = 0;
    std::set<std::string> visited;
    for (int press = 0; press < 600 && reached + 1 < files.size(); ++press) {
      const auto anchor = byFile ? pressForAnchor(app, viewer, Qt::Key_Greater, Qt::ShiftModifier)
                                 : pressForAnchor(app, viewer, Qt::Key_Period);
      ASSERT_TRUE(anchor.has_value());
      const std::string& id = *anchor;
      const auto at = std::find(files.begin(), files.end(), id);
      if (at == files.end()) continue;
      const auto index = static_cast<std::size_t>(at - files.begin());
      ASSERT_GE(index, reached) << "went back from file " << reached << " to " << index;
      reached = index;
      visited.insert(id);
      // A file reached behind the button is shown, in the viewport.
      QWidget* pane = paneOf(id);
      ASSERT_NE(pane, nullptr) << id << " was reached but not shown";
      ASSERT_TRUE(app.waitUntil([&] { return pane->isVisible(); })) << id;
      if (index == 35 && !byFile) saveDiffViewerPictures(app, &app.window(), "diff-viewer-behind-show-next");
    }
    EXPECT_EQ(reached + 1, files.size()) << "stopped before the last file";
    EXPECT_EQ(visited.size(), files.size()) << "a file was skipped";
  }
}

// A narrow window (about 500 points): the diff falls back to unified rows, and the bar keeps the start of the title
// readable (the navigation counter and the file buttons give way first; "<" and ">" still move by file), with every
// control inside the bar.
TEST_F(DiffViewerUITest, ANarrowViewerKeepsItsTitleReadable) {
  orvek::setFixtureLaunchArgumentsForTesting(std::vector<std::string>{"orvek"});
  UITestDriver app;
  auto* feed = richFeed(app, true);
  ASSERT_NE(feed, nullptr);
  orvek::uitest::appServices().defaults().set("TolverDiffViewer.layout", std::string("split"));
  auto* viewer = openTab(app, feed, std::string(kRepo));
  ASSERT_NE(viewer, nullptr);
  ASSERT_TRUE(app.waitUntil([&] { return loaded(viewer) && !viewer->model().entries().empty(); }));
  auto& model = viewer->model();
  for (const int width : {500, 900}) {
    SCOPED_TRACE(width);
    app.window().resize(width, 700);
    app.settle();
    model.setPage(1);
    ASSERT_TRUE(app.waitUntil([&] { return loaded(viewer); }));
    app.settle();
    if (viewer->width() < 480) {
      EXPECT_FALSE(model.usesSplitLayout()) << "split rows at " << viewer->width();
    }
    auto* title = viewer->titleLabel();
    const QString text = title->text();
    const QString start = text.left(10);
    const int readable = std::min(title->fontMetrics().horizontalAdvance(text),
                                  title->fontMetrics().horizontalAdvance(start + QStringLiteral("\u2026")));
    EXPECT_GE(title->width(), readable) << "title \"" << text.toStdString() << "\" cut to " << title->width() << " px";
    // Nothing of the bar lies over the title.
    for (auto* part : viewer->findChildren<QWidget*>()) {
      if (part == title || !part->isVisible() || part->isAncestorOf(title) || title->isAncestorOf(part)) continue;
      if (part->parentWidget() != title->parentWidget() && part->parentWidget() != viewer->titleLabel()->parentWidget()->parentWidget()) continue;
      const QRect at(part->mapTo(viewer, QPoint(0, 0)), part->size());
      const QRect titleAt(title->mapTo(viewer, QPoint(0, 0)), title->size());
      EXPECT_FALSE(at.intersects(titleAt)) << part->objectName().toStdString() << " lies over the title";
    }
    auto* options = viewer->findChild<QToolButton*>(QStringLiteral("tolver-diff-options"));
    ASSERT_NE(options, nullptr);
    EXPECT_LE(options->mapTo(viewer, QPoint(options->width(), 0)).x(), viewer->width()) << "the options button is cut";
    saveDiffViewerPictures(app, &app.window(), "diff-viewer-narrow-" + std::to_string(width));
  }
  // ">" still moves by file with the file buttons folded away.
  app.window().resize(500, 700);
  app.settle();
  viewer->setFocus();
  const auto before = model.currentPageEntry()->id();
  QTest::keyClick(viewer, Qt::Key_Greater, Qt::ShiftModifier);
  app.settle();
  EXPECT_NE(model.currentPageEntry()->id(), before);
}

// The commit message's header is one line high in every layout and mode: switching the continuous list from side by
// side to unified (or unified to side by side) keeps every entry at its own height, so neither the commit header and
// its HEAD badge nor a viewed file's header stretches into the room estimated for the new layout.
TEST_F(DiffViewerUITest, EntryHeadersKeepTheirHeightInEveryLayoutAndMode) {
  orvek::setFixtureLaunchArgumentsForTesting(std::vector<std::string>{"orvek"});
  UITestDriver app;
  auto* viewer = openLoadedRepo(app, true);
  ASSERT_NE(viewer, nullptr);
  auto& model = viewer->model();
  ASSERT_FALSE(model.entries()[0].isFile());
  ASSERT_GE(model.entries().size(), 3u);
  // A viewed file right under the message: shown as its header alone.
  orvek::uitest::appServices().defaults().set(orvek::DiffViewedOption::storageKey, true);
  const auto viewed = model.entries()[1].id();
  model.setViewed(true, viewed);

  struct Heights {
    int entry = -1, header = -1, badge = -1, rows = -1, viewedPane = -1, viewedHeader = -1;
  };
  const auto measure = [&](Heights& out) {
    return app.waitUntil([&] {
      if (!loaded(viewer)) return false;
      QWidget* commit = nullptr;
      for (auto* w : viewer->findChildren<QWidget*>(QStringLiteral("tolver-diff-commit-message"))) {
        if (w->isVisible()) commit = w;
      }
      auto* list = commit ? commit->findChild<orvek::DiffRowList*>() : nullptr;
      if (!list || !list->isVisible()) return false;
      auto* header = commit->findChild<QWidget*>(QStringLiteral("tolver-diff-commit-header"));
      auto* badge = commit->findChild<QLabel*>(QStringLiteral("tolver-diff-commit-head"));
      if (!header || !badge) return false;
      out.entry = commit->height();
      out.header = header->height();
      out.badge = badge->height();
      out.rows = list->height();
      out.viewedPane = out.viewedHeader = -1;
      for (auto* pane : viewer->findChildren<QWidget*>(QStringLiteral("tolver-diff-entry"))) {
        if (!pane->isVisible() || pane->property("entryID").toString().toStdString() != viewed) continue;
        if (auto* h = pane->findChild<orvek::DiffFileHeader*>(); h && h->isVisible()) {
          out.viewedPane = pane->height();
          out.viewedHeader = h->height();
        }
      }
      return true;
    });
  };

  // (layout, page mode) in the order a reader switches them; the first is the reference.
  const std::vector<std::pair<std::string, bool>> steps{{"split", true},    {"split", false}, {"unified", false},
                                                         {"unified", true}, {"split", false}, {"unified", false}};
  Heights reference;
  std::optional<Heights> continuousReference;
  for (const auto& [layout, pages] : steps) {
    SCOPED_TRACE(layout + (pages ? " page" : " continuous"));
    orvek::uitest::appServices().defaults().set("TolverDiffViewer.layout", layout);
    model.setPageMode(pages);
    if (pages) model.setPage(0);
    else model.jumpToEntry(model.entries()[0].id());
    ASSERT_TRUE(app.waitUntil([&] { return loaded(viewer) && viewer->scrollAnimation() == nullptr; }));
    app.settle();
    QThreadPool::globalInstance()->waitForDone();
    app.settle();
    Heights h;
    ASSERT_TRUE(measure(h));
    if (reference.entry < 0) reference = h;
    EXPECT_EQ(h.header, reference.header) << "the commit header stretched";
    EXPECT_EQ(h.badge, reference.badge) << "the HEAD badge stretched";
    EXPECT_LT(h.badge, h.header);
    // The entry is its header and its rows, with nothing stretched between or under them.
    EXPECT_EQ(h.entry, h.header + h.rows);
    EXPECT_EQ(h.entry, reference.entry);
    if (!pages) {
      // The viewed file in the continuous list: its header and the 4 pt gap, the same in both layouts.
      ASSERT_GT(h.viewedPane, 0);
      EXPECT_EQ(h.viewedPane, h.viewedHeader + 4);
      if (!continuousReference) continuousReference = h;
      EXPECT_EQ(h.viewedHeader, continuousReference->viewedHeader) << "the viewed file's header stretched";
    }
  }
  // The continuous unified list at the top, at two sizes, in both palettes.
  for (const auto& [w, h] : {std::pair{900, 700}, std::pair{1920, 1080}}) {
    app.window().resize(w, h);
    app.settle();
    ASSERT_TRUE(app.waitUntil([&] { return loaded(viewer); }));
    saveDiffViewerPictures(app, &app.window(), "diff-viewer-continuous-unified-commit-" + std::to_string(w) + "x" + std::to_string(h));
    Heights after;
    ASSERT_TRUE(measure(after));
    EXPECT_EQ(after.header, reference.header) << w << "x" << h;
    EXPECT_EQ(after.entry, after.header + after.rows) << w << "x" << h;
  }
}

// A reader selects from the middle of a line across several lines with the mouse, where the words are drawn, and
// comments with the selection's Comment button: the selection holds exactly the text from the first character
// pressed on, while the comment quotes the selected lines whole, as the diff shows them, so its quoted line never
// begins mid-word. The commit message's lines are drawn as one stretch of text each, which must land on the same
// cells the selection counts in.
TEST_F(DiffViewerUITest, ASelectionIsQuotedFromTheCharacterItStartsOn) {
  orvek::setFixtureLaunchArgumentsForTesting(std::vector<std::string>{"orvek"});
  UITestDriver app;
  auto* viewer = openLoadedRepo(app, true);
  ASSERT_NE(viewer, nullptr);
  auto& model = viewer->model();
  model.setPage(0);
  orvek::DiffRowList* rows = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    rows = pageRows(viewer);
    return loaded(viewer) && rows && rows->isVisible() && rows->content().rows && rows->content().rows->size() == 4;
  }));
  app.settle();
  const auto& lines = *rows->content().rows;
  ASSERT_EQ(sideText(lines[2], 0), "Group the changed files by folder and jump between changes");
  ASSERT_EQ(sideText(lines[3], 0), "with the same keys as web Drevan.");
  struct Case {
    const char* name;
    std::size_t fromRow, fromWord, intoWord, toRow, toWord;
    const char* selected;
    const char* lineRange;
    const char* quoted;
  };
  const std::string group = "Group the changed files by folder and jump between changes",
                    keys = "with the same keys as web Drevan.";
  for (const auto& c : std::vector<Case>{
           {"from a word late in the line to the next", 2, 7, 0, 3, 3, "jump between changes\nwith the same keys", "3-4", ""},
           {"from inside a word", 2, 2, 3, 3, 6, "nged files by folder and jump between changes\nwith the same keys as web Drevan.", "3-4", ""},
           {"from the subject over the blank line", 0, 3, 0, 2, 1, "list to the diff viewer\n\nGroup the", "1-3",
            "Add a file list to the diff viewer\n\n"},
       }) {
    SCOPED_TRACE(c.name);
    dragOverWords(rows, 0, c.fromRow, c.fromWord, c.toRow, c.toWord, c.intoWord);
    app.settle();
    EXPECT_EQ(expectedSelection(lines, 0, c.fromRow, c.fromWord, c.toRow, c.toWord, c.intoWord), c.selected);
    EXPECT_EQ(rows->selectedText(), c.selected);
    ASSERT_TRUE(rows->selectionActions() && rows->selectionActions()->isVisible());
    const std::string quoted = *c.quoted ? c.quoted + group : group + "\n" + keys;
    std::string head;
    ASSERT_NO_FATAL_FAILURE(commentOnSelection(app, rows, quoted, head));
    std::string first = quoted.substr(0, quoted.find('\n'));
    EXPECT_EQ(head,
              std::string("> commit d1ffd1ff:") + c.lineRange + " (Add a file list to the diff viewer): " + first);
  }
}

// The same in a file's rows, in both layouts: a selection across a fold between two hunks takes the lines on both
// sides of it and nothing of the fold; in the split layout it runs down the side it started on.
TEST_F(DiffViewerUITest, ASelectionAcrossHunksAndSidesTakesTheSelectedLines) {
  orvek::setFixtureLaunchArgumentsForTesting(std::vector<std::string>{"orvek", "-UITestCommitFixture", "1"});
  UITestDriver app;
  orvek::uitest::appServices().defaults().set(orvek::DiffDisplaySettings::collapseUnchangedKey, true);
  auto* viewer = openFixtureCommit(app);
  ASSERT_NE(viewer, nullptr);
  ASSERT_TRUE(app.waitUntil([&] { return loaded(viewer) && !viewer->model().entries().empty(); }));
  auto& model = viewer->model();
  for (const char* layout : {"unified", "split"}) {
    const bool split = std::string(layout) == "split";
    orvek::uitest::appServices().defaults().set("TolverDiffViewer.layout", std::string(layout));
    model.jumpToEntry("file:cmd/hello/main.go");
    orvek::DiffRowList* rows = nullptr;
    ASSERT_TRUE(app.waitUntil([&] {
      rows = pageRows(viewer);
      return loaded(viewer) && rows && rows->isVisible() && rows->content().rows &&
             rows->content().layout == (split ? orvek::TolverDiffLayout::split : orvek::TolverDiffLayout::unified);
    }));
    app.settle();
    const auto& list = *rows->content().rows;
    // The changed line 11, and the added greet() after the fold that follows it.
    std::optional<std::size_t> changed, greet, fold;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (sideText(list[i], split ? 1 : 0) == "\tfmt.Println(\"changed line 11\")") changed = i;
      if (sideText(list[i], split ? 1 : 0) == "\tgreet()") greet = i;
      if (changed && !fold && list[i].separator()) fold = i;
    }
    ASSERT_TRUE(changed && greet && fold);
    ASSERT_LT(*fold, *greet);
    rows->scrollToRow(*changed, 0.05);
    app.settle();
    ASSERT_GT(rows->rowTop(*greet) + rows->lineHeight() - rows->verticalScrollBar()->value(), 0);
    ASSERT_LT(rows->rowTop(*greet) + rows->lineHeight() - rows->verticalScrollBar()->value(), rows->viewport()->height())
        << "the window is tall enough for both hunks";
    struct Case {
      const char* name;
      int column;
      std::size_t fromRow, fromWord, intoWord, toRow, toWord;
    };
    std::vector<Case> cases{{"across the fold", split ? 1 : 0, *changed, 1, 0, *greet, 0},
                            {"from inside a word across the fold", split ? 1 : 0, *changed, 0, 4, *greet, 0}};
    if (split) cases.push_back({"down the old side", 0, *changed, 1, 1, *changed + 2, 0});
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(layout) + ": " + c.name);
      dragOverWords(rows, c.column, c.fromRow, c.fromWord, c.toRow, c.toWord, c.intoWord);
      app.settle();
      const auto expected = expectedSelection(list, c.column, c.fromRow, c.fromWord, c.toRow, c.toWord, c.intoWord);
      EXPECT_NE(expected.find('\n'), std::string::npos);
      EXPECT_EQ(rows->selectedText(), expected);
      const auto whole = selectedLines(list, c.column, c.fromRow, c.toRow);
      std::string head;
      ASSERT_NO_FATAL_FAILURE(commentOnSelection(app, rows, whole, head));
      const auto first = whole.substr(0, whole.find('\n'));
      EXPECT_EQ(head.substr(head.find(": ") + 2), first.substr(first.find_first_not_of(" \t")));
    }
  }
  // A selection across the fold with its editor open, at two sizes, in both palettes (each made in its palette: the
  // rows highlighted again for the other one start without a selection).
  const QPalette palette = QApplication::palette();
  for (const auto& [w, h, scheme] : {std::tuple{900, 700, orvek::ColorScheme::light}, std::tuple{900, 700, orvek::ColorScheme::dark},
                                     std::tuple{1920, 1080, orvek::ColorScheme::light}, std::tuple{1920, 1080, orvek::ColorScheme::dark}}) {
    QApplication::setPalette(orvek::paletteFor(scheme));
    app.window().resize(w, h);
    app.settle();
    QThreadPool::globalInstance()->waitForDone();
    app.settle();
    ASSERT_TRUE(app.waitUntil([&] {
      auto* list = pageRows(viewer);
      return loaded(viewer) && list && list->isVisible() && list->content().rows;
    }));
    auto* rows = viewer->currentPage()->findChild<orvek::DiffRowList*>();
    ASSERT_NE(rows, nullptr);
    const auto& list = *rows->content().rows;
    std::optional<std::size_t> changed;
    for (std::size_t i = 0; i < list.size() && !changed; ++i) {
      if (sideText(list[i], 1) == "\tfmt.Println(\"changed line 11\")") changed = i;
    }
    ASSERT_TRUE(changed);
    rows->scrollToRow(*changed, 0.05);
    app.settle();
    dragOverWords(rows, 1, *changed, 0, *changed + 2, 0);
    app.settle();
    rows->selectionActions()->findChild<QToolButton*>(QStringLiteral("tolver-diff-comment-selection"))->click();
    app.settle();
    expectEditorBetweenRows(rows);
    homefeedui::savePicture(&app.window(), "diff-viewer-comment-selection-" + std::to_string(w) + "x" + std::to_string(h) +
                                               (scheme == orvek::ColorScheme::dark ? "-dark" : "-light"));
    QTest::keyClick(rows->commentEditor(), Qt::Key_Escape);
    app.settle();
  }

  // A comment being written goes on when the colour scheme changes: the rows drawn in the new colours open the same
  // comment with its text under the same row.
  auto* rows = viewer->currentPage()->findChild<orvek::DiffRowList*>();
  ASSERT_NE(rows, nullptr);
  rows->beginComment(3);
  app.settle();
  ASSERT_NE(rows->commentEditor(), nullptr);
  QTest::keyClicks(rows->commentEditor(), QStringLiteral("Keep this comment"));
  const auto before = rows->openComment();
  ASSERT_TRUE(before);
  QApplication::setPalette(orvek::paletteFor(orvek::ColorScheme::light));
  app.settle();
  orvek::DiffRowList* shown = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    shown = nullptr;
    for (auto* list : viewer->findChildren<orvek::DiffRowList*>()) {
      if (list->isVisible() && list->openComment()) shown = list;
    }
    return shown != nullptr;
  })) << "the comment being written was dropped with the old colours";
  const auto after = shown->openComment();
  EXPECT_EQ(after->text, QStringLiteral("Keep this comment"));
  EXPECT_EQ(after->row, before->row);
  EXPECT_EQ(after->target, before->target);
  QApplication::setPalette(palette);
  app.settle();
}
