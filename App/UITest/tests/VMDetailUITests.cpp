// The VM screen in the fixture app: a fixture VM shown in each of its five modes (each pane built once and kept
// while the others show, its terminal typed into), and a new VM followed from its creation view to its ready
// screen, and the VM's website in its web pane (the in-app browser) and in a plain web view over the same store.
// Pictures light and dark.

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "App/Conversation/ChannelViewModel.h"
#include "App/DiffViewer/DiffFileListPane.h"
#include "App/DiffViewer/TolverDiffViewerView.h"
#include "App/Fixtures/FixtureEnv.h"
#include "App/Fixtures/FixtureRouter.h"
#include "App/VM/Screen/VMDetailPane.h"
#include "App/Look/AppStyle.h"
#include "App/Services/AppServices.h"
#include "App/Terminal/TerminalSessionPane.h"
#include "App/Terminal/TerminalView.h"
#include "App/TerminalScreen/VMTerminalView.h"
#include "App/Conversation/Views/Screen/ChannelView.h"
#include "App/UITest/UITestDriver.h"
#include "App/VM/Detail/VMDetailView.h"
#include "App/VM/Detail/VMDetailWebPane.h"
#include "App/VMWeb/VMWebController.h"
#include "App/VMWeb/VMWebView.h"
#include "FixtureLaunchSupport.h"
#include "TerminalGridText.h"
#include "HomeFeedUITestSupport.h"
#include "WebPageUITestSupport.h"
#include "App/Look/LineField.h"

namespace {

using orvek::VMMode;

// The text of a terminal grid's rows without their trailing blanks, joined by line feeds.
std::string vmTerminalText(const orvek::TerminalView& view) { return terminalui::gridText(view); }

// The grid of the active session in the screen's terminal pane, once it shows one.
orvek::TerminalView* vmActiveTerminal(orvek::VMDetailView& screen) {
  // Returns null at each stage the terminal has not reached yet: no pane built, no terminal view
  // in it, no active tab, or no session for that tab. Callers poll it inside a wait instead of
  // calling it once.
  QWidget* pane = screen.pane(VMMode::terminal);
  auto* terminal = pane ? pane->findChild<orvek::VMTerminalView*>() : nullptr;
  if (!terminal) return nullptr;
  auto tab = terminal->sessions().activeTab();
  auto* session = tab ? terminal->pane(tab->id) : nullptr;
  // A session pane can show a face other than its terminal. Such a session counts as not ready, so
  // a waiting caller keeps polling and does not type into a grid that is not shown.
  return session && session->face() == orvek::TerminalSessionPane::Face::terminal ? session->terminalView() : nullptr;
}

// Holds the launch state and the helpers the tests share. The helpers keep no state: each is given
// the driver, the feed or the widget it works on.
class VMDetailUITest : public ::testing::Test {
 protected:
  // Writes the colour scheme into the app's own defaults, then settles the app so that a picture
  // taken next shows the new scheme. The setting outlives the call, which is why the tests go back
  // to light after each light and dark pair.
  static void scheme(orvek::uitest::UITestDriver& app, bool dark) {
    orvek::uitest::appServices().defaults().set(orvek::kColorSchemeKey, std::string(dark ? "dark" : "light"));
    app.settle();
  }
  // Matches on visibility as well as on the VM's name, so a hidden screen of the same VM is passed
  // over. Null means no such screen is showing yet; the pointer belongs to the window's widget
  // tree, not to the caller.
  static orvek::VMDetailView* screenOf(orvek::uitest::UITestDriver& app, const std::string& vm) {
    for (auto* view : app.window().findChildren<orvek::VMDetailView*>()) {
      if (view->isVisible() && view->model().vmName() == vm) return view;
    }
    return nullptr;
  }
  // Opens the VM through the feed's model, without a click on a row. The screen is not handed
  // back, so callers wait on screenOf before they touch it.
  static void open(orvek::HomeFeedView* feed, const std::string& vm) {
    orvek::OpenedVMTarget target{vm};
    feed->model().openTarget(target);
  }
  static bool waitForPage(orvek::uitest::UITestDriver& app, const std::function<bool()>& condition) {
    return webpageui::waitForPage(app, condition);
  }
  static bool drawn(QWidget& widget) { return webpageui::drawn(widget); }

