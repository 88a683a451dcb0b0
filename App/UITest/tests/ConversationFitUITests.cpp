// The conversation screen's controls, popups and sheets as a new user meets them at 900 x 700 and 1920 x 1080 on the
// test screen: the window opens whole on the screen; the "Running" popup and the table of contents open inside the
// screen, and the contents list reads as plain text; the catching-up pill is as tall as its lines; the composer's
// model label ends in "…" when short of room and looks disabled while it is; the conversation menu's context row keeps
// the height of its picture; the context sheet fits the screen and scrolls to its end; the stop question's title fits.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyle>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QWidgetAction>

#include "App/Composer/ActivityStripViews.h"
#include "App/Composer/ComposerBarViews.h"
#include "App/Composer/ComposerRow.h"
#include "App/Composer/ComposerRowView.h"
#include "App/Fixtures/FixtureEnv.h"
#include "App/Fixtures/UITestFixtureData.h"
#include "App/Conversation/ChannelViewModel.h"
#include "App/Conversation/StatusPillState.h"
#include "App/Conversation/Views/Screen/ChannelView.h"
#include "App/Conversation/Views/Screen/ChannelViewParts.h"
#include "App/Look/AppStyle.h"
#include "App/Look/Colors.h"
#include "App/Services/AppServices.h"
#include "App/Transcript/ConversationTOC.h"
#include "App/UITest/UITestDriver.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"

