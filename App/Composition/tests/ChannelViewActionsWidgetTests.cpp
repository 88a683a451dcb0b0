// The conversation screen's actions on the offscreen platform: the options card's menus and the directory host
// action, the searchable VM picker, dropped attachments, the diagnostics gate following its setting, commit diffs
// in a tab or the screen's own sheet, the values handed to the transcript (the app token among them), the composer's
// pop-up menu and the two sheets against a loopback agent.

#include <gtest/gtest.h>

#include <QtCore/QPointer>

#include "App/Composer/ComposerRowView.h"


#include <QtWidgets/QListWidget>

#include <fstream>

#include <QtCore/QMimeData>
#include <QtCore/QUrl>
#include <QtGui/QClipboard>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include "App/Composer/AttachmentChips.h"
#include "App/Composer/AttachmentPicker.h"
#include "App/Composer/ComposerBarViews.h"
#include "App/Composer/ComposerRecordingSend.h"
#include "App/DiffViewer/TolverDiffViewerView.h"
#include "App/GitGraph/GitGraphView.h"
#include "App/Composer/ComposerRow.h"
#include "App/Composer/ComposerRecordingViews.h"
#include "App/Composer/ComposerRowView.h"
#include "App/Composer/ComposerTextEditor.h"
#include "App/Composer/DirectoryPicker.h"
#include "App/Recording/ComposerRecorder.h"
#include "App/Transcript/ComposerQuickReplies.h"
#include "App/Transcript/ConversationTOC.h"
#include "App/Composer/InputBar.h"
#include "App/Conversation/ChannelViewModel.h"
#include "App/Conversation/Views/Screen/ChannelView.h"
#include "App/Conversation/Views/Screen/ChannelViewParts.h"
#include "App/VM/DrevanUpgradeModel.h"
#include "App/VM/DrevanUpgradeView.h"
#include "App/Networking/ReevalCounters.h"
#include "App/Shell/DetailDeck.h"
#include "App/SignIn/SessionServices.h"
#include "ChannelScreenFixture.h"
#include "Platform/Json.h"
#include "HomeFeedServerSupport.h"
#include "TestSupport/TempDir.h"
#include "TestSupport/RunTask.h"
#include "App/Look/LineField.h"
#include "FileMicrophone.h"

using namespace orvek;