  // As a fixture member it is constructed before the test body makes its driver and destroyed
  // after that driver, a local of the body, has gone.
  orvek::uitest::FixtureLaunch launch_;
};

// Walks through the five modes, then returns to two of them and checks the build counts, and last
// moves between modes with the keyboard. The steps build on each other: the counts mean something
// because every pane has been shown by then.
TEST_F(VMDetailUITest, AFixtureVMInEachModeKeepsItsBuiltPanes) {
  orvek::uitest::UITestDriver app;
  app.window().resize(1200, 760);
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  const std::string vm = orvek::uitest::fixtureEnv().alphaVMName();
  open(feed, vm);
  orvek::VMDetailView* screen = nullptr;
  // The condition stores what it finds in the outer variable, so once the assertion passes the
  // pointer is known to be non-null. The same pattern is used for the other widgets that appear
  // after a delay.
  ASSERT_TRUE(app.waitUntil([&] { return (screen = screenOf(app, vm)) != nullptr; }));

  // The name serves both the failure trace and the picture's file name: web in dark gives
  // "vm-detail-mode-web-dark".
  const std::pair<VMMode, const char*> modes[] = {{VMMode::chat, "chat"},
                                                  {VMMode::web, "web"},
                                                  {VMMode::terminal, "terminal"},
                                                  {VMMode::info, "info"},
                                                  {VMMode::diff, "diff"}};
  for (const auto& [mode, name] : modes) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(app.click(QString::fromLatin1(orvek::VMDetailView::modeObjectName(mode))));
    // Waits for the pane as well as for the mode, because the lines below dereference the pane.
    ASSERT_TRUE(app.waitUntil([&] { return screen->model().mode() == mode && screen->pane(mode) != nullptr; }));
    EXPECT_TRUE(screen->pane(mode)->isVisible());
    EXPECT_TRUE(screen->modeButton(mode)->isChecked());
    if (mode == VMMode::terminal) {
      // The VM's shell takes what is typed.
      orvek::TerminalView* grid = nullptr;
      ASSERT_TRUE(app.waitUntil([&] { return (grid = vmActiveTerminal(*screen)) != nullptr; }, platform::seconds(20)));
      // The prompt has to be on the grid before any key is sent. Typed earlier, the command's echo
      // could land ahead of the prompt and the text matched below would not come out in one piece.
      ASSERT_TRUE(app.waitUntil([&] { return vmTerminalText(*grid).find(":~$") != std::string::npos; }));
      grid->setFocus();
      QTest::keyClicks(grid, QStringLiteral("seq 3"));
      QTest::keyClick(grid, Qt::Key_Return);
      // Matches the echoed command together with its output, so the echo alone is not enough. Rows
      // are joined by line feeds, so the last one in the pattern means that a further row follows
      // the "3".
      ASSERT_TRUE(app.waitUntil([&] { return vmTerminalText(*grid).find("seq 3\n1\n2\n3\n") != std::string::npos; }))
          << vmTerminalText(*grid);
    }
    if (mode == VMMode::web) {
      // The picture shows the VM's website loaded.
      auto* pane = screen->findChild<orvek::VMDetailWebPane*>();
      ASSERT_NE(pane, nullptr);
      // The outer webView() is the app's wrapper and the inner one the widget that draws the page.
      // Without this wait the pictures below could be taken before the page is painted.
      ASSERT_TRUE(waitForPage(app, [&] { return drawn(*pane->webView()->webView()); }));
    }
    for (const bool dark : {false, true}) {
      scheme(app, dark);
      app.savePicture(std::string("vm-detail-mode-") + name + (dark ? "-dark" : ""));
    }
    // The next mode starts in light again, so its checks do not run in the scheme left by the last
    // picture.
    scheme(app, false);
  }
  // Back to the terminal and the chat: nothing is built again, and the hidden panes stay alive.
  ASSERT_TRUE(app.click(QString::fromLatin1(orvek::VMDetailView::modeObjectName(VMMode::terminal))));
  ASSERT_TRUE(app.click(QString::fromLatin1(orvek::VMDetailView::modeObjectName(VMMode::chat))));
  app.settle();
  // The chat and the terminal have each been chosen twice by now, so a pane rebuilt on return
  // would count 2. The other three were chosen once and must also stand at 1.
  for (const auto& [mode, name] : modes) EXPECT_EQ(screen->paneBuilds(mode), 1) << name;
  // Hidden but still there: the call goes through the pane pointer, so the terminal's pane must
  // have outlived the switch to the chat.
  EXPECT_FALSE(screen->pane(VMMode::terminal)->isVisible());

