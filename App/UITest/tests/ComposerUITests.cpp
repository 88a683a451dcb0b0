// The composer of a conversation in fixture mode, in the light and the dark palette: typed text, the slash menu, the
// "/model " argument menu, a failed send with its details open, the stop button of a working agent, attachment chips
// uploading and failed, and the drop highlight of a drag over the input bar. A picture of each is saved.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>
#include <vector>

#include <QtTest/QTest>
#include <QtCore/QMimeData>
#include <QtCore/QUrl>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QClipboard>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QScrollBar>

#include "App/Look/ComposerTextView.h"
#include "App/Composer/AttachmentChips.h"
#include "App/Composer/AttachmentPicker.h"
#include "App/Composer/ComposerRow.h"
#include "App/Conversation/ChannelViewModel.h"
#include "App/Conversation/Views/Screen/ChannelView.h"
#include "App/HomeFeed/HomeFeedSidebarListView.h"
#include "App/HomeFeed/HomeFeedView.h"
#include "App/Look/AppStyle.h"
#include "App/Conversation/ComposerDrafts.h"
#include "App/Conversation/LocalDraftStore.h"
#include "App/UITest/UITestDriver.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"
#include "SchemeSwitchSupport.h"
#include "Platform/UserDefaults.h"
#include "App/Services/AppServices.h"
#include "App/Look/LineField.h"
#include "TestSupport/TempDir.h"

