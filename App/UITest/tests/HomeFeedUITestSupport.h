#pragma once

// Steps the fixture-mode home-feed UI tests share: waiting for the window's loaded feed, choosing an item of a
// sidebar row's context menu as a right click and a click on the item do, and saving a picture of a menu or sheet.
//
//   auto* feed = homefeedui::loadedFeed(app);
//   QMenu* menu = homefeedui::openRowMenu(app, sidebar, row);
//   homefeedui::choose(menu, "home-vm-menu-open-" + vm);
//   homefeedui::savePicture(menu, "home-rows-vm-menu");

#include <QtCore/QThreadPool>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolButton>

#include <filesystem>
#include <functional>
#include <string>

#include "App/Conversation/ChannelViewModel.h"
#include "App/Conversation/Views/Screen/ChannelView.h"
#include "App/HomeFeed/HomeFeedAccountMenuButton.h"
#include "App/HomeFeed/HomeFeedModel.h"
#include "App/HomeFeed/HomeFeedRename.h"
#include "App/HomeFeed/HomeFeedSidebarListView.h"
#include "App/HomeFeed/HomeFeedSidebarView.h"
#include "App/HomeFeed/HomeFeedView.h"
#include "App/Look/AppStyle.h"
#include "App/Recording/ComposerRecorder.h"
#include "App/Root/ContentView.h"
#include "App/Services/AppServices.h"
#include "App/Transcript/VirtualMessageList.h"
#include "App/Transcript/FormattedTextView.h"
#include "App/Transcript/VirtualTranscriptList.h"
#include "App/UITest/UITestDriver.h"
#include "App/VM/Detail/VMDetailView.h"
#include "App/HomeFeed/HomeFeedLoadState.h"