namespace {

// Adds loopback agent answers and menu readers to the signed-in fixture. Apart from the upgrade
// sheet's test, the tests here build a model on the "dev" VM, show a ChannelView over host(),
// drive it by clicks, keys or direct writes to the model's values, and then read widgets, the
// model or the requests the server recorded. Work queued by a step runs on the virtual clock `vs`,
// so a step whose effect is queued is followed by runUntilIdle or a bounded wait before anything
// is checked.
class ChannelViewActionsTest : public feedtest::ChannelScreenFixture {
 protected:
  // Both upload routes of the agent "dev" take a file as stored at `storedPath`, counted in `uploads`.
  void answerUploads(int& uploads, const std::string& storedPath) {
    // The two routes give the same answer, so a test does not depend on which of them an upload
    // takes. `storedPath` is copied into the handlers because they outlive this call; `uploads` is
    // held by reference, so the caller's counter has to outlive the requests. The path is spliced
    // into the JSON as it is and must need no escaping.
    for (const char* path : {"/vm/dev/api/upload", "/vm/dev/api/upload/raw"}) {
      server.onRequest("POST", path, [&uploads, storedPath](const testsupport::RecordedRequest&) {
        ++uploads;
        return testsupport::HttpReply::json(200, R"({"path":")" + storedPath + R"("})");
      });
    }
  }
  // The base fixture also keeps the model in `made`, so it outlives a view that is closed or goes
  // out of scope in the test. The tests of the options card pass no conversation and `startsNew`
  // true; the others name a conversation.
  std::shared_ptr<ChannelViewModel> channelModel(std::optional<std::string> conversation, bool startsNew = false) {
    return channelModelAt(server.agentURL("dev"), std::move(conversation), startsNew);
  }
  // The titles of a menu's entries, "-" for a separator, "[x] " before a checked one and "(off) " before a disabled one.
  static QStringList entries(QMenu* menu) {
    // A separator that has a text is a section heading and comes out as "# text". The two marks of
    // an ordinary entry can stack, the check first: a checked, disabled "Alpha" reads "[x] (off)
    // Alpha".
    QStringList out;
    for (auto* action : menu->actions()) {
      if (action->isSeparator()) {
        out << (action->text().isEmpty() ? QStringLiteral("-") : QStringLiteral("# ") + action->text());
        continue;
      }
      out << QString(action->isChecked() ? QStringLiteral("[x] ") : QString()) +
                 QString(action->isEnabled() ? QString() : QStringLiteral("(off) ")) + action->text();
    }
    return out;
  }
  // Compares the action's bare text, without the marks entries() puts in front, so a checked entry
  // is looked up as "Alpha" and not "[x] Alpha". The first match wins. The answer is null when
  // nothing matches, and the callers use it unchecked, so a missing entry ends the run rather than
  // failing one expectation.
  static QAction* entry(QMenu* menu, const QString& text) {
    for (auto* action : menu->actions()) {
      if (action->text() == text) return action;
    }
    return nullptr;
  }
};

// The screen asks its agent for the model list again at growing waits while the agent has none to give (here: the
// route is unknown); once the screen is closed it asks no more, however long the clock then runs, even with its model
// kept by someone else.
TEST_F(ChannelViewActionsTest, AClosedScreenAsksForTheModelListNoMore) {
  auto model = channelModel(std::nullopt, true);
  auto models = [&] { return server.requestsFor("GET", "/vm/dev/api/models").size(); };
  auto view = std::make_unique<ChannelView>(model, host());
  view->resize(800, 700);
  view->show();
  // The first request has to be seen before the screen closes. Without it the count could stay at
  // 0 for a screen that had never begun to ask, and the test would pass without proving anything.
  ASSERT_TRUE(settle([&] { return models() >= 1; })) << "the screen never asked for the model list";
  // Only the screen goes here: `model` and the fixture's list still hold the model, so a retry
  // tied to the model's life instead of the screen's would show up below.
  view.reset();
  // Read after the close, so requests the screen made while it was open are not held against it.
  const auto asked = models();
  // Past every wait between retries, each request let through to its answer before the clock moves on.
  for (int step = 0; step < 12; ++step) {
    // Twelve steps of 10 move the clock by 120 in all. Small steps give a chain of retries, where
    // each timer is only set after the previous answer, the chance to play out. The result of the
    // wait is not checked, since the count after the loop is the verdict.
    vs.advance(10);
    settle([&] { return vs.pendingTimerCount() == 0; });
  }
  EXPECT_EQ(models(), asked) << "the closed screen went on asking";
}

// The model's values are written directly, with no agent answering for them, and each pick is read
// back with peek() without running the clock in between. A choice therefore has to reach the model
// within the click or trigger itself.
TEST_F(ChannelViewActionsTest, OptionsCardMenusChooseIntoTheModelAndChooseOpensTheHostsPicker) {
  auto model = channelModel(std::nullopt, true);
  DrevanModelInfo alpha;
  alpha.id = "alpha";
  alpha.displayName = "Alpha";
  alpha.ready = true;
  alpha.isDefault = true;
  alpha.source = "builtin";
  // Beta has no display name, so its id is what the menu shows, and as it is not ready it is
  // listed but disabled. Its default level "high" must not leak into the thinking menu, which
  // follows the selected model, alpha.
  DrevanModelInfo beta;
  beta.id = "beta";
  beta.ready = false;
  beta.defaultReasoningLevel = "high";
  model->settings().availableModels.set({alpha, beta});
  model->settings().selectedModel.set(std::string("alpha"));
  model->settings().hostSupportsThinkingLevels.set(true);
  // The home directory is what shortens paths in the directory menu: "/home/dev/app/" becomes
  // "~/app", losing its trailing slash too, while "/srv/data" lies outside it and stays whole.
  // With no directory selected yet, the home itself is listed first as "~" and checked.
  model->settings().hostHomeDir.set(std::string("/home/dev"));
  int chooserAsked = 0;
  auto h = host();
  h.chooseDirectory = [&chooserAsked] { ++chooserAsked; };
  ChannelView view(model, h);
  view.resize(800, 700);
  view.show();
  vs.runUntilIdle();
  auto* card = view.findChild<channelview::NewConversationOptionsCard*>();
  ASSERT_NE(card, nullptr);
  ASSERT_TRUE(shown(view, "thinking-level-picker"));
  // The card read the VM's recent directories from the local store when it appeared (none); these came later.
  model->settings().recentConversationCwds.set({"/home/dev/app/", "/srv/data"});

  QTest::mouseClick(view.findChild<QPushButton*>(QStringLiteral("model-picker")), Qt::LeftButton);
  ASSERT_NE(card->lastMenu(), nullptr);
  EXPECT_EQ(card->lastMenu()->objectName(), "model-picker-menu");
  EXPECT_EQ(entries(card->lastMenu()), (QStringList{"[x] Alpha", "(off) beta"})) << "a model not ready is listed off";
  EXPECT_EQ(entry(card->lastMenu(), "Alpha")->toolTip(), "builtin");

  // A click on another picker gives the card another menu, so lastMenu() is asked again after each
  // click and no menu pointer is kept across them.
  QTest::mouseClick(view.findChild<QPushButton*>(QStringLiteral("thinking-level-picker")), Qt::LeftButton);
  EXPECT_EQ(entries(card->lastMenu()).first(), "[x] Auto") << "alpha has no default level";
  entry(card->lastMenu(), "High")->trigger();
  EXPECT_EQ(model->settings().selectedThinkingLevel.peek(), ThinkingLevel::high);

  QTest::mouseClick(view.findChild<QPushButton*>(QStringLiteral("dir-picker")), Qt::LeftButton);
  EXPECT_EQ(entries(card->lastMenu()), (QStringList{"[x] ~", "~/app", "/srv/data", "-", QString::fromUtf8("Choose\u2026")}));
  entry(card->lastMenu(), "/srv/data")->trigger();
  EXPECT_EQ(model->settings().selectedCwd.peek(), "/srv/data");
  // The menu is opened again because the previous one was used up by its pick. The host's
  // `chooseDirectory` is set in this test, so "Choose…" ends there and the counter goes from 0 to
  // 1.
  QTest::mouseClick(view.findChild<QPushButton*>(QStringLiteral("dir-picker")), Qt::LeftButton);
  entry(card->lastMenu(), QString::fromUtf8("Choose\u2026"))->trigger();
  EXPECT_EQ(chooserAsked, 1) << "the host's full picker";
}

// Without a host picker, "Choose…" opens the folder picker on the VM's agent, one at a time.
TEST_F(ChannelViewActionsTest, ChooseOpensTheFolderPickerOnTheAgent) {
  auto model = channelModel(std::nullopt, true);
  model->settings().hostHomeDir.set(std::string("/home/dev"));
  ChannelView view(model, host());
  view.resize(800, 700);
  view.show();
  vs.runUntilIdle();
  auto* card = view.findChild<channelview::NewConversationOptionsCard*>();
  ASSERT_NE(card, nullptr);
  // An ASSERT inside a lambda leaves only the lambda, so after a failure here the test body goes
  // on to its own checks. The events processed at the end let the sheet come up before it is
  // counted.
  auto choose = [&] {
    QTest::mouseClick(view.findChild<QPushButton*>(QStringLiteral("dir-picker")), Qt::LeftButton);
    ASSERT_NE(card->lastMenu(), nullptr);
    entry(card->lastMenu(), QString::fromUtf8("Choose\u2026"))->trigger();
    QApplication::processEvents();
  };
  choose();
  // Counts visible sheets only, because a sheet that was closed can still be found among the
  // view's children until it is deleted.
  auto open = [&] {
    int count = 0;
    for (auto* sheet : view.findChildren<DirectoryPickerSheet*>(QStringLiteral("channel-directory-sheet"))) {
      if (sheet->isVisible()) ++count;
    }
    return count;
  };
  EXPECT_EQ(open(), 1);
  auto* sheet = view.findChild<DirectoryPickerSheet*>(QStringLiteral("channel-directory-sheet"));
  ASSERT_NE(sheet, nullptr);
  EXPECT_NE(sheet->picker(), nullptr);
  choose();
  // The result of this wait is not looked at; it only gives the replaced sheet time to go, and the
  // expectation after it decides.
  settle([&] { return open() == 1; });
  EXPECT_EQ(open(), 1) << "a second Choose replaces the first picker";
  for (auto* s : view.findChildren<DirectoryPickerSheet*>()) s->close();
}

// The row's accessible description shows the state in short: "work" while the selection equals the
// profile, "work, edited" once it differs. Only in the second state does the menu carry the
// entries for updating and reverting.
TEST_F(ChannelViewActionsTest, ProfileMenuOffersUpdateSaveAndRevertOnlyWhenTheSelectionDiffers) {
  auto model = channelModel(std::nullopt, true);
  DrevanModelInfo alpha;
  alpha.id = "alpha";
  alpha.ready = true;
  // Copied from alpha, so beta is ready as well and only the id differs. The profiles below are
  // built the same way: "quick" is "work" with another name, another model and no default mark.
  DrevanModelInfo beta = alpha;
  beta.id = "beta";
  model->settings().availableModels.set({alpha, beta});
  DrevanProfile work;
  work.name = "work";
  work.isDefault = true;
  work.model = "alpha";
  DrevanProfile quick = work;
  quick.name = "quick";
  quick.isDefault = false;
  quick.model = "beta";
  model->settings().availableProfiles.set({work, quick});
  // Records the list as the one of the agent this model is on; the value has to equal the model's
  // own URL, which is why it is read from the model and not written out.
  model->settings().profilesListedFor.set(model->drevanURL.peek());
  model->rememberSelectedProfile(work);
  ChannelView view(model, host());
  view.resize(800, 700);
  view.show();
  vs.runUntilIdle();
  auto* card = view.findChild<channelview::NewConversationOptionsCard*>();
  ASSERT_TRUE(shown(view, "profile-picker"));
  auto* row = view.findChild<QPushButton*>(QStringLiteral("profile-picker"));
  EXPECT_EQ(row->accessibleDescription(), "work");
  QTest::mouseClick(row, Qt::LeftButton);
  // Nothing differs from "work" yet, so the menu ends with saving as a new profile and has no
  // entry for updating or reverting.
  EXPECT_EQ(entries(card->lastMenu()), (QStringList{"[x] work", "quick", "-", QString::fromUtf8("Save as New Profile\u2026")}));

  // The profile "work" says alpha, so selecting beta is the one difference between selection and
  // profile. The scheduler has to run before the row's description is read.
  model->selectModel(std::string("beta"));
  vs.runUntilIdle();
  EXPECT_EQ(row->accessibleDescription(), "work, edited");
  QTest::mouseClick(row, Qt::LeftButton);
  auto* menu = card->lastMenu();
  ASSERT_NE(menu->findChild<QAction*>(QStringLiteral("profile-update")), nullptr);
  ASSERT_NE(menu->findChild<QAction*>(QStringLiteral("profile-save-as-new")), nullptr);
  auto* revert = menu->findChild<QAction*>(QStringLiteral("profile-revert"));
  ASSERT_NE(revert, nullptr);
  // Only the start of the line is checked; how the differences are worded after the colon is left
  // open.
  EXPECT_TRUE(entries(menu).join("|").contains("Differs from work: "));
  revert->trigger();
  vs.runUntilIdle();
  // Reverting puts alpha back from the profile "work". It is a local step: no PUT for that profile
  // may reach the agent, which the last check of this block reads from the recorded requests.
  EXPECT_EQ(model->settings().selectedModel.peek(), "alpha");
  EXPECT_EQ(row->accessibleDescription(), "work") << "the edited mark goes at once";
  EXPECT_TRUE(server.requestsFor("PUT", "/vm/dev/api/profiles/work").empty()) << "revert writes nothing";

  // Choosing another profile selects it.
  QTest::mouseClick(row, Qt::LeftButton);
  entry(card->lastMenu(), "quick")->trigger();
  EXPECT_EQ(model->settings().selectedProfile.peek(), "quick");
  EXPECT_EQ(model->settings().selectedModel.peek(), "beta");
}

// The chooser's callbacks only record what they are handed, so the picker's list, search, arrow
// keys and pick are tested without any real VM. In shownRows() a leading "# " marks a heading.
TEST_F(ChannelViewActionsTest, VMPickerSearchesNavigatesAndPicks) {
  auto model = channelModel(std::nullopt, true);
  std::vector<std::string> picked;
  int newVMs = 0;
  VMChooser chooser;
  chooser.listCandidates = [] {
    std::vector<VMChoice> out;
    for (const char* name : {"dev", "web-2", "web-10", "batch"}) {
      VMChoice c;
      c.vmName = name;
      c.subtitle = std::string(name) == "batch" ? "#nightly" : "";
      out.push_back(c);
    }
    // Index 1 is "web-2", so the order of the names above matters. It moves under "# Team", while
    // dev, web-10 and batch keep their given order under "# Your VMs".
    out[1].shareKind = VMShareKind::team;
    return out;
  };
  chooser.onSelect = [&picked](const std::string& vm) { picked.push_back(vm); };
  chooser.onNewVM = [&newVMs] { ++newVMs; };
  auto h = host();
  h.vmChooser = chooser;
  ChannelView view(model, h);
  view.resize(800, 700);
  view.show();
  vs.runUntilIdle();
  auto* card = view.findChild<channelview::NewConversationOptionsCard*>();
  QTest::mouseClick(view.findChild<QPushButton*>(QStringLiteral("vm-picker")), Qt::LeftButton);
  auto* picker = card->vmPicker();
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(picker->shownRows(), (QStringList{"# Your VMs", "dev", "web-10", "batch", "# Team", "web-2",
                                              QString::fromUtf8("+ New VM\u2026")}));
  // The highlight starts on the first VM, not on the heading above it.
  EXPECT_EQ(picker->highlighted(), "dev");

  auto* search = picker->findChild<orvek::LineField*>(QStringLiteral("vm-picker-search"));
  ASSERT_NE(search, nullptr);
  // The leading blanks and the capitals are deliberate: the query is trimmed and compared without
  // regard to case, so "  WEB" finds web-10 and web-2. The "+ New VM…" row stays although it does
  // not match.
  QTest::keyClicks(search, "  WEB");
  EXPECT_EQ(picker->shownRows(), (QStringList{"# Your VMs", "web-10", "# Team", "web-2",
                                              QString::fromUtf8("+ New VM\u2026")}));
  // Typing has left web-10 as the first VM shown. Down steps over the "# Team" heading to web-2,
  // and a second Down stays there, so the arrows do not reach the "+ New VM…" row.
  QTest::keyClick(search, Qt::Key_Down);
  EXPECT_EQ(picker->highlighted(), "web-2");
  QTest::keyClick(search, Qt::Key_Down);
  EXPECT_EQ(picker->highlighted(), "web-2") << "stays on the last one";
  // Replaces the typed query. None of the names contains "nightly"; batch is found by its subtitle
  // "#nightly" and, as the only match, takes the highlight that Return then picks.
  picker->setQuery("nightly");
  EXPECT_EQ(picker->highlighted(), "batch") << "subtitles are searched too";
  QTest::keyClick(search, Qt::Key_Return);
  EXPECT_EQ(picked, std::vector<std::string>{"batch"});
  // After a pick the card may have dropped the picker or just hidden it; both count as closed.
  EXPECT_TRUE(!card->vmPicker() || !card->vmPicker()->isVisible()) << "closed after the pick";
  EXPECT_EQ(newVMs, 0);
}

// One file goes through the whole intake on an open conversation: highlight, upload, chip. The
// same drop is then refused once the conversation is archived, which shows that the state is
// looked at when the drop arrives and not when the screen is made.
TEST_F(ChannelViewActionsTest, DropsAreTakenOnlyWhileTheScreenTakesInput) {
  int uploads = 0;
  answerUploads(uploads, "/tmp/up/notes.txt");
  testsupport::TempDir files;
  const std::string notes = files.writeFile("notes.txt", "hello");
  // Lives on the stack because neither the drag event nor takeDrop is meant to own it. It has to
  // outlive both uses of `enter` below.
  QMimeData data;
  data.setUrls(QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(notes))});

  auto model = channelModel(std::string("c1"));
  ChannelView view(model, host());
  view.resize(800, 700);
  view.show();
  vs.runUntilIdle();
  QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&view, &enter);
  EXPECT_TRUE(enter.isAccepted());
  EXPECT_TRUE(view.showsDropHighlight());
  QDragLeaveEvent leave;
  QApplication::sendEvent(&view, &leave);
  EXPECT_FALSE(view.showsDropHighlight());

  ASSERT_TRUE(view.takeDrop(data));
  // An item in the list is not enough, as it is added before its upload has ended. The size is
  // asked first and the upload state second, so an empty list does not pass for a finished upload.
  ASSERT_TRUE(vs.runUntil([&] {
    const auto& items = view.attachments().items.peek();
    return items.size() == 1 && !view.attachments().isUploading();
  }));
  const auto item = view.attachments().items.peek()[0];
  EXPECT_EQ(item->filename, "notes.txt");
  EXPECT_EQ(item->mimeType, "text/plain");
  // The status carries the path the agent answered with, "/tmp/up/notes.txt", and not the local
  // path of the dropped file.
  EXPECT_EQ(item->status.peek(), ChatAttachment::Status::uploaded("/tmp/up/notes.txt"));
  EXPECT_EQ(uploads, 1);

  // Archived: no highlight, the drop is refused and nothing is added.
  model->selection().isArchived.set(true);
  vs.runUntilIdle();
  // The same event object is sent again and still carries the acceptance of the first time, so
  // only the highlight is looked at here.
  QApplication::sendEvent(&view, &enter);
  EXPECT_FALSE(view.showsDropHighlight());
  EXPECT_FALSE(view.takeDrop(data));
  // The count stays at 1: the refused drop adds nothing, and archiving does not take away the
  // attachment that was there.
  EXPECT_EQ(view.attachments().items.peek().size(), 1u);
}