namespace {

using orvek::uitest::UITestDriver;

// Gives the first visible conversation screen in the window, or null when none shows. Hidden
// screens may still be children of the window, so being found is not enough; callers poll this
// until the one they want appears.
orvek::ChannelView* shownComposerChannel(UITestDriver& app) {
  for (auto* channel : app.window().findChildren<orvek::ChannelView*>()) {
    if (channel->isVisible()) return channel;
  }
  return nullptr;
}

// The file on the clipboard as a file manager copies it: the file, and its path as text.
void copyInAFileManager(const std::filesystem::path& file) {
  // The clipboard takes ownership of the object handed to setMimeData, hence a bare `new` with no
  // delete here.
  auto* copied = new QMimeData;
  copied->setUrls({QUrl::fromLocalFile(QString::fromStdString(file.string()))});
  // With both forms on offer a text field could take the path as plain text. The tests that use
  // this helper check that the file wins.
  copied->setText(QString::fromStdString(file.string()));
  QGuiApplication::clipboard()->setMimeData(copied);
}

// False for a null root and for a part that does not exist, as well as for a hidden one. A
// negative check with it therefore accepts a part that was removed just as it accepts one that was
// hidden.
bool composerPartVisibleIn(QWidget* root, const QString& name) {
  auto* widget = root ? root->findChild<QWidget*>(name) : nullptr;
  return widget && widget->isVisible();
}

// GoogleTest makes a fresh fixture object for each test, so every test body runs inside its own
// `launch_`. The driver is a local of the body and is gone before `launch_` is destroyed.
class ComposerUITest : public ::testing::Test {
 protected:
  orvek::uitest::FixtureLaunch launch_;
};

using homefeedui::openComposerChannel;

// Walks one open conversation through its composer states, twice, once per colour scheme. The
// stages share the field, the row and the model, so a stage has to undo what would disturb the
// next one, also across the turn from light to dark.
TEST_F(ComposerUITest, TypedTextMenusSendErrorAndStopInBothPalettes) {
  UITestDriver app;
  app.window().resize(1100, 760);
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  const std::string conversation = "conv-alpha-2";
  ASSERT_TRUE(homefeedui::clickConversationRow(app, feed, conversation));
  orvek::ChannelView* channel = nullptr;
  // Another conversation's screen may still be the visible one just after the click, so the wait
  // also compares the conversation id and asks for the composer row that the stages work on.
  ASSERT_TRUE(app.waitUntil([&] {
    channel = shownComposerChannel(app);
    return channel && channel->model()->selection().conversationID().peek() == conversation && channel->composerRow();
  }));

  for (const char* scheme : {"light", "dark"}) {
    SCOPED_TRACE(scheme);
    // The scheme is changed through the stored setting, the way the app reads it, and the settle
    // lets the window take the new colours before a picture is saved.
    orvek::uitest::appServices().defaults().set(orvek::kColorSchemeKey, std::string(scheme));
    app.settle();
    auto* row = channel->composerRow();
    ASSERT_NE(row, nullptr);
    auto* field = channel->findChild<orvek::ComposerTextView*>(QStringLiteral("composer"));
    ASSERT_NE(field, nullptr);
    const std::string suffix = std::string("-") + scheme;

    // Typed text: the keys reach the row.
    field->setFocus(Qt::OtherFocusReason);
    // The check below compares the whole text, so whatever the field held before must go first.
    field->clear();
    QTest::keyClicks(field, QStringLiteral("Please look at the failing test in parser_test.go"));
    app.settle();
    // Reads the row's own text and not the widget's, which shows that keystrokes in the field are
    // carried on to the object that sends.
    EXPECT_EQ(row->text.peek(), "Please look at the failing test in parser_test.go");
    EXPECT_TRUE(composerPartVisibleIn(channel, QStringLiteral("composer-send-button")));
    app.savePicture("composer-typed" + suffix);

    // The slash menu above the composer.
    field->clear();
    QTest::keyClicks(field, QStringLiteral("/"));
    ASSERT_TRUE(app.waitUntil([&] { return composerPartVisibleIn(channel, QStringLiteral("slash-command-menu")); }));
    QTest::keyClick(field, Qt::Key_Down);
    app.settle();
    // One press of Down is expected to give index 1, which means the menu opens with index 0, its
    // first entry, selected.
    EXPECT_EQ(row->slashMenuSelectedIndex.peek(), 1);
    app.savePicture("composer-slash-menu" + suffix);

    // Tab on "/m" completes "/model "; the argument menu follows.
    field->clear();
    QTest::keyClicks(field, QStringLiteral("/m"));
    app.settle();
    // Tab must be taken as completion here. If it moved the keyboard on instead, the field would
    // still read "/m" and the argument menu would not open.
    QTest::keyClick(field, Qt::Key_Tab);
    ASSERT_TRUE(app.waitUntil([&] { return composerPartVisibleIn(channel, QStringLiteral("model-arg-menu")); }));
    // The trailing space is part of the completion: the text compared is "/model " with seven
    // characters.
    EXPECT_EQ(field->toPlainText(), QStringLiteral("/model "));
    app.savePicture("composer-model-menu" + suffix);
    QTest::keyClick(field, Qt::Key_Escape);
    app.settle();
    EXPECT_FALSE(composerPartVisibleIn(channel, QStringLiteral("model-arg-menu")));

    // A failed send with its details open.
    field->clear();
    QTest::keyClicks(field, QStringLiteral("Run the migrations"));
    app.settle();
    // No request is made. The failure is written straight into the row, so the box can be shown
    // without a server that fails, and the typed text stays in the field because Return is not
    // pressed.
    DrevanKit::HTTPFailureDetails details;
    details.statusCode = 502;
    details.traceID = "7f3a9c2e41d0";
    details.serverMessage = "upstream agent unavailable";
    details.method = "POST";
    details.requestURL = "https://alpha.example/api/conversation/conv-alpha-2/chat";
    row->sendError.set("HTTP 502: upstream agent unavailable");
    row->sendErrorDetails.set(details);
    app.settle();
    // The copy button for the trace id belongs to the opened details, so its being visible
    // afterwards is the proof that the click unfolded them.
    ASSERT_TRUE(app.click(QStringLiteral("composer-send-error-details")));
    app.settle();
    EXPECT_TRUE(composerPartVisibleIn(channel, QStringLiteral("composer-send-error-copy-trace")));
    app.savePicture("composer-send-error" + suffix);
    // One more typed character is enough to dismiss the error: editing the message makes the old
    // failure out of date.
    QTest::keyClicks(field, QStringLiteral("!"));
    app.settle();
    EXPECT_FALSE(composerPartVisibleIn(channel, QStringLiteral("composer-send-error")));

    // The stop button while the agent works and the field is empty.
    field->clear();
    // The working state is set on the model directly. The field was emptied first, since the stop
    // button is expected in place of the send button when there is nothing typed.
    channel->model()->setIsWorking(true);
    ASSERT_TRUE(app.waitUntil([&] { return composerPartVisibleIn(channel, QStringLiteral("composer-stop")); }));
    EXPECT_FALSE(composerPartVisibleIn(channel, QStringLiteral("composer-send-button")));
    app.savePicture("composer-stop" + suffix);
    // Back to idle before the loop turns: the dark pass starts by expecting the send button, which
    // is hidden while the stop button shows.
    channel->model()->setIsWorking(false);
    app.settle();
  }
  // The loop ends on "dark", so the setting is put back to light for what runs next.
  orvek::uitest::appServices().defaults().set(orvek::kColorSchemeKey, std::string("light"));
}

// A draft that cannot be saved (a folder stands where the drafts file goes) is said by the window's storage notice.
// The send-error box takes the new scheme's colours when it changes while it shows.
// "/diff" opens the diff viewer on the conversation's directory: in this window, which has tabs, as a diff tab.
TEST_F(ComposerUITest, TheDiffCommandOpensTheDiffViewerInATab) {
  UITestDriver app;
  app.window().resize(1100, 760);
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  orvek::ChannelView* channel = openComposerChannel(app, "conv-alpha-2");
  ASSERT_NE(channel, nullptr);
  auto* field = channel->findChild<orvek::ComposerTextView*>(QStringLiteral("composer"));
  ASSERT_NE(field, nullptr);
  auto& tabs = feed->model().workspace().tabs();
  // Counts by kind and not by total, and the wait below compares with the count taken before the
  // command. With no diff tab open at first, it waits for 1; with two, for 3.
  const auto diffTabs = [&] {
    return std::count_if(tabs.tabs().begin(), tabs.tabs().end(),
                         [](const orvek::Tab& tab) { return tab.kind == orvek::TabKind::diff; });
  };
  const auto before = diffTabs();
  field->setFocus(Qt::OtherFocusReason);
  QTest::keyClicks(field, QStringLiteral("/diff"));
  // Return is what would send an ordinary message. Here it has to run the command instead, which
  // the empty field further down confirms.
  QTest::keyClick(field, Qt::Key_Return);
  ASSERT_TRUE(app.waitUntil([&] { return diffTabs() == before + 1; })) << "no diff tab opened";
  const auto selected = tabs.selectedTab();
  // Stops the test when no tab is selected, because the next lines read through `selected`.
  ASSERT_TRUE(selected);
  EXPECT_EQ(selected->kind, orvek::TabKind::diff);
  EXPECT_FALSE(selected->diffCommit) << "the working tree, not a commit";
  EXPECT_EQ(channel->model()->sideData().openSheet.peek(), std::nullopt) << "the ask is taken once the tab opens";
  EXPECT_EQ(field->toPlainText(), QString()) << "the command is not sent";
  // Two sizes in two schemes give four pictures, named like "diff-command-tab-900x700-light". The
  // settle in the inner loop covers the resize as well as the scheme change.
  for (const QSize size : {QSize(900, 700), QSize(1920, 1080)}) {
    app.window().resize(size);
    for (const char* scheme : {"light", "dark"}) {
      orvek::uitest::appServices().defaults().set(orvek::kColorSchemeKey, std::string(scheme));
      app.settle();
      app.savePicture("diff-command-tab-" + std::to_string(size.width()) + "x" + std::to_string(size.height()) + "-" +
                      scheme);
    }
  }
  orvek::uitest::appServices().defaults().set(orvek::kColorSchemeKey, std::string("light"));
}

TEST_F(ComposerUITest, TheSendErrorBoxFollowsASchemeChange) {
  UITestDriver app;
  app.window().resize(1100, 760);
  auto* channel = openComposerChannel(app, "conv-alpha-2");
  ASSERT_NE(channel, nullptr);
  auto* row = channel->composerRow();
  DrevanKit::HTTPFailureDetails details;
  details.statusCode = 502;
  details.traceID = "7f3a9c2e41d0";
  details.serverMessage = "upstream agent unavailable";
  // The box is raised by writing the failure into the row, as no message is sent in this test.
  row->sendError.set("HTTP 502: upstream agent unavailable");
  row->sendErrorDetails.set(details);
  app.settle();
  ASSERT_TRUE(app.click(QStringLiteral("composer-send-error-details")));
  auto* box = channel->findChild<QWidget*>(QStringLiteral("composer-send-error-box"));
  // The box must be laid out before its width and height are used for the sample points. For a box
  // 400 by 60 those are (397, 30) inside it and (-4, 30) beside it. A box that was not found makes
  // the wait fail instead of being read through null.
  ASSERT_TRUE(app.waitUntil([&] { return box && box->isVisible(); }));
  // Right of the details (the box's margin), and left of the box, in its block.
  schemeswitch::expectFillFollows(app, box, {box->width() - 3, box->height() / 2}, orvek::ColorRole::error, 0.08,
                                  {-4, box->height() / 2}, "the send-error box");
  // The picture is taken with the box still open across the change. Here the application's palette
  // is set directly, without going through the stored setting.
  QApplication::setPalette(orvek::paletteFor(orvek::ColorScheme::dark));
  app.settle();
  app.savePicture("composer-send-error-switched-dark");
  // The palette belongs to the whole application and not to this window, so it is put back before
  // the test ends.
  QApplication::setPalette(orvek::paletteFor(orvek::ColorScheme::light));
  app.settle();
}

// Makes saving fail for real by putting a folder at the very path the drafts file uses: a folder
// cannot be opened and written as a file. The notice must then name that path.
TEST_F(ComposerUITest, ADraftThatCannotBeSavedShowsTheStorageNotice) {
  UITestDriver app;
  app.window().resize(1200, 800);
  auto* channel = openComposerChannel(app, "conv-alpha-2");
  ASSERT_NE(channel, nullptr);
  const std::filesystem::path draftsFile = orvek::uitest::appServices().conversations.drafts->suite().filePath();
  // The file has to go first, because a folder cannot be created where a regular file stands.
  // Removing a file that does not exist is no error, so it does not matter whether a draft was
  // saved before.
  std::filesystem::remove(draftsFile);
  std::filesystem::create_directories(draftsFile);
  auto* field = channel->findChild<orvek::ComposerTextView*>(QStringLiteral("composer"));
  ASSERT_NE(field, nullptr);
  field->setFocus();
  QTest::keyClicks(field, QStringLiteral("a draft with nowhere to go"));
  QLabel* text = nullptr;
  // The path is part of the condition, so a storage notice about some other file does not count.
  // `text` lives outside the lambda so that the failure message can quote what was shown.
  const bool shown = app.waitUntil([&] {
    text = app.window().findChild<QLabel*>(QStringLiteral("storage-notice-text"));
    return text && text->isVisible() && text->text().contains(QString::fromStdString(draftsFile.string()));
  });
  // An EXPECT and not an ASSERT: a failed ASSERT would leave the test here and skip the removal of
  // the folder below.
  EXPECT_TRUE(shown) << (text ? text->text().toStdString() : std::string("no notice"));
  std::filesystem::remove_all(draftsFile);
}

// A draft that could not be saved in one launch says nothing of the next launch's settings: its window shows no
// storage notice, and its drafts are saved in its own folder.
TEST_F(ComposerUITest, TheNextLaunchSavesItsDraftsAfterOneThatCouldNot) {
  // Kept outside the first launch's block, since the second launch compares its own path with it.
  std::filesystem::path firstFile;
  {
    // The inner block bounds the first launch: its driver is destroyed at the closing brace,
    // before the app is ended, and a new driver is made for the second launch.
    UITestDriver app;
    auto* channel = openComposerChannel(app, "conv-alpha-2");
    ASSERT_NE(channel, nullptr);
    firstFile = orvek::uitest::appServices().conversations.drafts->suite().filePath();
    std::filesystem::remove(firstFile);
    std::filesystem::create_directories(firstFile);
    ASSERT_TRUE(app.type("composer", QStringLiteral("lost draft")));
    // Waits until the first launch has really shown its notice. Without this the second half could
    // pass merely because nothing had failed yet.
    ASSERT_TRUE(app.waitUntil([&] {
      auto* text = app.window().findChild<QLabel*>(QStringLiteral("storage-notice-text"));
      return text && text->isVisible();
    }));
  }
  // The order matters: driver gone, app ended, then a new driver. Services and paths read after
  // this point are those of the second launch.
  orvek::uitest::endTestApp();

  UITestDriver app;
  app.window().resize(1200, 800);
  auto* channel = openComposerChannel(app, "conv-alpha-2");
  ASSERT_NE(channel, nullptr);
  // Gives the notice's text, or an empty string when it is missing or hidden. Comparing with ""
  // then prints the unexpected notice in full when a check fails.
  const auto noticeShown = [&] {
    auto* text = app.window().findChild<QLabel*>(QStringLiteral("storage-notice-text"));
    return text && text->isVisible() ? text->text().toStdString() : std::string();
  };
  app.settle();
  EXPECT_EQ(noticeShown(), "");
  const std::filesystem::path draftsFile = orvek::uitest::appServices().conversations.drafts->suite().filePath();
  // Two things show that the launches are apart: the drafts file is a different one, and it lies
  // in the same folder as the settings file of the present launch.
  EXPECT_NE(draftsFile, firstFile);
  EXPECT_EQ(draftsFile.parent_path(),
            orvek::uitest::appServices().defaults().filePath().parent_path());
  ASSERT_TRUE(app.type("composer", QStringLiteral("kept draft")));
  // Saving may come some time after the typing, so the file is polled for. Asking for a regular
  // file also rules out a folder standing at that path, as in the first launch.
  ASSERT_TRUE(app.waitUntil([&] { return std::filesystem::is_regular_file(draftsFile); }));
  app.settle();
  // Asked again after the save, because a notice would come from a write, and none had been made
  // at the first check.
  EXPECT_EQ(noticeShown(), "");
  app.savePicture("composer-draft-after-unsaved-launch");
}

TEST_F(ComposerUITest, AttachmentChipsAndTheDropHighlightInBothPalettes) {
  UITestDriver app;
  app.window().resize(1100, 760);
  auto* channel = openComposerChannel(app, "conv-alpha-2");
  ASSERT_NE(channel, nullptr);
  // The bar hosts the plus menu, the settings menu and the voice button.
  EXPECT_TRUE(composerPartVisibleIn(channel, QStringLiteral("composer-record-voice")));
  // Looked up by type, not by object name, and only its presence is asked for.
  EXPECT_NE(channel->findChild<orvek::ComposerPlusMenu*>(), nullptr);
  auto* bar = channel->findChild<QWidget*>(QStringLiteral("composer-input-bar"));
  ASSERT_NE(bar, nullptr);

  // A drag of plain text over the input bar lights the screen's highlight; leaving puts it out.
  QMimeData text;
  // The drag events keep a pointer to this object and do not own it, so it is declared before them
  // and outlives them all.
  text.setText(QStringLiteral("notes from the review"));
  // The events are built by hand and sent straight to the bar, so no real drag or pointer is
  // involved and the result does not depend on the desktop.
  QDragEnterEvent enter(bar->rect().center(), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(bar, &enter);
  // Qt drops only on a target that accepted the drag, so an ignored enter event would mean the
  // user could not drop here even if the highlight lit.
  EXPECT_TRUE(enter.isAccepted());
  ASSERT_TRUE(app.waitUntil([&] { return channel->showsDropHighlight(); }));
  EXPECT_TRUE(composerPartVisibleIn(channel, QStringLiteral("attachment-drop-highlight")));
  QDragLeaveEvent leave;
  QApplication::sendEvent(bar, &leave);
  ASSERT_TRUE(app.waitUntil([&] { return !channel->showsDropHighlight(); }));

  // Dropping it on the bar attaches it as a text file.
  auto& bucket = channel->attachments();
  // The leave above ended the first drag, so the bar gets an enter again before the drop, in the
  // order a real drag has.
  QApplication::sendEvent(bar, &enter);
  QDropEvent drop(QPointF(bar->rect().center()), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(bar, &drop);
  EXPECT_TRUE(drop.isAccepted());
  ASSERT_TRUE(app.waitUntil([&] { return bucket.items.peek().size() == 1; }));
  // The middle part of the generated name is left open; the check holds for names that begin with
  // "pasted-" and end in ".txt".
  const std::string dropped = bucket.items.peek()[0]->filename;
  EXPECT_TRUE(dropped.starts_with("pasted-") && dropped.ends_with(".txt")) << dropped;
  // Empties the bucket so that the three chips made below are the whole list.
  bucket.removeAll();

  // Chips in each state: uploading (no upload runs), uploaded, and failed above the size limit.
  auto attach = [&](const std::string& name, const std::string& mime, orvek::ChatAttachment::Status status) {
    // The status is set before the attachment enters the list, so the chips row first meets it in
    // its final state. Adding it to the list by hand, without the picker or a paste, is what keeps
    // an upload from starting.
    auto attachment = std::make_shared<orvek::ChatAttachment>(name, mime);
    attachment->status.set(std::move(status));
    bucket.items.mutate([&](std::vector<orvek::ChatAttachmentRef>& items) { items.push_back(attachment); });
  };
  attach("screenshot.png", "image/png", orvek::ChatAttachment::Status::uploading());
  attach("parser_test.go", "text/x-go", orvek::ChatAttachment::Status::uploaded("/tmp/up/parser_test.go"));
  // The failed one comes in through the bucket's own call, which takes the reason to show.
  bucket.addFailed("capture.mov", "video/quicktime", "Files over 1 GiB can’t be attached.");
  app.settle();
  auto* chips = channel->findChild<orvek::AttachmentChipsRow*>();
  ASSERT_NE(chips, nullptr);
  ASSERT_TRUE(app.waitUntil([&] { return chips->isVisible(); }));
  // The list holds three attachments here, and a chip is looked up by the id of its attachment,
  // not by position.
  for (const auto& attachment : bucket.items.peek()) {
    auto* chip = chips->chip(attachment->id);
    ASSERT_NE(chip, nullptr);
    EXPECT_TRUE(chip->isVisible());
  }
  auto* field = channel->findChild<orvek::ComposerTextView*>(QStringLiteral("composer"));
  ASSERT_NE(field, nullptr);
  field->setFocus(Qt::OtherFocusReason);
  QTest::keyClicks(field, QStringLiteral("Here is the failing run"));
  app.settle();
  // There is text in the field, yet sending must wait: "screenshot.png" stays at uploading, since
  // nothing in the test moves it on.
  EXPECT_FALSE(channel->composerRow()->canSend()) << "an upload still runs";

  for (const char* scheme : {"light", "dark"}) {
    SCOPED_TRACE(scheme);
    orvek::uitest::appServices().defaults().set(orvek::kColorSchemeKey, std::string(scheme));
    app.settle();
    const std::string suffix = std::string("-") + scheme;
    app.savePicture("composer-bar-chips" + suffix);
    // The same two events serve both passes. The highlight must be gone again before the loop
    // turns, or it would lie over the next picture of the chips.
    QApplication::sendEvent(bar, &enter);
    ASSERT_TRUE(app.waitUntil([&] { return channel->showsDropHighlight(); }));
    app.savePicture("composer-bar-drop-highlight" + suffix);
    QApplication::sendEvent(bar, &leave);
    ASSERT_TRUE(app.waitUntil([&] { return !channel->showsDropHighlight(); }));
  }
  orvek::uitest::appServices().defaults().set(orvek::kColorSchemeKey, std::string("light"));
  // Text and chips are both taken away, so the conversation is left with nothing waiting in its
  // composer.
  field->clear();
  bucket.removeAll();
  app.settle();
}

// An image pasted with Ctrl+V into the composer, at the window's first size: its chip shows whole, and the bar's
// buttons keep their full size beside the grown composer, without leaving the conversation and coming back.
TEST_F(ComposerUITest, APastedImageShowsWholeAndLeavesTheBarsButtonsWhole) {
  for (const QSize size : {QSize(900, 700), QSize(1000, 760)}) {
    const std::string named = std::to_string(size.width()) + "x" + std::to_string(size.height());
    SCOPED_TRACE(named);
    // A new driver for each size, with the resize before the conversation is opened. The composer
    // thus grows from its first layout at that size, and no earlier resize can have corrected it.
    UITestDriver app;
    app.window().resize(size);
    auto* channel = openComposerChannel(app, "conv-alpha-2");
    ASSERT_NE(channel, nullptr);
    auto* field = channel->findChild<orvek::ComposerTextView*>(QStringLiteral("composer"));
    ASSERT_NE(field, nullptr);
    auto& bucket = channel->attachments();
    // The wait after the paste asks for exactly one attachment, so the count has to start from
    // zero.
    bucket.removeAll();
    app.settle();
    // A new QImage has undefined pixels until it is filled.
    QImage image(640, 480, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    QGuiApplication::clipboard()->setImage(image);
    field->setFocus(Qt::OtherFocusReason);
    // Sent as a key to the field, so the composer's own handling of paste is tested and not a
    // direct call to the bucket.
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(app.waitUntil([&] { return bucket.items.peek().size() == 1; }));
    auto* chips = channel->findChild<orvek::AttachmentChipsRow*>();
    ASSERT_NE(chips, nullptr);
    orvek::AttachmentChip* chip = nullptr;
    ASSERT_TRUE(app.waitUntil([&] {
      // The chips row may build the chip a little after the bucket gets the item, so the lookup is
      // repeated. Reading item 0 relies on the wait above, which left exactly one.
      chip = chips->chip(bucket.items.peek()[0]->id);
      return chip && chip->isVisible();
    }));
    app.settle();
    // Whole: nothing around the chip cuts it or stands over it.
    EXPECT_EQ(chip->visibleRegion().boundingRect(), chip->rect())
        << "the chip shows " << homefeedui::rectText(chip->visibleRegion().boundingRect()) << " of "
        << homefeedui::rectText(chip->rect());
    for (const char* name : {"composer-plus", "composer-record-voice", "composer-record-screen"}) {
      auto* button = channel->findChild<QWidget*>(QString::fromLatin1(name));
      // A button that this bar does not have, or hides, is passed over; the checks are for those
      // that are drawn.
      if (!button || !button->isVisible()) continue;
      // Larger than the size hint is fine, smaller means the layout squeezed the button. The
      // visible region is compared as well, since a button can keep its full size and still be
      // clipped.
      EXPECT_GE(button->width(), button->sizeHint().width()) << name << " is drawn " << button->width() << " wide";
      EXPECT_GE(button->height(), button->sizeHint().height()) << name << " is drawn " << button->height() << " high";
      EXPECT_EQ(button->visibleRegion().boundingRect(), button->rect())
          << name << " shows " << homefeedui::rectText(button->visibleRegion().boundingRect()) << " of "
          << homefeedui::rectText(button->rect());
    }
    EXPECT_TRUE(orvek::uitest::saveLightAndDarkPictures(&app.window(), "composer-pasted-image-" + named));
    bucket.removeAll();
    // The clipboard is shared by the whole application, so the image is removed before the next
    // size begins.
    QGuiApplication::clipboard()->clear();
    app.settle();
  }
}

// A file copied in a file manager (the file, and its path as text) pasted with the keyboard into the composer
// becomes an attachment chip of that file; the path is not pasted into the field.
TEST_F(ComposerUITest, APastedFileBecomesAnAttachmentNotItsPath) {
  UITestDriver app;
  app.window().resize(1100, 760);
  auto* channel = openComposerChannel(app, "conv-alpha-2");
  ASSERT_NE(channel, nullptr);
  auto* field = channel->findChild<orvek::ComposerTextView*>(QStringLiteral("composer"));
  ASSERT_NE(field, nullptr);
  // Declared in the test's scope so that the folder and its file last until the end, while the
  // attachment may still read them.
  testsupport::TempDir pasted;
  // The stream in the next statement is closed at once, so the content is in the file before the
  // paste looks at it.
  const auto file = std::filesystem::path(pasted.path()) / "build-notes.txt";
  { std::ofstream(file) << "linker flags changed\n"; }
  auto& bucket = channel->attachments();
  bucket.removeAll();
  field->clear();
  field->setFocus(Qt::OtherFocusReason);
  copyInAFileManager(file);
  QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
  ASSERT_TRUE(app.waitUntil([&] { return bucket.items.peek().size() == 1; }));
  EXPECT_EQ(bucket.items.peek()[0]->filename, "build-notes.txt");
  // Empty in both places: neither the widget nor the row's text took the path that was offered
  // beside the file.
  EXPECT_EQ(field->toPlainText(), QString());
  EXPECT_EQ(channel->composerRow()->text.peek(), "");
  auto* chips = channel->findChild<orvek::AttachmentChipsRow*>();
  ASSERT_NE(chips, nullptr);
  ASSERT_TRUE(app.waitUntil([&] { return chips->isVisible(); }));
  auto* chip = chips->chip(bucket.items.peek()[0]->id);
  ASSERT_NE(chip, nullptr);
  EXPECT_TRUE(chip->isVisible());
  for (const QSize size : {QSize(900, 700), QSize(1920, 1080)}) {
    app.window().resize(size);
    for (const char* scheme : {"light", "dark"}) {
      orvek::uitest::appServices().defaults().set(orvek::kColorSchemeKey, std::string(scheme));
      app.settle();
      app.savePicture("composer-pasted-file-" + std::to_string(size.width()) + "-" + scheme);
    }
  }
  orvek::uitest::appServices().defaults().set(orvek::kColorSchemeKey, std::string("light"));
  bucket.removeAll();
  QGuiApplication::clipboard()->clear();
  app.settle();
}

// A long message typed after a long paste, in a left-to-right and a right-to-left paragraph: the composer shows what
// the same text shows when set afresh (line for line, pixel for pixel), and keeps it as its row's text and draft.
TEST_F(ComposerUITest, ALongMessageTypedAfterALongPasteShowsAsTheSameTextSetAfresh) {
  // Builds the text by keystrokes on top of a big paste, notes how it looks, then sets the same
  // string in one go and compares. A difference would mean that the step-by-step layout had
  // drifted from a full one.
  UITestDriver app;
  app.window().resize(900, 700);
  auto* channel = openComposerChannel(app, "conv-alpha-2");
  ASSERT_NE(channel, nullptr);
  auto* field = channel->findChild<orvek::ComposerTextView*>(QStringLiteral("composer"));
  ASSERT_NE(field, nullptr);
  field->clear();
  field->setFocus(Qt::OtherFocusReason);
  QString pasted;
  // Lines run from 0 to 2999 and each ends in a newline, so what is typed afterwards begins in a
  // paragraph of its own.
  for (int i = 0; i < 3'000; ++i) pasted += QStringLiteral("line %1 of the pasted build log: ok\n").arg(i);
  QGuiApplication::clipboard()->setText(pasted);
  QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
  ASSERT_TRUE(app.waitUntil([&] { return field->toPlainText() == pasted; }));
  const QString english = QStringLiteral("the build broke again after the merge so please look at the failing test ");
  const QString hebrew = QStringLiteral(
      u"\u05d4\u05d1\u05e0\u05d9\u05d4 \u05e0\u05e9\u05d1\u05e8\u05d4 \u05e9\u05d5\u05d1 \u05d0\u05d7\u05e8\u05d9 "
      u"\u05d4\u05de\u05d9\u05d6\u05d5\u05d2 \u05d0\u05d6 \u05d1\u05d1\u05e7\u05e9\u05d4 \u05ea\u05e1\u05ea\u05db\u05dc ");
  // Grows in step with the keys sent, as the model of what the field should hold after the paste.
  QString typed;
  for (const QString& words : {english, hebrew}) {
    for (int i = 0; i < 8; ++i) {
      for (const QChar c : words) {
        // Qt's key codes for ASCII letters are those of the capitals: 't' becomes 'T', 0x54, which
        // is Qt::Key_T, and a space is 0x20, Qt::Key_Space. A Hebrew letter has no such code here,
        // so it goes as an unknown key.
        const auto key = c.unicode() < 0x80 ? static_cast<Qt::Key>(c.toUpper().unicode()) : Qt::Key_unknown;
        // The character itself travels as the event's text, which is what gets inserted. That is
        // how the Hebrew letters arrive although their key is unknown.
        QTest::sendKeyEvent(QTest::Click, field, key, QString(c), Qt::NoModifier);
      }
      typed += words;
    }
    // A word rubbed out, then a new paragraph.
    for (int i = 0; i < 4; ++i) QTest::keyClick(field, Qt::Key_Backspace);
    // Both phrases end in a space, so four characters are the space and three letters: the English
    // paragraph ends in "failing t" after "est " is rubbed out.
    typed.chop(4);
    // Shift is needed for a new line, as plain Return would act on the message.
    QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
    typed += u'\n';
  }
  app.settle();
  const QString expected = pasted + typed;
  ASSERT_EQ(field->toPlainText(), expected);
  auto* row = channel->composerRow();
  EXPECT_EQ(row->fieldText(), expected.toStdString());
  // The draft may be stored later than the last key, so it is polled for until it holds the paste
  // and the typing together.
  ASSERT_TRUE(app.waitUntil([&] { return orvek::uitest::appServices().conversations.drafts->load(row->draftKey()) == expected.toStdString(); }));
  // Both pictures scrolled to the end, without the blinking cursor; the text set afresh is laid out anew.
  field->setCursorWidth(0);
  app.settle();
  field->verticalScrollBar()->setValue(field->verticalScrollBar()->maximum());
  app.settle();
  // Picture, scroll position and line count are all taken now, before the text is replaced.
  const QImage shown = field->viewport()->grab().toImage();
  const int scrolled = field->verticalScrollBar()->value();
  const int lines = field->lineCount();
  app.savePicture("composer-typed-after-paste");
  // Replacing the text throws away the layout built up by typing and puts the cursor at the start.
  // Moving it to the end restores the position it had, and may scroll the view.
  field->setPlainText(expected);
  field->moveCursor(QTextCursor::End);
  app.settle();
  // The earlier scroll value is used, not the new maximum, so both pictures show the same stretch
  // as long as the two layouts agree in height.
  field->verticalScrollBar()->setValue(scrolled);
  app.settle();
  // A different count points to different wrapping; equal counts still leave glyphs and positions
  // to the comparison of the pictures.
  EXPECT_EQ(field->lineCount(), lines);
  EXPECT_EQ(field->viewport()->grab().toImage(), shown);
  for (const QSize size : {QSize(900, 700), QSize(1920, 1080)}) {
    app.window().resize(size);
    for (const char* scheme : {"light", "dark"}) {
      orvek::uitest::appServices().defaults().set(orvek::kColorSchemeKey, std::string(scheme));
      app.settle();
      app.savePicture("composer-typed-after-paste-" + std::to_string(size.width()) + "-" + scheme);
    }
  }
  orvek::uitest::appServices().defaults().set(orvek::kColorSchemeKey, std::string("light"));
  field->clear();
  QGuiApplication::clipboard()->clear();
  app.settle();
}

// What another program left on the clipboard. `vanishing`: the program has closed, so the first read of the offer
// replaces the clipboard's content (the platform drops the old offer and the object with it).
class ClosedAppOffer : public QMimeData {
 public:
  // The formats are promises: no data is stored for them in either mode, and the order given is
  // the order listed.
  ClosedAppOffer(QStringList formats, bool vanishing) : formats_(std::move(formats)), vanishing_(vanishing) {}
  QStringList formats() const override { return formats_; }
  // Answers from the same list as formats(), so both ways of asking about the offer agree.
  bool hasFormat(const QString& format) const override { return formats_.contains(format); }

 protected:
  QVariant retrieveData(const QString& format, QMetaType type) const override {
    // Once the clipboard's content is replaced this object no longer exists, so the branch must
    // return at once without touching a member. The empty variant it returns needs none.
    if (vanishing_) {
      QGuiApplication::clipboard()->setMimeData(new QMimeData);  // deletes this offer
      return {};
    }
    // The base class has nothing stored, so a listed format yields no data while the offer itself
    // stays on the clipboard.
    return QMimeData::retrieveData(format, type);
  }

 private:
  QStringList formats_;
  bool vanishing_;
};

TEST_F(ComposerUITest, PastingWhatAClosedProgramCopiedPastesNothingAndTheAppGoesOn) {
  UITestDriver app;
  app.window().resize(1100, 760);
  auto* channel = openComposerChannel(app, "conv-alpha-2");
  ASSERT_NE(channel, nullptr);
  auto* field = channel->findChild<orvek::ComposerTextView*>(QStringLiteral("composer"));
  ASSERT_NE(field, nullptr);
  // `offer` is a maker and not an object, because the clipboard takes ownership and a vanishing
  // offer is destroyed while it is read.
  struct Case {
    const char* name;
    std::function<QMimeData*()> offer;
    QString pasted;
  };
  // Four offers must paste nothing; the last holds real text and shows that the field still
  // accepts a paste after them.
  const std::vector<Case> cases = {
      {"owner gone while its text is read", [] { return new ClosedAppOffer({"text/plain"}, true); }, QString()},
      {"owner gone, several formats listed",
       [] { return new ClosedAppOffer({"text/html", "text/plain;charset=utf-8", "text/plain", "image/png"}, true); },
       QString()},
      {"a listed format without data", [] { return new ClosedAppOffer({"text/plain", "text/uri-list"}, false); },
       QString()},
      {"an empty offer", [] { return new QMimeData; }, QString()},
      {"plain text still pastes",
       [] {
         auto* text = new QMimeData;
         text->setText(QStringLiteral("still here"));
         return text;
       },
       QStringLiteral("still here")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    field->clear();
    field->setFocus(Qt::OtherFocusReason);
    QGuiApplication::clipboard()->setMimeData(c.offer());
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    // Four of the cases expect no change, which leaves no condition to wait for, so the app is
    // left to settle before the text is read.
    app.settle();
    EXPECT_EQ(field->toPlainText(), c.pasted);
    EXPECT_EQ(QString::fromStdString(channel->composerRow()->text.peek()), c.pasted);
  }
  field->clear();
  QGuiApplication::clipboard()->clear();
  app.settle();
}

// The same offers pasted with the keyboard into the sidebar's search field, a line field of the window.
TEST_F(ComposerUITest, PastingWhatAClosedProgramCopiedIntoTheSearchFieldPastesNothing) {
  UITestDriver app;
  app.window().resize(1100, 760);
  ASSERT_NE(homefeedui::loadedFeed(app), nullptr);
  // Gives null both when no such widget is found and when it is of another type. The search field
  // may be there already or may first need its button, and both starts are handled.
  orvek::LineField* field = qobject_cast<orvek::LineField*>(app.find(QStringLiteral("home-search-field")));
  if (!field || !field->isVisible()) {
    ASSERT_TRUE(app.click(QStringLiteral("home-search-button")));
  }
  ASSERT_TRUE(app.waitUntil([&] {
    // Looked up again in each round, since the field may come into being only after the click.
    field = qobject_cast<orvek::LineField*>(app.find(QStringLiteral("home-search-field")));
    return field && field->isVisible();
  }));
  // The last pair is the control: "alpha" is real text and must arrive, so an empty field in the
  // other rounds is not due to a paste that does nothing at all.
  const std::vector<std::pair<std::function<QMimeData*()>, QString>> offers = {
      {[] { return new ClosedAppOffer({"text/plain"}, true); }, QString()},
      {[] { return new ClosedAppOffer({"text/plain;charset=utf-8", "text/plain"}, true); }, QString()},
      {[] { return new QMimeData; }, QString()},
      {[] {
         auto* text = new QMimeData;
         text->setText(QStringLiteral("alpha"));
         return text;
       },
       QStringLiteral("alpha")},
  };
  for (const auto& [offer, pasted] : offers) {
    field->clear();
    field->setFocus(Qt::OtherFocusReason);
    QGuiApplication::clipboard()->setMimeData(offer());
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    app.settle();
    EXPECT_EQ(field->text(), pasted);
  }
  field->clear();
  QGuiApplication::clipboard()->clear();
  app.settle();
}

// What the user put into the composer (words typed, text pasted with the keyboard, a pasted file) is there when the
// conversation's screen comes back, made anew, after a switch of the sidebar to the VM list and back.
TEST_F(ComposerUITest, WhatWasPutInTheComposerOutlastsASidebarSwitch) {
  UITestDriver app;
  app.window().resize(1100, 760);
  auto* channel = openComposerChannel(app, "conv-alpha-2");
  ASSERT_NE(channel, nullptr);
  auto* field = channel->findChild<orvek::ComposerTextView*>(QStringLiteral("composer"));
  ASSERT_NE(field, nullptr);
  field->clear();
  field->setFocus(Qt::MouseFocusReason);
  // The trailing space joins the typed and the pasted part into the one string that is compared
  // below.
  QTest::keyClicks(field, QStringLiteral("Typed first. "));
  QGuiApplication::clipboard()->setText(QStringLiteral("Pasted after."));
  QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
  testsupport::TempDir pasted;
  const auto file = std::filesystem::path(pasted.path()) / "switch-notes.txt";
  { std::ofstream(file) << "kept across the switch\n"; }
  // Replaces the text on the clipboard, so it has to come after the first Ctrl+V was handled; the
  // second one then pastes the file.
  copyInAFileManager(file);
  QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
  ASSERT_TRUE(app.waitUntil([&] { return channel->attachments().items.peek().size() == 1; }));
  const QString wanted = QStringLiteral("Typed first. Pasted after.");
  // Checked before the switch, so that a later mismatch can be blamed on the switch and not on the
  // typing or pasting.
  ASSERT_TRUE(app.waitUntil([&] { return field->toPlainText() == wanted; })) << field->toPlainText().toStdString();

  ASSERT_TRUE(app.click(QStringLiteral("home-mode-vms")));
  app.settle();
  ASSERT_TRUE(app.click(QStringLiteral("home-mode-conversations")));
  ASSERT_TRUE(app.waitUntil([&] { return homefeedui::visibleChannel(app, "conv-alpha-2") != nullptr; }))
      << "the conversation went";
  // The screen is made anew, so the old `channel` and `field` must not be used from here on. The
  // screen is fetched again and the field found within it.
  channel = homefeedui::visibleChannel(app, "conv-alpha-2");
  orvek::ComposerTextView* back = nullptr;
  EXPECT_TRUE(app.waitUntil([&] {
    // Reset in each round, so that neither the condition nor the failure message reads a field
    // found earlier that has since gone. Among fields of this name the visible one is taken.
    back = nullptr;
    for (auto* f : channel->findChildren<orvek::ComposerTextView*>(QStringLiteral("composer"))) {
      if (f->isVisible()) back = f;
    }
    return back && back->toPlainText() == wanted;
  })) << "the field reads \"" << (back ? back->toPlainText().toStdString() : std::string("-")) << "\"";
  // Taken from the new screen, so this asks whether the attachment was carried over and not
  // whether the old list still has it.
  auto& kept = channel->attachments();
  ASSERT_EQ(kept.items.peek().size(), 1u) << "the pasted file's chip went";
  EXPECT_EQ(kept.items.peek()[0]->filename, "switch-notes.txt");
  auto* chips = channel->findChild<orvek::AttachmentChipsRow*>();
  EXPECT_TRUE(chips && app.waitUntil([&] { return chips->isVisible() && chips->chip(kept.items.peek()[0]->id); }));
  kept.removeAll();
  QGuiApplication::clipboard()->clear();
  app.settle();
}

}  // namespace