  // The mode buttons are one Tab stop, the checked one; the arrow keys change the mode and keep the keyboard there.
  auto* chatButton = screen->modeButton(VMMode::chat);
  // Gives the focus with the Tab reason, as if the user had tabbed to the checked button. The
  // arrow keys below start from here.
  chatButton->setFocus(Qt::TabFocusReason);
  app.settle();
  QTest::keyClick(chatButton, Qt::Key_Right);
  ASSERT_TRUE(app.waitUntil([&] { return screen->model().mode() == VMMode::web; }));
  app.settle();
  // The focus has to move along with the mode. If it stayed on the chat button, the next arrow key
  // would start from a button that is no longer checked.
  EXPECT_EQ(QApplication::focusWidget(), screen->modeButton(VMMode::web));
  for (const auto& [mode, name] : modes) {
    // Masks out the Tab bit of the focus policy and compares it with "is this the current mode":
    // true for web, false for the other four. That keeps the row of buttons a single stop for the
    // Tab key.
    EXPECT_EQ((screen->modeButton(mode)->focusPolicy() & Qt::TabFocus) != 0, mode == VMMode::web) << name;
  }
  // Sent to whichever widget has the focus, now the web button, so the way back also depends on
  // the focus having moved.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
  ASSERT_TRUE(app.waitUntil([&] { return screen->model().mode() == VMMode::chat; }));
  app.settle();
  EXPECT_EQ(QApplication::focusWidget(), chatButton);
}

// The chat mode can still be chosen for such a VM; what appears in it is a notice explaining the
// missing access. The VM's name must be one the fixture service knows.
TEST_F(VMDetailUITest, AVMSharedForTheWebOnlyHasNoChat) {
  orvek::uitest::UITestDriver app;
  app.window().resize(1200, 760);
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  const std::string vm = "fixture-shared-web";
  open(feed, vm);
  orvek::VMDetailView* screen = nullptr;
  ASSERT_TRUE(app.waitUntil([&] { return (screen = screenOf(app, vm)) != nullptr; }));
  ASSERT_TRUE(app.click(QString::fromLatin1(orvek::VMDetailView::modeObjectName(VMMode::chat))));
  QWidget* unavailable = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    unavailable = screen->findChild<QWidget*>(QStringLiteral("chat-unavailable-web-only"));
    // Existing is not enough: the notice must also be visible, since a widget found by name could
    // be built and hidden.
    return unavailable && unavailable->isVisible();
  }));
  auto* description = unavailable->findChild<QLabel*>(QStringLiteral("chat-unavailable-web-only-description"));
  ASSERT_NE(description, nullptr);
  // Compares the ending alone, because the sentence opens with text that this test leaves
  // unchecked.
  EXPECT_TRUE(description->text().endsWith(
      QStringLiteral(" shared this VM with web access only. Ask them for root access to use chat and the terminal.")));
  for (const bool dark : {false, true}) {
    scheme(app, dark);
    app.savePicture(dark ? "vm-detail-chat-unavailable-dark" : "vm-detail-chat-unavailable");
  }
  scheme(app, false);
}

// Starts with a launch argument and follows one screen through both states. The creation view is
// checked and pictured first, because it is gone once the VM is ready.
TEST_F(VMDetailUITest, ANewVMGoesFromItsCreationViewToItsScreen) {
  orvek::uitest::UITestDriver app({"-UITestNewVM"});
  app.window().resize(1200, 760);
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  open(feed, "fixture-new");
  orvek::VMDetailView* screen = nullptr;
  ASSERT_TRUE(app.waitUntil([&] { return (screen = screenOf(app, "fixture-new")) != nullptr; }));
  // The creation view follows the build's console in its log grid until the service says the VM is done.
  ASSERT_NE(screen->creatingView(), nullptr);
  auto* header = app.find<QLabel>(QStringLiteral("vm-creating-header"));
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->text(), QString::fromUtf8("Waiting for fixture-new\u2026"));
  ASSERT_TRUE(app.waitUntil([&] {
    // Asks for the creation view afresh on each turn and tests it for null, since the screen drops
    // it when creation ends. Keeping the pointer from before the wait could leave it dangling.
    return screen->creatingView() && vmTerminalText(*screen->creatingView()->grid()).find("cloud-init") != std::string::npos;
  }));
  EXPECT_EQ(screen->creatingView()->messageLine()->text(),
            QString::fromUtf8("You can navigate away \u2014 we'll keep going in the background."));
  for (const bool dark : {false, true}) {
    scheme(app, dark);
    app.savePicture(dark ? "vm-detail-creating-dark" : "vm-detail-creating");
  }
  scheme(app, false);
  // Allows up to ten minutes, since this waits for the whole creation and not for a single change
  // on screen.
  ASSERT_TRUE(app.waitUntil([&] { return !screen->model().isVMBeingCreated(); }, platform::seconds(600)));
  app.settle();
  // The model's flag changes first; the settle above gives the screen its turn to remove the view
  // before this check.
  EXPECT_EQ(screen->creatingView(), nullptr);
  for (const bool dark : {false, true}) {
    scheme(app, dark);
    app.savePicture(dark ? "vm-detail-new-ready-dark" : "vm-detail-new-ready");
  }
  scheme(app, false);
}