namespace homefeedui {

// Whether a row on screen shows text the list is still making (it makes a long row over a few frames, blank at its
// measured height meanwhile): a journey looks at a row once it is made, as the user sees it.
inline bool partlyMadeRowShown(orvek::VirtualTranscriptList* list) {
  for (QWidget* child : list->viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (!child->isVisible() || child->objectName() != QStringLiteral("transcript-row-host")) continue;
    for (auto* text : child->findChildren<orvek::FormattedTextView*>()) {
      if (text->unbuiltPieces() > 0) return true;
    }
  }
  return false;
}

// A rectangle as a failure message gives it: "(x, y) wxh".
inline std::string rectText(const QRect& r) {
  return "(" + std::to_string(r.x()) + ", " + std::to_string(r.y()) + ") " + std::to_string(r.width()) + "x" +
         std::to_string(r.height());
}

// The window's feed once it has loaded a scope with VMs; null when it never did.
inline orvek::HomeFeedView* loadedFeed(orvek::uitest::UITestDriver& app) {
  orvek::HomeFeedView* feed = nullptr;
  auto loaded = [&] {
    auto* root = app.find<orvek::AuthenticatedRoot>(QStringLiteral("authenticated-root"));
    feed = root ? (root->homeFeed() ? root->homeFeed()->findChild<orvek::HomeFeedView*>() : nullptr) : nullptr;
    return feed && feed->shell() && feed->model().loading().loadedScopeID.get() &&
           !feed->model().loading().isLoading.get() && !feed->model().loading().allVMs.get().empty();
  };
  return app.waitUntil(loaded, platform::seconds(600)) ? feed : nullptr;
}

// The row that lists the conversation as a feed row (not a chat beneath a VM or an archived row), or -1.
inline int feedRow(orvek::HomeFeedSidebarListView* list, const std::string& conversationID) {
  auto& rows = list->listModel();
  for (int i = 0; i < rows.rowCount(); ++i) {
    const auto* item = rows.itemAt(i);
    const auto* conversation = item ? item->asConversation() : nullptr;
    if (conversation && conversation->conversationID == conversationID) return i;
  }
  return -1;
}

// Conversation rows drawn as painted rows rather than cards (the small density), for tests of those rows.
inline void usePaintedRows(orvek::HomeFeedView* feed) {
  if (feed) feed->model().storedDefaults().setConversationDensity(orvek::ConversationFeedDensity::small);
}

// The sidebar's rows and live cards as laid out now: "" when each row starts where the one above ends and each live
// card stands exactly on its row, else the first rows found amiss.
inline std::string misplacedSidebarCards(orvek::HomeFeedSidebarListView* list) {
  std::string wrong;
  auto& rows = list->listModel();
  for (int i = 0; i < rows.rowCount() && wrong.size() < 400; ++i) {
    const QRect rect = list->visualRect(rows.index(i));
    if (i > 0 && rect.top() != list->visualRect(rows.index(i - 1)).bottom() + 1) {
      wrong += "row " + std::to_string(i) + " starts at " + std::to_string(rect.top()) + "\n";
    }
    const QWidget* card = list->cardWidgetAt(i);
    if (card && card->geometry() != rect) {
      wrong += "card of row " + std::to_string(i) + " at " + std::to_string(card->y()) + "+" +
               std::to_string(card->height()) + ", row at " + std::to_string(rect.top()) + "+" +
               std::to_string(rect.height()) + "\n";
    }
  }
  return wrong;
}

inline QAction* menuAction(QMenu* menu, const std::string& objectName) {
  if (!menu) return nullptr;
  for (auto* action : menu->actions()) {
    if (action->objectName() == QString::fromStdString(objectName)) return action;
  }
  return nullptr;
}

// Clicks the conversation's feed row in the Conversations mode, as a user does; false when the row never showed.
// The rows are drawn painted first: they keep their heights while the click lands (cards settle theirs as their
// bodies load, which could move the row under the pointer).
inline bool clickConversationRow(orvek::uitest::UITestDriver& app, orvek::HomeFeedView* feed,
                                 const std::string& conversation) {
  usePaintedRows(feed);
  auto* list = app.find<orvek::HomeFeedSidebarListView>(QStringLiteral("home-sidebar-list"));
  if (!list || !app.click(QStringLiteral("home-mode-conversations"))) return false;
  if (!app.waitUntil([&] { return feedRow(list, conversation) >= 0; })) return false;
  const auto index = list->model()->index(feedRow(list, conversation), 0);
  list->scrollTo(index);
  app.settle();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
  return true;
}

// The visible conversation screen of `conversation`, or null.
inline orvek::ChannelView* visibleChannel(orvek::uitest::UITestDriver& app, const std::string& conversation) {
  for (auto* channel : app.window().findChildren<orvek::ChannelView*>()) {
    if (channel->isVisible() && channel->model()->selection().conversationID().peek() == conversation) return channel;
  }
  return nullptr;
}

// Opens the row's context menu as a right click does and waits for it; null when it did not open.
inline QMenu* openRowMenu(orvek::uitest::UITestDriver& app, orvek::HomeFeedSidebarView* sidebar, int row) {
  auto* list = sidebar->list();
  list->scrollTo(list->listModel().index(row));
  list->requestContextMenu(row);
  QMenu* menu = sidebar->presentedContextMenu();
  if (!menu || !app.waitUntil([&] { return menu->isVisible(); })) return nullptr;
  return menu;
}

// Chooses the item of an open menu, as a click on it does; false when the menu lacks it or it is disabled.
inline bool choose(QMenu* menu, const std::string& objectName) {
  QAction* action = menuAction(menu, objectName);
  if (!action || !action->isEnabled()) return false;
  action->trigger();
  menu->close();
  return true;
}

// Chooses a sidebar row's context-menu item as a right click and a click on the item do; false when the row or the
// item is missing or the item is disabled.
inline bool chooseFromRowMenu(orvek::uitest::UITestDriver& app, orvek::HomeFeedSidebarView* sidebar,
                              const QString& rowName, const std::string& item) {
  const int row = sidebar->list()->rowNamed(rowName);
  QMenu* menu = row >= 0 ? openRowMenu(app, sidebar, row) : nullptr;
  if (choose(menu, item)) return true;
  if (menu) menu->close();
  return false;
}

// Renames the conversation from its sidebar row as a user does: the row's "Rename…", the new name, Return; false when
// the row, its menu item or the rename field does not come up.
inline bool renameFromSidebar(orvek::uitest::UITestDriver& app, orvek::HomeFeedView* feed, const std::string& id,
                              const QString& name) {
  auto* sidebar = app.find<orvek::HomeFeedSidebarView>(QStringLiteral("home-sidebar"));
  if (!sidebar || !clickConversationRow(app, feed, id)) return false;
  const int row = feedRow(sidebar->list(), id);
  QMenu* menu = row >= 0 ? openRowMenu(app, sidebar, row) : nullptr;
  if (!choose(menu, "home-conv-menu-rename-" + id)) return false;
  orvek::InlineRenameField* field = nullptr;
  if (!app.waitUntil([&] {
        field = app.window().findChild<orvek::InlineRenameField*>();
        return field && field->isVisible() && field->hasFocus();
      })) {
    return false;
  }
  field->selectAll();
  QTest::keyClicks(field, name);
  QTest::keyClick(field, Qt::Key_Return);
  return true;
}

// The visible dialog with this object name, a window of its own or inside another; null when none is shown.
inline QDialog* shownDialog(const QString& objectName) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    auto* dialog = qobject_cast<QDialog*>(top);
    if (dialog && dialog->objectName() == objectName && dialog->isVisible()) return dialog;
    for (auto* inner : top->findChildren<QDialog*>(objectName)) {
      if (inner->isVisible()) return inner;
    }
  }
  return nullptr;
}