namespace {

using orvek::uitest::UITestDriver;

std::string describe(const QRect& r) {
  return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

QRect screenArea(const QWidget* widget) {
  QScreen* screen = widget->screen() ? widget->screen() : QGuiApplication::primaryScreen();
  return screen->availableGeometry();
}

// The window at `size`, cut to the test screen (a window is never larger than the screen it is on).
void sizeWindow(UITestDriver& app, QSize size) {
  app.window().resize(size.boundedTo(screenArea(&app.window()).size()));
  app.window().move(screenArea(&app.window()).topLeft());
  app.settle();
}

orvek::ChannelView* openConversation(UITestDriver& app, const std::string& conversation) {
  auto* feed = homefeedui::loadedFeed(app);
  if (!feed || !homefeedui::clickConversationRow(app, feed, conversation)) return nullptr;
  orvek::ChannelView* found = nullptr;
  app.waitUntil([&] {
    found = homefeedui::visibleChannel(app, conversation);
    return found && found->composerRow() && !found->model()->transcript().derivation().transcriptMessages().messages.empty();
  });
  return found;
}

class ConversationFitUITest : public ::testing::Test {
 protected:
  // A conversation in a 900x700 window whose status pill shows that it is catching up, in `pill`.
  static void showCatchingUpPill(UITestDriver& app, orvek::channelview::StatusPillView*& pill) {
    sizeWindow(app, QSize(900, 700));
    auto* channel = openConversation(app, "conv-alpha-2");
    ASSERT_NE(channel, nullptr);
    pill = channel->findChild<orvek::channelview::StatusPillView*>(QStringLiteral("channel-status-pill"));
    ASSERT_NE(pill, nullptr);
    // The screen sets its pill from the conversation's stream on every change, so the stream is what changes: once
    // it is up, it drops with a backlog to load, as a stream that reconnects does, and the screen shows it catching up.
    ASSERT_TRUE(app.waitUntil([&] { return channel->model()->stream().isStreamConnected.peek(); }));
    app.settle();
    auto model = channel->model();
    model->stream().streamLoadingBytes.set(48 * 1024);
    model->stream().streamLoadingMessages.set(12);
    model->stream().isStreamConnected.set(false);
    ASSERT_TRUE(app.waitUntil([&] { return pill->isVisible() && pill->revealed(); }, platform::seconds(30)));
  }

  orvek::uitest::FixtureLaunch launch_;
};

TEST_F(ConversationFitUITest, MainWindowOpensWholeOnItsScreenWithItsTitleBar) {
  UITestDriver app;
  QMainWindow& window = app.window();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const QRect area = screenArea(&window);
  EXPECT_TRUE(area.contains(window.frameGeometry())) << describe(window.frameGeometry()) << " on " << describe(area);
  // The title bar (the frame's top) is on the screen: the window never starts above the free area.
  EXPECT_GE(window.frameGeometry().top(), area.top());
  EXPECT_GE(window.frameGeometry().left(), area.left());
}

TEST_F(ConversationFitUITest, RunningPopupAndContentsOpenInsideTheScreen) {
  UITestDriver app;
  app.window().showMaximized();
  app.settle();
  // The rich transcript: a reply that ends its turn with two Markdown images.
  orvek::uitest::appServices().defaults().set("UITest.RichTranscript", true);
  auto* channel = openConversation(app, "conv-alpha-1");
  ASSERT_NE(channel, nullptr);
  auto model = channel->model();

  // The "Running" chip's popup opens above the chip when below it there is no room.
  model->sideData().runningBackgroundJobs.set(1);
  model->sideData().subagentEntries.set({{"conv-sub-1", std::string("refactor-parser"), true, {}}});
  auto* strip = channel->findChild<orvek::ComposerActivityStrip*>();
  ASSERT_NE(strip, nullptr);
  ASSERT_TRUE(app.waitUntil([&] { return strip->workButton()->isVisible(); }));
  ASSERT_TRUE(app.click(QStringLiteral("running-work")));
  ASSERT_TRUE(app.waitUntil([&] { return strip->popover() && strip->popover()->isVisible(); }));
  const QRect area = screenArea(&app.window());
  const QRect popup = strip->popover()->frameGeometry();
  EXPECT_TRUE(area.contains(popup)) << describe(popup) << " on " << describe(area);
  // It does not cover the chip it belongs to.
  const QRect chip(strip->workButton()->mapToGlobal(QPoint(0, 0)), strip->workButton()->size());
  EXPECT_FALSE(popup.intersects(chip)) << describe(popup) << " over " << describe(chip);
  homefeedui::savePalettePictures(strip->popover(), "fit-running-popup");
  strip->popover()->hide();

  // The table of contents: inside the screen, each entry the message's own text, cut at 70 characters.
  auto* toc = channel->findChild<orvek::ConversationTOC*>();
  ASSERT_NE(toc, nullptr);
  ASSERT_TRUE(app.click(QStringLiteral("toc-open")));
  ASSERT_TRUE(app.waitUntil([&] { return toc->isOpen(); }));
  QWidget* contents = toc->list()->window();
  EXPECT_TRUE(area.contains(contents->frameGeometry())) << describe(contents->frameGeometry()) << " on "
                                                        << describe(area);
  bool sawMessage = false;
  for (int i = 0; i < toc->list()->count(); ++i) {
    const QString text = toc->list()->item(i)->text();
    EXPECT_LE(text.size(), 70) << text.toStdString();
    if (text == QStringLiteral("The full suite passed (loop, server and ui). Ready for review. ![Phon\u2026")) {
      sawMessage = true;
    }
  }
  EXPECT_TRUE(sawMessage) << [&] {
    std::string all;
    for (int i = 0; i < toc->list()->count(); ++i) all += toc->list()->item(i)->text().toStdString() + " | ";
    return all;
  }();
  homefeedui::savePalettePictures(contents, "fit-contents-popover");
  toc->setOpen(false);

  // At 900 x 700 (or the whole test screen when smaller) the same holds.
  app.window().showNormal();
  sizeWindow(app, QSize(900, 700));
  ASSERT_TRUE(app.click(QStringLiteral("toc-open")));
  ASSERT_TRUE(app.waitUntil([&] { return toc->isOpen(); }));
  contents = toc->list()->window();
  EXPECT_TRUE(area.contains(contents->frameGeometry())) << describe(contents->frameGeometry());
  toc->setOpen(false);
}

// The table of contents opens above the composer, leaving what is being typed in sight, and is as tall as its
// entries (no empty room under a short list), in a small window and in one as large as the screen.
TEST_F(ConversationFitUITest, ContentsPopoverStandsAboveTheComposerAndFitsItsEntries) {
  UITestDriver app;
  sizeWindow(app, QSize(900, 700));
  orvek::ChannelView* channel = openConversation(app, "conv-alpha-2");
  ASSERT_NE(channel, nullptr);
  for (const QSize size : {QSize(640, 480), QSize(1920, 1080)}) {
    SCOPED_TRACE(describe(QRect(QPoint(), size)));
    sizeWindow(app, size);
    auto* toc = channel->findChild<orvek::ConversationTOC*>();
    ASSERT_NE(toc, nullptr);
    ASSERT_TRUE(app.click(QStringLiteral("toc-open")));
    ASSERT_TRUE(app.waitUntil([&] { return toc->isOpen(); }));
    QListWidget* list = toc->list();
    QWidget* contents = list->window();
    app.settle();
    const QRect popup = contents->frameGeometry();
    QWidget* composer = channel->findChild<orvek::ComposerRowView*>();
    ASSERT_NE(composer, nullptr);
    const QRect field(composer->mapToGlobal(QPoint(0, 0)), composer->size());
    EXPECT_FALSE(popup.intersects(field)) << describe(popup) << " over the composer at " << describe(field);
    EXPECT_TRUE(screenArea(&app.window()).contains(popup)) << describe(popup);
    ASSERT_GT(list->count(), 0);
    const QRect last = list->visualItemRect(list->item(list->count() - 1));
    const int below = list->viewport()->height() - (last.bottom() + 1);
    EXPECT_LT(below, list->sizeHintForRow(list->count() - 1))
        << below << " px empty under " << list->count() << " entries in " << list->viewport()->height() << " px";
    // The window with the popover where it stands over it, in both palettes.
    for (const char* scheme : {"light", "dark"}) {
      orvek::uitest::appServices().defaults().set(orvek::kColorSchemeKey, std::string(scheme));
      app.settle();
      QPixmap shot = app.window().grab();
      {
        QPainter painter(&shot);
        painter.drawPixmap(contents->geometry().topLeft() - app.window().geometry().topLeft(), contents->grab());
      }
      shot.save(QString::fromStdString((orvek::uitest::picturesFolder() /
                                        ("fit-contents-over-window-" + std::to_string(size.width()) + "-" + scheme +
                                         ".png")).string()));
    }
    orvek::uitest::appServices().defaults().set(orvek::kColorSchemeKey, std::string("light"));
    toc->setOpen(false);
  }
}

TEST_F(ConversationFitUITest, CatchingUpPillIsAsTallAsItsLines) {
  UITestDriver app;
  orvek::channelview::StatusPillView* pill = nullptr;
  ASSERT_NO_FATAL_FAILURE(showCatchingUpPill(app, pill));
  app.settle();
  auto* toggle = pill->findChild<QWidget*>(QStringLiteral("channel-status-pill-toggle"));
  auto* title = pill->findChild<QLabel*>(QStringLiteral("channel-status-pill-title"));
  auto* catchUp = pill->findChild<QLabel*>(QStringLiteral("channel-status-pill-catch-up"));
  ASSERT_TRUE(toggle && title && catchUp);
  EXPECT_EQ(title->text(), QString::fromUtf8("Catching up\u2026"));
  // Both lines show whole, inside the pill.
  EXPECT_GE(title->height(), title->sizeHint().height());
  EXPECT_GE(toggle->height(), title->sizeHint().height() + catchUp->sizeHint().height() + 18)
      << "toggle " << toggle->height();
  const QRect titleInToggle(title->mapTo(toggle, QPoint(0, 0)), title->size());
  EXPECT_TRUE(toggle->rect().contains(titleInToggle)) << describe(titleInToggle);
  homefeedui::savePalettePictures(pill, "fit-catching-up-pill");
}

TEST_F(ConversationFitUITest, ModelLabelEndsInAnEllipsisWhenShortOfRoomAndLooksDisabledWhileItIs) {
  UITestDriver app;
  sizeWindow(app, QSize(900, 700));
  auto* channel = openConversation(app, "conv-alpha-2");
  ASSERT_NE(channel, nullptr);
  auto* settings = channel->findChild<orvek::ComposerSettingsMenuView*>();
  ASSERT_NE(settings, nullptr);
  QToolButton* label = settings->menuButton();
  // Until the agent's model list comes the label says "Loading models…", disabled: the name it then shows is the text
  // cut to fit.
  ASSERT_TRUE(app.waitUntil([&] { return label->isVisible() && label->isEnabled() && !label->text().isEmpty(); }))
      << "the label reads \"" << label->text().toStdString() << "\", enabled " << label->isEnabled();
  const QString whole = label->accessibleDescription();
  ASSERT_FALSE(whole.isEmpty());
  // Narrower than the whole text: the label shows what fits, ending in "…".
  for (const int room : {label->sizeHint().width() / 2, 60}) {
    label->parentWidget()->setFixedWidth(room);
    app.settle();
    const QFontMetrics metrics(label->font());
    EXPECT_LE(metrics.horizontalAdvance(label->text()), label->width()) << label->text().toStdString();
    EXPECT_TRUE(label->text().endsWith(QString::fromUtf8("\u2026"))) << label->text().toStdString();
    EXPECT_TRUE(whole.startsWith(label->text().chopped(1))) << label->text().toStdString();
  }
  label->parentWidget()->setMinimumWidth(0);
  label->parentWidget()->setMaximumWidth(QWIDGETSIZE_MAX);
  // With the sidebar hidden the composer has room for the whole text (beside it the controls row is too narrow for
  // it in this window).
  ASSERT_TRUE(app.click(QStringLiteral("home-sidebar-toggle")));
  EXPECT_TRUE(app.waitUntil([&] { return label->text() == whole; }))
      << "the label reads \"" << label->text().toStdString() << "\", not \"" << whole.toStdString() << "\"";
  homefeedui::savePalettePictures(settings, "fit-model-label");
  // Disabled, its text is drawn fainter than when enabled.
  const QColor enabled = label->palette().color(QPalette::Active, QPalette::ButtonText);
  const QColor disabled = label->palette().color(QPalette::Disabled, QPalette::ButtonText);
  EXPECT_LT(disabled.alphaF(), enabled.alphaF() * 0.8);
}

TEST_F(ConversationFitUITest, ConversationMenuContextRowAndSheetFitTheScreen) {
  UITestDriver app;
  sizeWindow(app, QSize(900, 700));
  auto* channel = openConversation(app, "conv-alpha-2");
  ASSERT_NE(channel, nullptr);
  QAction* context = homefeedui::popUpContextRow(app, channel);
  ASSERT_NE(context, nullptr);
  QMenu* menu = app.find<QToolButton>(QStringLiteral("top-bar-more"))->menu();
  // The context row is at least a text line tall.
  const QRect row = menu->actionGeometry(context);
  EXPECT_GE(row.height(), menu->fontMetrics().height() + 4) << describe(row);
  // Its title shows: as the row's text, or drawn whole by the row at its own size (a picture squeezed into the
  // menu's icon square shows neither).
  auto* pictureRow = qobject_cast<QWidgetAction*>(context);
  const QWidget* drawn = pictureRow ? pictureRow->defaultWidget() : nullptr;
  EXPECT_TRUE(context->text().contains(QStringLiteral("Context")) ||
              (drawn && drawn->isVisible() && drawn->height() >= menu->fontMetrics().height() && drawn->width() >= 200))
      << context->text().toStdString();
  homefeedui::savePalettePictures(menu, "fit-conversation-menu");

  // Chosen, the context row opens the context sheet: inside the screen, its body scrolling to its end.
  context->trigger();
  menu->close();
  QWidget* sheet = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    sheet = app.find(QStringLiteral("context-sheet"));
    return sheet && sheet->isVisible();
  }));
  app.settle();
  const QRect area = screenArea(&app.window());
  EXPECT_TRUE(area.contains(sheet->frameGeometry())) << describe(sheet->frameGeometry()) << " on " << describe(area);
  auto* scroll = sheet->findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  QScrollBar* bar = scroll->verticalScrollBar();
  bar->setValue(bar->maximum());
  app.settle();
  const QWidget* body = scroll->widget();
  ASSERT_NE(body, nullptr);
  // At the end of the scroll the body's last pixel is in sight.
  const QPoint end = body->mapTo(scroll->viewport(), QPoint(0, body->height() - 1));
  EXPECT_LE(end.y(), scroll->viewport()->height()) << end.y() << " of " << scroll->viewport()->height();
  orvek::uitest::saveLightAndDarkPictures(sheet, "fit-context-sheet");
  sheet->close();
}