// Checks where the composer's parts sit in the input bar's slots, then sends a paste through the
// same intake as a drop. The size limit, the recorder and the recording starter are all put in
// place before the view is built.
TEST_F(ChannelViewActionsTest, TheInputBarHostsTheAttachmentPiecesAndPastesGoThroughTheIntake) {
  int uploads = 0;
  answerUploads(uploads, "/tmp/up/big.log");
  testsupport::TempDir files;
  const std::string big = files.writeFile("big.log", "0123456789");
  // The file written above has 10 bytes, so with a limit of 4 it is refused. The value is stored
  // as a 64-bit integer, hence the explicit type.
  services.defaults().set(kAttachmentMaxBytesKey, std::int64_t{4});
  ComposerRecorder recorder(std::filesystem::path(files.path()) / "recordings",
                            [] { return std::make_unique<FileMicrophone>(); }, vs);
  services.recording.composerRecorder = &recorder;
  auto model = channelModel(std::string("c1"));
  auto screenHost = host();
  // Handed in as the screen's recorder, so the clicks below end in its count of asked starts and
  // `recorder` is not what answers them.
  auto starter = std::make_shared<NoOpRecordingStarter>();
  screenHost.recorder = starter;
  ChannelView view(model, screenHost);
  view.resize(800, 700);
  view.show();
  vs.runUntilIdle();
  auto* bar = view.findChild<InputBarView*>();
  ASSERT_NE(bar, nullptr);
  EXPECT_NE(bar->chipsSlot()->findChild<AttachmentChipsRow*>(), nullptr);
  EXPECT_NE(bar->dropTargetSlot()->findChild<ComposerDrop*>(), nullptr);
  auto* card = bar->composer();
  EXPECT_NE(card->slot(ComposerRowView::Slot::plusMenu)->findChild<ComposerPlusMenu*>(), nullptr);
  EXPECT_NE(card->slot(ComposerRowView::Slot::settingsMenu)->findChild<ComposerSettingsMenuView*>(), nullptr);
  // The microphone and the camcorder in the controls row each ask the screen's recorder for a recording.
  auto* record = card->slot(ComposerRowView::Slot::record)->findChild<ComposerRecordButtons*>();
  ASSERT_NE(record, nullptr);
  int asked = 0;
  for (QToolButton* button : {record->voiceButton(), record->screenButton()}) {
    ASSERT_TRUE(button->isVisible() && button->isEnabled()) << button->objectName().toStdString();
    button->click();
    // The start is asked for through the scheduler, not within the click. Waiting for exactly one
    // more than before ties each request to its own button: 1 after the microphone, 2 after the
    // camcorder.
    ASSERT_TRUE(vs.runUntil([&] { return starter->startsAsked() == asked + 1; })) << button->objectName().toStdString();
    ++asked;
  }

  // A pasted file above the size limit is never read or uploaded: its chip fails naming the limit.
  auto* data = new QMimeData;
  // The clipboard holds the file both as a URL and as plain text. If the composer did not claim
  // the URL, the text would land in the editor, and the empty editor below would catch that. The
  // data is made with new because the clipboard takes ownership of it.
  data->setUrls(QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(big))});
  data->setText(QString::fromStdString(big));
  QApplication::clipboard()->setMimeData(data);
  card->editor()->paste();
  EXPECT_EQ(card->editor()->toPlainText(), QString()) << "a file the composer takes is not pasted as its path";
  ASSERT_TRUE(vs.runUntil([&] { return view.attachments().items.peek().size() == 1; }));
  const auto item = view.attachments().items.peek()[0];
  EXPECT_EQ(item->filename, "big.log");
  // The expected text is built from the limit of 4 by the app's own function, so the chip has to
  // name the limit in force; the upload counter staying at 0 shows that the agent was never asked.
  EXPECT_EQ(item->status.peek(), ChatAttachment::Status::failed(attachmentTooLargeText(4)));
  EXPECT_EQ(uploads, 0);

  // A new composer session starts with an empty bucket of its own.
  AttachmentBucket* before = &view.attachments();
  // Only the session id changes while the conversation stays "c1", so the fresh bucket comes from
  // the session and not from a switch of conversation.
  model->composer().composerSessionID.set(QUuid::createUuid());
  vs.runUntilIdle();
  EXPECT_NE(&view.attachments(), before);
  EXPECT_TRUE(view.attachments().items.peek().empty());
  services.defaults().removeObject(kAttachmentMaxBytesKey);
}