// Creates the VM by hand through the sheet, so its name is not known beforehand and has to be read
// from the form. The rest of the test finds the screen by that name.
TEST_F(VMDetailUITest, ANewVMMadeFromTheToolbarIsFollowedToItsScreen) {
  orvek::uitest::UITestDriver app;
  app.window().resize(1200, 760);
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  ASSERT_TRUE(app.click(QStringLiteral("home-mode-vms")));
  ASSERT_TRUE(app.click(QStringLiteral("home-create-button")));
  // A QPointer turns null when its widget is deleted. The sheet may be destroyed on closing, and
  // the later test for its absence must not read a freed widget.
  QPointer<QWidget> sheet;
  ASSERT_TRUE(app.waitUntil([&] { return (sheet = app.find(QStringLiteral("home-sheet-new-vm"))) && sheet->isVisible(); }));
  auto* field = sheet->findChild<orvek::LineField*>(QStringLiteral("new-vm-hostname"));
  ASSERT_NE(field, nullptr);
  // The suggested name may arrive after the sheet shows. Reading the field too early would give an
  // empty name, and the search for the screen would then fail.
  ASSERT_TRUE(app.waitUntil([&] { return !field->text().isEmpty(); }));
  // Copied before the create button is clicked, because the field goes away with the sheet.
  const std::string vm = field->text().toStdString();
  ASSERT_TRUE(app.click(QStringLiteral("new-vm-create")));
  // The sheet goes and the new VM's screen opens; once the service lists the VM as running its creation view goes
  // (deleted later, as the app's event loop has it go) and the app lives on.
  ASSERT_TRUE(app.waitUntil([&] { return !sheet || !sheet->isVisible(); }));
  orvek::VMDetailView* screen = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    // Looked up again on every turn, so the result does not depend on a screen found earlier that
    // has since been replaced or hidden.
    screen = screenOf(app, vm);
    return screen && !screen->model().isVMBeingCreated() && !screen->creatingView();
  }, platform::seconds(600)));
  // Qt holds back deferred deletions until control returns to a suitable event loop, which may not
  // happen inside a test body. Sending them here makes the creation view's deletion take place
  // now, so that trouble from it shows up in this test.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // The condition is never true, so each wait runs its full time: 20 turns of 0.1 seconds give the
  // app about two seconds to go on after the deletion. The results are ignored on purpose.
  for (int turn = 0; turn < 20; ++turn) app.waitUntil([] { return false; }, platform::seconds(0.1));
  // The same pointer as before, so the screen was neither replaced nor hidden while the app ran
  // on.
  EXPECT_EQ(screenOf(app, vm), screen);
  EXPECT_EQ(screen->model().mode(), VMMode::chat);
  ASSERT_NE(screen->pane(VMMode::chat), nullptr);
  // The new VM's agent is the fixture's like every other VM's: its models load.
  orvek::ChannelView* channel = qobject_cast<orvek::ChannelView*>(screen->pane(VMMode::chat));
  // findChild searches descendants and not the object itself, so the cast above covers a pane that
  // is the channel view and this line one that contains it.
  if (!channel) channel = screen->pane(VMMode::chat)->findChild<orvek::ChannelView*>();
  ASSERT_NE(channel, nullptr);
  // A filled model list shows that the agent answered. On failure the message gives the agent's
  // URL, or "(none)" if the chat never got one.
  EXPECT_TRUE(app.waitUntil([&] { return !channel->model()->settings().availableModels.peek().empty(); }, platform::seconds(30)))
      << "agent " << channel->model()->drevanURL.peek().value_or("(none)");
  for (const bool dark : {false, true}) {
    scheme(app, dark);
    app.savePicture(dark ? "vm-detail-toolbar-new-ready-dark" : "vm-detail-toolbar-new-ready");
  }
  scheme(app, false);
}

