// The chooser sheet of an X11 screen recording on the offscreen platform: what it lists, how the keyboard picks, and
// the picker over it answering with the pick, a dismissal or an end, against a private X server's windows.

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>

#include <unistd.h>

#include <functional>
#include <optional>

#include "../../tests/PrivateXServer.h"
#include "App/Look/AppStyle.h"
#include "App/Recording/Panel/ScreenPickerSheet.h"
#include "TestSupport/Pump.h"

namespace {

using namespace orvek;
using Kind = ScreenContent::Kind;

void saveScreenPickerPicture(QWidget* w, const QString& name) {
  const QString dir = qEnvironmentVariable("ORVEK_BINARY_DIR", ".") + "/ui-pictures";
  QDir().mkpath(dir);
  w->grab().save(dir + "/" + name + ".png");
}

const std::vector<ScreenContent> kDisplays = {{Kind::display, "HDMI-1", 0, {0, 0, 1920, 1080}},
                                              {Kind::display, "eDP-1", 0, {1920, 0, 2560, 1600}}};
// One title is long and holds shell characters, the other holds markup: both must come through
// unchanged in the rows' text.
const std::vector<ScreenContent> kWindows = {
    {Kind::window, "Terminal \u2013 ~/src/orvek: make -j4 && ctest --output-on-failure -R Recording", 0x400001,
     {10, 10, 1200, 700}},
    {Kind::window, "Editor \u2013 <b>notes</b>.txt", 0x400002, {600, 120, 360, 280}}};

std::vector<QString> rowTexts(QListWidget* list) {
  std::vector<QString> texts;
  for (int row = 0; row < list->count(); ++row) texts.push_back(list->item(row)->text());
  return texts;
}

// Runs `body` in the light and then the dark palette with a shown window to put a sheet over.
void inEachPalette(const std::function<void(const QString& suffix, QWidget& window)>& body) {
  for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
    SCOPED_TRACE(scheme == ColorScheme::dark ? "dark" : "light");
    QApplication::setPalette(paletteFor(scheme));
    // The window outlives the call to body, so a sheet that body puts on its own stack is
    // destroyed before its parent and is not deleted twice.
    QWidget window;
    window.resize(900, 700);
    window.show();
    body(scheme == ColorScheme::dark ? "-dark" : "-light", window);
  }
  QApplication::setPalette(paletteFor(ColorScheme::light));
}

TEST(ScreenPickerSheet, ListsDisplaysThenWindowsAndTheKeyboardPicksOne) {
  inEachPalette([&](const QString& suffix, QWidget& window) {
    ScreenPickerSheet sheet(kDisplays, kWindows, std::nullopt, &window);
    sheet.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    auto* list = sheet.findChild<QListWidget*>("screen-picker-list");
    auto* record = sheet.findChild<QPushButton*>("screen-picker-record");
    auto* cancel = sheet.findChild<QPushButton*>("screen-picker-cancel");
    ASSERT_TRUE(list && record && cancel);
    // Six rows: each heading counts as one, and the size after the dot is taken from the content's
    // area.
    EXPECT_EQ(rowTexts(list), (std::vector<QString>{"Displays", "HDMI-1  ·  1920 × 1080", "eDP-1  ·  2560 × 1600",
                                                    "Windows", QString::fromStdString(kWindows[0].label) + "  ·  1200 × 700",
                                                    QString::fromStdString(kWindows[1].label) + "  ·  360 × 280"}));
    EXPECT_FALSE(sheet.findChild<QLabel*>("screen-picker-error")->isVisible());
    // The first display is selected and the list has the keyboard.
    EXPECT_EQ(sheet.selected(), kDisplays[0]);
    EXPECT_TRUE(record->isEnabled());
    EXPECT_TRUE(list->hasFocus());
    saveScreenPickerPicture(&sheet, "screen-picker" + suffix);

    // Down twice passes over the "Windows" heading to the first window; Return records it.
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(sheet.selected(), kDisplays[1]);
    // From row 2 the next selectable row is 4, since row 3 is the heading and has no item flags.
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(sheet.selected(), kWindows[0]);
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    // The selection outlives the closing; pick() depends on this when it reads selected() from the
    // finished handler.
    EXPECT_EQ(sheet.selected(), kWindows[0]);
  });
}