// The composer's controls row carries the quick replies (a chip sends its reply as the next message) and, after them,
// the table of contents of a conversation with an id, whose picks move the transcript through the screen.
TEST_F(ChannelViewActionsTest, ComposerShowsQuickRepliesAndTheTableOfContents) {
  std::vector<std::string> sent;
  server.onRequest("POST", "/vm/dev/api/conversation/c1/chat", [&sent](const testsupport::RecordedRequest& r) {
    sent.push_back(r.body);
    return testsupport::HttpReply::json(200, R"({"status":"ok","conversation_id":"c1"})");
  });
  auto model = channelModel(std::string("c1"));
  ChannelView view(model, host());
  view.resize(800, 700);
  view.show();
  vs.runUntilIdle();

  // Present from the start but hidden, since no replies have been predicted yet.
  auto* replies = view.findChild<ComposerQuickReplies*>("composer-quick-replies");
  ASSERT_NE(replies, nullptr);
  EXPECT_FALSE(replies->isVisible());
  // The model predicts these replies. A load from the loopback agent that ends later (a busy machine answers late)
  // predicts its own, so the replies are put back until they show.
  const std::vector<std::string> offered = {"Yes, go ahead", "Run the tests"};
  settle([&] {
    if (model->sideData().composerQuickReplies.peek() != offered) model->sideData().composerQuickReplies.set(offered);
    return replies->isVisible() && replies->visibleChipCount() == 2;
  });
  EXPECT_TRUE(replies->isVisible());
  EXPECT_EQ(replies->visibleChipCount(), 2);
  // The chips' names count from 0, so "-1" is the second offered reply, "Run the tests", which is
  // then looked for in the request's body.
  auto* chip = replies->findChild<QuickReplyChip*>("composer-quick-reply-1");
  ASSERT_NE(chip, nullptr);
  chip->click();
  ASSERT_TRUE(settle([&] { return !sent.empty(); }));
  EXPECT_NE(sent.front().find("Run the tests"), std::string::npos) << sent.front();

  auto* toc = view.findChild<ConversationTOC*>("toc-open");
  ASSERT_NE(toc, nullptr);
  EXPECT_TRUE(toc->isVisible());
  EXPECT_EQ(toc->toolTip(), "Jump to a message");
  std::vector<std::string> targets;
  // The handler reads the target from the view, as the signal itself is used without an argument.
  // A change that clears the selection also arrives here and is skipped.
  QObject::connect(&view, &ChannelView::tocSelectionChanged, &view, [&] {
    if (view.tocSelection()) targets.push_back(view.tocSelection()->targetID);
  });
  toc->setOpen(true);
  ASSERT_NE(toc->list(), nullptr);
  // Two entries are the least this test needs: the first and the last have to be different ones
  // for the two picks to mean the start and the end.
  ASSERT_GE(toc->list()->count(), 2);
  toc->pick(0);                          // the start: the transcript's header row
  EXPECT_FALSE(toc->isOpen());
  // A pick closes the list, so it has to be opened again before the second one.
  toc->setOpen(true);
  toc->pick(toc->list()->count() - 1);  // the end: no row, the bottom
  EXPECT_EQ(targets, (std::vector<std::string>{"transcript-header", ""}));
}

// The setting is flipped while the screen is on show, so the overlay and the counters have to
// follow the change itself and not just the value found when the screen was built.
TEST_F(ChannelViewActionsTest, DiagnosticsOverlayAndCountingFollowTheSettingWhileShown) {
  ReevalCounters counters;
  services.diagnostics.reevalCounters = &counters;
  auto model = channelModel(std::string("c1"));
  ChannelView view(model, host());
  view.resize(800, 600);
  view.show();
  vs.runUntilIdle();
  EXPECT_FALSE(shown(view, "conn-diag-overlay"));
  EXPECT_FALSE(counters.isEnabled());

  services.defaults().set("debug.showConnectivity", true);
  vs.runUntilIdle();
  EXPECT_TRUE(shown(view, "conn-diag-overlay"));
  EXPECT_TRUE(counters.isEnabled());
  // Turning counting on registers the known names right away; a name that is listed with nothing
  // counted yet is what tells "not yet rendered" from "not counted at all".
  bool seeded = false;
  for (const auto& row : counters.stats(0)) seeded = seeded || row.name == "VirtualMessageList";
  EXPECT_TRUE(seeded) << "the counted names start at 0";

  services.defaults().set("debug.showConnectivity", false);
  vs.runUntilIdle();
  EXPECT_FALSE(shown(view, "conn-diag-overlay"));
  EXPECT_FALSE(counters.isEnabled());

  // A screen going away turns counting off although the setting is on.
  services.defaults().set("debug.showConnectivity", true);
  vs.runUntilIdle();
  EXPECT_TRUE(counters.isEnabled());
  // No clock runs between hiding the view and the check, so counting has to stop within the hide
  // itself.
  view.hide();
  EXPECT_FALSE(counters.isEnabled());
  services.defaults().removeObject("debug.showConnectivity");
  // The services belong to the fixture and outlive the local `counters`, so the pointer is taken
  // back before the test body ends.
  services.diagnostics.reevalCounters = nullptr;
}