// Loads the same page twice with two controllers: first in the screen's web pane, then in a view
// placed in a window of its own. The second part takes its URL and account from the first, so the
// order matters.
TEST_F(VMDetailUITest, TheVMWebsiteLoadsInTheWebPaneInBrowserModeAndInAPlainPane) {
  orvek::uitest::UITestDriver app;
  app.window().resize(1200, 760);
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  const std::string vm = orvek::uitest::fixtureEnv().alphaVMName();
  open(feed, vm);
  orvek::VMDetailView* screen = nullptr;
  ASSERT_TRUE(app.waitUntil([&] { return (screen = screenOf(app, vm)) != nullptr; }));
  ASSERT_TRUE(app.click(QString::fromLatin1(orvek::VMDetailView::modeObjectName(VMMode::web))));
  orvek::VMDetailWebPane* pane = nullptr;
  ASSERT_TRUE(app.waitUntil([&] { return (pane = screen->findChild<orvek::VMDetailWebPane*>()) != nullptr; }));
  // Fetched from the model's objects for this VM, not from the pane. A later check compares its
  // web view with the pane's to show that both work on the same page.
  auto controller = screen->model().scopedObjects().entry(vm).webController;
  ASSERT_NE(controller, nullptr);
  {
    // While the first page loads, the address bar already names what it loads.
    app.settle();
    auto* address = pane->findChild<orvek::LineField*>(QStringLiteral("browser-address"));
    ASSERT_NE(address, nullptr);
    EXPECT_TRUE(address->text().startsWith(QStringLiteral("https://"))) << "address: \"" << address->text().toStdString()
                                                                        << "\" loading: " << controller->isLoading.peek();
  }
  const std::string title = vm + " website";
  // The title is empty (nullopt) until the page supplies one, and comparing it with a filled
  // optional treats that as "not yet". For a VM called "demo" the wait ends at "demo website".
  ASSERT_TRUE(waitForPage(app, [&] { return controller->title.peek() == std::optional<std::string>(title); }))
      << controller->title.peek().value_or("(no title)");
  // A title can be known while the page is still loading, so the end of loading is waited for
  // separately.
  ASSERT_TRUE(waitForPage(app, [&] { return !controller->isLoading.peek(); }));
  EXPECT_TRUE(controller->webView.peek() == pane->webView()->webView());
  ASSERT_TRUE(waitForPage(app, [&] { return drawn(*pane->webView()->webView()); }));
  EXPECT_NE(pane->webView()->bridge(), nullptr) << "the VM screen's pane is the in-app browser";
  // The lines below dereference the current URL, so a missing one has to stop the test here.
  ASSERT_TRUE(controller->currentURL.peek());
  EXPECT_EQ(controller->currentURL.peek()->scheme().toStdString(), "https") << "the page's own address, not the fixture's";
  EXPECT_EQ(screen->model().scope().webCurrentURL, controller->currentURL.peek()) << "the scope follows the page";
  // The address bar names the page from its first load on.
  auto* address = pane->findChild<orvek::LineField*>(QStringLiteral("browser-address"));
  ASSERT_NE(address, nullptr);
  app.settle();
  EXPECT_EQ(address->text(), controller->currentURL.peek()->toString()) << "focused: " << address->hasFocus();
  for (const bool dark : {false, true}) {
    scheme(app, dark);
    app.savePicture(dark ? "vm-web-pane-browser-dark" : "vm-web-pane-browser");
  }
  scheme(app, false);

  // A plain pane over the same account's store, the way other screens embed a VM page.
  auto& services = orvek::uitest::appServices();
  // On the stack and declared after the driver, so it is destroyed first. It is the parent of the
  // layout and the web view, which is why neither is deleted by hand.
  QWidget plainWindow;
  plainWindow.setObjectName(QStringLiteral("vm-web-plain-window"));
  plainWindow.resize(800, 500);
  auto* layout = new QVBoxLayout(&plainWindow);
  layout->setContentsMargins(0, 0, 0, 0);
  orvek::VMWebViewInputs in;
  in.url = *screen->model().scope().webCurrentURL;
  in.accountID = screen->model().inputs().accountID;
  in.vmName = vm;
  in.proxyURLString = screen->model().scope().currentVM.httpsURL;
  // A controller of its own keeps this page's state apart. With the pane's controller, the title
  // wait below would be met at once by the page already loaded there.
  auto plainController = std::make_shared<orvek::VMWebController>();
  in.controller = plainController;
  // A plain pointer to the stores the app services own. Together with the account ID it gives this
  // view the same web data as the pane.
  in.stores = services.web.vmWebDataStores.get();
  // The inputs are moved into the view, so nothing may read them after this line; the test keeps
  // its own reference to the controller.
  auto* plain = new orvek::VMWebView(std::move(in), &plainWindow);
  layout->addWidget(plain);
  plainWindow.show();
  ASSERT_TRUE(waitForPage(app, [&] { return plainController->title.peek() == std::optional<std::string>(title); }));
  // The counterpart of the bridge check on the screen's pane: a view made from these inputs has
  // none.
  EXPECT_EQ(plain->bridge(), nullptr);
  ASSERT_TRUE(waitForPage(app, [&] { return drawn(*plain->webView()); }));
  for (const bool dark : {false, true}) {
    scheme(app, dark);
    // This is a separate top-level window, so the test grabs and saves it itself and has to give
    // the full file name with its extension.
    const auto path = orvek::uitest::picturesFolder() / (dark ? "vm-web-pane-plain-dark.png" : "vm-web-pane-plain.png");
    EXPECT_TRUE(plainWindow.grab().save(QString::fromStdString(path.string()), "PNG"));
  }
  scheme(app, false);
}