// Opens the profile sheet from the account menu, as its Profile entry does; null when it did not show.
inline QDialog* openProfileSheet(orvek::uitest::UITestDriver& app, orvek::HomeFeedView* feed) {
  auto menu = feed->model().accountMenuContent();
  if (!menu.profileBinding) return nullptr;
  menu.profileBinding->set(true);
  QDialog* profile = nullptr;
  app.waitUntil([&] { return (profile = shownDialog(QStringLiteral("home-sheet-profile"))) != nullptr; });
  return profile;
}

inline void savePicture(QWidget* widget, const std::string& name) {
  std::filesystem::create_directories(orvek::uitest::picturesFolder());
  widget->grab().save(QString::fromStdString((orvek::uitest::picturesFolder() / (name + ".png")).string()));
}

// Saves "<name>-light" and "<name>-dark", drawn in each palette, and puts the palette back.
inline void savePalettePictures(QWidget* widget, const std::string& name) {
  const QPalette before = QApplication::palette();
  for (const auto scheme : {orvek::ColorScheme::light, orvek::ColorScheme::dark}) {
    QApplication::setPalette(orvek::paletteFor(scheme));
    QApplication::processEvents();
    widget->update();
    QApplication::processEvents();
    savePicture(widget, name + (scheme == orvek::ColorScheme::dark ? "-dark" : "-light"));
  }
  QApplication::setPalette(before);
  QApplication::processEvents();
}

// The same through the driver: in each palette the app settles, work on the thread pool (highlighting) ends and the
// app settles again before the picture is taken.
inline void saveSettledPalettePictures(orvek::uitest::UITestDriver& app, QWidget* widget, const std::string& name) {
  const QPalette before = QApplication::palette();
  for (const auto scheme : {orvek::ColorScheme::light, orvek::ColorScheme::dark}) {
    QApplication::setPalette(orvek::paletteFor(scheme));
    app.settle();
    QThreadPool::globalInstance()->waitForDone();
    app.settle();
    widget->update();
    app.settle();
    savePicture(widget, name + (scheme == orvek::ColorScheme::dark ? "-dark" : "-light"));
  }
  QApplication::setPalette(before);
  app.settle();
}