TEST_F(ChannelViewActionsTest, TheTranscriptListCountsItsRowsInputWhileCountingIsOn) {
  ReevalCounters counters;
  services.diagnostics.reevalCounters = &counters;
  auto h = host();
  // host() leaves the transcript factory empty; the one from the services is put in so that the
  // list the app itself uses is built and counted.
  h.transcriptList = services.conversations.transcriptList;
  ASSERT_TRUE(h.transcriptList);
  auto model = channelModel(std::string("c1"));
  ChannelView view(model, h);
  view.resize(800, 600);
  view.show();
  vs.runUntilIdle();
  // Answers -1 for a name that is not registered, which keeps it apart from a registered name with
  // a count of 0.
  const auto total = [&counters](const std::string& name) {
    for (const auto& row : counters.stats(0)) {
      if (row.name == name) return row.total;
    }
    return std::int64_t{-1};
  };
  services.defaults().set("debug.showConnectivity", true);
  vs.runUntilIdle();
  ASSERT_TRUE(counters.isEnabled());
  const std::int64_t before = total("MacVirtualMessageList");
  // Stands for new input to the rows without any message having to arrive. The count then has to
  // pass the larger of its earlier value and 0, so going from -1 (unknown) to 0 (merely
  // registered) is not enough.
  model->transcript().rowsGeneration.increment();
  vs.runUntilIdle();
  QCoreApplication::processEvents();
  EXPECT_GT(total("MacVirtualMessageList"), std::max<std::int64_t>(before, 0));
  // The work is counted under "MacVirtualMessageList" alone; the plain name is registered but
  // stays at 0.
  EXPECT_EQ(total("VirtualMessageList"), 0);
  services.defaults().removeObject("debug.showConnectivity");
  services.diagnostics.reevalCounters = nullptr;
}

// The composer's input bar and card count their renders while counting is on: a composer built then counts its
// first render, a typed text re-renders the card and a pasted text the bar; with counting off nothing is counted.
TEST_F(ChannelViewActionsTest, TheComposerCountsItsRendersWhileCountingIsOn) {
  ReevalCounters counters;
  services.diagnostics.reevalCounters = &counters;
  const auto total = [&counters](const std::string& name) {
    for (const auto& row : counters.stats(0)) {
      if (row.name == name) return row.total;
    }
    return std::int64_t{-1};
  };
  // Looks the menu up anew on each use, through the bar of the view it is given, because a new
  // composer session brings a composer of its own. Null when the view has no input bar.
  const auto plusMenu = [](ChannelView& view) -> ComposerPlusMenu* {
    auto* bar = view.findChild<InputBarView*>();
    return bar ? bar->composer()->slot(ComposerRowView::Slot::plusMenu)->findChild<ComposerPlusMenu*>() : nullptr;
  };
  {
    // Counting off: typing and pasting count nothing.
    auto model = channelModel(std::string("c1"));
    ChannelView view(model, host());
    view.resize(800, 600);
    view.show();
    vs.runUntilIdle();
    ASSERT_NE(view.composerRow(), nullptr);
    view.composerRow()->editText("hello");
    ASSERT_NE(plusMenu(view), nullptr);
    plusMenu(view)->model().onPasteText("pasted");
    vs.runUntilIdle();
    // -1 and not 0: with counting off the names are not even registered. The block closes this
    // first view before counting is turned on, so nothing of it can add to the counts below.
    EXPECT_EQ(total("ComposerRow"), -1);
    EXPECT_EQ(total("InputBarView"), -1);
  }

  services.defaults().set("debug.showConnectivity", true);
  auto model = channelModel(std::string("c2"));
  ChannelView view(model, host());
  view.resize(800, 600);
  view.show();
  vs.runUntilIdle();
  ASSERT_TRUE(counters.isEnabled());
  ASSERT_NE(view.composerRow(), nullptr);
  EXPECT_GE(total("ComposerRow"), 0) << "a registered name";
  EXPECT_GE(total("InputBarView"), 0) << "a registered name";

  // Raised to 0 at least, so that the comparison after the edit asks for a real render and cannot
  // be met by a name just being registered.
  const std::int64_t card = std::max<std::int64_t>(total("ComposerRow"), 0);
  view.composerRow()->editText("hello");
  vs.runUntilIdle();
  EXPECT_GT(total("ComposerRow"), card) << "a typed text re-renders the card";

  const std::int64_t bar = std::max<std::int64_t>(total("InputBarView"), 0);
  ASSERT_NE(plusMenu(view), nullptr);
  plusMenu(view)->model().onPasteText("pasted");
  vs.runUntilIdle();
  EXPECT_GT(total("InputBarView"), bar) << "a paste request re-renders the bar";

  // A composer made while counting is on (a new composer session) counts its first renders.
  counters.reset();
  // The composer's card on show, watched through a guarded pointer: a new composer may take the address the old one
  // had once it is gone, so addresses alone do not tell them apart.
  const auto shownCard = [&]() -> QWidget* {
    for (auto* card : view.findChildren<ComposerRowView*>()) {
      if (card->isVisible()) return card;
    }
    return nullptr;
  };
  QPointer<QWidget> before = shownCard();
  ASSERT_FALSE(before.isNull());
  model->composer().composerSessionID.set(QUuid::createUuid());
  vs.runUntilIdle();
  ASSERT_NE(view.composerRow(), nullptr);
  // Any one of three signs is enough: the old card was deleted, it was hidden, or another card is
  // the visible one now. The guarded pointer turns null by itself when its widget is deleted, so
  // it can still be asked here.
  EXPECT_TRUE(before.isNull() || !before->isVisible() || shownCard() != before.data()) << "a composer of its own";
  // The counters were reset just before the new session, so a count of 1 or more has to come from
  // renders after that point.
  EXPECT_GE(total("ComposerRow"), 1);
  EXPECT_GE(total("InputBarView"), 1);
  services.defaults().removeObject("debug.showConnectivity");
  services.diagnostics.reevalCounters = nullptr;
}

// The window's tabs are played by a handler that records its arguments, so the test sees exactly
// what a diff tab would be opened with.
TEST_F(ChannelViewActionsTest, CommitDiffsOpenInADiffTabWhenTheWindowHasTabs) {
  struct Opened {
    TabKind kind;
    std::string vm;
    std::optional<std::string> cwd, commit, to, conversation;
  };
  std::vector<Opened> opened;
  auto box = std::make_shared<TabActions::Box>();
  TabActions::Handlers handlers;
  handlers.openGit = [&opened](TabKind kind, const std::string& vm, const std::optional<std::string>& cwd,
                               const std::optional<std::string>& commit, const std::optional<std::string>& to,
                               const std::optional<std::string>& conversation) {
    opened.push_back({kind, vm, cwd, commit, to, conversation});
  };
  handlers.openPlace = [] { return OpenPlace::current; };
  // The TabActions given to the host is built on this same box, so whatever the box holds as
  // handlers is what the screen's tab requests reach.
  box->handlers = handlers;
  auto model = channelModel(std::string("c1"));
  auto h = host();
  h.tabActions = TabActions(box);
  ChannelView view(model, h);
  view.show();
  vs.runUntilIdle();
  // Set after the screen has gone idle: a load writes the conversation's directory from the record
  // it read and would replace a value set too early.
  model->settings().activeCwd.set(std::string("/work/app"));
  ASSERT_TRUE(view.transcriptEnvironment().showDiffViewer);
  view.transcriptEnvironment().showDiffViewer->run({"abc123", std::nullopt});
  // The clock is not run between the call and this check, so the tab is asked for within run()
  // itself.
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].kind, TabKind::diff);
  EXPECT_EQ(opened[0].vm, "dev");
  EXPECT_EQ(opened[0].cwd, "/work/app") << "the conversation's active directory";
  EXPECT_EQ(opened[0].commit, "abc123");
  EXPECT_EQ(opened[0].to, "self");
  EXPECT_EQ(opened[0].conversation, "c1");
  EXPECT_FALSE(view.gitInfoDiff().has_value()) << "no sheet in a window with tabs";
}