// Ties the diff to the chat: the viewer must take its conversation and agent from the chat, be
// built once across mode changes, and follow when the chat picks another conversation.
TEST_F(VMDetailUITest, TheDiffModeShowsTheDiffViewerOfTheChatsConversation) {
  // The agent answers the chat's folder with the fixture commit.
  orvek::setFixtureLaunchArgumentsForTesting(std::vector<std::string>{"orvek", "-UITestCommitFixture"});
  // A failed ASSERT returns from the test at once, so the reset sits in a destructor. Declared
  // before the driver, it runs after the driver is gone and the arguments do not leak into later
  // tests.
  struct Restore {
    ~Restore() { orvek::setFixtureLaunchArgumentsForTesting(std::nullopt); }
  } restore;
  orvek::uitest::UITestDriver app({"-UITestCommitFixture"});
  app.window().resize(1200, 760);
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  const std::string vm = orvek::uitest::fixtureEnv().alphaVMName();
  orvek::OpenedVMTarget target{vm};
  // Names the conversation, so the chat opens on one the fixture knows and not on whichever it
  // would choose.
  target.conversationID = "conv-alpha-1";
  feed->model().openTarget(target);
  orvek::VMDetailView* screen = nullptr;
  ASSERT_TRUE(app.waitUntil([&] { return (screen = screenOf(app, vm)) != nullptr; }));
  // The page around the screen holds the chat's view model among its inputs, so the test reaches
  // the chat through the screen's parent.
  auto* page = qobject_cast<orvek::VMDetailPane*>(screen->parentWidget());
  ASSERT_NE(page, nullptr);
  const auto chat = page->inputs().channelViewModel;
  ASSERT_NE(chat, nullptr);
  // Both values arrive after the screen opens, and both are dereferenced below as the expected
  // inputs of the viewer. The diff is opened once they are known.
  ASSERT_TRUE(app.waitUntil([&] { return chat->selection().conversationID().peek() && chat->drevanURL.peek(); }));
  const std::string conversation = *chat->selection().conversationID().peek();

  ASSERT_TRUE(app.click(QString::fromLatin1(orvek::VMDetailView::modeObjectName(VMMode::diff))));
  ASSERT_TRUE(app.waitUntil([&] { return screen->model().mode() == VMMode::diff && screen->pane(VMMode::diff); }));
  EXPECT_EQ(screen->pane(VMMode::diff)->findChild<QLabel*>(QStringLiteral("vm-detail-placeholder-name")), nullptr)
      << "the diff mode is the diff viewer, not a page naming the VM";
  orvek::TolverDiffViewerView* viewer = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    viewer = screen->pane(VMMode::diff)->findChild<orvek::TolverDiffViewerView*>();
    return viewer && viewer->isVisible();
  }));
  // The viewer belongs to the chat's conversation on the chat's agent, embedded in the window.
  const auto& in = viewer->model().inputs();
  EXPECT_EQ(in.conversationID, std::optional<std::string>(conversation));
  EXPECT_EQ(in.drevanURL, *chat->drevanURL.peek());
  EXPECT_TRUE(in.embeddedInWindow);
  EXPECT_EQ(in.initialCommit, std::nullopt);
  ASSERT_TRUE(in.draftTarget.has_value()) << "comments go to the chat's draft";
  EXPECT_TRUE(viewer->titleButton()->isVisible());
  // A viewer without a floating bar and one that keeps it hidden both pass, since neither shows
  // it.
  EXPECT_TRUE(!viewer->floatingBar() || !viewer->floatingBar()->isVisible())
      << "embedded: the window's diff keys, no floating bar";
  // Its own content: the changes of the chat's folder, listed beside the diff.
  ASSERT_TRUE(app.waitUntil([&] { return !viewer->model().entries().empty(); }, platform::seconds(20)))
      << "cwd '" << viewer->model().cwd() << "' error " << viewer->model().error().value_or("none");
  EXPECT_TRUE(viewer->fileListPane()->isVisible());

  // One narrow and one wide window, as a label may fit in one and be squeezed in the other. The
  // width goes into the picture's name, as in "vm-detail-diff-900-dark".
  for (const auto& [width, height] : {std::pair{900, 700}, std::pair{1920, 1080}}) {
    app.window().resize(width, height);
    app.settle();
    // Every one-line label of the viewer shows its whole text (the navigation counter was squeezed to "mmit 1 o"),
    // but for one that elides its end and has the whole text as its tooltip (the title).
    for (auto* label : viewer->findChildren<QLabel*>()) {
      // Leaves out labels whose text width says nothing about clipping: hidden or empty ones,
      // wrapped ones that use several lines, and rich text, where text() includes the markup. A
      // tooltip equal to the text marks a label that may elide.
      if (!label->isVisible() || label->wordWrap() || label->text().isEmpty() || label->textFormat() == Qt::RichText ||
          label->toolTip() == label->text()) {
        continue;
      }
      // Compares the room inside the label's frame with the width of its text on one line: text 80
      // pixels wide in a 72 pixel label fails, and exactly 80 passes.
      EXPECT_GE(label->contentsRect().width(), label->fontMetrics().horizontalAdvance(label->text()))
          << label->objectName().toStdString() << " \"" << label->text().toStdString() << "\" at " << width;
    }
    for (const bool dark : {false, true}) {
      scheme(app, dark);
      app.savePicture("vm-detail-diff-" + std::to_string(width) + (dark ? "-dark" : ""));
    }
    scheme(app, false);
  }

  // Back to the chat and into the diff again: the same viewer, built once.
  ASSERT_TRUE(app.click(QString::fromLatin1(orvek::VMDetailView::modeObjectName(VMMode::chat))));
  ASSERT_TRUE(app.click(QString::fromLatin1(orvek::VMDetailView::modeObjectName(VMMode::diff))));
  app.settle();
  // Compares pointers, so a new viewer with equal content would fail. The build count below says
  // the same of the pane around it.
  EXPECT_EQ(screen->pane(VMMode::diff)->findChild<orvek::TolverDiffViewerView*>(), viewer);
  EXPECT_EQ(screen->paneBuilds(VMMode::diff), 1);

  // Another conversation chosen while the diff shows: the diff follows it.
  const std::string next = "conv-alpha-empty";
  chat->selectConversation(next, false);
  ASSERT_TRUE(app.waitUntil([&] {
    // Searched for again on each turn, because following the chat may put a new viewer in the
    // pane. The earlier viewer pointer and the reference to its inputs are not used from here on.
    auto* shown = screen->pane(VMMode::diff)->findChild<orvek::TolverDiffViewerView*>();
    return shown && shown->isVisible() && shown->model().inputs().conversationID == std::optional(next);
  }));
  // Choosing a conversation must not throw the user back to the chat; the diff stays up and
  // changes what it shows.
  EXPECT_EQ(screen->model().mode(), VMMode::diff);
  EXPECT_EQ(screen->model().scope().diffModeConversationID, std::optional(next));
}

}  // namespace