TEST_F(ConversationFitUITest, StopQuestionIsWideEnoughForItsTitle) {
  UITestDriver app;
  sizeWindow(app, QSize(900, 700));
  // The agent's server says the conversation is working, so no load of it that lands late takes the working state
  // (and the stop button) back before the button is pressed.
  const auto& env = orvek::uitest::fixtureEnv();
  orvek::UITestFixtureData::setWorking(env, "conv-alpha-2", true);
  struct Idle {
    const orvek::FixtureEnv& env;
    ~Idle() { orvek::UITestFixtureData::setWorking(env, "conv-alpha-2", false); }
  } idle{env};
  auto* channel = openConversation(app, "conv-alpha-2");
  ASSERT_NE(channel, nullptr);
  ASSERT_TRUE(app.waitUntil([&] { return channel->model()->stream().isStreamConnected.peek(); }));
  channel->model()->setIsWorking(true);
  QWidget* stop = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    stop = app.find(QStringLiteral("composer-stop"));
    return stop && stop->isVisible() && stop->isEnabled();
  }));
  QString title;
  int width = 0;
  int needed = 0;
  QTimer::singleShot(0, [&] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(top);
      if (!box || !box->isVisible()) continue;
      title = box->windowTitle();
      width = box->width();
      QFont titleFont = box->font();
      titleFont.setBold(true);
      // A desktop's title bar holds the title and its close, maximise and minimise buttons.
      needed = QFontMetrics(titleFont).horizontalAdvance(title) + 3 * 32 + 24;
      box->reject();
    }
  });
  QTest::mouseClick(stop, Qt::LeftButton);
  EXPECT_FALSE(title.isEmpty());
  EXPECT_GE(width, needed) << title.toStdString();
}