// The model's ask for the git graph: in a window with tabs a git-graph tab of the conversation's directory, and the
// ask is taken back; without tabs the graph as a sheet on the agent, and closing it takes the ask back.
TEST_F(ChannelViewActionsTest, TheGitGraphAskOpensATabOrASheet) {
  std::vector<std::pair<TabKind, std::optional<std::string>>> opened;
  auto box = std::make_shared<TabActions::Box>();
  TabActions::Handlers handlers;
  handlers.openGit = [&opened](TabKind kind, const std::string&, const std::optional<std::string>& cwd,
                               const std::optional<std::string>& commit, const std::optional<std::string>& to,
                               const std::optional<std::string>& conversation) {
    // These checks run inside the handler, on the call itself: a graph tab carries no commit and
    // no end of a range, just the directory and the conversation.
    EXPECT_FALSE(commit);
    EXPECT_FALSE(to);
    EXPECT_EQ(conversation, std::string("c1"));
    opened.emplace_back(kind, cwd);
  };
  handlers.openPlace = [] { return OpenPlace::current; };
  box->handlers = handlers;
  auto tabbed = channelModel(std::string("c1"));
  auto h = host();
  h.tabActions = TabActions(box);
  {
    ChannelView view(tabbed, h);
    view.show();
    // The directories may be set only once the load is over, as the load writes the conversation's
    // own directory and would undo them.
    ASSERT_TRUE(vs.runUntil([&] {
      return tabbed->selection().conversationLoadState.peek() != ChannelViewModel::ConversationLoadState::loading;
    }));
    vs.runUntilIdle();
    // With no active directory, the one picked in the composer is used instead, and "/work/app" is
    // what the handler receives.
    tabbed->settings().activeCwd.set(std::nullopt);
    tabbed->settings().selectedCwd.set(std::string("/work/app"));
    tabbed->sideData().presentSheet(orvek::channelSheets::gitGraph);
    ASSERT_TRUE(vs.runUntil([&] { return !opened.empty(); }));
    EXPECT_EQ(opened[0].first, TabKind::gitGraph);
    EXPECT_EQ(opened[0].second, std::string("/work/app"));
    // The ask lives in the model. If it stayed set after the tab had opened, it would still stand
    // as an open sheet there.
    EXPECT_FALSE(tabbed->sideData().openSheet.peek());
    EXPECT_EQ(view.findChild<QDialog*>(QStringLiteral("channel-git-graph-sheet")), nullptr);
  }

  server.onRequest("GET", "/vm/dev/api/git/graph", [](const testsupport::RecordedRequest&) {
    return testsupport::HttpReply::json(
        200, R"({"currentBranch":"main","commits":[{"hash":"abc123","shortHash":"abc123","author":"A","email":"",)"
             R"("timestamp":1,"subject":"Fix the cache","isHead":true,"parents":[]}]})");
  });
  // The directory is the one picked in the composer, before the screen shows: the conversation has none of its own
  // (its agent does not answer here), and each of the screen's loads (it may load more than once, the last one at any
  // time) sets the conversation's own directory again from the record it read, so a directory set as if it were the
  // conversation's would be undone by a load that ends after it.
  auto model = channelModel(std::string("c1"));
  model->settings().selectedCwd.set(std::string("/work/app"));
  ChannelView view(model, host());
  view.show();
  ASSERT_TRUE(vs.runUntil([&] { return model->selection().conversationLoadState.peek() != ChannelViewModel::ConversationLoadState::loading; }));
  vs.runUntilIdle();
  model->sideData().presentSheet(orvek::channelSheets::gitGraph);
  QDialog* sheet = nullptr;
  ASSERT_TRUE(vs.runUntil([&] {
    // `sheet` is assigned from inside the condition because the dialog does not exist yet when the
    // wait begins. The wait ends only when the graph shows its one commit, so the checks below
    // read a loaded graph. On a failure the message lists how far it got.
    sheet = view.findChild<QDialog*>(QStringLiteral("channel-git-graph-sheet"));
    auto* graph = sheet ? sheet->findChild<GitGraphView*>() : nullptr;
    return graph && graph->model().displayedCommits().size() == 1;
  })) << "url=" << model->drevanURL.peek().value_or("-") << " asked=" << model->sideData().openSheet.peek().value_or("-")
      << " sheet=" << (sheet != nullptr) << " error="
      << (sheet && sheet->findChild<GitGraphView*>() ? sheet->findChild<GitGraphView*>()->model().errorText().value_or("-")
                                                     : std::string("-"))
      << " requests=" << server.requestsFor("GET", "/vm/dev/api/git/graph").size();
  auto* graph = sheet->findChild<GitGraphView*>();
  EXPECT_EQ(graph->model().cwd(), std::string("/work/app"));
  // "main" comes from the answer's currentBranch, so the title shows that the reply was read and
  // not just requested.
  EXPECT_EQ(graph->findChild<QLabel*>("git-graph-title")->text(), "git: main");
  const auto requests = server.requestsFor("GET", "/vm/dev/api/git/graph");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].query.find("conversation_id=c1"), std::string::npos);
  // Asked again while it is up: still one sheet. The ask taken back closes it; asked once more, it is back.
  model->sideData().presentSheet(orvek::channelSheets::gitGraph);
  vs.runUntilIdle();
  // Counts hidden dialogs as well, so a second sheet would be found even if it was not on show.
  EXPECT_EQ(view.findChildren<QDialog*>(QStringLiteral("channel-git-graph-sheet")).size(), 1);
  model->sideData().dismissSheet(orvek::channelSheets::gitGraph);
  // Asks for no visible sheet instead of no sheet, because a closed dialog may remain a child of
  // the view for a while.
  ASSERT_TRUE(vs.runUntil([&] {
    const auto open = view.findChildren<QDialog*>(QStringLiteral("channel-git-graph-sheet"));
    return std::none_of(open.begin(), open.end(), [](QDialog* d) { return d->isVisible(); });
  }));
  model->sideData().presentSheet(orvek::channelSheets::gitGraph);
  ASSERT_TRUE(vs.runUntil([&] {
    for (auto* d : view.findChildren<QDialog*>(QStringLiteral("channel-git-graph-sheet"))) {
      // `graph` is set anew from the sheet now on show; the earlier one belongs to the closed
      // sheet and may be gone. The click on the close button below has to go to this one.
      if (d->isVisible() && (graph = d->findChild<GitGraphView*>())) return true;
    }
    return false;
  }));
  QTest::mouseClick(graph->findChild<QPushButton*>(QStringLiteral("git-graph-close")), Qt::LeftButton);
  vs.runUntilIdle();
  EXPECT_FALSE(model->sideData().openSheet.peek()) << "Done takes the ask back";
}

// The screen publishes its environment on the transcript's side of the widget tree. A plain widget
// made by the host's factory is enough to look it up from, the way a transcript view would.
TEST_F(ChannelViewActionsTest, TranscriptViewsFindTheScreensValuesAndTheToken) {
  auto model = channelModel(std::string("c1"));
  QWidget* list = nullptr;
  auto h = host();
  h.authToken = std::string("app-token-a");
  h.transcriptList = [&list](const std::shared_ptr<ChannelViewModel>&, QWidget* parent) {
    // Made with the parent it is handed, which then owns it, so the test keeps only a plain
    // pointer that is good as long as the view lives.
    list = new QWidget(parent);
    return list;
  };
  std::vector<std::string> linked;
  h.openLinkedConversation = [&linked](const std::string& id) { linked.push_back(id); };
  ChannelView view(model, h);
  view.show();
  vs.runUntilIdle();
  ASSERT_NE(list, nullptr);
  const auto* env = findChannelEnvironment(list);
  ASSERT_NE(env, nullptr);
  EXPECT_EQ(env->authToken, "app-token-a");
  EXPECT_EQ(env->drevanURL, server.agentURL("dev"));
  ASSERT_TRUE(env->agentAccess());
  // An address on another host does not share the agent's origin; this is the comparison that
  // tells the agent's own addresses from foreign ones.
  EXPECT_FALSE(isSameOrigin(QUrl("https://elsewhere.example/a.png"), env->agentAccess()->origins[0]));
  env->openLinkedConversation->run("c7");
  EXPECT_EQ(linked, std::vector<std::string>{"c7"}) << "the host's action is passed on";
  env->jumpToTranscriptMessage->run("m4");
  ASSERT_TRUE(view.tocSelection());
  // The message id "m4" becomes the row id "g-m4": the transcript is moved by rows, not by
  // messages.
  EXPECT_EQ(view.tocSelection()->targetID, "g-m4");
  EXPECT_EQ(findChannelEnvironment(&view), nullptr) << "only the transcript's subtree";

  view.setAuthToken(std::string("app-token-b"));
  // The environment is looked up again from the same `list`, so the new token reaches transcript
  // views that already exist without the list being built anew.
  EXPECT_EQ(findChannelEnvironment(list)->authToken, "app-token-b");
}