// Pictures of the window at the two sizes looked at, in both palettes: <name>-<width>x<height>-<scheme>.png. The
// window's size and the light palette are put back.
inline void saveWindowSizePictures(orvek::uitest::UITestDriver& app, const std::string& name) {
  const QSize before = app.window().size();
  for (const QSize size : {QSize(900, 700), QSize(1920, 1080)}) {
    app.window().resize(size);
    for (const char* scheme : {"light", "dark"}) {
      orvek::uitest::appServices().defaults().set(orvek::kColorSchemeKey, std::string(scheme));
      app.settle();
      app.savePicture(name + "-" + std::to_string(size.width()) + "x" + std::to_string(size.height()) + "-" + scheme);
    }
  }
  orvek::uitest::appServices().defaults().set(orvek::kColorSchemeKey, std::string("light"));
  app.window().resize(before);
  app.settle();
}

// The message list of the conversation's visible screen once it shows more than `moreThan` rows and no longer waits
// for its opening; null when it never did within `limit`.
inline orvek::VirtualMessageList* shownMessages(orvek::uitest::UITestDriver& app, const std::string& conversation,
                                                std::size_t moreThan = 0,
                                                platform::Duration limit = platform::seconds(10)) {
  orvek::VirtualMessageList* messages = nullptr;
  const bool shown = app.waitUntil([&] {
    auto* channel = visibleChannel(app, conversation);
    messages = channel ? channel->findChild<orvek::VirtualMessageList*>() : nullptr;
    return messages && messages->isVisible() && messages->list()->items().size() > moreThan &&
           !messages->list()->isOpenWaiting();
  }, limit);
  return shown ? messages : nullptr;
}

// Opens the conversation from its feed row, as a click does, and answers its message list once it shows more than
// `moreThan` rows; null when the feed, the row or the list never showed.
inline orvek::VirtualMessageList* openMessages(orvek::uitest::UITestDriver& app, const std::string& conversation,
                                               std::size_t moreThan = 0,
                                               platform::Duration limit = platform::seconds(10)) {
  auto* feed = loadedFeed(app);
  if (!feed || !clickConversationRow(app, feed, conversation)) return nullptr;
  return shownMessages(app, conversation, moreThan, limit);
}

// The conversation screen's "more" menu popped up as its button does (a click would run the menu's own loop), with
// its context row; the context row's sparkline is given made-up usage when the conversation has none yet. Null when
// the menu or the row never showed.
inline QAction* popUpContextRow(orvek::uitest::UITestDriver& app, orvek::ChannelView* channel) {
  auto model = channel->model();
  if (!model->sideData().contextSparkline.peek()) model->sideData().contextSparkline.set(orvek::ContextSparkline{{0.1, 0.3, 0.5, 0.4}, 42000});
  auto* more = app.find<QToolButton>(QStringLiteral("top-bar-more"));
  if (!more || !more->menu()) return nullptr;
  QMenu* menu = more->menu();
  menu->popup(more->mapToGlobal(QPoint(0, more->height())));
  if (!app.waitUntil([&] { return menu->isVisible() && !menu->actions().isEmpty(); })) return nullptr;
  for (QAction* action : menu->actions()) {
    if (action->objectName() == QStringLiteral("vm-detail-context")) return action;
  }
  return nullptr;
}

// Clicks the conversation's row in the sidebar; its screen once its composer is built, null otherwise.
inline orvek::ChannelView* openComposerChannel(orvek::uitest::UITestDriver& app, const std::string& conversation) {
  auto* feed = loadedFeed(app);
  if (!feed || !clickConversationRow(app, feed, conversation)) return nullptr;
  orvek::ChannelView* channel = nullptr;
  app.waitUntil([&] {
    channel = visibleChannel(app, conversation);
    return channel && channel->composerRow();
  });
  return channel && channel->composerRow() ? channel : nullptr;
}

// Opens the conversation and starts a voice recording in its composer as its record button does; the channel once
// the recorder records, null otherwise.
inline orvek::ChannelView* startComposerRecording(orvek::uitest::UITestDriver& app, const std::string& conversation) {
  orvek::ChannelView* channel = openComposerChannel(app, conversation);
  if (!channel) return nullptr;
  auto* recorder = orvek::uitest::appServices().recording.composerRecorder;
  auto* mic = channel->findChild<QToolButton*>(QStringLiteral("composer-record-voice"));
  if (!recorder || !mic) return nullptr;
  mic->click();
  const bool recording =
      app.waitUntil([&] { return recorder->phase.peek() == orvek::ComposerRecorder::Phase::recording; });
  return recording ? channel : nullptr;
}