TEST_F(ConversationFitUITest, SmallThingsOfTheConversationScreen) {
  UITestDriver app;
  sizeWindow(app, QSize(1100, 760));
  auto* channel = openConversation(app, "conv-alpha-2");
  ASSERT_NE(channel, nullptr);
  auto model = channel->model();

  // A failure that is not about the connection (a fork that failed) shows a warning, not the no-connection symbol.
  model->selection().errorIsConnectivity.set(false);
  model->selection().setError(std::string("Couldn\u2019t fork the conversation."));
  QWidget* symbol = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    symbol = channel->findChild<QWidget*>(QStringLiteral("channel-banner-symbol"));
    return symbol && symbol->isVisible();
  }));
  EXPECT_EQ(symbol->property("symbol").toString(), QStringLiteral("exclamationmark.triangle"));
  model->selection().errorIsConnectivity.set(true);
  model->selection().setError(std::string("connection refused"));
  app.settle();
  EXPECT_EQ(symbol->property("symbol").toString(), QStringLiteral("wifi.exclamationmark"));
  model->selection().setError(std::nullopt);
  app.settle();
}

TEST_F(ConversationFitUITest, ModelCommandWithItsModelPickedRunsOnReturn) {
  UITestDriver app;
  sizeWindow(app, QSize(1100, 760));
  auto* channel = openConversation(app, "conv-alpha-2");
  ASSERT_NE(channel, nullptr);

  // "/model <id> " with the model picked: Return runs the command instead of adding the first level to it.
  orvek::ComposerRow* row = channel->composerRow();
  ASSERT_NE(row, nullptr);
  ASSERT_TRUE(app.waitUntil([&] { return !row->readyModelIDs().empty(); }));
  const std::string id = row->readyModelIDs().back();
  ASSERT_TRUE(app.type(QStringLiteral("composer"), QString::fromStdString("/model " + id + " ")));
  app.settle();
  ASSERT_TRUE(app.key(QStringLiteral("composer"), Qt::Key_Return));
  app.settle();
  EXPECT_EQ(row->fieldText().find(" off"), std::string::npos) << row->fieldText();
  EXPECT_TRUE(app.waitUntil([&] { return row->fieldText().empty(); })) << row->fieldText();
}