// The menu's content and the pick pass through the bridge's values: setting `menu` shows the
// overlay, choosing writes `picked`, and clearing `menu` hides it again.
TEST_F(ChannelViewActionsTest, ComposerMenuStandsAboveTheComposerAndHandsOverThePick) {
  auto model = channelModel(std::string("c1"));
  ChannelView view(model, host());
  view.resize(800, 600);
  view.show();
  vs.runUntilIdle();
  EXPECT_FALSE(shown(view, "slash-menu"));
  view.composerMenu().menu.set(ComposerMenuBridge::Menu{"slash", {{"help", "/help", "Show help"}, {"new", "/new", ""}}, 1});
  vs.runUntilIdle();
  auto* overlay = view.findChild<channelview::ComposerMenuOverlay*>();
  ASSERT_TRUE(overlay && overlay->isVisible());
  // The name is made from the id in the bridge's value: "slash" gives "slash-menu", which is why
  // the same name finds nothing before the menu is set.
  EXPECT_EQ(overlay->objectName(), "slash-menu");
  auto* composer = view.findChild<QWidget*>(QStringLiteral("composer-input-bar"));
  // The overlay's geometry is relative to the view while the composer sits deeper in the tree, so
  // its corner is first mapped into the view's coordinates.
  const QPoint composerTop = composer->mapTo(&view, QPoint(0, 0));
  EXPECT_EQ(overlay->geometry().left(), composerTop.x() + 20);
  // QRect::bottom() is the last row inside the rectangle, one less than its lower edge, hence the
  // + 1. With a composer top at 500 the overlay's bottom() is 493 and its edge 494, a gap of 6.
  EXPECT_EQ(overlay->geometry().bottom() + 1, composerTop.y() - 6);
  overlay->choose(0);
  EXPECT_EQ(view.composerMenu().picked.peek(), "help");
  view.composerMenu().menu.set(std::nullopt);
  vs.runUntilIdle();
  EXPECT_FALSE(overlay->isVisible());
}

// This host has no tabs, so the commit opens in the screen's own sheet. The four routes are what
// the viewer asks for in turn: the list of diffs, the commit's files, the commit messages and the
// file's two sides.
TEST_F(ChannelViewActionsTest, DiffViewerShowsTheCommitAndGoesBackToTheConversation) {
  server.onRequest("GET", "/vm/dev/api/git/diffs", [](const testsupport::RecordedRequest&) {
    return testsupport::HttpReply::json(
        200, R"({"gitRoot":"/work/app","diffs":[{"id":"abc123","message":"Fix the cache","author":"A",)"
             R"("timestamp":"2026-01-02T03:04:05Z","filesCount":1,"additions":3,"deletions":1}]})");
  });
  server.onRequest("GET", "/vm/dev/api/git/diffs/abc123/files", [](const testsupport::RecordedRequest&) {
    return testsupport::HttpReply::json(
        200, R"([{"path":"src/cache.c","status":"modified","additions":3,"deletions":1,"isGenerated":false}])");
  });
  server.onRequest("GET", "/vm/dev/api/git/commit-messages", [](const testsupport::RecordedRequest&) {
    return testsupport::HttpReply::json(
        200, R"([{"hash":"abc123","subject":"Fix the cache","body":"","author":"A","isHead":true}])");
  });
  server.onRequest("GET", "/vm/dev/api/git/file-diff/abc123/src/cache.c", [](const testsupport::RecordedRequest&) {
    return testsupport::HttpReply::json(200, R"({"path":"src/cache.c","oldContent":"a\n","newContent":"b\nc\nd\n"})");
  });
  auto model = channelModel(std::string("c1"));
  ChannelView view(model, host());
  view.show();
  vs.runUntilIdle();
  view.showDiffViewerForCommit("abc123", std::string("/work/app"));
  auto* sheet = view.findChild<QDialog*>(QStringLiteral("channel-diff-sheet"));
  ASSERT_NE(sheet, nullptr);
  auto* viewer = sheet->findChild<TolverDiffViewerView*>();
  ASSERT_NE(viewer, nullptr);
  EXPECT_EQ(viewer->model().cwd(), "/work/app");
  // Contents are kept under "file:" and the path. The wait is for the file itself, the last piece
  // to arrive, so the title and the file count below are read from a loaded viewer.
  ASSERT_TRUE(vs.runUntil([&] { return viewer->model().fileContents().contains("file:src/cache.c"); }));
  EXPECT_EQ(viewer->model().rangeTitle(), "Fix the cache");
  EXPECT_EQ(viewer->model().fileCount(), 1);
  const auto requests = server.requestsFor("GET", "/vm/dev/api/git/diffs");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].query.find("commit=abc123"), std::string::npos);
  // The directory menu's "Choose…" opens the folder picker over the VM, not a path field.
  viewer->model().setShowCwdPicker(true);
  // Draws the changed state at once, so the picker can be looked for in the next line without
  // running the scheduler.
  viewer->renderNow();
  auto* picker = viewer->findChild<DirectoryPickerSheet*>(QStringLiteral("tolver-diff-directory-sheet"));
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(viewer->findChild<orvek::LineField*>(QStringLiteral("tolver-diff-directory-field")), nullptr);
  picker->close();
  // An object given to deleteLater is deleted when control returns to an event loop, which a test
  // body does not do by itself. Sending the deferred deletions by hand lets the closed picker
  // really go before the viewer's flag is checked.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  vs.runUntilIdle();
  EXPECT_FALSE(viewer->model().showCwdPicker());
  QTest::mouseClick(sheet->findChild<QToolButton*>(QStringLiteral("tolver-diff-back-to-conversation")), Qt::LeftButton);
  vs.runUntilIdle();
  EXPECT_FALSE(view.gitInfoDiff().has_value()) << "back to the conversation";
}

// Works on the upgrade sheet alone, without a conversation screen. The server answers by the
// number of version checks so far, so a check too many or too few shifts the whole story and shows
// in the final count of 3.
TEST_F(ChannelViewActionsTest, UpgradeSheetUpgradesWaitsForTheAgentAndLetsTheCalloutReturn) {
  int versionAsked = 0;
  server.onRequest("GET", "/vm/dev/version-check", [&versionAsked](const testsupport::RecordedRequest&) {
    ++versionAsked;
    // The first answer offers the update; then the agent restarts (one failed check) and comes back upgraded.
    if (versionAsked == 1) {
      return testsupport::HttpReply::json(200, R"({"current_tag":"v1.0","latest_tag":"v1.2","has_update":true})");
    }
    return versionAsked == 2 ? testsupport::HttpReply::json(503, "{}")
                             : testsupport::HttpReply::json(200, R"({"current_tag":"v1.2","latest_tag":"v1.2"})");
  });
  server.onRequest("POST", "/vm/dev/upgrade",
                   [](const testsupport::RecordedRequest&) { return testsupport::HttpReply::json(200, "{}"); });
  int completed = 0;
  DrevanUpgradeView upgrade(feed->api(), server.agentURL("dev"), "dev", [&completed] { ++completed; });
  upgrade.show();
  // The info is unset until the first check is answered, so it is tested before it is read. The
  // upgrade button is of use only after this offer.
  ASSERT_TRUE(vs.runUntil([&] { return upgrade.model()->info.peek() && upgrade.model()->info.peek()->hasUpdate; }));
  vs.runUntilIdle();
  QTest::mouseClick(upgrade.findChild<QPushButton*>(QStringLiteral("drevan-upgrade-button")), Qt::LeftButton);
  // The sheet waits a poll interval after the upgrade and after each check that did not find the new agent. Each
  // round waits until that wait is what the clock reaches next (its request answered: moving the clock while one is
  // in flight would time it out), then moves the clock past it.
  const auto poll = platform::seconds(DrevanUpgradeModel::kRestartPollSeconds);
  // The 40 rounds are just a bound against an endless loop. As traced, the first poll wait leads
  // to check 2, answered 503; the second leads to check 3, which reports v1.2; the loop ends as
  // soon as `completed` is 1.
  for (int round = 0; round < 40 && completed == 0; ++round) {
    ASSERT_TRUE(vs.runUntil([&] { return completed > 0 || vs.nextDeadline() == vs.now() + poll; }))
        << "round " << round << ": the sheet neither finished nor waited to check again";
    if (completed == 0) vs.advance(poll);
  }
  EXPECT_EQ(completed, 1);
  EXPECT_EQ(versionAsked, 3);
  const auto upgrades = server.requestsFor("POST", "/vm/dev/upgrade");
  // A single upgrade request, although the agent failed a check in between: the sheet goes on
  // asking for the version and does not start the upgrade again.
  ASSERT_EQ(upgrades.size(), 1u);
  EXPECT_NE(upgrades[0].query.find("restart=true"), std::string::npos);
}

}  // namespace