// The first visible widget of type T inside `row`, or null.
template <typename T>
T* shownIn(QWidget* row) {
  if (!row) return nullptr;
  for (auto* view : row->findChildren<T*>()) {
    if (view->isVisible()) return view;
  }
  return nullptr;
}

// Opens the conversation from its feed row and scrolls its transcript row by row until `inRow` finds what it looks
// for in a shown row; null when the transcript never showed or no row has it.
inline QWidget* openAndFindInRows(orvek::uitest::UITestDriver& app, const std::string& conversation,
                                  const std::function<QWidget*(QWidget* row)>& inRow) {
  auto* feed = loadedFeed(app);
  if (!feed || !clickConversationRow(app, feed, conversation)) return nullptr;
  orvek::VirtualMessageList* messages = shownMessages(app, conversation);
  if (!messages) return nullptr;
  auto* list = messages->list();
  const auto items = list->items();  // a copy: rows may come in while the walk waits
  for (const auto& item : items) {
    list->scrollToRow(item.id);
    app.settle();
    app.waitUntil([&] { return !partlyMadeRowShown(list); }, platform::seconds(30));
    if (QWidget* row = list->rowWidget(item.id)) {
      if (QWidget* found = inRow(row)) return found;
    }
  }
  return nullptr;
}

// Shows the sidebar's conversations and opens the first conversation row, as activating it does; false when the mode
// button, the list or the row is missing.
inline bool openFirstConversationRow(orvek::uitest::UITestDriver& app) {
  if (!app.click(QStringLiteral("home-mode-conversations"))) return false;
  auto* list = app.find<orvek::HomeFeedSidebarListView>(QStringLiteral("home-sidebar-list"));
  if (!list || !app.waitUntil([&] { return list->rowNamed(QStringLiteral("conversation-row-0")) >= 0; })) return false;
  list->activateRow(list->rowNamed(QStringLiteral("conversation-row-0")));
  return true;
}

// Opens the VM's screen from the feed and selects `mode` in it, as the mode buttons do; the screen, or null when the
// feed or the screen never showed.
inline orvek::VMDetailView* openVM(orvek::uitest::UITestDriver& app, const std::string& vm, orvek::VMMode mode) {
  auto* feed = loadedFeed(app);
  if (!feed) return nullptr;
  feed->model().openTarget(orvek::OpenedVMTarget{vm});
  orvek::VMDetailView* screen = nullptr;
  if (!app.waitUntil([&] {
        for (auto* view : app.window().findChildren<orvek::VMDetailView*>()) {
          if (view->isVisible() && view->model().vmName() == vm) screen = view;
        }
        return screen != nullptr;
      })) {
    return nullptr;
  }
  screen->model().selectMode(mode);
  return screen;
}

// Opens `menu` under `button` as a click on the button does and chooses its item `identifier`; false when the menu
// did not open or the item is missing or disabled.
inline bool chooseFromMenuUnder(orvek::uitest::UITestDriver& app, QWidget* button, QMenu* menu,
                                const QString& identifier) {
  if (!button || !menu) return false;
  menu->popup(button->mapToGlobal(QPoint(0, button->height())));
  if (!app.waitUntil([&] { return menu->isVisible(); })) return false;
  QAction* entry = menu->findChild<QAction*>(identifier);
  if (!entry || !entry->isEnabled()) {
    menu->close();
    return false;
  }
  entry->trigger();
  menu->close();
  app.settle();
  return true;
}

// Chooses an entry of the account menu as a user does: the menu opens under its button.
inline bool chooseAccountMenuEntry(orvek::uitest::UITestDriver& app, const char* identifier) {
  auto* button = app.find<orvek::HomeFeedAccountMenuButton>(QStringLiteral("home-account-menu"));
  return button && chooseFromMenuUnder(app, button, button->accountMenu(), QString::fromLatin1(identifier));
}

}  // namespace homefeedui