TEST(ScreenPickerSheet, TabReachesTheButtonsEscapeDismissesAndAnUnreadableWindowListIsSaid) {
  inEachPalette([&](const QString& suffix, QWidget& window) {
    // An empty window list together with an error is the failure case; without the error the same
    // list would get a note row and the count below would be 5.
    ScreenPickerSheet sheet(kDisplays, {}, "The X server isn’t answering.", &window);
    sheet.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    auto* list = sheet.findChild<QListWidget*>("screen-picker-list");
    auto* error = sheet.findChild<QLabel*>("screen-picker-error");
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), "The windows can’t be listed: The X server isn’t answering.");
    EXPECT_EQ(rowTexts(list).size(), 4u);  // both displays under their heading, the windows' heading alone
    saveScreenPickerPicture(&sheet, "screen-picker-error" + suffix);

    // The buttons are reached with Tab.
    std::vector<QString> reached;
    // Four steps go far enough round the sheet to meet both buttons; the names are collected and
    // searched, so their order is left open.
    for (int i = 0; i < 4; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      if (QApplication::focusWidget()) reached.push_back(QApplication::focusWidget()->objectName());
    }
    EXPECT_NE(std::find(reached.begin(), reached.end(), "screen-picker-cancel"), reached.end());
    EXPECT_NE(std::find(reached.begin(), reached.end(), "screen-picker-record"), reached.end());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(sheet.result(), QDialog::Rejected);
    EXPECT_FALSE(sheet.isVisible());
  });

  // Nothing to pick at all: Record stays off.
  ScreenPickerSheet empty({}, {}, std::nullopt);
  // The sheet holds only headings and notes, which have no index, so no row is selected at the
  // start.
  EXPECT_FALSE(empty.selected());
  EXPECT_FALSE(empty.findChild<QPushButton*>("screen-picker-record")->isEnabled());
}

// Runs up to the pick's first suspension when called, so the sheet exists as soon as it returns.
// out gains a value only when the pick ends, which keeps a dismissal apart from a pick still open.
// Both references must outlive the task.
QCoro::Task<void> pickInto(ScreenContentPicker& picker, std::optional<std::optional<ScreenContent>>& out) {
  out = co_await picker.pick();
}

TEST(SheetScreenPicker, PicksAListedWindowAndAnswersNothingForCancelEndOrAClosedWindow) {
  PrivateXServer x;
  if (!x.ready()) GTEST_SKIP() << "no X server could be started";
  // The client claims a process id other than this one, because pick() passes its own id and the
  // list is of other apps' windows.
  const auto viewer = x.addClient({.x = 700, .y = 400, .width = 360, .height = 280, .netName = "Viewer",
                                   .process = static_cast<std::uint32_t>(getpid()) + 1});
  auto window = std::make_unique<QWidget>();
  window->resize(900, 700);
  window->show();
  SheetScreenPicker picker(x.display(), [&] { return window.get(); },
                           [] { return std::vector<DisplayInfo>{{"Left", {0, 0, 1280, 800}}}; });
  auto sheetItem = [&](const QString& text) -> QListWidgetItem* {
    auto* list = picker.sheet()->findChild<QListWidget*>("screen-picker-list");
    // Rows go on with the size after the label, so only the start is matched.
    const auto found = list->findItems(text, Qt::MatchStartsWith);
    return found.isEmpty() ? nullptr : found.first();
  };

  // Picked: the window the X server lists, over the window given.
  std::optional<std::optional<ScreenContent>> answer;
  auto picking = pickInto(picker, answer);
  ASSERT_TRUE(picker.sheet());
  EXPECT_EQ(picker.sheet()->parentWidget(), window.get());
  EXPECT_TRUE(picker.sheet()->isVisible());
  QListWidgetItem* item = sheetItem("Viewer");
  ASSERT_TRUE(item);
  item->listWidget()->setCurrentItem(item);
  QTest::mouseClick(picker.sheet()->findChild<QPushButton*>("screen-picker-record"), Qt::LeftButton);
  // The answer may need the event loop to come through, so events are pumped rather than the
  // answer checked at once.
  ASSERT_TRUE(testsupport::pumpUntil([&] { return answer.has_value(); }));
  EXPECT_EQ(*answer, (ScreenContent{Kind::window, "Viewer", viewer, {700, 400, 360, 280}}));
  // pick() clears its record before it returns, so no sheet is reported once the answer is there.
  EXPECT_FALSE(picker.sheet());

  // Cancelled, ended, and gone with its window: nothing.
  const std::vector<std::function<void()>> dismissals = {
      [&] { QTest::mouseClick(picker.sheet()->findChild<QPushButton*>("screen-picker-cancel"), Qt::LeftButton); },
      [&] { picker.endPicking(); },
      [&] { window.reset(); },
  };
  // The order matters: resetting the window comes last, because the earlier passes still need it
  // as the parent. The sheet, being its child, is destroyed with it, and the destroyed signal
  // settles the pick.
  for (std::size_t i = 0; i < dismissals.size(); ++i) {
    SCOPED_TRACE(i);
    // Emptied so that the wait below sees this pass's answer and not the last one.
    answer.reset();
    auto again = pickInto(picker, answer);
    ASSERT_TRUE(picker.sheet());
    EXPECT_TRUE(sheetItem("Left"));
    dismissals[i]();
    ASSERT_TRUE(testsupport::pumpUntil([&] { return answer.has_value(); }));
    // The outer optional holds a value and the inner one none: the pick ended with nothing chosen.
    EXPECT_EQ(*answer, std::nullopt);
    EXPECT_FALSE(picker.sheet());
  }
  picker.endPicking();  // none open: nothing
}

}  // namespace