TEST_F(ConversationFitUITest, VMPickerRowsLineUpWithTheCheckedOne) {
  UITestDriver app;
  sizeWindow(app, QSize(1100, 760));
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  feed->model().startNewChat(orvek::uitest::fixtureEnv().alphaVMName(), true);
  ASSERT_TRUE(app.waitUntil([&] {
    auto* picker = app.find(QStringLiteral("vm-picker"));
    return picker && picker->isVisible();
  }));
  ASSERT_TRUE(app.click(QStringLiteral("vm-picker")));
  QListWidget* list = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    list = app.find<QListWidget>(QStringLiteral("vm-picker-list"));
    return list && list->isVisible() && list->count() > 1;
  }));
  int vmRows = 0;
  for (int i = 0; i < list->count(); ++i) {
    QListWidgetItem* item = list->item(i);
    if (!(item->flags() & Qt::ItemIsSelectable) || item->data(Qt::UserRole + 1).toString() == QStringLiteral("new")) {
      continue;
    }
    if (!(item->flags() & Qt::ItemIsEnabled)) continue;
    ++vmRows;
    EXPECT_FALSE(item->icon().isNull()) << item->text().toStdString();
  }
  EXPECT_GT(vmRows, 1);
  // Every VM row's mark room is drawn at one size, so the checked row's name starts where the others' do.
  const int metric = list->style()->pixelMetric(QStyle::PM_ListViewIconSize, nullptr, list);
  const QSize shown = list->iconSize().isValid() ? list->iconSize() : QSize(metric, metric);
  std::set<int> widths;
  std::string sizes;
  for (int i = 0; i < list->count(); ++i) {
    QListWidgetItem* item = list->item(i);
    if (item->icon().isNull()) continue;
    const QSize actual = item->icon().actualSize(shown);
    widths.insert(actual.width());
    sizes += item->text().toStdString() + " " + std::to_string(actual.width()) + "; ";
  }
  EXPECT_EQ(widths.size(), 1u) << sizes;
  QWidget* popover = list->window();
  EXPECT_TRUE(screenArea(&app.window()).contains(popover->frameGeometry())) << describe(popover->frameGeometry());
  homefeedui::savePalettePictures(popover, "fit-vm-picker");
  popover->hide();
}

TEST_F(ConversationFitUITest, ConversationWindowPicturesAtBothSizesAndPalettes) {
  UITestDriver app;
  orvek::channelview::StatusPillView* pill = nullptr;
  ASSERT_NO_FATAL_FAILURE(showCatchingUpPill(app, pill));
  for (const QSize size : {QSize(900, 700), QSize(1920, 1080)}) {
    app.window().resize(size);
    app.settle();
    const std::string name = "fit-conversation-" + std::to_string(size.width()) + "x" + std::to_string(size.height());
    EXPECT_TRUE(orvek::uitest::saveLightAndDarkPictures(&app.window(), name, [&] { app.settle(); })) << name;
  }
}

}  // namespace