// Follows one recording through the composer: the recording bar replaces the controls, the typed
// text becomes the recording's context, and after sending both the field and the controls are back
// as they were.
TEST_F(ChannelViewActionsTest, ARecordingTakesTheControlsPlaceAndReturnSendsItWithTheFieldAsContext) {
  std::vector<std::string> uploaded;
  server.onRequest("POST", "/vm/dev/api/upload/raw", [&uploaded](const testsupport::RecordedRequest& r) {
    uploaded.push_back(r.body);
    // The stored path is built from the upload's own file name, so the message can later be
    // checked to carry the path of this very upload. A request without a name is answered 400 and
    // would leave the recording unsent.
    for (const auto& [name, value] : r.queryItems()) {
      if (name == "filename") return testsupport::HttpReply::json(200, R"({"path":"/uploads/)" + value + R"("})");
    }
    return testsupport::HttpReply::text(400, "no name");
  });
  std::vector<std::string> messages;
  server.onRequest("POST", "/vm/dev/api/conversation/c1/chat", [&messages](const testsupport::RecordedRequest& r) {
    messages.push_back(std::string(platform::parseJson(r.body).as_object().at("message").as_string()));
    return testsupport::HttpReply::json(200, R"({"status":"ok"})");
  });
  testsupport::TempDir folder;
  ComposerRecorder recorder(std::filesystem::path(folder.path()) / "recordings",
                            [] { return std::make_unique<FileMicrophone>(); }, vs);
  services.recording.composerRecorder = &recorder;
  auto model = channelModel(std::string("c1"));
  {
    // The view gets a block of its own so that it is gone before the services' recorder pointer is
    // cleared and the recorder itself goes.
    ChannelView view(model, host());
    view.resize(800, 700);
    view.show();
    vs.runUntilIdle();
    auto* card = view.findChild<InputBarView*>()->composer();
    auto* field = card->editor();
    EXPECT_TRUE(card->controlsRow()->isVisible());
    EXPECT_FALSE(card->recordingBarSlot()->isVisible());

    // The mic starts a voice recording of this conversation: its bar stands where the controls were.
    view.findChild<QToolButton*>(QStringLiteral("composer-record-voice"))->click();
    ASSERT_TRUE(vs.runUntil([&] { return recorder.phase.peek() == ComposerRecorder::Phase::recording; }));
    vs.runUntilIdle();
    EXPECT_FALSE(card->controlsRow()->isVisible());
    auto* bar = card->recordingBarSlot()->findChild<QWidget*>(QStringLiteral("composer-recording-bar"));
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(field->placeholder(), QString::fromUtf8(kRecordingContextPlaceholder));

    // Stopped (the bar has no stop of its own: sending stops), then Return in the field sends it with the context.
    testsupport::runTask(vs, recorder.stopRecording());
    ASSERT_TRUE(vs.runUntil([&] { return recorder.phase.peek() == ComposerRecorder::Phase::stopped; }));
    EXPECT_TRUE(bar->isVisible());
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("see the clip"));
    QTest::keyClick(field, Qt::Key_Return);
    // The message reaches the server before the sending side has finished, so the recorder's
    // return to idle is waited for as well; the controls come back only with that.
    ASSERT_TRUE(vs.runUntil([&] { return !messages.empty() && recorder.phase.peek() == ComposerRecorder::Phase::idle; }));
    vs.runUntilIdle();
    ASSERT_EQ(uploaded.size(), 1u);
    EXPECT_EQ(uploaded[0], "recorded audio");
    ASSERT_EQ(messages.size(), 1u);
    // rfind with position 0 matches at the very start only. The whole message has the form
    // "/transcription /uploads/NAME.m4a", a line break, then "see the clip"; the recording's name
    // is left open.
    EXPECT_EQ(messages[0].rfind("/transcription /uploads/", 0), 0u) << messages[0];
    EXPECT_NE(messages[0].find(".m4a\nsee the clip"), std::string::npos) << messages[0];
    EXPECT_EQ(field->toPlainText(), QString());
    EXPECT_TRUE(card->controlsRow()->isVisible());
    EXPECT_FALSE(card->recordingBarSlot()->isVisible());
  }
  services.recording.composerRecorder = nullptr;
}

// Focus is judged by pictures of the widget, before and after, so any visible mark will do and no
// particular style is required.
TEST_F(ChannelViewActionsTest, TabReachesTheSendAndStopControlsWhichShowTheirFocus) {
  std::vector<std::string> messages;
  server.onRequest("POST", "/vm/dev/api/conversation/c1/chat", [&messages](const testsupport::RecordedRequest& r) {
    messages.push_back(std::string(platform::parseJson(r.body).as_object().at("message").as_string()));
    return testsupport::HttpReply::json(200, R"({"status":"ok"})");
  });
  auto model = channelModel(std::string("c1"));
  auto screenHost = host();
  screenHost.recorder = std::make_shared<NoOpRecordingStarter>();
  ChannelView view(model, screenHost);
  view.resize(800, 700);
  view.show();
  // Qt reports a focus widget only for the active window, and the Tab keys below are sent to
  // whichever widget that is.
  QApplication::setActiveWindow(&view);
  vs.runUntilIdle();
  auto* card = view.findChild<InputBarView*>()->composer();
  auto* field = card->editor();
  auto* send = card->findChild<QToolButton*>(QStringLiteral("composer-send-button"));
  ASSERT_NE(send, nullptr);
  // Presses Tab until the target has the focus, at most 12 times, and answers whether it got
  // there, so a control left out of the tab order fails the assertion instead of looping for ever.
  const auto tabUntil = [&](QWidget* target) {
    for (int i = 0; i < 12 && QApplication::focusWidget() != target; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      vs.runUntilIdle();
    }
    return QApplication::focusWidget() == target;
  };
  const auto picture = [](QWidget* w) { return w->grab().toImage(); };

  field->setFocus();
  QTest::keyClicks(field, QStringLiteral("ship it"));
  // The typed text changes the send control's look by itself. That has to be done before the first
  // picture, or the difference below could come from the text and not from the focus.
  vs.runUntilIdle();
  const QImage unfocused = picture(send);
  ASSERT_TRUE(tabUntil(send));
  EXPECT_NE(picture(send), unfocused);
  // Space presses the focused button, so the send is made by keyboard alone from the field to the
  // message.
  QTest::keyClick(send, Qt::Key_Space);
  ASSERT_TRUE(vs.runUntil([&] { return !messages.empty(); }));
  EXPECT_EQ(messages, std::vector<std::string>{"ship it"});

  // While the agent works on an empty field the stop control takes the send control's place in the order.
  model->setIsWorking(true);
  vs.runUntilIdle();
  auto* stop = card->findChild<QWidget*>(QStringLiteral("composer-stop"));
  ASSERT_TRUE(stop && stop->isVisible());
  // The focus goes back to the field first, so the stop control is pictured without it and the way
  // there by Tab starts from the same place as before.
  field->setFocus();
  const QImage stopUnfocused = picture(stop);
  ASSERT_TRUE(tabUntil(stop));
  EXPECT_NE(picture(stop), stopUnfocused);
  model->setIsWorking(false);
}
